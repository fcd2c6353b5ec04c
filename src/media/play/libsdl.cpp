#include "media/play/libsdl.h"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/base/Folders.h"
#include "media/base/OutputFiles.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

namespace vt {

namespace {

// The full names of the SDL files loaded by any loader; guarded by SDLLock().
std::vector<std::string>& LoadedSDLFiles() {
    static std::vector<std::string> list;
    return list;
}

bool SameTextNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string DlErrorText() {
    const char* e = ::dlerror();
    return e ? e : "unknown error";
}

// The file the system's search resolves for SDL, or "" when there is none.
std::string SystemSDLFile() {
    void* h = ::dlopen(SDLLibraryName, RTLD_LAZY | RTLD_LOCAL);
    if (!h) return {};
    std::string file;
    Dl_info info{};
    if (void* sym = ::dlsym(h, "SDL_Init"); sym && ::dladdr(sym, &info) && info.dli_fname)
        file = info.dli_fname;
    TFFLoader::CloseHandle(h);
    return file;
}

}  // namespace

std::recursive_mutex& SDLLock() {
    static std::recursive_mutex lock;
    return lock;
}

TSDLLoader::~TSDLLoader() { Unload(); }

bool TSDLLoader::Load(const std::string& APath, const std::string& AFile) {
    const std::string fullName = IncludeTrailingPathDelimiter(APath) + AFile;
    if (Loaded() && FLibFile == fullName) return true;

    std::lock_guard<std::recursive_mutex> g(SDLLock());
    std::vector<std::string>& list = LoadedSDLFiles();
    // The list is consulted before this loader lets go of its own file, so asking for
    // the own file in other letter case is refused too.
    if (std::any_of(list.begin(), list.end(), [&](const std::string& s) { return SameTextNoCase(s, fullName); })) {
        FLastErrMsg = StrFormat("%s alreay loaded in another instance.", fullName.c_str());
        return false;
    }
    Unload();
    FHandle = ::dlopen(fullName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        FLastErrMsg = StrFormat("Load library %s error: %s", fullName.c_str(), DlErrorText().c_str());
        return false;
    }
    try {
#define SDL_BIND_ENTRY(name) \
    TFFLoader::BindFunction(AFile, FHandle, #name, false, reinterpret_cast<void**>(&FEntries.name));
        SDL_ENTRY_POINTS(SDL_BIND_ENTRY)
#undef SDL_BIND_ENTRY
        FEntries.SDL_putenv_ = &::putenv;
        FFixuped = true;
        FLibFile = fullName;
        list.push_back(fullName);
    } catch (const std::exception& e) {
        FLastErrMsg = e.what();
        Unload();
    }
    return Loaded();
}

void TSDLLoader::Unload() {
    std::lock_guard<std::recursive_mutex> g(SDLLock());
    FEntries = TSDLEntryPoints{};
    FFixuped = false;
    if (FHandle) {
        TFFLoader::CloseHandle(FHandle);
        FHandle = nullptr;
    }
    if (!FLibFile.empty()) {
        std::vector<std::string>& list = LoadedSDLFiles();
        auto it = std::find(list.begin(), list.end(), FLibFile);
        if (it != list.end()) list.erase(it);
        FLibFile.clear();
    }
}

namespace {
const char kSdlCopyFolderPrefix[] = "velotune-sdl-";
}  // namespace

// A folder is locked a moment after it is made, so one younger than a few seconds is
// left alone.
void RemoveDeadSdlCopyFolders(const std::string& ABase) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(ABase, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kSdlCopyFolderPrefix, 0) != 0 || name.size() != sizeof kSdlCopyFolderPrefix - 1 + 6) continue;
        const std::string path = it->path().string();
        std::error_code tec;
        const auto changed = fs::last_write_time(path, tec);
        if (tec || now - changed <= std::chrono::seconds(5)) continue;
        struct stat st;
        const int fd = LockIfAbandoned(path, O_DIRECTORY, st);
        if (fd < 0) continue;
        std::error_code rec;
        fs::remove_all(path, rec);
        ::close(fd);
    }
}

