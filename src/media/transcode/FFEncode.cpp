#include "media/transcode/FFEncode.h"

#include <exception>
#include <stdexcept>

#include "media/base/FFLoad.h"
#include "media/base/FFUtils.h"
#include "media/base/Threads.h"

namespace vt {

// ---- TFFmpegList ----

void TFFmpegList::Check(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) throw std::out_of_range(StrFormat("List index out of bounds (%d)", AIndex));
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> ATask) {
    FList.push_back(std::move(ATask));
    return Count() - 1;
}

void TFFmpegList::Clear() { FList.clear(); }

void TFFmpegList::Delete(int AIndex) {
    Check(AIndex);
    FList.erase(FList.begin() + AIndex);
}

void TFFmpegList::Exchange(int AIndex1, int AIndex2) {
    Check(AIndex1);
    Check(AIndex2);
    std::swap(FList[static_cast<size_t>(AIndex1)], FList[static_cast<size_t>(AIndex2)]);
}

TFFmpeg& TFFmpegList::Item(int AIndex) const {
    Check(AIndex);
    return *FList[static_cast<size_t>(AIndex)];
}

int TFFmpegList::IndexOf(const TFFmpeg* ATask) const {
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == ATask) return static_cast<int>(i);
    return -1;
}

void TFFmpegList::PauseAll() {
    for (auto& t : FList) t->Pause();
}

void TFFmpegList::ResumeAll() {
    for (auto& t : FList) t->Resume();
}

void TFFmpegList::StopAll(bool AWaitForStop) {
    for (auto& t : FList) t->StopOrTerminate(AWaitForStop);
}

// ---- TCustomEncoder ----

TCustomEncoder::TCustomEncoder(TFFBaseComponent* AOwner)
    : TFFBaseComponent(AOwner), FDecoder(std::make_unique<TFFDecoder>()) {}

TCustomEncoder::~TCustomEncoder() {
    // Nothing is reported to an owner that is going away.
    SetOnAudioHook(nullptr);
    SetOnBeforeFindStreamInfo(nullptr);
    SetOnProgress(nullptr);
    SetOnTerminate(nullptr);
    SetOnPreviewBitmap(nullptr);
    SetOnVideoInputHook(nullptr);
    SetOnVideoOutputHook(nullptr);
    if (FWorking && !FTerminated) Stop(true);
    std::vector<TDelivery> deliveries;
    {
        std::lock_guard<std::mutex> g(FDeliveryLock);
        deliveries.swap(FDeliveries);
    }
    for (TDelivery& d : deliveries) d.Thread.join();
    FFFmpegList.Clear();
}

template <class TEvent>
void TCustomEncoder::SetHandler(std::shared_ptr<const TEvent>& AHandler, TEvent AEvent) {
    std::shared_ptr<const TEvent> handler = AEvent ? std::make_shared<const TEvent>(std::move(AEvent)) : nullptr;
    std::lock_guard<std::mutex> g(FEventLock);
    AHandler.swap(handler);
}

template <class TEvent>
std::shared_ptr<const TEvent> TCustomEncoder::Handler(const std::shared_ptr<const TEvent>& AHandler) const {
    std::lock_guard<std::mutex> g(FEventLock);
    return AHandler;
}

void TCustomEncoder::SetOnAudioHook(TEncoderAudioHookEvent AEvent) { SetHandler(FOnAudioHook, std::move(AEvent)); }

void TCustomEncoder::SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent AEvent) {
    SetHandler(FOnBeforeFindStreamInfo, std::move(AEvent));
}

void TCustomEncoder::SetOnProgress(TEncoderProgressEvent AEvent) { SetHandler(FOnProgress, std::move(AEvent)); }

void TCustomEncoder::SetOnPreviewBitmap(TPreviewBitmapEncoderEvent AEvent) {
    SetHandler(FOnPreviewBitmap, std::move(AEvent));
}

void TCustomEncoder::SetOnVideoInputHook(TEncoderVideoHookEvent AEvent) {
    SetHandler(FOnVideoInputHook, std::move(AEvent));
}

void TCustomEncoder::SetOnVideoOutputHook(TEncoderVideoHookEvent AEvent) {
    SetHandler(FOnVideoOutputHook, std::move(AEvent));
}

