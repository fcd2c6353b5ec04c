/*
 * Shared plumbing for the command-line commands. TArguments keeps a list of registered options,
 * each a switch or a value whose check either stores the value or returns a refusal, and Parse
 * walks argv against that list. ParseNumber and ParseTime are the strict readers those checks use,
 * while UsageError and Fail print messages and return exit statuses 2 and 1. TOutputFile is used
 * as Open, then Write calls, then Commit. TSignalWatch must exist before other threads start so
 * they inherit its blocked signals, and THook shares one callback with the watch thread under
 * FHookLock.
 */
#include "cli/CliSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFOwners.h"
#include "media/base/FFUtils.h"
#include "media/base/OutputFiles.h"
#include "media/base/Threads.h"

namespace vt::cli {

// Prints the reason and the usage line, and always returns 2 so the caller can return it as the
// exit status.
int UsageError(const char* ACommand, const char* AUsage, const std::string& AWhy) {
    std::fprintf(stderr, "velotune-cli %s: %s\nusage: velotune-cli %s\n", ACommand, AWhy.c_str(), AUsage);
    return 2;
}

TArguments::TArguments(std::function<int(const std::string&)> AUsageError, std::function<void()> AHelp)
    : FUsageError(std::move(AUsageError)), FHelp(std::move(AHelp)) {}

TArguments& TArguments::Switch(std::initializer_list<const char*> ANames, std::function<void()> AOn) {
    // A null ValueName is what marks this option as a switch: Parse then calls On and takes no
    // value.
    FOptions.push_back(TOption{{ANames.begin(), ANames.end()}, nullptr, false, nullptr, std::move(AOn)});
    return *this;
}

TArguments& TArguments::Value(std::initializer_list<const char*> ANames, const char* AValueName, TCheck ACheck,
                              bool ANonEmpty) {
    FOptions.push_back(TOption{{ANames.begin(), ANames.end()}, AValueName, ANonEmpty, std::move(ACheck), nullptr});
    return *this;
}

TArguments& TArguments::Text(std::initializer_list<const char*> ANames, std::string& AOut, const char* AValueName,
                             bool ANonEmpty) {
    // AOut is captured by reference, so the caller's string must outlive Parse; the check accepts
    // every value, and emptiness is refused only through ANonEmpty in Parse.
    const TCheck keep = [&AOut](const std::string&, const std::string& AValue) {
        AOut = AValue;
        return std::string();
    };
    return Value(ANames, AValueName, keep, ANonEmpty);
}

TArguments& TArguments::Number(std::initializer_list<const char*> ANames, int ALow, int AHigh, int& AOut) {
    // On refusal AOut keeps its old value; for example "--jobs 0" with 1..64 gives: --jobs takes a
    // whole number from 1 to 64, not "0".
    return Value(ANames, "a value", [&AOut, ALow, AHigh](const std::string& AName, const std::string& AValue) {
        if (ParseNumber(AValue, ALow, AHigh, AOut)) return std::string();
        return StrFormat("%s takes a whole number from %d to %d, not \"%s\"", AName.c_str(), ALow, AHigh,
                         AValue.c_str());
    });
}

TArguments& TArguments::Time(std::initializer_list<const char*> ANames, int64_t& AOut) {
    return Value(ANames, "a value", [&AOut](const std::string& AName, const std::string& AValue) {
        if (ParseTime(AValue, AOut)) return std::string();
        return StrFormat("%s takes a time such as 75, 1:15 or 00:01:15.5, not \"%s\"", AName.c_str(), AValue.c_str());
    });
}

const TArguments::TOption* TArguments::Find(const std::string& AName) const {
    // A linear scan in registration order, so when a name is registered twice, the first option
    // with it wins.
    for (const TOption& o : FOptions)
        for (const std::string& n : o.Names)
            if (n == AName) return &o;
    return nullptr;
}

int TArguments::Parse(int argc, char** argv) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The file test comes first, so after "--" even "--help" or a second "--" is taken as a
        // file.
        if (IsFileArgument(a, optionsEnded)) {
            Files.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            // Help stops parsing at once: later arguments are never read, and 0 tells the caller
            // to exit successfully.
            FHelp();
            return 0;
        } else if (const TOption* o = Find(a); !o) {
            return FUsageError("unknown option \"" + a + "\"");
        } else if (!o->ValueName) {
            o->On();
        } else {
            // The value is always the next argv entry, even one starting with "-"; if it is
            // missing, or empty for a NonEmpty option, the message reads like "--codec needs an
            // encoder name". The ++i consumes it so it is not read again as an option.
            if (i + 1 >= argc || (o->NonEmpty && !*argv[i + 1])) return FUsageError(a + " needs " + o->ValueName);
            if (const std::string why = o->Check(a, argv[++i]); !why.empty()) return FUsageError(why);
        }
    }
    // Done is -1, which keeps it apart from 0 (help shown) and 2 (usage error).
    return Done;
}

