// The loader against the system's real FFmpeg libraries and stand-ins made by the build.
// Every test runs in its own process (gtest_discover_tests), so each starts unloaded.
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <link.h>
#include <set>

#include "Fixtures.h"
#include "media/base/FFEntryPoints.h"
#include "media/base/FFLoad.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

// Every test ends with nothing loaded and no library folder, so a folder set by one test cannot
// affect later loads.
struct TLoaderTest : ::testing::Test {
    void TearDown() override {
        FFLoader().Unload(AllLibraries);
        TFFLoader::SetLibraryPath("");
    }
};

// Where the system's copy of a library lives.
std::string SystemPath(const std::string& AFile) {
    // A copy already in the process is reused through RTLD_NOLOAD; otherwise the ordinary system
    // search loads it. The link map gives the path the dynamic loader chose, and canonical
    // resolves symlinks so the result compares with the names dl_iterate_phdr reports.
    void* h = dlopen(AFile.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h) h = dlopen(AFile.c_str(), RTLD_LAZY);
    link_map* map = nullptr;
    std::string path;
    if (h && dlinfo(h, RTLD_DI_LINKMAP, &map) == 0) path = map->l_name;
    return fs::canonical(path).string();
}

// The file names of every object loaded in the process.
std::set<std::string> LoadedObjects() {
    std::set<std::string> names;
    // Every loaded object is visited; the main program has an empty name and is skipped, and
    // returning 0 keeps the walk going.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

}  // namespace

