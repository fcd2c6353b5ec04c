// Frame hooks: picture-processing plug-ins in shared objects, named by the transcoder's
// "vhook" option, that see every decoded picture in chain order.
//
// A hook library exports
//   int  Configure(void** ctxp, int argc, char* argv[]);   optional; 0 = success
//   void Process(void* ctx, TFrameHookPicture* pict, int pix_fmt, int width, int height, int64_t pts);
//   void Release(void* ctx);                                optional
// with C linkage. argv[0] is the library's file name, the rest its arguments.
//
// Threads: a chain is built on the thread that configures its transcoder and run on
// the thread that processes the pictures. The list of loaded libraries is process-wide
// and guarded by its own lock; libraries stay loaded until the process ends.
#pragma once

#include <cstdint>

extern "C" {
// The picture a hook works on: up to four planes with their line sizes in bytes.
struct TFrameHookPicture {
    uint8_t* data[4];
    int linesize[4];
};
typedef int (*TFrameHookConfigureProc)(void** ctxp, int argc, char* argv[]);
typedef void (*TFrameHookProcessProc)(void* ctx, TFrameHookPicture* pict, int pix_fmt, int width, int height,
                                      int64_t pts);
typedef void (*TFrameHookReleaseProc)(void* ctx);
}

namespace vt {

struct TFrameHookEntry {
    TFrameHookEntry* next = nullptr;
    TFrameHookConfigureProc Configure = nullptr;
    TFrameHookProcessProc Process = nullptr;
    TFrameHookReleaseProc Release = nullptr;
    void* ctx = nullptr;
};

// Loads (once per process) and configures the hook AArgv[0] and appends it to the chain
// whose first-entry pointer is *AChain. 0 on success; -1 the library would not load,
// -2 no arguments or a missing entry point, -12 out of memory, -22 Configure refused.
int FrameHookAdd(TFrameHookEntry** AChain, int AArgc, char* AArgv[]);

// Runs every hook of the chain on the picture, first to last.
void FrameHookProcess(TFrameHookEntry* AFirst, TFrameHookPicture* APicture, int APixFmt, int AWidth, int AHeight,
                      int64_t APts);

// Releases every hook of the chain and empties it.
void FrameHookRelease(TFrameHookEntry** AChain);

}  // namespace vt