void TCustomEncoder::ApplyPostHooks(TFFmpeg& ATask) const {
    ATask.FVideoHooks.SetPostHooks((FPreview ? phPreview : 0) | (FPreviewBitmap ? phBitmap : 0));
}

void TCustomEncoder::SetPreview(bool AValue) {
    FPreview = AValue;
    for (int i = 0; i < FFFmpegList.Count(); ++i) ApplyPostHooks(FFFmpegList.Item(i));
}

void TCustomEncoder::SetPreviewBitmap(bool AValue) {
    FPreviewBitmap = AValue;
    for (int i = 0; i < FFFmpegList.Count(); ++i) ApplyPostHooks(FFFmpegList.Item(i));
}

void TCustomEncoder::SetPreviewer(TPreviewer* APreviewer) {
    CheckIdle("SetPreviewer");  // the running tasks read it without a lock
    FPreviewer = APreviewer;
    for (int i = 0; i < FFFmpegList.Count(); ++i) FFFmpegList.Item(i).FVideoHooks.Previewer = APreviewer;
}

void TCustomEncoder::SetOnTerminate(TEncoderTerminateEvent AEvent) { SetHandler(FOnTerminate, std::move(AEvent)); }

bool TCustomEncoder::AVLibLoaded() const { return FFLoader().Loaded(MediaLibraries); }

bool TCustomEncoder::LoadAVLib(const std::string& APath) {
    TFFLoader::SetLibraryPath(APath);
    if (FFLoader().Load(MediaLibraries)) return true;
    SetLastErrMsg(TFFLoader::LastErrMsg());
    return false;
}

void TCustomEncoder::UnloadAVLib() { FFLoader().Unload(MediaLibraries); }

std::string TCustomEncoder::LastErrMsg() const {
    std::lock_guard<std::mutex> g(FErrLock);
    return FLastErrMsg;
}

void TCustomEncoder::SetLastErrMsg(const std::string& AText) {
    std::lock_guard<std::mutex> g(FErrLock);
    FLastErrMsg = AText;
}

void TCustomEncoder::CheckIdle(const char* AOperation) const {
    if (FWorking) throw std::runtime_error(StrFormat("Cannot %s while working.", AOperation));
}

void TCustomEncoder::AbortOpening() {
    std::lock_guard<std::mutex> g(FOpeningLock);
    FAbortOpening = true;
    if (FOpening) FOpening->Stop(false);  // no run yet: its open gives up
}

bool TCustomEncoder::OpenInput(TFFmpeg& ATask, const std::string& AFileName, TInputOptions* AOptions) {
    ATask.FReadTimeout = FReadTimeout;
    ATask.AllowUrls = FAllowUrls;
    {
        std::lock_guard<std::mutex> g(FOpeningLock);
        if (FAbortOpening) {
            SetLastErrMsg(AFileName + ": stopped");
            return false;
        }
        FOpening = &ATask;
    }
    const bool opened = ATask.AddInput(AFileName, AOptions);
    {
        std::lock_guard<std::mutex> g(FOpeningLock);
        FOpening = nullptr;
    }
    if (opened) return true;
    SetLastErrMsg(ATask.LastErrMsg());
    return false;
}

bool TCustomEncoder::WakeTask(TFFmpeg& ATask) {
    if (!ATask.Sleeping() || ATask.Wake()) return true;
    SetLastErrMsg(ATask.LastErrMsg());
    return false;
}

