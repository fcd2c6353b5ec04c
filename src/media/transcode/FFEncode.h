// The encoder component: an ordered list of conversion tasks (each one transcoder with
// its inputs and one output), run one after another on the caller's thread or several
// at a time on worker threads, with progress and termination events.
//
// Threads:
// - The main thread builds tasks, calls Start, Pause, Resume, Stop and ClearTasks.
//   Handlers may be set or cleared (SetOnProgress, ...) from any thread at any time.
// - Each running task converts on its transcoder's worker thread (thread mode) or on the
//   caller's thread (Start(0)). Progress and audio hook relays run there.
// - Terminations are delivered on short-lived delivery threads in thread mode (each
//   with its own copy of the record); in a synchronous run directly on the thread where
//   the task ended (the running thread, or the thread on which Stop ends a task that
//   never started), once FTerminateLock is released.
// Locks: FEventLock guards the handlers; relays copy a handler under it and call
// the copy outside it. FProgressLock guards FProgressInfo and each progress delivery;
// FAudioHookLock each audio hook delivery; FTerminateLock the run counters,
// FTerminateInfo and the start of the next task; FDeliveryLock the delivery threads and
// the count of termination deliveries under way.
//
// No thread ever waits for the main thread while it holds a lock the main thread takes.
// The main thread takes FTerminateLock (Start, Stop, ClearTasks), so nothing done under
// it waits for the main thread: termination handlers run outside it, and the log lines
// of a task that starts (or fails to start) under it are queued, not waited for.
// FProgressLock and FAudioHookLock are taken only by threads that run a conversion (the
// main thread only in a synchronous run, when no worker exists), so a progress report
// may wait for the main thread under FProgressLock. A main-thread delivery reads its
// handler again on the main thread: once cleared there, a handler is not called again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/CoreBudget.h"
#include "media/base/FFBaseComponent.h"
#include "media/probe/FFDecode.h"
#include "media/transcode/FFmpeg.h"

