/*
 * Implements the unicode protocol and the interrupt list the media libraries consult. UnicodeOpen
 * strips the prefix, opens the file (a FIFO without blocking, then waits in steps that ask the
 * interrupt callback) and wraps the descriptor in an AVIOContext whose opaque value is a
 * TUnicodeFile; ReadPacket, WritePacket and Seek act on that descriptor, and UnicodeClose flushes,
 * closes and frees both. Interrupt handlers live in one process-wide TInterruptCB keyed by thread
 * id: TInterruptScope registers one for its lifetime, and InterruptCallback asks the handler of
 * the calling thread.
 */
#include "media/base/UnicodeProtocol.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "media/base/FFEntryPoints.h"
#include "media/base/Threads.h"

namespace vt {

namespace {
// Must equal the length of UnicodePrefix, since StartsWithPrefix compares exactly this many
// characters.
constexpr size_t PrefixLength = 13;  // "unicode:utf8:"
constexpr int IOBufferSize = 64 * 1024;
constexpr int WaitStepMs = 50;  // how often a FIFO wait asks the interrupt handlers

bool StartsWithPrefix(const std::string& s) { return s.compare(0, PrefixLength, UnicodePrefix) == 0; }

bool IsFifo(const std::string& AName) {
    struct stat st;
    return ::stat(AName.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The protocol's private value for one open file.
struct TUnicodeFile {
    int Fd = -1;
    bool Fifo = false;  // waits for data consult the interrupt callback
    AVIOInterruptCB Interrupt{nullptr, nullptr};
};

// A context without a callback is never interrupted.
bool Interrupted(const AVIOInterruptCB& cb) { return cb.callback && cb.callback(cb.opaque); }

// Waits until the descriptor is ready; false when interrupted.
bool WaitReady(TUnicodeFile* f, short events) {
    for (;;) {
        pollfd p{f->Fd, events, 0};
        // With a 50 ms poll, an idle FIFO asks the interrupt handlers about twenty times a second,
        // so an interrupt takes effect within about one step.
        int r = ::poll(&p, 1, WaitStepMs);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // let the read or write report it
        if (Interrupted(f->Interrupt)) return false;
    }
}

int ReadPacket(void* opaque, uint8_t* buf, int size) {
    auto* f = static_cast<TUnicodeFile*>(opaque);
    for (;;) {
        // The FIFO descriptor is non-blocking, so reading without waiting would only return EAGAIN
        // and spin; the wait also gives the interrupt a chance.
        if (f->Fifo && !WaitReady(f, POLLIN)) return AVERROR_EXIT;
        ssize_t n = ::read(f->Fd, buf, static_cast<size_t>(size));
        if (n > 0) return static_cast<int>(n);
        // For a FIFO a zero read means the writer has closed its end.
        if (n == 0) return AVERROR_EOF;
        if (errno == EINTR || errno == EAGAIN) continue;
        return AVERROR(errno);
    }
}

int WritePacket(void* opaque, uint8_t* buf, int size) {
    auto* f = static_cast<TUnicodeFile*>(opaque);
    int done = 0;
    // A write may take only part of the buffer, so the loop repeats until all size bytes are
    // written and returns size.
    while (done < size) {
        if (f->Fifo && !WaitReady(f, POLLOUT)) return AVERROR_EXIT;
        ssize_t n = ::write(f->Fd, buf + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return done;
}

int64_t Seek(void* opaque, int64_t pos, int whence) {
    auto* f = static_cast<TUnicodeFile*>(opaque);
    // The force bit is cleared so the comparisons below see the plain whence.
    whence &= ~AVSEEK_FORCE;
    // A size query moves nothing; only a regular file reports one, anything else answers -1.
    if (whence == AVSEEK_SIZE) {
        struct stat st;
        if (::fstat(f->Fd, &st) != 0) return -1;
        return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
    }
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    off_t r = ::lseek(f->Fd, static_cast<off_t>(pos), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

}  // namespace

// Both paths return false, so ToLibraryFileName hands every name on unchanged.
bool NeedsWidePath(const std::string& AName) {
    size_t colon = AName.find(':');
    if (colon != std::string::npos) {
        const std::string proto = ":" + AName.substr(0, colon) + ":";
        if (std::string(":unicode:stream:gopher:http:pipe:rtp:tcp:udp:").find(proto) != std::string::npos)
            return false;
    }
    // File names are UTF-8 on this system: every character is representable.
    return false;
}

std::string ToLibraryFileName(const std::string& AName) {
    if (NeedsWidePath(AName)) return std::string(UnicodePrefix) + AName;
    return AName;
}

std::string FromLibraryFileName(const std::string& AName) {
    // The + 1 leaves a bare "unicode:utf8:" with nothing after it as it is.
    if (AName.size() >= PrefixLength + 1 && StartsWithPrefix(AName)) return AName.substr(PrefixLength);
    return AName;
}

bool UsesUnicodeProtocol(const std::string& ALibraryName) {
    if (ALibraryName.size() >= PrefixLength + 1 && StartsWithPrefix(ALibraryName)) return true;
    // A FIFO is taken by this protocol even without the prefix; stat follows symbolic links.
    return IsFifo(ALibraryName);
}

int UnicodeOpen(AVIOContext** APb, const std::string& ALibraryName, int AFlags, const AVIOInterruptCB* AInterrupt) {
    *APb = nullptr;
    const std::string name = FromLibraryFileName(ALibraryName);
    int access;
    // Read-write is tested first because its value also contains the write bit.
    if ((AFlags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE)
        access = O_RDWR | O_CREAT | O_TRUNC;
    else if (AFlags & AVIO_FLAG_WRITE)
        access = O_WRONLY | O_CREAT | O_TRUNC;
    else
        access = O_RDONLY;

    auto file = std::make_unique<TUnicodeFile>();
    if (AInterrupt) file->Interrupt = *AInterrupt;
    file->Fifo = IsFifo(name);
    if (file->Fifo) {
        // Open without blocking, then wait for the other end in steps that ask the
        // interrupt handlers. A writer cannot open before a reader exists: retry.
        access &= ~(O_CREAT | O_TRUNC);
        for (;;) {
            file->Fd = ::open(name.c_str(), access | O_NONBLOCK | O_CLOEXEC);
            // A non-blocking write-only open of a FIFO without a reader fails with ENXIO; success
            // or any other error ends the retries.
            if (file->Fd >= 0 || errno != ENXIO) break;
            if (Interrupted(file->Interrupt)) return AVERROR_EXIT;
            std::this_thread::sleep_for(std::chrono::milliseconds(WaitStepMs));
        }
        // A read-only open succeeds at once without a writer, so it waits here until poll reports
        // the FIFO ready, closing the descriptor when interrupted.
        if (file->Fd >= 0 && (access & O_ACCMODE) == O_RDONLY && !WaitReady(file.get(), POLLIN)) {
            ::close(file->Fd);
            return AVERROR_EXIT;
        }
    } else {
        file->Fd = ::open(name.c_str(), access | O_CLOEXEC, 0666);
    }
    // Every open failure, whatever errno says, is reported as ENOENT.
    if (file->Fd < 0) return AVERROR(ENOENT);

    auto* buffer = static_cast<unsigned char*>(ff::av_malloc(IOBufferSize));
    const bool writing = (AFlags & AVIO_FLAG_WRITE) != 0;
    // A FIFO gets no seek callback and is marked unseekable below.
    AVIOContext* pb = buffer ? ff::avio_alloc_context(buffer, IOBufferSize, writing ? 1 : 0, file.get(), ReadPacket,
                                                      writing ? WritePacket : nullptr, file->Fifo ? nullptr : Seek)
                             : nullptr;
    // The TUnicodeFile is still held by the unique_ptr here and is freed on return.
    if (!pb) {
        ff::av_free(buffer);
        ::close(file->Fd);
        return AVERROR(ENOMEM);
    }
    pb->seekable = file->Fifo ? 0 : AVIO_SEEKABLE_NORMAL;
    // From here the TUnicodeFile belongs to pb->opaque and is freed only by UnicodeClose.
    file.release();
    *APb = pb;
    return 0;
}

int UnicodeClose(AVIOContext** APb) {
    if (!APb || !*APb) return 0;
    AVIOContext* pb = *APb;
    *APb = nullptr;
    // Buffered output must reach the descriptor before it is closed.
    if (pb->write_flag) ff::avio_flush(pb);
    auto* f = static_cast<TUnicodeFile*>(pb->opaque);
    int r = ::close(f->Fd);
    delete f;
    // Freed through pb->buffer, which holds the buffer the context currently uses.
    ff::av_freep(&pb->buffer);
    ff::avio_context_free(&pb);
    return r;
}

void TInterruptCB::Add(uint32_t AThreadID, void* ASender, TInterruptProc AInterrupt) {
    std::lock_guard<std::mutex> g(FLock);
    // The same thread, sender and handler are stored once, so a single Remove undoes any number of
    // Adds.
    for (const TItem& i : FList)
        if (i.ThreadID == AThreadID && i.Sender == ASender && i.Interrupt == AInterrupt) return;
    FList.push_back(TItem{AThreadID, AInterrupt, ASender});
}

void TInterruptCB::Remove(uint32_t AThreadID, void* ASender, TInterruptProc AInterrupt) {
    std::lock_guard<std::mutex> g(FLock);
    for (auto it = FList.begin(); it != FList.end(); ++it)
        if (it->ThreadID == AThreadID && it->Sender == ASender && it->Interrupt == AInterrupt) {
            FList.erase(it);
            return;
        }
}

void TInterruptCB::Clear() {
    std::lock_guard<std::mutex> g(FLock);
    FList.clear();
}

bool TInterruptCB::Interrupt(uint32_t AThreadID) {
    std::lock_guard<std::mutex> g(FLock);
    // Only the first handler of the thread is asked; later ones count only once it is removed.
    for (const TItem& i : FList)
        if (i.ThreadID == AThreadID) return i.Interrupt(i.Sender);
    return false;
}

// Returns with FLock held; the caller must call UnlockList and no other method in between, since
// the mutex is not recursive.
std::vector<TInterruptCB::TItem>& TInterruptCB::LockList() {
    FLock.lock();
    return FList;
}

void TInterruptCB::UnlockList() { FLock.unlock(); }

TInterruptScope::TInterruptScope(void* ASender, TInterruptProc AInterrupt)
    : FThread(CurrentThreadID()), FSender(ASender), FInterrupt(AInterrupt) {
    InterruptList().Add(FThread, FSender, FInterrupt);
}

TInterruptScope::~TInterruptScope() { InterruptList().Remove(FThread, FSender, FInterrupt); }

TInterruptCB& InterruptList() {
    static TInterruptCB list;
    return list;
}

// The opaque value is ignored: the calling thread's id selects the handler, so one callback serves
// every context.
int InterruptCallback(void*) { return InterruptList().Interrupt(CurrentThreadID()) ? 1 : 0; }

AVIOInterruptCB DefaultInterruptCB() { return AVIOInterruptCB{InterruptCallback, nullptr}; }

}  // namespace vt
