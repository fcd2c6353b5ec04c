// Run-time loading of SDL 1.2 for the player.
//
// Every player loads its own copy of libSDL-1.2.so.0 (PrepareSdlCopy makes it), so
// two players in one process have two independent SDL states. The entry points of a
// copy live in the loader that opened it, never in a process-wide table.
//
// Threads: Load and Unload run on the main thread. SDLLock() is the process-wide lock
// that guards the list of loaded SDL files and SDL start-up (environment variables and
// SDL_Init), so two players never load or start SDL at the same moment.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <SDL/SDL.h>

namespace vt {

// The SDL entry points the player calls, typed from the SDL 1.2 headers. SDL_putenv is
// a macro for the C library's putenv in these headers, not an exported name, so that
// slot holds putenv itself.
#define SDL_ENTRY_POINTS(X)                                                                   \
    X(SDL_Init) X(SDL_Quit) X(SDL_GetError) X(SDL_OpenAudio) X(SDL_PauseAudio)                \
    X(SDL_CloseAudio) X(SDL_MixAudio) X(SDL_WaitEvent) X(SDL_PushEvent) X(SDL_EventState)     \
    X(SDL_GetVideoInfo) X(SDL_SetVideoMode) X(SDL_UpdateRect) X(SDL_WM_SetCaption)           \
    X(SDL_MapRGB) X(SDL_FillRect) X(SDL_CreateYUVOverlay) X(SDL_LockYUVOverlay)              \
    X(SDL_UnlockYUVOverlay) X(SDL_DisplayYUVOverlay) X(SDL_FreeYUVOverlay) X(SDL_CreateMutex)\
    X(SDL_mutexP) X(SDL_mutexV) X(SDL_DestroyMutex) X(SDL_CreateCond) X(SDL_DestroyCond)     \
    X(SDL_CondSignal) X(SDL_CondWait) X(SDL_CreateThread) X(SDL_WaitThread)                  \
    X(SDL_AudioDriverName) X(SDL_VideoDriverName)

struct TSDLEntryPoints {
    int (*SDL_putenv_)(char*) = nullptr;
#define SDL_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
    SDL_ENTRY_POINTS(SDL_DECLARE_ENTRY)
#undef SDL_DECLARE_ENTRY
};
constexpr int SDLEntryPointCount = 34;

// Guards the process-wide list of loaded SDL files and SDL start-up.
std::recursive_mutex& SDLLock();

class TSDLLoader {
public:
    TSDLLoader() = default;
    ~TSDLLoader();
    TSDLLoader(const TSDLLoader&) = delete;
    TSDLLoader& operator=(const TSDLLoader&) = delete;

    // Loads APath + "/" + AFile and binds its entry points. A file another loader holds
    // (names compared without case) is refused.
    bool Load(const std::string& APath, const std::string& AFile);
    bool Loaded() const { return FHandle && FFixuped; }
    void Unload();

    const TSDLEntryPoints& Entries() const { return FEntries; }
    const std::string& LibFile() const { return FLibFile; }
    const std::string& LastErrMsg() const { return FLastErrMsg; }

private:
    std::string FLibFile;
    void* FHandle = nullptr;
    bool FFixuped = false;
    std::string FLastErrMsg;
    TSDLEntryPoints FEntries;
};

// The system's SDL 1.2 library file name.
constexpr const char* SDLLibraryName = "libSDL-1.2.so.0";

// A private copy of SDL for player number ANumber: "SDL_<n>.so" in SdlCopyFolder(),
// copied afresh on every call (from ExeFolder() + "LibAV" when SDL is there, else from
// the file the system's search finds), so a stale copy never outlives an SDL upgrade.
// A file this player's loader holds is left alone. A failed copy is not reported here;
// loading the name reports it. Returns the file name (without folder).
std::string PrepareSdlCopy(int ANumber);

// Removes the private folders ("velotune-sdl-XXXXXX") in ABase that processes which are
// gone left behind: a live process holds a lock on its own. The first folder a process
// makes does this in its base folder.
void RemoveDeadSdlCopyFolders(const std::string& ABase);
// The folder of the copies: made for the process with mode 0700 (mkdtemp) under
// $XDG_RUNTIME_DIR when that is the user's own private folder, else under the
// temporary folder (again when it went); removed with its copies when the process
// exits. Never a shared
// folder, where anyone could plant a library for the program to load. With "/".
std::string SdlCopyFolder();

// X11 help for a player bound to a window (the X library is loaded at run time, so a
// system without it simply goes without):
// installs, once, an X error handler that logs X errors instead of leaving them to
// the library's default, which ends the process; SDL chains to it.
void InstallXErrorHandler();
// The size of an X window; false when it cannot be read.
bool XWindowSize(uintptr_t AWindow, int& AWidth, int& AHeight);

}  // namespace vt