namespace vt {

struct TProgressInfo {
    int TaskIndex = 0;
    int FileIndex = 0;  // -1 in the last report of a run
    int FrameNumber = 0;
    int FPS = 0;
    float Quality = 0;
    float BitRate = 0;            // kbit/s
    int64_t CurrentSize = 0;      // bytes
    int64_t CurrentDuration = 0;  // microseconds
    int64_t TotalDuration = 0;    // microseconds, -1 when unknown
};

// A preview picture of a task (PreviewBitmap): valid during the call only.
struct TPreviewInfo {
    int TaskIndex = 0;
    const TBitmap* Bitmap = nullptr;
    int FrameNumber = 0;
    int64_t PTS = 0;
};

// A picture for a video hook: the handler may change the bitmap; with Update left true
// the change goes into the picture, StopHook ends the calls for the rest of the task.
struct THookInfo {
    int TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int FrameNumber = 0;
    int64_t PTS = 0;
    bool Update = true;
    bool StopHook = false;
};

struct TTerminateInfo {
    int TaskIndex = 0;  // -1 for the all-done event
    bool Finished = false;
    bool Exception = false;
    std::string ExceptionMsg;
    // A stopped task: what became of its output ("the partial output is kept", "the
    // file that was there is kept and the partial output removed"); "" otherwise.
    std::string StopNote;
};

class TCustomEncoder;

using TEncoderProgressEvent = std::function<void(TCustomEncoder* Sender, const TProgressInfo* AProgressInfo)>;
using TEncoderTerminateEvent = std::function<void(TCustomEncoder* Sender, const TTerminateInfo& ATerminateInfo)>;
using TEncoderAudioHookEvent =
    std::function<void(TCustomEncoder* Sender, int ATaskIndex, int64_t APTS, uint8_t* const* ASamples, int ASize,
                       int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;

using TPreviewBitmapEncoderEvent = std::function<void(TCustomEncoder* Sender, const TPreviewInfo& APreviewInfo)>;
using TEncoderVideoHookEvent = std::function<void(TCustomEncoder* Sender, THookInfo* AHookInfo)>;

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The owning, ordered list of tasks.
class TFFmpegList {
public:
    int Add(std::unique_ptr<TFFmpeg> ATask);
    void Clear();
    void Delete(int AIndex);
    void Exchange(int AIndex1, int AIndex2);
    TFFmpeg& Item(int AIndex) const;  // std::out_of_range outside 0..Count-1
    int IndexOf(const TFFmpeg* ATask) const;
    int Count() const { return static_cast<int>(FList.size()); }
    void PauseAll();
    void ResumeAll();
    void StopAll(bool AWaitForStop);

private:
    void Check(int AIndex) const;
    std::vector<std::unique_ptr<TFFmpeg>> FList;
};

class TCustomEncoder : public TFFBaseComponent {
public:
    explicit TCustomEncoder(TFFBaseComponent* AOwner = nullptr);
    ~TCustomEncoder() override;

    std::string Version() const override { return "3.9"; }

    bool AVLibLoaded() const;
    bool LoadAVLib(const std::string& APath);
    void UnloadAVLib();

    // Building a task. Failures give -1 / false with LastErrMsg; while a run is on they
    // throw std::runtime_error "Cannot %s while working.".
    int AddTask(const std::string& AFileName, TInputOptions* AOptions = nullptr);
    int AddTask(const std::string& AFileName, const std::string& AExtOptions);
    bool AddInputFile(int ATaskIndex, const std::string& AFileName, TInputOptions* AOptions = nullptr);
    bool AddInputFile(int ATaskIndex, const std::string& AFileName, const std::string& AExtOptions);
    bool SetOutputFile(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions = nullptr);
    bool SetOutputFile(int ATaskIndex, const std::string& AFileName, const std::string& AExtOptions);

    void ClearTasks();
    void Exchange(int ATaskIndex1, int ATaskIndex2);
    void RemoveTask(int ATaskIndex);
    int GetTaskIndex(const TFFmpeg* AFFmpeg) const;
    TFFmpeg& Task(int ATaskIndex) const { return FFFmpegList.Item(ATaskIndex); }

    // Runs every task: AThreadCount at once on worker threads, or (0 or less) one after
    // another on this thread, returning when all have run.
    void Start(int AThreadCount);
    void Pause();
    void Resume();
    void Stop(bool AWaitForStop);

    TFFDecoder& Decoder() { return *FDecoder; }
    std::string LastErrMsg() const;
    int TasksCount() const { return FFFmpegList.Count(); }
    bool Terminated() const { return FTerminated; }
    bool Working() const { return FWorking; }
    bool Paused() const { return FPaused; }

    int CustomMaxFiles() const { return FCustomMaxFiles; }
    void SetCustomMaxFiles(int AValue) { FCustomMaxFiles = AValue; }
    bool HaltOnInvalidOption() const { return FHaltOnInvalidOption; }
    void SetHaltOnInvalidOption(bool AValue) { FHaltOnInvalidOption = AValue; }
    // From any thread: an input being opened for a task (AddTask, AddInputFile) gives up
    // at its next check, and so does every later one.
    void AbortOpening();
    // Whether the tasks' names may select protocols (http:, pipe:...); off: local files only.
    bool AllowUrls() const { return FAllowUrls; }
    void SetAllowUrls(bool AValue) { FAllowUrls = AValue; }
    // Preview pictures painted by the previewer (SetPreviewer) and preview bitmap events:
    // the setters reach every task, running ones too.
    bool Preview() const { return FPreview; }
    void SetPreview(bool AValue);
    bool PreviewBitmap() const { return FPreviewBitmap; }
    void SetPreviewBitmap(bool AValue);
    // What phPreview paints on (not owned; set while no task runs). Null: no preview.
    TPreviewer* Previewer() const { return FPreviewer; }
    void SetPreviewer(TPreviewer* APreviewer);
    // Whether a task may encode its audio on the cores the run leaves idle (the last
    // files of a run, or fewer files than files at once), in chunks of ChunkSeconds.
    // Set while no task runs.
    bool SplitLongFiles() const { return FSplitLongFiles; }
    void SetSplitLongFiles(bool AValue) { FSplitLongFiles = AValue; }
    double ChunkSeconds() const { return FChunkSeconds; }
    void SetChunkSeconds(double AValue) { FChunkSeconds = AValue < 1 ? 1 : AValue; }
    int ProgressInterval() const { return FProgressInterval; }
    void SetProgressInterval(int AValue) { FProgressInterval = AValue < 100 ? 100 : AValue; }
    int ReadTimeout() const { return FReadTimeout; }
    void SetReadTimeout(int AValue) { FReadTimeout = AValue; }
    TThreadPriority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(TThreadPriority AValue) { FThreadPriority = AValue; }
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
    int Verbose() const { return FVerbose; }
    void SetVerbose(int AValue) { FVerbose = AValue; }
    void* UserData() const { return FData; }
    void SetUserData(void* AValue) { FData = AValue; }

    // Event handlers; an empty function clears one. Safe while a run reports: a call
    // already under way on another thread may still finish after the handler is cleared.
    void SetOnAudioHook(TEncoderAudioHookEvent AEvent);
    void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent AEvent);
    void SetOnProgress(TEncoderProgressEvent AEvent);
    void SetOnTerminate(TEncoderTerminateEvent AEvent);
    void SetOnPreviewBitmap(TPreviewBitmapEncoderEvent AEvent);
    void SetOnVideoInputHook(TEncoderVideoHookEvent AEvent);
    void SetOnVideoOutputHook(TEncoderVideoHookEvent AEvent);

private:
    void CheckIdle(const char* AOperation) const;
    void SetLastErrMsg(const std::string& AText);
    bool OpenInput(TFFmpeg& ATask, const std::string& AFileName, TInputOptions* AOptions);
    bool WakeTask(TFFmpeg& ATask);  // a sleeping task given more files opens its own again
    template <class TEvent>
    void SetHandler(std::shared_ptr<const TEvent>& AHandler, TEvent AEvent);
    template <class TEvent>
    std::shared_ptr<const TEvent> Handler(const std::shared_ptr<const TEvent>& AHandler) const;

    void StartNextTask();  // FTerminateLock held, or the run's own thread before any worker
    bool AllTasksDone();   // FTerminateLock held
    void DeliverAllDone();  // FTerminateLock not held
    void Deliver(const TTerminateInfo& AInfo, bool AAfterOthers);
    void ReapDeliveries();  // FDeliveryLock held
    void DeliveryBegins();  // counts a task termination under way; its end wakes the
    void DeliveryEnds();    // all-done delivery, which waits for none to be left

    // Relays of the tasks' events.
    void TaskProgress(TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                      float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration);
    void TaskTerminate(TCustomFFmpeg* ASender);
    void TaskAudioHook(TCustomFFmpeg* ASender, int64_t APTS, uint8_t* const* ASamples, int ASize, int ASampleRate,
                       int AChannels, AVSampleFormat ASampleFormat);
    void TaskPreviewBitmap(TCustomFFmpeg* ASender, const TBitmap& ABitmap, int AFrameNumber, int64_t APTS);
    void TaskVideoHook(bool AInput, TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS,
                       bool& AUpdate, bool& AStopHook);
    void ApplyPostHooks(TFFmpeg& ATask) const;

    mutable std::mutex FErrLock;  // guards FLastErrMsg
    std::string FLastErrMsg;
    void* FData = nullptr;
    int FCustomMaxFiles = 20;
    bool FHaltOnInvalidOption = true;
    bool FAllowUrls = false;
    std::mutex FOpeningLock;             // guards FOpening and FAbortOpening
    std::vector<TCustomFFmpeg*> FEndedTasks;  // ended on their threads, not yet joined; under FTerminateLock
    TFFmpeg* FOpening = nullptr;         // the task whose input is being opened
    bool FAbortOpening = false;
    bool FPreview = false;
    bool FPreviewBitmap = false;
    bool FSplitLongFiles = true;
    double FChunkSeconds = 30;
    // The run's cores: tasks starting and ending are counted under FTerminateLock (the
    // budget's own lock is taken inside it, never the other way round).
    std::shared_ptr<TCoreBudget> FBudget = std::make_shared<TCoreBudget>();
    int FProgressInterval = 500;
    int FReadTimeout = 10000;
    TThreadPriority FThreadPriority = tpNormal;
    std::atomic<bool> FTriggerEventInMainThread{true};
    int FVerbose = 1;

    mutable std::mutex FEventLock;  // guards the four handlers (null: none)
    std::shared_ptr<const TEncoderAudioHookEvent> FOnAudioHook;
    std::shared_ptr<const TBeforeFindStreamInfoEvent> FOnBeforeFindStreamInfo;
    std::shared_ptr<const TEncoderProgressEvent> FOnProgress;
    std::shared_ptr<const TEncoderTerminateEvent> FOnTerminate;
    std::shared_ptr<const TPreviewBitmapEncoderEvent> FOnPreviewBitmap;
    std::shared_ptr<const TEncoderVideoHookEvent> FOnVideoInputHook, FOnVideoOutputHook;
    std::atomic<TPreviewer*> FPreviewer{nullptr};

    TProgressInfo FProgressInfo;
    TTerminateInfo FTerminateInfo;
    TPreviewInfo FPreviewInfo;  // FPreviewLock
    THookInfo FVideoHookInfo;   // FVideoHookLock
    // FPreviewLock: the preview record and each preview delivery (taken by converting
    // threads only, like FProgressLock); FVideoHookLock: the hook record and both video
    // hook deliveries, which run on the converting thread.
    std::mutex FProgressLock, FAudioHookLock, FPreviewLock, FVideoHookLock;
    std::recursive_mutex FTerminateLock;  // a synchronous run's relay starts the next task inside it

    std::unique_ptr<TFFDecoder> FDecoder;
    TFFmpegList FFFmpegList;
    int FCompleteTasks = 0;
    int FCurrentTask = -1;
    int FPendingTasks = 0;
    std::atomic<bool> FTerminated{false};
    bool FThreadMode = false;
    std::atomic<bool> FWorking{false};
    std::atomic<bool> FPaused{false};

    struct TDelivery {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::mutex FDeliveryLock;  // guards FDeliveries and FActiveDeliveries
    std::condition_variable FDeliveryDone;
    std::vector<TDelivery> FDeliveries;
    int FActiveDeliveries = 0;  // task terminations being delivered (threads or direct)
};

class TFFEncoder : public TCustomEncoder {
public:
    using TCustomEncoder::TCustomEncoder;
};

}  // namespace vt