int Fail(const char* ACommand, const std::string& AWhy) {
    std::fprintf(stderr, "velotune-cli %s: %s\n", ACommand, AWhy.c_str());
    return 1;
}

bool ParseNumber(const std::string& AText, int ALow, int AHigh, int& AValue) {
    int v;
    // AValue is written only on success, so a refused text leaves the caller's default in place.
    if (!TryStrToInt(AText, v) || v < ALow || v > AHigh) return false;
    AValue = v;
    return true;
}

// Example: "1:02.5" splits into "1" and "02.5", giving 1*60+2.5 = 62.5 s and then 62500000 µs. The
// first field has no upper bound ("75:00" is 4500 s), but "1:60" is refused, and so are empty text
// and "1.5:00", since a dot is allowed only in the last field.
bool ParseTime(const std::string& AText, int64_t& AMicroseconds) {
    // Split at ":" into at most three fields; only the last may have a fraction.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t colon = AText.find(':', start);
        parts.push_back(AText.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() > 3) return false;
    double seconds = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        const bool last = i + 1 == parts.size();
        if (p.empty() || p.find_first_not_of(last ? "0123456789." : "0123456789") != std::string::npos) return false;
        double v;
        if (!TryStrToFloat(p, v)) return false;
        if (i > 0 && v >= 60) return false;  // minutes and seconds after a ":" stay below 60
        seconds = seconds * 60 + v;
    }
    // Past what 64-bit microseconds hold (some 292,000 years) there is no such time.
    const double us = seconds * 1000000 + 0.5;
    if (!(us < 9223372036854775808.0)) return false;
    AMicroseconds = static_cast<int64_t>(us);
    return true;
}

bool InputName(const std::string& AName, std::string& ALibraryName, std::string& AError) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as an existing name.
    // NotALocalFile is asked only about names that are not there, and when it returns "" the name
    // is passed on anyway.
    if (::lstat(AName.c_str(), &st) != 0) {
        if (std::string why = NotALocalFile(AName); !why.empty()) {
            AError = std::move(why);
            return false;
        }
    }
    ALibraryName = LocalFileName(AName);
    return true;
}

std::string FileReason(const std::string& AFile, const std::string& AText) {
    // A plain substring test: with file "a.ogg", the reason "cannot open a.ogg" is kept as it is.
    return AText.find(AFile) != std::string::npos ? AText : AFile + ": " + AText;
}

TOutputFile::~TOutputFile() {
    if (FFile) std::fclose(FFile);
}

bool TOutputFile::Open(const std::string& APath, std::string& AError) {
    const std::string target = ResolveOutputPath(APath);
    struct stat st;
    int r = 0;
    // stat follows symbolic links, so a link to a regular file takes the temporary-file path for
    // its target.
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // A device, FIFO or socket is written through: replacing it would break it.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || !(FFile = ::fdopen(fd, "wb"))) {
            // Errors are kept as negative errno values, the form that ErrorText and
            // FPart.Create/Commit return.
            r = -errno;
            if (fd >= 0) ::close(fd);
        }
    } else {
        r = CheckOutputPath(target);
        if (r == 0) r = FPart.Create(target);
        if (r == 0 && !(FFile = std::fopen(FPart.Path().c_str(), "wb"))) r = -errno;
    }
    if (r < 0) {
        // Reached from either branch; in the write-through branch FPart was never created.
        FPart.Discard();
        AError = ErrorText(APath, r);
        return false;
    }
    // FPath is set only after a successful Open and names the file in the messages of Write and
    // Commit.
    FPath = APath;
    return true;
}

bool TOutputFile::Write(const void* AData, size_t ASize, std::string& AError) {
    // A short write counts as a failure; if errno is 0, EIO is reported instead.
    if (FFile && std::fwrite(AData, 1, ASize, FFile) == ASize) return true;
    AError = ErrorText(FPath, FFile && errno ? -errno : -EIO);
    return false;
}

