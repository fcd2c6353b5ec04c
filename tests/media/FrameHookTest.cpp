// Frame hooks loaded from real shared objects built with the tests.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mutex>

#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/base/FrameHook.h"
#include "media/transcode/FFmpeg.h"

using namespace vt;

namespace {

// The two other hook libraries differ from test_hook.so by a missing entry point: the one named
// noproc has no Process, and the one named noconf has no Configure, as the refusal messages below
// confirm.
const std::string kHook = std::string(VT_HOOK_DIR) + "test_hook.so";
const std::string kNoConfigure = std::string(VT_HOOK_DIR) + "test_hook_noconf.so";
const std::string kNoProcess = std::string(VT_HOOK_DIR) + "test_hook_noproc.so";

// What the hook library has logged of its calls (the process's one copy of it).
std::string HookLog(const std::string& ALibrary) {
    // RTLD_NOLOAD only finds a library the process already holds, so the log is read from the same
    // copy the chain loaded; the dlclose only drops the reference this lookup added.
    void* lib = dlopen(ALibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return "(not loaded)";
    // The log is a function returning a C string, and it is read before the library is closed.
    auto log = reinterpret_cast<const char* (*)()>(dlsym(lib, "HookLog"));
    std::string text = log ? log() : "(no log)";
    dlclose(lib);
    return text;
}

// FrameHookAdd takes a command line, with the library path first; the pointers point into AArgs,
// which is taken by value, so they stay valid for the whole call.
int Add(TFrameHookEntry** AChain, std::vector<std::string> AArgs) {
    std::vector<char*> argv;
    for (std::string& a : AArgs) argv.push_back(a.data());
    return FrameHookAdd(AChain, static_cast<int>(argv.size()), argv.data());
}

struct TFrameHooks : ::testing::Test {
    std::mutex Lock;
    std::vector<std::string> Errors;
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        // With main-thread triggering off, the error lines are expected in Errors by the time each
        // FrameHookAdd returns, which the checks below rely on.
        DefaultLogger()->SetTriggerEventInMainThread(false);
        // The lock guards Errors, since the callback and the test's reads may run on different
        // threads.
        DefaultLogger()->SetOnLog([this](TFFBaseComponent*, uint32_t, TLogLevel l, const std::string& m) {
            std::lock_guard<std::mutex> g(Lock);
            if (l == llError) Errors.push_back(m);
        });
    }
    // Dropping the callback stops the logger from calling into a fixture that no longer exists.
    void TearDown() override { DefaultLogger()->SetOnLog(nullptr); }
};

}  // namespace

TEST_F(TFrameHooks, AChainLoadsOnceConfiguresEachAndRunsInOrder) {
    TFrameHookEntry* chain = nullptr;
    ASSERT_EQ(Add(&chain, {kHook, "2"}), 0);
    ASSERT_EQ(Add(&chain, {kHook, "5", "extra"}), 0);
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->next, nullptr);
    // Each entry gets its own context from its own Configure, even though both share one loaded
    // library.
    EXPECT_NE(chain->ctx, chain->next->ctx);
    // One library in the process: both entries counted in its one set of globals.
    EXPECT_EQ(HookLog(kHook), "configure 1 argc 2;configure 2 argc 3;");

    uint8_t row[4] = {10, 20, 30, 40};
    // One GRAY8 plane of 4 bytes with a line size of 4; the other three planes are unused.
    TFrameHookPicture pict{{row, nullptr, nullptr, nullptr}, {4, 0, 0, 0}};
    FrameHookProcess(chain, &pict, AV_PIX_FMT_GRAY8, 4, 1, 1234);
    // Each hook adds its argument to every byte, so 2 then 5 raise each byte by 7, for example 10
    // to 17.
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{17, 27, 37, 47}));

    FrameHookRelease(&chain);
    EXPECT_EQ(chain, nullptr);
    const std::string gray = std::to_string(AV_PIX_FMT_GRAY8);
    // Process runs entry 1 then entry 2 with the same format, size and pts, and Release goes in
    // the same order.
    EXPECT_EQ(HookLog(kHook), "configure 1 argc 2;configure 2 argc 3;process 1 fmt " + gray +
                                  " 4x1 pts 1234;process 2 fmt " + gray + " 4x1 pts 1234;release 1;release 2;");
}

