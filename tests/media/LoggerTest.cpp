// The log capture with the real libavutil: lines from the library's own av_log reach
// OnLog through the installed callback.
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/base/Threads.h"
#include "Watchdog.h"

using namespace vt;

namespace {

// A library context of our own, with an optional parent, as av_log sees them.
struct TTestContext {
    const AVClass* Class;
    void* Parent;
};
const char* ChildName(void*) { return "child"; }
const char* ParentName(void*) { return "parent"; }
// Classes with only the fields the log reads; the rest stay zero.
AVClass MakeClass(const char* AName, const char* (*AItemName)(void*), int AParentOffset) {
    AVClass c{};
    c.class_name = AName;
    c.item_name = AItemName;
    c.version = LIBAVUTIL_VERSION_INT;
    c.parent_log_context_offset = AParentOffset;
    return c;
}
const AVClass gParentClass = MakeClass("Parent", ParentName, 0);
const AVClass gChildClass = MakeClass("Child", ChildName, offsetof(TTestContext, Parent));

struct TLoggerTest : ::testing::Test {
    std::unique_ptr<TFFLogger> Logger;
    std::vector<TLogInfo> Lines;
    std::vector<bool> OnMainThread;

    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        Logger = std::make_unique<TFFLogger>();
        // The level is process-wide and a new logger takes it over: a test that set
        // another one must not decide the next test's (the whole suite in one process).
        Logger->SetLogLevel(llInfo);
        Logger->InstallAVLogCallback();
        Logger->SetOnLog([this](TFFBaseComponent* s, uint32_t tid, TLogLevel level, const std::string& msg) {
            Lines.push_back(TLogInfo{s, tid, level, msg});
            OnMainThread.push_back(IsMainThread());
        });
    }
    void TearDown() override {
        Logger.reset();
        FFLoader().Unload(AllLibraries);
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const TLogInfo& l : Lines) t.push_back(l.LogMsg);
        return t;
    }
};

std::string Address(const void* p) {
    char buf[32];
    snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

}  // namespace

TEST(LogLevels, MapBothWays) {
    const struct {
        TLogLevel Level;
        int AV;
    } levels[] = {{llQuiet, -8}, {llPanic, 0},  {llFatal, 8},    {llError, 16},
                  {llWarning, 24}, {llInfo, 32}, {llVerbose, 40}, {llDebug, 48}};
    for (const auto& l : levels) {
        EXPECT_EQ(LogLevelToAV(l.Level), l.AV);
        EXPECT_EQ(AVToLogLevel(l.AV), l.Level);
    }
    const struct {
        int AV;
        TLogLevel Level;
    } edges[] = {{-100, llQuiet}, {-7, llPanic}, {-1, llPanic}, {20, llError},
                 {23, llError},   {47, llVerbose}, {56, llDebug}, {1000, llDebug}};
    for (const auto& e : edges) EXPECT_EQ(AVToLogLevel(e.AV), e.Level) << e.AV;
}

TEST_F(TLoggerTest, OptLogLevelTakesWordsAndNumbers) {
    Logger->OptLogLevel("Debug");
    EXPECT_EQ(Logger->LogLevel(), llDebug);
    EXPECT_EQ(ff::av_log_get_level(), 48);
    Logger->OptLogLevel("20");
    EXPECT_EQ(Logger->LogLevel(), llError);
    EXPECT_EQ(ff::av_log_get_level(), 16);
    Logger->OptLogLevel("-20");
    EXPECT_EQ(Logger->LogLevel(), llQuiet);
    Logger->OptLogLevel("WARNING");
    EXPECT_EQ(Logger->LogLevel(), llWarning);
    for (const char* bad : {"loud", "12x", ""}) EXPECT_THROW(Logger->OptLogLevel(bad), std::invalid_argument) << bad;
    EXPECT_EQ(Logger->LogLevel(), llWarning);
}

