/*
 * Opens the media libraries and the C library at run time and fills the ff:: pointer table from
 * them. Load opens a library from the configured library folder when its file is there, first
 * preloading that folder's copies of its dependencies; otherwise it relies on the dynamic linker's
 * search. It then binds the library's list of names through its Fixup function, which also checks
 * the major version, and runs its start-up hook. A failure unbinds and closes what was opened for
 * the library and leaves the reason as the last error. Unload runs the same steps backwards, and
 * gStatus records per library what is open and bound.
 */
#include "media/base/FFLoad.h"

#include <cstdarg>
#include <dlfcn.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/base/Folders.h"

extern "C" {
#include <libpostproc/version_major.h>
}

// The process-wide entry-point table.
namespace ff {
// Every pointer starts null and stays null until its library's Fixup binds it.
#define FF_DEFINE_ENTRY_POINT(name) decltype(&::name) name = nullptr;
FF_ALL_ENTRY_POINTS(FF_DEFINE_ENTRY_POINT, FF_DEFINE_ENTRY_POINT)
#undef FF_DEFINE_ENTRY_POINT
}  // namespace ff

namespace vt {

namespace {

// Meant for use inside a Fixup function, whose parameters ALibName and AHandle it names. The
// pointer's address goes through void** so that one BindFunction can fill a pointer of any
// function type.
#define FF_BIND(name) \
    TFFLoader::BindFunction(ALibName, AHandle, #name, false, reinterpret_cast<void**>(&ff::name));
#define FF_BIND_OPTIONAL(name) \
    TFFLoader::BindFunction(ALibName, AHandle, #name, true, reinterpret_cast<void**>(&ff::name));
// Unfix functions expand their list with this for both X and O, so required and optional pointers
// alike return to null.
#define FF_CLEAR(name) ff::name = nullptr;

// The run-time major version must be the one the headers describe: the structures
// the code reads are laid out for it.
void CheckVersion(const std::string& ALibName, unsigned ARuntime, int AExpectedMajor) {
    // The run-time value packs major, minor and micro into bits 16 and up, 8 to 15, and 0 to 7.
    // For example, 0x0A0305 is reported as 10.3.5 and compared as major 10; only the major has to
    // match.
    if (static_cast<int>(ARuntime >> 16) != AExpectedMajor)
        throw std::runtime_error(StrFormat("Load library %s error: version %u.%u.%u found, major version %d needed",
                                        ALibName.c_str(), ARuntime >> 16, (ARuntime >> 8) & 0xFF,
                                        ARuntime & 0xFF, AExpectedMajor));
}

// Each Fixup binds its list before the version check, because the version function is itself one
// of the bound pointers. A throw from either step reaches Load, which then clears the list again.
void FixupAvUtil(const std::string& ALibName, void* AHandle) {
    FF_AVUTIL_ENTRY_POINTS(FF_BIND, FF_BIND_OPTIONAL)
    CheckVersion(ALibName, ff::avutil_version(), LIBAVUTIL_VERSION_MAJOR);
}
void UnfixAvUtil() { FF_AVUTIL_ENTRY_POINTS(FF_CLEAR, FF_CLEAR) }

void FixupAvCore(const std::string& ALibName, void* AHandle) {
    FF_SWRESAMPLE_ENTRY_POINTS(FF_BIND, FF_BIND_OPTIONAL)
    CheckVersion(ALibName, ff::swresample_version(), LIBSWRESAMPLE_VERSION_MAJOR);
}
void UnfixAvCore() { FF_SWRESAMPLE_ENTRY_POINTS(FF_CLEAR, FF_CLEAR) }

void FixupAvCodec(const std::string& ALibName, void* AHandle) {
    FF_AVCODEC_ENTRY_POINTS(FF_BIND, FF_BIND_OPTIONAL)
    CheckVersion(ALibName, ff::avcodec_version(), LIBAVCODEC_VERSION_MAJOR);
}
void UnfixAvCodec() { FF_AVCODEC_ENTRY_POINTS(FF_CLEAR, FF_CLEAR) }

void FixupAvFormat(const std::string& ALibName, void* AHandle) {
    FF_AVFORMAT_ENTRY_POINTS(FF_BIND, FF_BIND_OPTIONAL)
    CheckVersion(ALibName, ff::avformat_version(), LIBAVFORMAT_VERSION_MAJOR);
}
void UnfixAvFormat() { FF_AVFORMAT_ENTRY_POINTS(FF_CLEAR, FF_CLEAR) }

void FixupAvFilter(const std::string& ALibName, void* AHandle) {
    FF_AVFILTER_ENTRY_POINTS(FF_BIND, FF_BIND_OPTIONAL)
    CheckVersion(ALibName, ff::avfilter_version(), LIBAVFILTER_VERSION_MAJOR);
}
void UnfixAvFilter() { FF_AVFILTER_ENTRY_POINTS(FF_CLEAR, FF_CLEAR) }

void FixupAvDevice(const std::string& ALibName, void* AHandle) {
    FF_AVDEVICE_ENTRY_POINTS(FF_BIND, FF_BIND_OPTIONAL)
    CheckVersion(ALibName, ff::avdevice_version(), LIBAVDEVICE_VERSION_MAJOR);
    // Registration runs only after the version has matched.
    ff::avdevice_register_all();
}
void UnfixAvDevice() { FF_AVDEVICE_ENTRY_POINTS(FF_CLEAR, FF_CLEAR) }

void FixupSwScale(const std::string& ALibName, void* AHandle) {
    FF_SWSCALE_ENTRY_POINTS(FF_BIND, FF_BIND_OPTIONAL)
    CheckVersion(ALibName, ff::swscale_version(), LIBSWSCALE_VERSION_MAJOR);
}
void UnfixSwScale() { FF_SWSCALE_ENTRY_POINTS(FF_CLEAR, FF_CLEAR) }

// The C library gets no version check; its item's version 6 only chooses the file libc.so.6.
void FixupMyUtil(const std::string& ALibName, void* AHandle) { FF_LIBC_ENTRY_POINTS(FF_BIND, FF_BIND_OPTIONAL) }
void UnfixMyUtil() { FF_LIBC_ENTRY_POINTS(FF_CLEAR, FF_CLEAR) }

// Two levels, so that the macro argument is expanded first: FF_STR(LIBAVUTIL_VERSION_MAJOR) yields
// the major number's digits, not the macro's name.
#define FF_STR2(x) #x
#define FF_STR(x) FF_STR2(x)

// avCore holds the library that took over sample-format conversion and resampling.
const TLibraryItem gItems[LibraryCount] = {
    {avCodec, "avcodec", false, LIBAVCODEC_VERSION_MAJOR, FixupAvCodec, UnfixAvCodec},
    {avCore, "swresample", false, LIBSWRESAMPLE_VERSION_MAJOR, FixupAvCore, UnfixAvCore},
    {avDevice, "avdevice", false, LIBAVDEVICE_VERSION_MAJOR, FixupAvDevice, UnfixAvDevice},
    {avFilter, "avfilter", false, LIBAVFILTER_VERSION_MAJOR, FixupAvFilter, UnfixAvFilter},
    {avFormat, "avformat", false, LIBAVFORMAT_VERSION_MAJOR, FixupAvFormat, UnfixAvFormat},
    {avUtil, "avutil", false, LIBAVUTIL_VERSION_MAJOR, FixupAvUtil, UnfixAvUtil},
    {swScale, "swscale", false, LIBSWSCALE_VERSION_MAJOR, FixupSwScale, UnfixSwScale},
    {myUtil, "c", true, 6, FixupMyUtil, UnfixMyUtil},
};

// The libraries a library needs, in the order they must be opened. When a library is
// loaded from the library folder, the copies of these found in the same folder are
// opened first: the dynamic linker then resolves the library's own needs with them
// (it matches already loaded objects by their soname) instead of the system's copies.
const char* const gAvUtilFile = "libavutil.so." FF_STR(LIBAVUTIL_VERSION_MAJOR);
const char* const gSwrFile = "libswresample.so." FF_STR(LIBSWRESAMPLE_VERSION_MAJOR);
const char* const gSwsFile = "libswscale.so." FF_STR(LIBSWSCALE_VERSION_MAJOR);
// libpostproc has no item of its own; it is opened only as a dependency of avfilter and avdevice.
const char* const gPostprocFile = "libpostproc.so." FF_STR(LIBPOSTPROC_VERSION_MAJOR);
const char* const gAvCodecFile = "libavcodec.so." FF_STR(LIBAVCODEC_VERSION_MAJOR);
const char* const gAvFormatFile = "libavformat.so." FF_STR(LIBAVFORMAT_VERSION_MAJOR);
const char* const gAvFilterFile = "libavfilter.so." FF_STR(LIBAVFILTER_VERSION_MAJOR);

// Each list holds only the files the library needs beneath itself, in the order they must be
// opened. avUtil, myUtil and any other value get none.
std::vector<const char*> Dependencies(TLibrary ALibrary) {
    switch (ALibrary) {
        case avCore:
        case swScale: return {gAvUtilFile};
        case avCodec: return {gAvUtilFile, gSwrFile};
        case avFormat: return {gAvUtilFile, gSwrFile, gAvCodecFile};
        case avFilter: return {gAvUtilFile, gSwrFile, gSwsFile, gPostprocFile, gAvCodecFile, gAvFormatFile};
        case avDevice:
            return {gAvUtilFile, gSwrFile, gSwsFile, gPostprocFile, gAvCodecFile, gAvFormatFile, gAvFilterFile};
        default: return {};
    }
}

// Process-wide loader state. gLoadLock guards the statuses; gTextLock guards the last
// error text and the library path (read from any thread).
std::recursive_mutex gLoadLock;
TLibraryStatus MakeStatus(TLibrary ALib) {
    TLibraryStatus st;
    st.Lib = ALib;
    return st;
}
// Initialised in the order of gItems, since both arrays are indexed by TLibrary; MakeStatus sets
// only Lib.
TLibraryStatus gStatus[LibraryCount] = {MakeStatus(avCodec),  MakeStatus(avCore), MakeStatus(avDevice),
                                        MakeStatus(avFilter), MakeStatus(avFormat), MakeStatus(avUtil),
                                        MakeStatus(swScale),  MakeStatus(myUtil)};
std::mutex gTextLock;
std::string gLastErrMsg;
std::string gLibraryPath;

void SetLastErrMsg(const std::string& AMsg) {
    std::lock_guard<std::mutex> g(gTextLock);
    gLastErrMsg = AMsg;
}

// Only regular files count. stat follows symbolic links, so a link to a library file counts, while
// a directory of that name does not.
bool FileExists(const std::string& AName) {
    struct stat st;
    return ::stat(AName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// dlerror gives null when no error has been recorded since its last call, so the text falls back
// to a fixed one.
std::string DlError() {
    const char* e = ::dlerror();
    return e ? e : "unknown error";
}

// The set operations take at least one library; an empty set is a caller's error.
void RequireLibraries(TLibraries ALibraries) {
    if (ALibraries.Empty()) throw std::logic_error("Assertion failure: empty library set (FFLoad)");
}

}  // namespace

const TLibraryItem& LibraryItem(TLibrary ALibrary) { return gItems[ALibrary]; }

TFFLoader& FFLoader() {
    static TFFLoader loader;
    return loader;
}

// For avcodec this gives libavcodec.so followed by its major version, and for myUtil it gives
// libc.so.6. An item version below zero leaves the bare .so name.
std::string TFFLoader::LibraryFileName(TLibrary ALibrary) {
    const TLibraryItem& item = gItems[ALibrary];
    std::string name = std::string("lib") + item.Name + ".so";
    if (item.Version >= 0) name += "." + std::to_string(item.Version);
    return name;
}

std::string TFFLoader::LastErrMsg() {
    std::lock_guard<std::mutex> g(gTextLock);
    return gLastErrMsg;
}

std::string TFFLoader::LibraryPath() {
    std::lock_guard<std::mutex> g(gTextLock);
    return gLibraryPath;
}

void TFFLoader::SetLibraryPath(const std::string& APath) {
    std::lock_guard<std::mutex> g(gTextLock);
    gLibraryPath = APath;
}

TLibraryStatus TFFLoader::Status(TLibrary ALibrary) {
    std::lock_guard<std::recursive_mutex> g(gLoadLock);
    return gStatus[ALibrary];
}

void TFFLoader::BindFunction(const std::string& ALibName, void* AHandle, const char* AEntry, bool AOptional,
                             void** AOut) {
    ::dlerror();
    // dlerror was cleared just above, so a failure text read by DlError belongs to this lookup and
    // not to an older one.
    void* p = ::dlsym(AHandle, AEntry);
    // An optional name that is absent leaves its pointer null; a required one throws with the
    // library's name and the linker's reason.
    if (!p && !AOptional)
        throw std::runtime_error(StrFormat("Load function %s@%s error: %s", AEntry, ALibName.c_str(), DlError().c_str()));
    *AOut = p;
}

void TFFLoader::BindVariable(const std::string& ALibName, void* AHandle, const char* AEntry, bool AOptional,
                             void** AOut) {
    ::dlerror();
    void* p = ::dlsym(AHandle, AEntry);
    if (!p && !AOptional)
        throw std::runtime_error(StrFormat("Load variable %s@%s error: %s", AEntry, ALibName.c_str(), DlError().c_str()));
    *AOut = p;
}

bool TFFLoader::Load(TLibrary ALibrary) {
    // The mutex is recursive because a failing Load calls Unload, which takes the same lock again.
    std::lock_guard<std::recursive_mutex> g(gLoadLock);
    TLibraryStatus& st = gStatus[ALibrary];
    const TLibraryItem& item = gItems[ALibrary];
    const std::string fileName = LibraryFileName(ALibrary);

    // An open handle is kept, so a second Load of an open library does not reopen the file.
    if (!st.Handle) {
        std::string dir;
        const std::string path = LibraryPath();
        // System libraries such as the C library are always left to the linker's own search and
        // never looked for in the library folder.
        if (!path.empty() && !item.SysLib) dir = IncludeTrailingPathDelimiter(path);
        std::string target = fileName;
        // Dependencies are preloaded only when the library itself is in the folder. A dependency
        // file that is missing or fails to open is skipped and left to the linker's search.
        if (!dir.empty() && FileExists(dir + fileName)) {
            target = dir + fileName;
            for (const char* dep : Dependencies(ALibrary)) {
                if (!FileExists(dir + dep)) continue;
                if (void* h = ::dlopen((dir + dep).c_str(), RTLD_NOW | RTLD_LOCAL)) st.DepHandles.push_back(h);
            }
        }
        // Without a folder copy, target is the bare file name, which dlopen looks up on the
        // system's search path.
        st.Handle = ::dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!st.Handle) {
            SetLastErrMsg(StrFormat("Load library %s error: %s", (dir + fileName).c_str(), DlError().c_str()));
            // Unload also closes the dependency handles opened above.
            Unload(ALibrary);
            return false;
        }
    }

    if (!st.Fixuped) {
        try {
            // Passed the file name rather than the full path; binding errors report that name.
            item.Fixup(fileName, st.Handle);
            st.Fixuped = true;
        } catch (const std::exception& e) {
            item.Unfix();  // no pointer may outlive a half-bound library
            SetLastErrMsg(e.what());
        }
    }
    // Fixuped is still false here only after a bind or version failure. The handle is then closed
    // as well, so a later Load starts again from the file.
    if (!st.Fixuped) {
        Unload(ALibrary);
        return false;
    }

    // Start-up hooks that need the bound pointers: avutil gets the log callback only when
    // FInstallLogger is set, and avformat's network layer is initialised.
    switch (ALibrary) {
        case avUtil:
            if (FInstallLogger) DefaultLogger()->InstallAVLogCallback();
            break;
        case avFormat: ff::avformat_network_init(); break;
        default: break;
    }
    return true;
}

// Loads in TLibrary order, not dependency order, each library through its own handle.
bool TFFLoader::Load(TLibraries ALibraries) {
    RequireLibraries(ALibraries);
    for (int i = 0; i < LibraryCount; ++i) {
        TLibrary lib = static_cast<TLibrary>(i);
        if (!ALibraries.Contains(lib)) continue;
        // Any failure unloads the whole set, including libraries of the set that were loaded
        // before this call, and keeps the failing library's message as the last error.
        if (!Load(lib)) {
            std::string msg = LastErrMsg();
            Unload(ALibraries);
            SetLastErrMsg(msg);
            return false;
        }
    }
    return true;
}

bool TFFLoader::Loaded(TLibrary ALibrary) const {
    std::lock_guard<std::recursive_mutex> g(gLoadLock);
    return gStatus[ALibrary].Handle && gStatus[ALibrary].Fixuped;
}

bool TFFLoader::Loaded(TLibraries ALibraries) const {
    // An empty set throws logic_error instead of giving true.
    RequireLibraries(ALibraries);
    for (int i = 0; i < LibraryCount; ++i)
        if (ALibraries.Contains(static_cast<TLibrary>(i)) && !Loaded(static_cast<TLibrary>(i))) return false;
    return true;
}

// Sanitizer builds keep every library mapped until the process ends: a report can then
// name the library's functions, and memory a library keeps in its own globals (SDL's
// thread-list mutex, say) stays reachable instead of reading as a leak of ours once the
// library's globals are unmapped. Reloading the same file then gives the same instance.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VT_KEEP_LIBRARIES_MAPPED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VT_KEEP_LIBRARIES_MAPPED 1
#endif
#endif

// Every close goes through here, so the sanitizer rule above applies to libraries and dependencies
// alike.
void TFFLoader::CloseHandle(void* AHandle) {
#ifdef VT_KEEP_LIBRARIES_MAPPED
    (void)AHandle;
#else
    ::dlclose(AHandle);
#endif
}

void TFFLoader::Unload(TLibrary ALibrary) {
    std::lock_guard<std::recursive_mutex> g(gLoadLock);
    TLibraryStatus& st = gStatus[ALibrary];
    // Shutdown calls go first, while the pointers are still bound; only then are the pointers
    // cleared and the file closed.
    if (st.Fixuped) {
        if (ALibrary == avFormat) ff::avformat_network_deinit();
        // avutil is handed back its default callback so that it no longer calls the logger Load
        // installed.
        if (ALibrary == avUtil) ff::av_log_set_callback(ff::av_log_default_callback);
        gItems[ALibrary].Unfix();
        st.Fixuped = false;
    }
    if (st.Handle) {
        CloseHandle(st.Handle);
        st.Handle = nullptr;
    }
    // Dependencies go after the library that needed them, newest first.
    for (auto it = st.DepHandles.rbegin(); it != st.DepHandles.rend(); ++it) CloseHandle(*it);
    st.DepHandles.clear();
}

// Unloads in TLibrary order. A library of the set that was never loaded is left as it is, since
// each step checks its own state first.
void TFFLoader::Unload(TLibraries ALibraries) {
    RequireLibraries(ALibraries);
    for (int i = 0; i < LibraryCount; ++i)
        if (ALibraries.Contains(static_cast<TLibrary>(i))) Unload(static_cast<TLibrary>(i));
}

}  // namespace vt