int TCustomEncoder::AddTask(const std::string& AFileName, TInputOptions* AOptions) {
    CheckIdle("AddTask");
    // The task before is set up: it sleeps until it runs, so a queue of thousands of
    // files holds no open file or encoder of them.
    if (TasksCount() > 0) FFFmpegList.Item(TasksCount() - 1).Sleep();
    auto task = std::make_unique<TFFmpeg>(FCustomMaxFiles);
    task->HaltOnInvalidOption = FHaltOnInvalidOption;
    task->ShrinkWhenDone = true;
    try {
        task->Options().Diag.verbose = FVerbose;
        task->FOnBeforeFindStreamInfo = [this](TCustomFFmpeg* ASender, AVFormatContext* AContext) {
            if (const auto handler = Handler(FOnBeforeFindStreamInfo)) (*handler)(ASender, AContext);
        };
        task->FAudioHookRelay = [this](TCustomFFmpeg* ASender, int64_t APTS, uint8_t* const* ASamples, int ASize,
                                       int ARate, int AChannels, AVSampleFormat AFormat) {
            TaskAudioHook(ASender, APTS, ASamples, ASize, ARate, AChannels, AFormat);
        };
        for (const bool input : {true, false})
            (input ? task->FInputVideoHookRelay : task->FOutputVideoHookRelay) =
                [this, input](TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber, int64_t APTS,
                              bool& AUpdate, bool& AStopHook) {
                    TaskVideoHook(input, ASender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
                };
        task->FVideoHooks.OnPreviewBitmap = [this](TCustomFFmpeg* ASender, const TBitmap& ABitmap, int AFrameNumber,
                                                   int64_t APTS) {
            TaskPreviewBitmap(ASender, ABitmap, AFrameNumber, APTS);
        };
        task->FVideoHooks.Previewer = FPreviewer;
        ApplyPostHooks(*task);
        if (!OpenInput(*task, AFileName, AOptions)) return -1;
        task->FOnProgress = [this](TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS,
                                   float AQuality, float ABitRate, int64_t ASize, int64_t ADuration,
                                   int64_t ATotal) {
            TaskProgress(ASender, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ASize, ADuration, ATotal);
        };
        task->FOnTerminate = [this](TCustomFFmpeg* ASender) { TaskTerminate(ASender); };
        return FFFmpegList.Add(std::move(task));
    } catch (const std::exception& e) {
        SetLastErrMsg(e.what());
        return -1;
    }
}

int TCustomEncoder::AddTask(const std::string& AFileName, const std::string& AExtOptions) {
    TInputOptions options = InputOptionsFromText(AExtOptions);
    return AddTask(AFileName, &options);
}

bool TCustomEncoder::AddInputFile(int ATaskIndex, const std::string& AFileName, TInputOptions* AOptions) {
    CheckIdle("AddInputFile");
    TFFmpeg& task = FFFmpegList.Item(ATaskIndex);
    if (!WakeTask(task)) return false;
    if (task.InputFileCount() >= task.FMaxFiles) {
        SetLastErrMsg(StrFormat("max input files %d reached", task.FMaxFiles));
        return false;
    }
    task.HaltOnInvalidOption = FHaltOnInvalidOption;
    try {
        return OpenInput(task, AFileName, AOptions);
    } catch (const std::exception& e) {
        SetLastErrMsg(e.what());
        return false;
    }
}

bool TCustomEncoder::AddInputFile(int ATaskIndex, const std::string& AFileName, const std::string& AExtOptions) {
    TInputOptions options = InputOptionsFromText(AExtOptions);
    return AddInputFile(ATaskIndex, AFileName, &options);
}

bool TCustomEncoder::SetOutputFile(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions) {
    CheckIdle("SetOutputFile");
    TFFmpeg& task = FFFmpegList.Item(ATaskIndex);
    if (!WakeTask(task)) return false;
    if (task.OutputFileCount() >= task.FMaxFiles) {
        SetLastErrMsg(StrFormat("max output files %d reached", task.FMaxFiles));
        return false;
    }
    task.HaltOnInvalidOption = FHaltOnInvalidOption;
    try {
        task.FReadTimeout = FReadTimeout;
        if (task.SetOutput(AFileName, AOptions) >= 0) return true;
        SetLastErrMsg(task.LastErrMsg());
        return false;
    } catch (const std::exception& e) {
        SetLastErrMsg(e.what());
        return false;
    }
}

bool TCustomEncoder::SetOutputFile(int ATaskIndex, const std::string& AFileName, const std::string& AExtOptions) {
    TOutputOptions options = OutputOptionsFromText(AExtOptions);
    return SetOutputFile(ATaskIndex, AFileName, &options);
}

void TCustomEncoder::ClearTasks() {
    {
        // Under the lock: the last task's thread marks the run terminated there, after it
        // has handed the all-done event on, which the main thread may already be serving.
        std::lock_guard<std::recursive_mutex> g(FTerminateLock);
        if (FWorking && !FTerminated) throw std::runtime_error("Cannot ClearTasks while working.");
        FEndedTasks.clear();
    }
    FFFmpegList.Clear();
    SetLastErrMsg("");
    std::lock_guard<std::recursive_mutex> g(FTerminateLock);
    FCompleteTasks = 0;
    FCurrentTask = -1;
    FPendingTasks = 0;
    FTerminated = false;
    FThreadMode = false;
    FWorking = false;
    FPaused = false;
}

void TCustomEncoder::Exchange(int ATaskIndex1, int ATaskIndex2) {
    CheckIdle("Exchange");
    FFFmpegList.Exchange(ATaskIndex1, ATaskIndex2);
}

void TCustomEncoder::RemoveTask(int ATaskIndex) {
    CheckIdle("RemoveTask");
    {
        std::lock_guard<std::recursive_mutex> g(FTerminateLock);
        FEndedTasks.clear();  // the task's own thread is joined as it goes
    }
    FFFmpegList.Delete(ATaskIndex);
}

int TCustomEncoder::GetTaskIndex(const TFFmpeg* AFFmpeg) const { return FFFmpegList.IndexOf(AFFmpeg); }

void TCustomEncoder::Start(int AThreadCount) {
    CheckIdle("StartTask");
    // Every task opens its files when it starts, and closes them when it ends.
    for (int i = 0; i < TasksCount(); ++i) FFFmpegList.Item(i).Sleep();
    bool endHere = false;
    {
        std::lock_guard<std::recursive_mutex> g(FTerminateLock);
        FEndedTasks.clear();
        FCompleteTasks = 0;
        FCurrentTask = 0;
        FPendingTasks = TasksCount();
        FTerminated = false;
        FThreadMode = AThreadCount > 0;
        FBudget->Begin(FThreadMode ? AThreadCount : 1, TasksCount());
        FWorking = true;
        FPaused = false;
        if (TasksCount() == 0) {  // nothing to run: the run is done at once
            endHere = !AllTasksDone();
        } else if (FThreadMode) {
            // The rest start one by one as running tasks end.
            for (int i = 0; i < AThreadCount && FPendingTasks > 0; ++i) StartNextTask();
            return;
        }
    }
    if (TasksCount() == 0) {
        if (endHere) DeliverAllDone();
        return;
    }
    // One after another on this thread; Stop empties the queue.
    for (;;) {
        TFFmpeg* task;
        {
            std::lock_guard<std::recursive_mutex> g(FTerminateLock);
            if (FPendingTasks <= 0) break;
            --FPendingTasks;
            task = &FFFmpegList.Item(FCurrentTask++);
            task->ReportInterval = int64_t(FProgressInterval) * 1000;
        }
        task->StartConvert(false);
    }
}

void TCustomEncoder::StartNextTask() {
    // The threads of tasks that have ended are joined as the run goes (a library of
    // thousands of files would keep thousands of ended threads with their stacks); the
    // one ending on this thread is joined by a later call or when the task goes.
    for (auto it = FEndedTasks.begin(); it != FEndedTasks.end();) it = (*it)->JoinEndedThread() ? FEndedTasks.erase(it) : it + 1;
    if (FPendingTasks <= 0) return;
    --FPendingTasks;
    TFFmpeg& task = FFFmpegList.Item(FCurrentTask++);  // counted first: a task that cannot run ends inside
    task.ReportInterval = int64_t(FProgressInterval) * 1000;
    task.CoreBudget = FSplitLongFiles ? FBudget : nullptr;
    task.ChunkSeconds = FChunkSeconds;
    FBudget->TaskStarts();
    task.StartConvert(true);
}

void TCustomEncoder::Pause() {
    if (!FWorking || FPaused) return;
    FFFmpegList.PauseAll();
    FPaused = true;
}

void TCustomEncoder::Resume() {
    if (!FWorking || !FPaused) return;
    FFFmpegList.ResumeAll();
    FPaused = false;
}

void TCustomEncoder::Stop(bool AWaitForStop) {
    {
        std::lock_guard<std::recursive_mutex> g(FTerminateLock);
        FPendingTasks = 0;
        FBudget->NoMoreTasks();
    }
    if (!FWorking) return;
    FFFmpegList.StopAll(AWaitForStop);  // a paused task is resumed so it can see the stop
    FPaused = false;
}

void TCustomEncoder::TaskProgress(TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS,
                                  float AQuality, float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                  int64_t ATotalDuration) {
    const auto handler = Handler(FOnProgress);
    if (!handler) return;
    std::lock_guard<std::mutex> g(FProgressLock);
    FProgressInfo = TProgressInfo{GetTaskIndex(static_cast<TFFmpeg*>(ASender)),
                                  AFileIndex,
                                  AFrameNumber,
                                  AFPS,
                                  AQuality,
                                  ABitRate,
                                  ACurrentSize,
                                  ACurrentDuration,
                                  ATotalDuration};
    if (FTriggerEventInMainThread && !IsMainThread())
        CallInMainThread([this] {
            // The main thread may have cleared the handler while the report waited.
            if (const auto current = Handler(FOnProgress)) (*current)(this, &FProgressInfo);
        });
    else
        (*handler)(this, &FProgressInfo);
}

void TCustomEncoder::TaskAudioHook(TCustomFFmpeg* ASender, int64_t APTS, uint8_t* const* ASamples, int ASize,
                                   int ASampleRate, int AChannels, AVSampleFormat ASampleFormat) {
    const auto handler = Handler(FOnAudioHook);
    if (!handler) return;
    std::lock_guard<std::mutex> g(FAudioHookLock);
    (*handler)(this, GetTaskIndex(static_cast<TFFmpeg*>(ASender)), APTS, ASamples, ASize, ASampleRate, AChannels,
               ASampleFormat);
}

// The same pattern as progress: under FPreviewLock, on the main thread when asked.
void TCustomEncoder::TaskPreviewBitmap(TCustomFFmpeg* ASender, const TBitmap& ABitmap, int AFrameNumber,
                                       int64_t APTS) {
    const auto handler = Handler(FOnPreviewBitmap);
    if (!handler) return;
    std::lock_guard<std::mutex> g(FPreviewLock);
    FPreviewInfo = TPreviewInfo{GetTaskIndex(static_cast<TFFmpeg*>(ASender)), &ABitmap, AFrameNumber, APTS};
    if (FTriggerEventInMainThread && !IsMainThread())
        CallInMainThread([this] {
            if (const auto current = Handler(FOnPreviewBitmap)) (*current)(this, FPreviewInfo);
        });
    else
        (*handler)(this, FPreviewInfo);
}

// Always on the converting thread, one hook call at a time across the tasks.
void TCustomEncoder::TaskVideoHook(bool AInput, TCustomFFmpeg* ASender, TBitmap& ABitmap, int AFrameNumber,
                                   int64_t APTS, bool& AUpdate, bool& AStopHook) {
    const auto handler = Handler(AInput ? FOnVideoInputHook : FOnVideoOutputHook);
    if (!handler) {
        AUpdate = false;  // nothing changed the bitmap: the picture stays as it is
        return;
    }
    std::lock_guard<std::mutex> g(FVideoHookLock);
    FVideoHookInfo = THookInfo{GetTaskIndex(static_cast<TFFmpeg*>(ASender)), &ABitmap, AFrameNumber, APTS, AUpdate,
                               AStopHook};
    (*handler)(this, &FVideoHookInfo);
    AUpdate = FVideoHookInfo.Update;
    AStopHook = FVideoHookInfo.StopHook;
}

void TCustomEncoder::TaskTerminate(TCustomFFmpeg* ASender) {
    const auto handler = Handler(FOnTerminate);
    TTerminateInfo info;
    bool deliverHere = false, endHere = false;
    {
        std::lock_guard<std::recursive_mutex> g(FTerminateLock);
        if (handler) {
            FTerminateInfo = TTerminateInfo{GetTaskIndex(static_cast<TFFmpeg*>(ASender)), ASender->Finished(),
                                            ASender->FatalException(), ASender->FatalMessage(),
                                            ASender->StopNote()};
            if (FThreadMode || !FWorking) {
                Deliver(FTerminateInfo, false);
            } else {
                info = FTerminateInfo;
                deliverHere = true;
                DeliveryBegins();  // counted before the lock is released: the all-done event waits for it
            }
        }
        ++FCompleteTasks;
        if (FThreadMode) {
            FEndedTasks.push_back(ASender);
            FBudget->TaskEnds();  // its core goes back before the next task takes one
        }
        if (FPendingTasks > 0) {
            if (FThreadMode) StartNextTask();  // keeps the number of running tasks
        } else if (FCompleteTasks >= TasksCount()) {
            endHere = !AllTasksDone();
        }
    }
    // A synchronous run's handler runs here, outside the lock: it may wait for the main
    // thread, which may be waiting for the lock (Stop ends a task that never started on a
    // thread of its own while the running task ends on the main thread).
    std::exception_ptr error;
    if (deliverHere) {
        try {
            (*handler)(this, info);
        } catch (...) {
            error = std::current_exception();
        }
        DeliveryEnds();
    }
    if (endHere) DeliverAllDone();
    if (error) std::rethrow_exception(error);
}

// Ends the run. In thread mode (or when not working) the all-done event goes to a
// delivery thread; in a synchronous run the result is false and the caller delivers it
// with DeliverAllDone once it has released the lock.
bool TCustomEncoder::AllTasksDone() {
    if (Handler(FOnTerminate)) {
        FTerminateInfo = TTerminateInfo{-1, true, false, {}, {}};
        if (FWorking && !FThreadMode) return false;
        Deliver(FTerminateInfo, true);
    }
    FTerminated = true;
    return true;
}

// A synchronous run's all-done event: after every termination being delivered directly
// has returned. A main thread keeps servicing meanwhile, since those handlers may wait
// for it.
void TCustomEncoder::DeliverAllDone() {
    const auto noneUnderWay = [this] {
        std::lock_guard<std::mutex> g(FDeliveryLock);
        return FActiveDeliveries == 0;
    };
    if (!noneUnderWay()) WaitServicing(noneUnderWay);
    try {
        if (const auto handler = Handler(FOnTerminate)) (*handler)(this, TTerminateInfo{-1, true, false, {}, {}});
    } catch (...) {
        FTerminated = true;
        throw;
    }
    FTerminated = true;
}

void TCustomEncoder::DeliveryBegins() {
    std::lock_guard<std::mutex> g(FDeliveryLock);
    ++FActiveDeliveries;
}

void TCustomEncoder::DeliveryEnds() {
    {
        std::lock_guard<std::mutex> g(FDeliveryLock);
        --FActiveDeliveries;
    }
    FDeliveryDone.notify_all();
    WakeMainThreadWaiters();
}

void TCustomEncoder::ReapDeliveries() {
    for (auto it = FDeliveries.begin(); it != FDeliveries.end();) {
        if (*it->Done) {
            it->Thread.join();
            it = FDeliveries.erase(it);
        } else {
            ++it;
        }
    }
}

// A termination delivered on a thread of its own with its own copy of the record. The
// all-done event (AAfterOthers) waits until every other delivery has returned. The
// handler is read when the delivery runs, so one cleared meanwhile is not called.
void TCustomEncoder::Deliver(const TTerminateInfo& AInfo, bool AAfterOthers) {
    std::lock_guard<std::mutex> g(FDeliveryLock);
    ReapDeliveries();
    if (!AAfterOthers) ++FActiveDeliveries;
    auto done = std::make_shared<std::atomic<bool>>(false);
    FDeliveries.push_back({std::thread([this, AInfo, AAfterOthers, done] {
                               if (AAfterOthers) {
                                   std::unique_lock<std::mutex> l(FDeliveryLock);
                                   FDeliveryDone.wait(l, [this] { return FActiveDeliveries == 0; });
                               }
                               try {
                                   if (const auto handler = Handler(FOnTerminate)) (*handler)(this, AInfo);
                               } catch (...) {
                                   // A failing handler ends only its own delivery.
                               }
                               if (!AAfterOthers) DeliveryEnds();
                               *done = true;
                           }),
                           done});
}

}  // namespace vt