TEST_F(TLoggerTest, OneLevelFiltersComponentAndLibraryLines) {
    Logger->SetLogLevel(llWarning);
    ff::av_log(nullptr, AV_LOG_INFO, "library info\n");
    ff::av_log(nullptr, AV_LOG_WARNING, "library warning\n");
    Logger->Log(nullptr, llInfo, "component info");
    Logger->Log(nullptr, llVerbose, "component verbose");  // verbose passes at every level but quiet
    Logger->Log(Logger.get(), llError, "component %s %d", "error", 7);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"library warning", "component verbose", "component error 7"}));
    EXPECT_EQ(Lines[0].LogLevel, llWarning);
    EXPECT_EQ(Lines[0].Sender, Logger.get());
    EXPECT_EQ(Lines[1].Sender, nullptr);
    EXPECT_EQ(Lines[1].ThreadID, CurrentThreadID());

    Lines.clear();
    Logger->SetLogLevel(llQuiet);
    Logger->Log(nullptr, llVerbose, "hidden");
    ff::av_log(nullptr, AV_LOG_PANIC, "hidden too\n");
    EXPECT_TRUE(Lines.empty());
}

TEST_F(TLoggerTest, RepeatedLibraryLinesAreCountedNotRepeated) {
    ff::av_log(nullptr, AV_LOG_ERROR, "same line\n");
    ff::av_log(nullptr, AV_LOG_ERROR, "same line\n");
    ff::av_log(nullptr, AV_LOG_ERROR, "same line\n");
    ff::av_log(nullptr, AV_LOG_WARNING, "other line\n");
    ASSERT_EQ(Texts(), (std::vector<std::string>{"same line", "    Last message repeated 2 times", "other line"}));
    EXPECT_EQ(Lines[1].LogLevel, llWarning);  // the level of the message that ended the run
}

TEST_F(TLoggerTest, APartialLineWaitsForItsEndAndKeepsOnePrefix) {
    TTestContext parent{&gParentClass, nullptr};
    TTestContext child{&gChildClass, &parent};
    ff::av_log(&child, AV_LOG_INFO, "first half, ");
    EXPECT_TRUE(Lines.empty());
    ff::av_log(&child, AV_LOG_WARNING, "second half\nnext ");
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0].LogMsg, "[parent @ " + Address(&parent) + "] [child @ " + Address(&child) +
                                   "]first half, second half");
    EXPECT_EQ(Lines[0].LogLevel, llWarning);
    ff::av_log(&parent, AV_LOG_INFO, "line\n");  // continues "next ": no prefix
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[1].LogMsg, "next line");
}

TEST_F(TLoggerTest, ALongMessageIsDeliveredWhole) {
    TTestContext ctx{&gParentClass, nullptr};
    const std::string body(3000, 'x');
    ff::av_log(&ctx, AV_LOG_ERROR, "%s\n", body.c_str());
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0].LogMsg, "[parent @ " + Address(&ctx) + "]" + body);
}

TEST_F(TLoggerTest, AWorkerLineIsDeliveredOnTheMainThreadWithTheWorkersId) {
    TEvent done;
    uint32_t workerID = 0;
    std::thread worker([&] {
        workerID = CurrentThreadID();
        ff::av_log(nullptr, AV_LOG_ERROR, "from the worker\n");
        Logger->Log(nullptr, llError, "component line from the worker");
        done.Set();
    });
    ASSERT_TRUE(WaitServicing(done, std::chrono::seconds(20)));
    worker.join();
    ASSERT_EQ(Lines.size(), 2u);
    for (size_t i = 0; i < Lines.size(); ++i) {
        EXPECT_TRUE(OnMainThread[i]);
        EXPECT_EQ(Lines[i].ThreadID, workerID);
        EXPECT_NE(Lines[i].ThreadID, CurrentThreadID());
    }
    EXPECT_EQ(Lines[0].LogMsg, "from the worker");
}

// A worker that logs while it holds a lock the main thread is waiting for must not wait
// for the main thread: its lines are queued and arrive when the main thread services.
TEST_F(TLoggerTest, AWorkerLogsWithoutWaitingForTheMainThread) {
    std::mutex lock;
    TEvent holding, logged;
    uint32_t workerID = 0;
    std::thread worker([&] {
        std::lock_guard<std::mutex> g(lock);
        workerID = CurrentThreadID();
        holding.Set();
        Logger->Log(nullptr, llError, "component line under a lock");
        ff::av_log(nullptr, AV_LOG_ERROR, "library line under a lock\n");
        logged.Set();
    });
    ASSERT_TRUE(holding.WaitFor(std::chrono::seconds(20)));
    {
        test::TWatchdog watchdog(std::chrono::seconds(20), "the main thread's wait for the worker's lock");
        std::lock_guard<std::mutex> g(lock);  // a plain wait: nothing is serviced meanwhile
    }
    worker.join();
    EXPECT_TRUE(logged.IsSet());
    EXPECT_TRUE(Lines.empty());
    EXPECT_TRUE(ServiceMainThreadCalls());
    EXPECT_EQ(Texts(), (std::vector<std::string>{"component line under a lock", "library line under a lock"}));
    for (size_t i = 0; i < Lines.size(); ++i) {
        EXPECT_TRUE(OnMainThread[i]);
        EXPECT_EQ(Lines[i].ThreadID, workerID);
    }
}

