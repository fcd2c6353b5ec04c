// Log capture: the media libraries' log output and the components' own messages,
// filtered by one level, marked with the producing thread and delivered one line at a
// time through OnLog (on the main thread by default).
//
// Threads: library lines arrive on any thread through the capture callback. The
// callback lock (module-wide) guards the per-thread pending text, the repeat counter
// and the previous line; complete lines are delivered after that lock is released, so
// a main thread that logs while a worker waits for it cannot deadlock. Each delivery
// carries its own sender, thread, level and text.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "FFBaseComponent.h"

namespace vt {

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// Library level = 8 × ordinal − 8.
int LogLevelToAV(TLogLevel ALevel);
TLogLevel AVToLogLevel(int ALevel);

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

    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
    void SetOnLog(TLogEvent AEvent);

    void Log(TFFBaseComponent* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
    void Log(TFFBaseComponent* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
        __attribute__((format(printf, 4, 5)));
    void LogV(TFFBaseComponent* Sender, TLogLevel ALogLevel, const char* AFormat, va_list AArgs);

    bool AutoCreated() const { return FAutoCreated; }

    // Delivers one line through OnLog (used by the capture callback too).
    void Deliver(const TLogInfo& AInfo);

private:
    TFFLogger(TFFBaseComponent* AOwner, int /*autoCreated*/);  // DefaultLogger's
    friend TFFLogger* DefaultLogger();
    friend class TLoggerUse;
    bool FAutoCreated = false;
    bool FTriggerEventInMainThread = true;
    TLogLevel FLogLevel = llInfo;
    mutable std::mutex FEventLock;  // guards FOnLog
    TLogEvent FOnLog;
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
