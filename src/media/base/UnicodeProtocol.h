// File names handed to the media libraries, the "unicode" file protocol, and the
// per-thread interrupt handlers that the libraries' blocking I/O consults.
//
// Linux file names are UTF-8 bytes, so names pass to the libraries unchanged; names
// that do arrive as "unicode:utf8:" + UTF-8 are opened by the unicode protocol, an
// AVIOContext of ours. It also opens FIFOs for every caller: waiting for the other
// end of a FIFO is then interruptible, where the libraries' own file protocol would
// block in the kernel.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

namespace vt {

constexpr const char* UnicodePrefix = "unicode:utf8:";

bool NeedsWidePath(const std::string& AName);
std::string ToLibraryFileName(const std::string& AName);
std::string FromLibraryFileName(const std::string& AName);

// True for names the unicode protocol opens: "unicode:utf8:" names and FIFOs.
bool UsesUnicodeProtocol(const std::string& ALibraryName);

// Opens a library file name through the unicode protocol. AFlags are AVIO_FLAG_READ,
// AVIO_FLAG_WRITE or AVIO_FLAG_READ_WRITE. Waiting for a FIFO's other end consults
// AInterrupt. Returns 0, AVERROR(ENOENT) when the file cannot be opened, or
// AVERROR_EXIT when interrupted.
int UnicodeOpen(AVIOContext** APb, const std::string& ALibraryName, int AFlags,
                const AVIOInterruptCB* AInterrupt);
// Flushes and closes a context from UnicodeOpen; *APb becomes null. Returns the
// system close's result.
int UnicodeClose(AVIOContext** APb);

// The handler a thread registers: answers true to abandon its blocking operation.
// Handlers run under the list's lock and must not block.
using TInterruptProc = bool (*)(void* ASender);

class TInterruptCB {
public:
    void Add(uint32_t AThreadID, void* ASender, TInterruptProc AInterrupt);
    void Remove(uint32_t AThreadID, void* ASender, TInterruptProc AInterrupt);
    void Clear();
    // Asks the first handler registered for the thread; false when there is none.
    bool Interrupt(uint32_t AThreadID);

    struct TItem {
        uint32_t ThreadID;
        TInterruptProc Interrupt;
        void* Sender;
    };
    std::vector<TItem>& LockList();
    void UnlockList();

private:
    std::mutex FLock;  // guards FList
    std::vector<TItem> FList;
};

// The process-wide list.
TInterruptCB& InterruptList();

// A handler registered for the calling thread while the scope lives.
class TInterruptScope {
public:
    TInterruptScope(void* ASender, TInterruptProc AInterrupt);
    ~TInterruptScope();
    TInterruptScope(const TInterruptScope&) = delete;
    TInterruptScope& operator=(const TInterruptScope&) = delete;

private:
    uint32_t FThread;
    void* FSender;
    TInterruptProc FInterrupt;
};

// The callback every format context carries: asks InterruptList for the calling thread.
int InterruptCallback(void* AOpaque);
AVIOInterruptCB DefaultInterruptCB();

}  // namespace vt