// A queued line goes only to the handler set when it was logged, and only while that
// handler is still set: the application clears its handler before it goes away.
TEST_F(TLoggerTest, AQueuedLineGoesNowhereOnceItsHandlerIsGone) {
    const auto logOnWorker = [](const std::function<void()>& ALog) {
        test::TWatchdog watchdog(std::chrono::seconds(20), "a worker's log line");
        std::thread worker(ALog);
        worker.join();  // the worker does not wait for the main thread
    };
    logOnWorker([this] { Logger->Log(nullptr, llError, "before the handler was cleared"); });
    Logger->SetOnLog(nullptr);
    EXPECT_TRUE(ServiceMainThreadCalls());
    EXPECT_TRUE(Lines.empty());

    std::vector<std::string> others;
    const auto otherHandler = [&others](TFFBaseComponent*, uint32_t, TLogLevel, const std::string& AMsg) {
        others.push_back(AMsg);
    };
    Logger->SetOnLog(otherHandler);
    logOnWorker([this] { Logger->Log(nullptr, llError, "before the handler was replaced"); });
    Logger->SetOnLog(otherHandler);  // a new handler, though the same code
    EXPECT_TRUE(ServiceMainThreadCalls());
    EXPECT_TRUE(others.empty()) << ::testing::PrintToString(others);

    logOnWorker([] { ff::av_log(nullptr, AV_LOG_ERROR, "before the logger was freed\n"); });
    Logger.reset();
    TFFLogger next;  // the library's lines go to this one now
    next.SetOnLog(otherHandler);
    EXPECT_TRUE(ServiceMainThreadCalls());
    EXPECT_TRUE(others.empty()) << ::testing::PrintToString(others);

    logOnWorker([] { ff::av_log(nullptr, AV_LOG_ERROR, "to the next logger\n"); });
    EXPECT_TRUE(ServiceMainThreadCalls());
    EXPECT_EQ(others, (std::vector<std::string>{"to the next logger"}));
}

TEST_F(TLoggerTest, LinesOfDifferentThreadsNeverMix) {
    ff::av_log(nullptr, AV_LOG_ERROR, "main starts ");
    std::thread worker([] { ff::av_log(nullptr, AV_LOG_ERROR, "worker line\n"); });
    ASSERT_TRUE(WaitServicing([&] { return !Lines.empty(); }, std::chrono::seconds(20)));
    worker.join();
    ff::av_log(nullptr, AV_LOG_ERROR, "and ends\n");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"worker line", "main starts and ends"}));
}

TEST_F(TLoggerTest, ARealLibraryMessageArrives) {
    AVCodecContext* ctx = ff::avcodec_alloc_context3(nullptr);
    EXPECT_LT(ff::av_opt_set(ctx, "b", "not-a-number", 0), 0);
    ff::avcodec_free_context(&ctx);
    bool found = false;
    for (const TLogInfo& l : Lines) found = found || l.LogMsg.find("Unable to parse option value") != std::string::npos;
    EXPECT_TRUE(found) << ::testing::PrintToString(Texts());
}

TEST_F(TLoggerTest, OnlyOneLoggerMayExist) {
    try {
        TFFLogger second;
        ADD_FAILURE() << "a second logger was created";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
    }
    EXPECT_EQ(DefaultLogger(), Logger.get());
    Logger.reset();
    // The library's lines now go to an auto-created logger without a handler.
    ff::av_log(nullptr, AV_LOG_ERROR, "dropped\n");
    TFFLogger* automatic = DefaultLogger();
    EXPECT_TRUE(automatic->AutoCreated());
    TFFLogger replacement;  // replaces the automatic one
    EXPECT_EQ(DefaultLogger(), &replacement);
    EXPECT_FALSE(replacement.AutoCreated());
}

TEST(Logger, InstallingBeforeTheLibraryIsBoundFails) {
    TFFLogger logger;
    try {
        logger.InstallAVLogCallback();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Assertion failure");
    }
}
