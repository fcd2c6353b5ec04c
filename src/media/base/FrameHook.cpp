#include "media/base/FrameHook.h"

#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "media/base/FFEntryPoints.h"

namespace vt {

namespace {

struct TLoadedHook {
    std::string FileName;
    void* Handle;
};

std::mutex gHooksLock;  // guards gHooks
std::vector<TLoadedHook>& Hooks() {
    static std::vector<TLoadedHook> hooks;  // never unloaded: chains may still point into them
    return hooks;
}

// The library's handle, loading it on first use; null with the reason logged.
void* HookLibrary(const char* AFileName) {
    std::lock_guard<std::mutex> g(gHooksLock);
    for (const TLoadedHook& h : Hooks())
        if (strcasecmp(h.FileName.c_str(), AFileName) == 0) return h.Handle;
    // A name with a folder is opened from there, and its own dependencies are found
    // through its run path; a bare name goes through the system's search.
    void* handle = ::dlopen(AFileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        ff::av_log(nullptr, AV_LOG_ERROR, "%s\n", reason ? reason : AFileName);
        return nullptr;
    }
    Hooks().push_back({AFileName, handle});
    return handle;
}

}  // namespace

int FrameHookAdd(TFrameHookEntry** AChain, int AArgc, char* AArgv[]) {
    if (AArgc < 1 || !AArgv || !AArgv[0]) return -2;
    void* lib = HookLibrary(AArgv[0]);
    if (!lib) return -1;

    auto* fhe = new (std::nothrow) TFrameHookEntry;
    if (!fhe) return -12;
    fhe->Configure = reinterpret_cast<TFrameHookConfigureProc>(::dlsym(lib, "Configure"));
    fhe->Process = reinterpret_cast<TFrameHookProcessProc>(::dlsym(lib, "Process"));
    fhe->Release = reinterpret_cast<TFrameHookReleaseProc>(::dlsym(lib, "Release"));
    if (!fhe->Process) {
        ff::av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", AArgv[0]);
        delete fhe;
        return -2;
    }
    if (!fhe->Configure && AArgc > 1) {
        ff::av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", AArgv[0]);
        delete fhe;
        return -2;
    }
    if (fhe->Configure && fhe->Configure(&fhe->ctx, AArgc, AArgv) != 0) {
        ff::av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", AArgv[0]);
        delete fhe;
        return -22;
    }
    TFrameHookEntry** tail = AChain;
    while (*tail) tail = &(*tail)->next;
    *tail = fhe;
    return 0;
}

void FrameHookProcess(TFrameHookEntry* AFirst, TFrameHookPicture* APicture, int APixFmt, int AWidth, int AHeight,
                      int64_t APts) {
    for (TFrameHookEntry* e = AFirst; e; e = e->next) e->Process(e->ctx, APicture, APixFmt, AWidth, AHeight, APts);
}

void FrameHookRelease(TFrameHookEntry** AChain) {
    TFrameHookEntry* e = *AChain;
    *AChain = nullptr;
    while (e) {
        TFrameHookEntry* next = e->next;
        if (e->Release) e->Release(e->ctx);
        delete e;
        e = next;
    }
}

}  // namespace vt
