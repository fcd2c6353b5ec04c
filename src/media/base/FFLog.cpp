/*
 * Collects the media libraries' log output and the components' own messages, filters them by level
 * and hands each line to the default logger's handler. The process-wide default logger is created
 * on demand by DefaultLogger or TLoggerUse, and an explicitly constructed TFFLogger replaces it.
 * TLoggerUse pins the logger through FUsers for one delivery, and the destructor waits until
 * FUsers drops to zero. The capture callback joins each thread's fragments until a line feed,
 * counts repeated lines instead of delivering them, and delivers only after gCallbackLock is
 * released. Deliver either calls the handler at once or posts it to the main thread together with
 * the shared sink.
 */
#include "media/base/FFLog.h"

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <strings.h>
#include <vector>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFUtils.h"
#include "media/base/Threads.h"

namespace vt {

namespace {

// gLoggerLock guards gDefaultLogger and every logger's FUsers (deliveries in flight).
std::mutex gLoggerLock;
TFFLogger* gDefaultLogger = nullptr;

// The library level the capture callback filters with (32 = info at start).
std::atomic<int> gAVLevel{AV_LOG_INFO};

// gCallbackLock guards the pending text of every thread, the repeat counter and the
// previous library line.
struct TLogItem {
    uint32_t ThreadID;
    std::string LogMsg;  // text not yet ended by a line feed
};
std::mutex gCallbackLock;
// Looked up by a linear search on ThreadID; each entry holds only that thread's unfinished line.
std::vector<TLogItem> gPending;  // newest thread first
int gRepeatCount = 0;
std::string gPrevText;

// Frees an auto-created default logger at module end.
struct TModuleEnd {
    // The pointer is taken under gLoggerLock but deleted outside it, because ~TFFLogger locks
    // gLoggerLock itself and std::mutex is not recursive.
    ~TModuleEnd() {
        TFFLogger* auto_ = nullptr;
        {
            std::lock_guard<std::mutex> g(gLoggerLock);
            if (gDefaultLogger && gDefaultLogger->AutoCreated()) auto_ = gDefaultLogger;
        }
        delete auto_;
    }
} gModuleEnd;

}  // namespace

// Lock guards OnLog. Shared by the logger and its lines queued for the main thread, so a
// queued line never touches the logger; the logger's end clears OnLog.
struct TFFLogger::TSink {
    std::mutex Lock;
    std::shared_ptr<const TLogEvent> OnLog;  // null: no handler
};

// Holds the default logger for one delivery so it cannot be freed meanwhile.
class TLoggerUse {
public:
    // The logger is picked and FUsers is raised under the same lock. A destructor clears
    // gDefaultLogger first, so a logger that is being freed gains no new users.
    TLoggerUse() {
        std::lock_guard<std::mutex> g(gLoggerLock);
        if (!gDefaultLogger) {
            gDefaultLogger = new TFFLogger(nullptr, 0);
        }
        FLogger = gDefaultLogger;
        ++FLogger->FUsers;
    }
    ~TLoggerUse() {
        {
            std::lock_guard<std::mutex> g(gLoggerLock);
            --FLogger->FUsers;
        }
        // Lets a destructor blocked in WaitServicing recheck FUsers.
        WakeMainThreadWaiters();
    }
    TFFLogger* operator->() const { return FLogger; }
    TFFLogger* Get() const { return FLogger; }

private:
    TFFLogger* FLogger;
};

// For example, llInfo (ordinal 5) gives 32 and llQuiet (0) gives -8.
int LogLevelToAV(TLogLevel ALevel) { return 8 * static_cast<int>(ALevel) - 8; }

// Values inside a band round down: 20 gives 20/8+1 = 3, llError; 40 gives llVerbose; anything from
// 48 up gives llDebug.
TLogLevel AVToLogLevel(int ALevel) {
    if (ALevel <= -8) return llQuiet;
    if (ALevel < 0) return llPanic;
    if (ALevel >= 48) return llDebug;
    return static_cast<TLogLevel>(ALevel / 8 + 1);
}

// Auto-created logger: made by DefaultLogger under gLoggerLock.
TFFLogger::TFFLogger(TFFBaseComponent* AOwner, int) : TFFBaseComponent(AOwner), FSink(std::make_shared<TSink>()) {
    FAutoCreated = true;
    FLogLevel = AVToLogLevel(gAVLevel.load());
}

TFFLogger::TFFLogger(TFFBaseComponent* AOwner) : TFFBaseComponent(AOwner), FSink(std::make_shared<TSink>()) {
    FLogLevel = AVToLogLevel(gAVLevel.load());
    // Replace an auto-created default logger; loop in case another thread makes a new
    // one while the old one is being freed.
    for (;;) {
        TFFLogger* previous;
        {
            std::lock_guard<std::mutex> g(gLoggerLock);
            // Only a logger built through the public constructor blocks a second one; an
            // auto-created one is replaced.
            if (gDefaultLogger && !gDefaultLogger->FAutoCreated)
                throw std::logic_error("Allow creating only one instance of TFFLogger.");
            previous = gDefaultLogger;
            if (!previous) {
                gDefaultLogger = this;
                return;
            }
            gDefaultLogger = nullptr;
        }
        delete previous;  // waits for its deliveries in flight
    }
}

TFFLogger::~TFFLogger() {
    int users;
    {
        std::lock_guard<std::mutex> g(gLoggerLock);
        if (gDefaultLogger == this) gDefaultLogger = nullptr;
        users = FUsers;
    }
    SetOnLog(nullptr);  // lines still queued for the main thread go nowhere
    // Because gDefaultLogger was already cleared, FUsers can only fall from here on, and the
    // predicate rechecks it under the lock on each wake.
    if (users > 0)
        WaitServicing([this] {
            std::lock_guard<std::mutex> g(gLoggerLock);
            return FUsers == 0;
        });
}

// Unlike TLoggerUse, this returns the pointer without counting a user.
TFFLogger* DefaultLogger() {
    std::lock_guard<std::mutex> g(gLoggerLock);
    if (!gDefaultLogger) gDefaultLogger = new TFFLogger(nullptr, 0);
    return gDefaultLogger;
}

TLogLevel TFFLogger::LogLevel() const { return FLogLevel; }

// FLogLevel always changes, but the library level is set only once av_log_set_level is bound;
// InstallAVLogCallback applies it later.
void TFFLogger::SetLogLevel(TLogLevel AValue) {
    if (AValue == FLogLevel) return;
    FLogLevel = AValue;
    if (ff::av_log_set_level) {
        gAVLevel = LogLevelToAV(AValue);
        ff::av_log_set_level(gAVLevel);
    }
}

// Words map through library levels, and numbers take the same route: "Warning" gives 24,
// llWarning, and "20" gives llError.
void TFFLogger::OptLogLevel(const std::string& AArg) {
    static const struct {
        const char* Name;
        int Level;
    } words[] = {{"quiet", -8}, {"panic", 0},  {"fatal", 8},   {"error", 16},
                 {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48}};
    for (const auto& w : words)
        if (strcasecmp(AArg.c_str(), w.Name) == 0) {
            SetLogLevel(AVToLogLevel(w.Level));
            return;
        }
    const int level = StrToInt(AArg);
    SetLogLevel(AVToLogLevel(level));
}

void TFFLogger::SetOnLog(TLogEvent AEvent) {
    // An empty function is stored as null, so Deliver skips it.
    std::shared_ptr<const TLogEvent> handler = AEvent ? std::make_shared<const TLogEvent>(std::move(AEvent)) : nullptr;
    {
        std::lock_guard<std::mutex> g(FSink->Lock);
        FSink->OnLog.swap(handler);
    }
    // The previous handler is freed here, outside the lock, or by its last queued line.
}

void TFFLogger::Deliver(TLogInfo AInfo) {
    std::shared_ptr<const TLogEvent> handler;
    {
        std::lock_guard<std::mutex> g(FSink->Lock);
        // The handler is copied under the lock and called outside it, so a handler may call
        // SetOnLog or log without deadlocking on FSink->Lock.
        handler = FSink->OnLog;
    }
    if (!handler) return;
    if (!FTriggerEventInMainThread || IsMainThread()) {
        (*handler)(AInfo.Sender, AInfo.ThreadID, AInfo.LogLevel, AInfo.LogMsg);
        return;
    }
    // The lambda holds its own share of the sink, so it stays valid after the logger is gone; the
    // pointer comparison tells it whether this handler is still the current one.
    PostToMainThread([sink = FSink, handler = std::move(handler), info = std::move(AInfo)] {
        {
            std::lock_guard<std::mutex> g(sink->Lock);
            if (sink->OnLog != handler) return;  // cleared or replaced since the line was logged
        }
        (*handler)(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg);
    });
}

void TFFLogger::Log(TFFBaseComponent* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
    const TLogLevel level = FLogLevel;
    // With level llInfo, a llVerbose line still passes, but a llDebug line does not; every line
    // below llQuiet is dropped.
    if (!(ALogLevel <= level || (ALogLevel == llVerbose && level != llQuiet))) return;
    Deliver(TLogInfo{Sender, CurrentThreadID(), ALogLevel, ALogMsg});
}

void TFFLogger::LogV(TFFBaseComponent* Sender, TLogLevel ALogLevel, const char* AFormat, va_list AArgs) {
    char buf[2048];
    va_list copy;
    // vsnprintf consumes the list, and the long path must format AArgs a second time.
    va_copy(copy, AArgs);
    int n = vsnprintf(buf, sizeof buf, AFormat, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
        Log(Sender, ALogLevel, std::string(buf, static_cast<size_t>(n)));
        return;
    }
    // One extra byte for the terminating NUL, which the resize then drops.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(text.data(), text.size(), AFormat, AArgs);
    text.resize(static_cast<size_t>(n));
    Log(Sender, ALogLevel, text);
}

void TFFLogger::Log(TFFBaseComponent* Sender, TLogLevel ALogLevel, const char* AFormat, ...) {
    va_list ap;
    va_start(ap, AFormat);
    LogV(Sender, ALogLevel, AFormat, ap);
    va_end(ap);
}

void FFLog(TFFBaseComponent* Sender, TLogLevel ALogLevel, const char* AFormat, ...) {
    TLoggerUse logger;
    va_list ap;
    va_start(ap, AFormat);
    logger->LogV(Sender, ALogLevel, AFormat, ap);
    va_end(ap);
}

void FFLogText(TFFBaseComponent* Sender, TLogLevel ALogLevel, const std::string& AText) {
    TLoggerUse logger;
    logger->Log(Sender, ALogLevel, AText);
}

namespace {

// Writes the "[name @ address]" prefix of a library context into buf.
int WritePrefix(void* ptr, char* buf, size_t size) {
    // Per the AVClass convention, a library context starts with its AVClass pointer.
    const AVClass* avc = *static_cast<const AVClass**>(ptr);
    if (!avc) return 0;
    int n = 0;
    // A nonzero offset means the context stores a parent context there, and the parent's prefix is
    // written first.
    if (avc->parent_log_context_offset) {
        void* parent = *reinterpret_cast<void**>(static_cast<uint8_t*>(ptr) + avc->parent_log_context_offset);
        if (parent && *static_cast<const AVClass**>(parent)) {
            const AVClass* pc = *static_cast<const AVClass**>(parent);
            n = snprintf(buf, size, "[%s @ %p] ", pc->item_name(parent), parent);
            // On truncation no prefix is written at all.
            if (n < 0 || static_cast<size_t>(n) >= size) return 0;
        }
    }
    int m = snprintf(buf + n, size - static_cast<size_t>(n), "[%s @ %p]", avc->item_name(ptr), ptr);
    if (m < 0 || static_cast<size_t>(n + m) >= size) return 0;
    return n + m;
}

struct TPendingLine {
    uint32_t ThreadID;
    TLogLevel Level;
    std::string Text;
};

void CaptureCallback(void* ptr, int level, const char* fmt, va_list vl) {
    if (level > gAVLevel.load(std::memory_order_relaxed)) return;
    const uint32_t tid = CurrentThreadID();
    const TLogLevel logLevel = AVToLogLevel(level);
    std::vector<TPendingLine> lines;
    {
        std::lock_guard<std::mutex> g(gCallbackLock);
        auto it = gPending.begin();
        while (it != gPending.end() && it->ThreadID != tid) ++it;
        if (it == gPending.end()) it = gPending.insert(gPending.begin(), TLogItem{tid, {}});

        // Messages that fit beside their prefix in 2048 bytes need no heap buffer.
        char buf[2048];
        buf[0] = '\0';
        // The prefix goes only at the start of a line, never before a fragment that continues
        // pending text.
        int prefix = (ptr && it->LogMsg.empty()) ? WritePrefix(ptr, buf, sizeof buf) : 0;
        va_list copy;
        va_copy(copy, vl);
        int n = vsnprintf(buf + prefix, sizeof buf - static_cast<size_t>(prefix), fmt, copy);
        va_end(copy);
        if (n < 0) return;
        std::string text;
        if (static_cast<size_t>(prefix + n) < sizeof buf) {
            text.assign(buf, static_cast<size_t>(prefix + n));
        } else {
            // The prefix is kept and the message is formatted again from vl into a buffer of the
            // exact size.
            text.assign(buf, static_cast<size_t>(prefix));
            std::string whole(static_cast<size_t>(n) + 1, '\0');
            vsnprintf(whole.data(), whole.size(), fmt, vl);
            whole.resize(static_cast<size_t>(n));
            text += whole;
        }

        // Only complete lines identical to the previous text are counted. Three identical lines
        // deliver one, and the next different text first delivers "Last message repeated 2 times".
        if (!text.empty() && text.back() == '\n' && text == gPrevText) {
            ++gRepeatCount;
            return;
        }
        if (gRepeatCount > 0) {
            lines.push_back({tid, logLevel, "    Last message repeated " + std::to_string(gRepeatCount) + " times"});
            gRepeatCount = 0;
        }
        gPrevText = text;

        it->LogMsg += text;
        size_t start = 0, lf;
        // Pending "ab" plus text "c\nd" delivers "abc" and keeps "d" pending.
        while ((lf = it->LogMsg.find('\n', start)) != std::string::npos) {
            lines.push_back({tid, logLevel, it->LogMsg.substr(start, lf - start)});
            start = lf + 1;
        }
        it->LogMsg.erase(0, start);
    }
    if (lines.empty()) return;
    // Delivery happens outside gCallbackLock, so a handler that logs again does not deadlock; the
    // logger itself is passed as the Sender.
    TLoggerUse logger;
    for (TPendingLine& line : lines)
        logger->Deliver(TLogInfo{logger.Get(), line.ThreadID, line.Level, std::move(line.Text)});
}

}  // namespace

void TFFLogger::InstallAVLogCallback() {
    // Both entry points exist only after libavutil is bound.
    if (!ff::av_log_set_callback || !ff::av_log_set_level) throw std::logic_error("Assertion failure");
    ff::av_log_set_callback(CaptureCallback);
    gAVLevel = LogLevelToAV(FLogLevel);
    // Set after the callback so the library filters at the same level the callback checks.
    ff::av_log_set_level(gAVLevel);
}

}  // namespace vt