TEST_F(TFrameHooks, RefusalsHaveTheirCodesAndLogLines) {
    TFrameHookEntry* chain = nullptr;
    // No arguments at all is refused with -2, and no error line is logged for it, hence four
    // errors from five calls.
    EXPECT_EQ(FrameHookAdd(&chain, 0, nullptr), -2);
    EXPECT_EQ(Add(&chain, {"/no/such/hook.so"}), -1);
    EXPECT_EQ(Add(&chain, {kNoProcess}), -2);
    EXPECT_EQ(Add(&chain, {kNoConfigure, "arg"}), -2);
    // The hook's own refusal in Configure comes back as -22, distinct from -1 for an unopenable
    // file and -2 for a missing entry point.
    EXPECT_EQ(Add(&chain, {kHook, "fail"}), -22);
    // No refused library leaves an entry in the chain.
    EXPECT_EQ(chain, nullptr);
    std::lock_guard<std::mutex> g(Lock);
    ASSERT_EQ(Errors.size(), 4u);
    EXPECT_NE(Errors[0].find("/no/such/hook.so"), std::string::npos);
    EXPECT_EQ(Errors[1], "Failed to find Process entrypoint in " + kNoProcess);
    EXPECT_EQ(Errors[2], "Failed to find Configure entrypoint in " + kNoConfigure);
    EXPECT_EQ(Errors[3], "Failed to Configure " + kHook);
}

TEST_F(TFrameHooks, AHookWithoutConfigureRunsWithItsFileNameAlone) {
    TFrameHookEntry* chain = nullptr;
    // Without Configure, a hook given only its path is accepted, and its context stays null.
    ASSERT_EQ(Add(&chain, {kNoConfigure}), 0);
    EXPECT_EQ(chain->ctx, nullptr);
    uint8_t row[2] = {1, 2};
    TFrameHookPicture pict{{row, nullptr, nullptr, nullptr}, {2, 0, 0, 0}};
    // With format 0 and pts 7, this hook adds 1, taking the byte from 1 to 2.
    FrameHookProcess(chain, &pict, 0, 2, 1, 7);
    EXPECT_EQ(row[0], 2);
    FrameHookRelease(&chain);
    EXPECT_EQ(HookLog(kNoConfigure), "process 0 fmt 0 2x1 pts 7;release 0;");
}

TEST_F(TFrameHooks, TheVhookOptionBuildsTheTranscodersChain) {
    TFFmpeg t(1);
    t.SetExtOption("vhook", kHook + "|3");
    EXPECT_TRUE(t.Options().Video.using_vhook);
    ASSERT_NE(t.Options().first_hook, nullptr);
    t.SetExtOption("vhook", kHook + " 4");  // spaces part the arguments when there is no "|"
    ASSERT_NE(t.Options().first_hook->next, nullptr);
    uint8_t row[1] = {0};
    TFrameHookPicture pict{{row, nullptr, nullptr, nullptr}, {1, 0, 0, 0}};
    // The two hooks add 3 and 4, so the byte goes from 0 to 7.
    FrameHookProcess(t.Options().first_hook, &pict, 0, 1, 1, 0);
    EXPECT_EQ(row[0], 7);
    // A Configure refusal reaches the caller of SetExtOption as an FFmpegException.
    EXPECT_THROW(t.SetExtOption("vhook", kHook + "|fail"), FFmpegException);
    t.ResetDefaults();  // the reset releases the chain
    EXPECT_EQ(t.Options().first_hook, nullptr);
    EXPECT_NE(HookLog(kHook).find("release 2;"), std::string::npos);
}