// Each name is the soname form lib<name>.so.<major>, with the major taken from the headers
// compiled in. avCore maps to libswresample, and myUtil to the C library, the one library marked
// as a system library.
TEST_F(TLoaderTest, LibraryFileNamesFollowTheHeadersMajorVersions) {
    const struct {
        TLibrary Lib;
        std::string File;
    } cases[] = {
        {avCodec, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)},
        {avCore, "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR)},
        {avDevice, "libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR)},
        {avFilter, "libavfilter.so." + std::to_string(LIBAVFILTER_VERSION_MAJOR)},
        {avFormat, "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)},
        {avUtil, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR)},
        {swScale, "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR)},
        {myUtil, "libc.so.6"},
    };
    for (const auto& c : cases) EXPECT_EQ(TFFLoader::LibraryFileName(c.Lib), c.File);
    EXPECT_TRUE(LibraryItem(myUtil).SysLib);
    EXPECT_FALSE(LibraryItem(avCodec).SysLib);
}

TEST_F(TLoaderTest, MediaSetLoadsAndBindsUsableEntryPoints) {
    ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
    EXPECT_TRUE(FFLoader().Loaded(MediaLibraries));
    // MediaLibraries leaves out avDevice, so the full set does not count as loaded.
    EXPECT_FALSE(FFLoader().Loaded(avDevice));
    EXPECT_FALSE(FFLoader().Loaded(AllLibraries));
    // The version number packs the major above bit 16, so the shift leaves the major alone.
    EXPECT_EQ(static_cast<int>(ff::avcodec_version() >> 16), LIBAVCODEC_VERSION_MAJOR);

    // The bound pointers really reach the libraries.
    const AVCodec* flac = ff::avcodec_find_encoder_by_name("flac");
    ASSERT_NE(flac, nullptr);
    EXPECT_STREQ(flac->name, "flac");
    EXPECT_NE(ff::av_guess_format("ogg", nullptr, nullptr), nullptr);
    SwrContext* swr = ff::swr_alloc();
    EXPECT_NE(swr, nullptr);
    ff::swr_free(&swr);
    char buf[32];
    // The C library's snprintf is bound as well: "7-x" is 3 characters.
    EXPECT_EQ(ff::snprintf(buf, sizeof buf, "%d-%s", 7, "x"), 3);
}

TEST_F(TLoaderTest, UnloadClearsTheTableAndALaterLoadBindsAgain) {
    ASSERT_TRUE(FFLoader().Load(AllLibraries)) << TFFLoader::LastErrMsg();
    EXPECT_NE(ff::avdevice_register_all, nullptr);
    // Unloading clears every library's bound pointers and its handle, so stale calls show up as
    // null, not as dangling addresses.
    FFLoader().Unload(AllLibraries);
    EXPECT_FALSE(FFLoader().Loaded(avUtil));
    EXPECT_EQ(ff::avcodec_open2, nullptr);
    EXPECT_EQ(ff::av_log_set_callback, nullptr);
    EXPECT_EQ(ff::sws_scale, nullptr);
    EXPECT_EQ(TFFLoader::Status(avCodec).Handle, nullptr);

    ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
    EXPECT_NE(ff::avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE), nullptr);
    // One library can be unloaded alone while the rest stay loaded, and it can then be loaded
    // again by itself.
    FFLoader().Unload(avCodec);
    EXPECT_FALSE(FFLoader().Loaded(avCodec));
    EXPECT_TRUE(FFLoader().Loaded(avFormat));
    EXPECT_TRUE(FFLoader().Load(avCodec));
}

TEST_F(TLoaderTest, SetFormsRefuseAnEmptySet) {
    // Each of the three set forms treats an empty set as a logic error instead of answering it.
    EXPECT_THROW(FFLoader().Load(TLibraries{}), std::logic_error);
    EXPECT_THROW(FFLoader().Loaded(TLibraries{}), std::logic_error);
    EXPECT_THROW(FFLoader().Unload(TLibraries{}), std::logic_error);
}

TEST_F(TLoaderTest, LibraryWithoutAnEntryPointFailsAndUnloadsWhatTheSetHadLoaded) {
    // The fake folder holds a libavfilter with the right file name but without the expected
    // symbols.
    TFFLoader::SetLibraryPath(VT_FAKE_LIB_DIR);
    const std::string file = TFFLoader::LibraryFileName(avFilter);
    ASSERT_TRUE(fs::exists(std::string(VT_FAKE_LIB_DIR) + file));

    EXPECT_FALSE(FFLoader().Load(MediaLibraries));
    const std::string msg = TFFLoader::LastErrMsg();
    // avfilter's first entry point is its version query.
    EXPECT_EQ(msg.rfind("Load function avfilter_version@" + file + " error: ", 0), 0u) << msg;
    EXPECT_NE(msg.find("undefined symbol: avfilter_version"), std::string::npos) << msg;

    // avCodec and avCore came before avFilter and were loaded; now they are not.
    for (TLibrary lib : {avCodec, avCore, avFilter, avFormat, avUtil}) {
        EXPECT_FALSE(FFLoader().Loaded(lib)) << lib;
        EXPECT_EQ(TFFLoader::Status(lib).Handle, nullptr) << lib;
    }
    // The pointer tables of libraries loaded earlier in the set are cleared too.
    EXPECT_EQ(ff::avcodec_open2, nullptr);
    EXPECT_EQ(ff::swr_convert, nullptr);
    EXPECT_EQ(ff::avfilter_version, nullptr);
}

TEST_F(TLoaderTest, AFileThatIsNoLibraryReportsTheLoadLibraryText) {
    const std::string dir = test::MakeTempDir("notalib");
    const std::string file = TFFLoader::LibraryFileName(avFilter);
    std::ofstream(dir + file) << "this is not a shared object";
    // The folder is given without its trailing slash, yet the message shows the path with the
    // slash, so the loader adds the separator.
    TFFLoader::SetLibraryPath(dir.substr(0, dir.size() - 1));  // without the trailing "/"

    EXPECT_FALSE(FFLoader().Load(MediaLibraries));
    const std::string msg = TFFLoader::LastErrMsg();
    EXPECT_EQ(msg.rfind("Load library " + dir + file + " error: ", 0), 0u) << msg;
    EXPECT_FALSE(FFLoader().Loaded(avCodec));
    EXPECT_FALSE(FFLoader().Loaded(avCore));
}

TEST_F(TLoaderTest, AFolderWithoutTheFilesFallsBackToTheSystemSearch) {
    // An empty folder is not an error: each missing file is looked up by the usual system search.
    TFFLoader::SetLibraryPath(test::MakeTempDir("emptylibs"));
    ASSERT_TRUE(FFLoader().Load(AllLibraries)) << TFFLoader::LastErrMsg();
}

TEST_F(TLoaderTest, TheCLibraryIsNeverTakenFromTheLibraryFolder) {
    const std::string dir = test::MakeTempDir("libcfolder");
    // A file named like the C library is placed in the folder; myUtil, a system library, is still
    // loaded by the system search and binds strtol.
    std::ofstream(dir + "libc.so.6") << "not a C library";
    TFFLoader::SetLibraryPath(dir);
    ASSERT_TRUE(FFLoader().Load(myUtil)) << TFFLoader::LastErrMsg();
    EXPECT_NE(ff::strtol, nullptr);
}

TEST_F(TLoaderTest, LibrariesFromTheFolderGetTheirDependenciesFromTheSameFolder) {
    const std::string dir = test::MakeTempDir("privatelibs");
    for (TLibrary lib : {avUtil, avCore, avCodec, avFormat}) {
        const std::string file = TFFLoader::LibraryFileName(lib);
        // The system's copies of four libraries go into a private folder under their soname file
        // names.
        fs::copy_file(SystemPath(file), dir + file);
    }
    TFFLoader::SetLibraryPath(dir);
    ASSERT_TRUE(FFLoader().Load(TLibraries{avCodec, avCore, avFormat, avUtil, myUtil}))
        << TFFLoader::LastErrMsg();

    // libavcodec comes first and needs libavutil and libswresample: the folder's copies
    // serve it, and the system's copies are never loaded.
    const std::set<std::string> objects = LoadedObjects();
    for (TLibrary lib : {avUtil, avCore, avCodec, avFormat}) {
        const std::string file = TFFLoader::LibraryFileName(lib);
        EXPECT_TRUE(objects.count(dir + file)) << file;
        EXPECT_FALSE(objects.count(SystemPath(file))) << file;
    }
    EXPECT_NE(ff::avcodec_find_encoder_by_name("flac"), nullptr);
}

TEST_F(TLoaderTest, BindVariableReportsAMissingDataSymbol) {
    const std::string file = TFFLoader::LibraryFileName(avFilter);
    // RTLD_LOCAL keeps the fake library's symbols out of the global scope while its handle is
    // tested directly.
    void* h = dlopen((std::string(VT_FAKE_LIB_DIR) + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    // p starts non-null, so the optional bind below shows that a missing symbol clears it.
    void* p = reinterpret_cast<void*>(1);
    try {
        TFFLoader::BindVariable(file, h, "missing_table", false, &p);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Load variable missing_table@" + file + " error: ", 0), 0u);
    }
    TFFLoader::BindVariable(file, h, "missing_table", true, &p);  // optional: stays null
    EXPECT_EQ(p, nullptr);
    TFFLoader::BindFunction(file, h, "velotune_fake_library_marker", false, &p);
    // The marker function returns 42, which shows the fake library itself was the one opened and
    // bound.
    EXPECT_EQ(reinterpret_cast<int (*)()>(p)(), 42);
    dlclose(h);
}