namespace {

// The process's private folder of SDL copies, removed at exit with what is in it.
// Guarded by SDLLock().
class TSdlCopyFolder {
public:
    ~TSdlCopyFolder() { Remove(); }
    // The folder, made again when it went (a cleaner of temporary folders took it).
    const std::string& Path() {
        std::error_code ec;
        if (FPath.empty() || !std::filesystem::is_directory(FPath, ec)) Make();
        return FPath;
    }

private:
    void Make() {
        Remove();
        // $XDG_RUNTIME_DIR only when it is what it should be: a folder of this user's
        // that nobody else can enter.
        std::string base;
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
            struct stat st {};
            if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
                (st.st_mode & 077) == 0 && ::access(runtime, W_OK) == 0)
                base = runtime;
        }
        if (base.empty()) base = TempFolder();
        base = IncludeTrailingPathDelimiter(base);
        if (!FCleaned) RemoveDeadSdlCopyFolders(base);
        FCleaned = true;
        std::string pattern = base + kSdlCopyFolderPrefix + "XXXXXX";
        if (!::mkdtemp(pattern.data())) return;  // mkdtemp makes it 0700
        FPath = pattern + "/";
        // Locked while this process lives: the next start of a player sees which
        // folders a killed process left behind.
        FLock = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (FLock >= 0) ::flock(FLock, LOCK_EX);
    }
    void Remove() {
        if (FPath.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
        FPath.clear();
        if (FLock >= 0) ::close(FLock);
        FLock = -1;
    }
    std::string FPath;
    int FLock = -1;         // holds the folder's flock
    bool FCleaned = false;  // dead processes' folders removed once per process
};

TSdlCopyFolder& CopyFolder() {
    static TSdlCopyFolder folder;
    return folder;
}

}  // namespace

std::string SdlCopyFolder() {
    std::lock_guard<std::recursive_mutex> g(SDLLock());
    return CopyFolder().Path();
}

std::string PrepareSdlCopy(int ANumber) {
    namespace fs = std::filesystem;
    const std::string name = StrFormat("SDL_%d.so", ANumber);
    const std::string folder = SdlCopyFolder();
    if (folder.empty()) return name;  // no folder: loading reports the missing file
    const std::string target = folder + name;
    {
        // The copy a loader holds stays: replacing it under the loaded library changes nothing.
        std::lock_guard<std::recursive_mutex> g(SDLLock());
        const std::vector<std::string>& loaded = LoadedSDLFiles();
        if (std::find(loaded.begin(), loaded.end(), target) != loaded.end()) return name;
    }
    std::error_code ec;
    std::string source = ExeFolder() + "LibAV/" + SDLLibraryName;
    if (!fs::exists(source, ec)) source = SystemSDLFile();
    fs::remove(target, ec);
    if (!source.empty()) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    return name;
}

namespace {

// The Xlib entries used here, typed from Xlib's own declarations.
struct TXLib {
    void* Handle = nullptr;
    decltype(&::XSetErrorHandler) SetErrorHandler = nullptr;
    decltype(&::XOpenDisplay) OpenDisplay = nullptr;
    decltype(&::XCloseDisplay) CloseDisplay = nullptr;
    decltype(&::XGetWindowAttributes) GetWindowAttributes = nullptr;
    TXLib() {
        Handle = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (!Handle) return;
        SetErrorHandler = reinterpret_cast<decltype(SetErrorHandler)>(::dlsym(Handle, "XSetErrorHandler"));
        OpenDisplay = reinterpret_cast<decltype(OpenDisplay)>(::dlsym(Handle, "XOpenDisplay"));
        CloseDisplay = reinterpret_cast<decltype(CloseDisplay)>(::dlsym(Handle, "XCloseDisplay"));
        GetWindowAttributes =
            reinterpret_cast<decltype(GetWindowAttributes)>(::dlsym(Handle, "XGetWindowAttributes"));
    }
};

TXLib& XLib() {
    static TXLib lib;  // kept loaded: the handler lives in the process until it ends
    return lib;
}

int LogXError(Display*, XErrorEvent* AEvent) {
    FFLog(nullptr, llError, "X error %d (request %d.%d) on resource 0x%lx", AEvent->error_code, AEvent->request_code,
          AEvent->minor_code, AEvent->resourceid);
    return 0;
}

}  // namespace

void InstallXErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (XLib().SetErrorHandler) XLib().SetErrorHandler(&LogXError);
    });
}

bool XWindowSize(uintptr_t AWindow, int& AWidth, int& AHeight) {
    TXLib& x = XLib();
    if (!AWindow || !x.OpenDisplay || !x.CloseDisplay || !x.GetWindowAttributes) return false;
    Display* display = x.OpenDisplay(nullptr);
    if (!display) return false;
    XWindowAttributes attrs{};
    const bool ok = x.GetWindowAttributes(display, static_cast<Window>(AWindow), &attrs) != 0;
    x.CloseDisplay(display);
    if (!ok || attrs.width <= 0 || attrs.height <= 0) return false;
    AWidth = attrs.width;
    AHeight = attrs.height;
    return true;
}

}  // namespace vt
