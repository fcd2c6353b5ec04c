// Log capture: the media libraries' log output and the components' own messages,
// filtered by one level, marked with the producing thread and delivered one line at a
// time through OnLog (on the main thread by default).
//
// Threads: library lines arrive on any thread through the capture callback. The
// callback lock (module-wide) guards the per-thread pending text, the repeat counter
// and the previous line; complete lines are delivered after that lock is released. A
// line logged on the main thread reaches OnLog at once; a line of another thread is
// queued for the main thread (PostToMainThread) with its own copy of the sender, thread,
// level and text, and the logging thread goes on without waiting. So a worker that logs
// while it holds a lock never waits for a main thread that waits for that lock. A queued
// line goes to the handler that was set when it was logged, and only when that handler
// is still set as the main thread takes the line: a handler cleared or replaced on the
// main thread (SetOnLog) or a logger freed there gets no late lines.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "media/base/FFBaseComponent.h"

namespace vt {

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// Library level = 8 × ordinal − 8.
int LogLevelToAV(TLogLevel ALevel);
TLogLevel AVToLogLevel(int ALevel);

// Sender names who wrote a line, for comparison only: a line queued for the main thread
// may arrive after its sender has been freed, so handlers never dereference it.
struct TLogInfo {
    TFFBaseComponent* Sender = nullptr;
    uint32_t ThreadID = 0;
    TLogLevel LogLevel = llInfo;
    std::string LogMsg;
};

using TLogEvent =
    std::function<void(TFFBaseComponent* Sender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg)>;

class TFFLogger : public TFFBaseComponent {
public:
    // Throws std::logic_error("Allow creating only one instance of TFFLogger.") when a
    // logger that was not auto-created exists.
    explicit TFFLogger(TFFBaseComponent* AOwner = nullptr);
    ~TFFLogger() override;

    // Installs the capture callback in libavutil and applies LogLevel.
    void InstallAVLogCallback();

    TLogLevel LogLevel() const;
    void SetLogLevel(TLogLevel AValue);
    // A level word ("quiet" ... "debug", any case) or a decimal library level; throws
    // std::invalid_argument for other text.
    void OptLogLevel(const std::string& AArg);

    // Off: OnLog runs on the logging thread, at once, and must be thread-safe.
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
    // Any thread. Cleared or replaced on the main thread, the previous handler is not
    // called afterwards; on another thread a call already under way may still finish.
    void SetOnLog(TLogEvent AEvent);

    void Log(TFFBaseComponent* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
    void Log(TFFBaseComponent* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
        __attribute__((format(printf, 4, 5)));
    void LogV(TFFBaseComponent* Sender, TLogLevel ALogLevel, const char* AFormat, va_list AArgs);

    bool AutoCreated() const { return FAutoCreated; }

    // Delivers one line through OnLog (used by the capture callback too).
    void Deliver(TLogInfo AInfo);

private:
    TFFLogger(TFFBaseComponent* AOwner, int /*autoCreated*/);  // DefaultLogger's
    friend TFFLogger* DefaultLogger();
    friend class TLoggerUse;
    struct TSink;  // the handler, shared with the lines queued for the main thread
    bool FAutoCreated = false;
    std::atomic<bool> FTriggerEventInMainThread{true};
    std::atomic<TLogLevel> FLogLevel{llInfo};
    std::shared_ptr<TSink> FSink;
    int FUsers = 0;  // deliveries in flight through the module; guarded by the module lock
};

// The process-wide logger; creates one (auto-created, without OnLog) when there is none.
TFFLogger* DefaultLogger();

// A component's message through the default logger, safe against the logger being
// replaced or freed on another thread meanwhile.
void FFLog(TFFBaseComponent* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
    __attribute__((format(printf, 3, 4)));
void FFLogText(TFFBaseComponent* Sender, TLogLevel ALogLevel, const std::string& AText);

}  // namespace vt