bool TOutputFile::Commit(std::string& AError) {
    if (!FFile) {
        AError = ErrorText(FPath, -EBADF);
        return false;
    }
    // A full disk often shows only when the last buffer is written out; a device or
    // pipe has nothing to sync.
    errno = 0;
    const bool flushed = std::fflush(FFile) == 0 && (!FPart.Active() || ::fsync(::fileno(FFile)) == 0);
    const int flushError = errno;
    // fclose runs even after a failed flush so the stream is released; nulling FFile keeps the
    // destructor from closing it again and makes a second Commit report EBADF.
    const bool closed = std::fclose(FFile) == 0;
    FFile = nullptr;
    if (!flushed || !closed) {
        FPart.Discard();
        // The flush error comes first, then fclose's errno, and EIO when neither set one.
        AError = ErrorText(FPath, -(flushError ? flushError : errno ? errno : EIO));
        return false;
    }
    if (!FPart.Active()) return true;
    if (const int r = FPart.Commit(); r < 0) {
        AError = ErrorText(FPath, r);
        return false;
    }
    return true;
}

TSignalWatch::TSignalWatch() {
    sigemptyset(&Set);
    sigaddset(&Set, SIGINT);
    sigaddset(&Set, SIGTERM);
    sigaddset(&Set, SIGUSR1);
    // The mask is blocked in the calling thread before the watch thread is made, so that thread
    // inherits it and sigwait can take these signals.
    pthread_sigmask(SIG_BLOCK, &Set, nullptr);
    Thread = std::thread([this] {
        for (;;) {
            int sig = 0;
            if (sigwait(&Set, &sig) != 0) continue;
            // SIGUSR1 comes only from the destructor's pthread_kill and ends the loop without
            // marking an interruption.
            if (sig == SIGUSR1) return;
            // The flag is set before the hook runs, and the hook runs under the lock, so a THook
            // being destroyed cannot clear FOnInterrupt mid-call.
            Interrupted = true;
            {
                std::lock_guard<std::mutex> g(FHookLock);
                if (FOnInterrupt) FOnInterrupt();
            }
            WakeMainThreadWaiters();
        }
    });
}

TSignalWatch::THook::THook(TSignalWatch& AWatch, std::function<void()> AOnInterrupt) : FWatch(AWatch) {
    std::lock_guard<std::mutex> g(FWatch.FHookLock);
    FWatch.FOnInterrupt = std::move(AOnInterrupt);
    // This runs on the constructing thread while FHookLock is held, so the hook must not take that
    // lock itself.
    if (FWatch.Interrupted) FWatch.FOnInterrupt();  // a signal that came first counts too
}

TSignalWatch::THook::~THook() {
    std::lock_guard<std::mutex> g(FWatch.FHookLock);
    FWatch.FOnInterrupt = nullptr;
}

TSignalWatch::~TSignalWatch() {
    // SIGUSR1 is in Set, so sigwait in Thread receives it and the thread returns, which lets join
    // finish.
    pthread_kill(Thread.native_handle(), SIGUSR1);
    Thread.join();
}

bool EncodePng(const TBitmap& ABitmap, std::string& APng, std::string& AError) {
    const AVCodec* png = ff::avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!png) {
        AError = "the media libraries have no PNG encoder";
        return false;
    }
    // The owner types free the context, frame and packet on every return path below.
    TCodecContextPtr ctx(ff::avcodec_alloc_context3(png));
    TFramePtr frame = NewFrame();
    TPacketPtr packet = NewPacket();
    if (!ctx || !frame || !packet) {
        AError = "out of memory";
        return false;
    }
    ctx->width = ABitmap.Width;
    ctx->height = ABitmap.Height;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 25};
    int r = ff::avcodec_open2(ctx.get(), png, nullptr);
    if (r >= 0) {
        // The encoder reads the bitmap's memory as it is; no copy is made here.
        frame->format = AV_PIX_FMT_RGB24;
        frame->width = ABitmap.Width;
        frame->height = ABitmap.Height;
        // The frame borrows the bitmap's rows, and Stride may exceed Width*3; the bitmap must stay
        // alive until the frame has been sent.
        frame->data[0] = const_cast<uint8_t*>(ABitmap.Pixels.data());
        frame->linesize[0] = ABitmap.Stride;
        r = ff::avcodec_send_frame(ctx.get(), frame.get());
    }
    // A single receive takes the packet for the one frame sent; no draining with a null frame
    // follows.
    if (r >= 0) r = ff::avcodec_receive_packet(ctx.get(), packet.get());
    if (r < 0) {
        AError = ErrorText("PNG encoding failed", r);
        return false;
    }
    // The bytes are copied before the packet's owner frees them.
    APng.assign(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
    return true;
}

}  // namespace vt::cli
