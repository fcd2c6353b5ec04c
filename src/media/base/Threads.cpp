#include "media/base/Threads.h"

#include <deque>
#include <exception>
#include <unistd.h>
#include <sys/syscall.h>

namespace vt {

namespace {

const uint32_t gMainThreadID = CurrentThreadID();

// A call whose caller waits on Done; Error carries an exception back.
struct TWaitingCall {
    const std::function<void()>* Call;
    std::exception_ptr Error;
    bool Done = false;
};

// One entry of the queue: a waiting caller's call, or (Waiting null) a posted call that
// the entry owns.
struct TQueueEntry {
    TWaitingCall* Waiting = nullptr;
    std::function<void()> Posted;
};

// The queue and its wake-ups. QueueLock guards Queue, every TWaitingCall's Done and
// Error, and the two hooks. QueueCond wakes workers whose call has run and main-thread
// waiters (a call was queued or a condition changed). Only the main thread takes entries
// off the queue, so they run in the order they were queued.
struct TMainQueue {
    std::mutex QueueLock;
    std::condition_variable QueueCond;
    std::deque<TQueueEntry> Queue;
    std::function<void()> WakeUp;
    std::function<void(std::chrono::milliseconds)> WaitLoop;  // the application's events until a wake
    std::function<void()> WakeWaitLoop;
    int MainWaiting = 0;      // main-thread waits in progress (nested ones count each)
    uint64_t Generation = 0;  // bumped by every wake so waiters never miss one
};

TMainQueue& MainQueue() {
    static TMainQueue q;
    return q;
}

}  // namespace

uint32_t CurrentThreadID() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }
uint32_t MainThreadID() { return gMainThreadID; }
bool IsMainThread() { return CurrentThreadID() == gMainThreadID; }

void TEvent::Set() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FSet = true;
    }
    FCond.notify_all();
    WakeMainThreadWaiters();
}

void TEvent::Reset() {
    std::lock_guard<std::mutex> g(FLock);
    FSet = false;
}

bool TEvent::IsSet() const {
    std::lock_guard<std::mutex> g(FLock);
    return FSet;
}

void TEvent::Wait() {
    std::unique_lock<std::mutex> g(FLock);
    FCond.wait(g, [this] { return FSet; });
}

bool TEvent::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(FLock);
    return FCond.wait_for(g, timeout, [this] { return FSet; });
}

namespace {

// Appends an entry and wakes the main thread.
void Enqueue(TQueueEntry AEntry) {
    TMainQueue& q = MainQueue();
    std::function<void()> wakeUp;
    {
        std::lock_guard<std::mutex> g(q.QueueLock);
        q.Queue.push_back(std::move(AEntry));
        ++q.Generation;
        wakeUp = q.WakeUp;
    }
    q.QueueCond.notify_all();
    if (wakeUp) wakeUp();
}

}  // namespace

void CallInMainThread(const std::function<void()>& call) {
    if (IsMainThread()) {
        call();
        return;
    }
    TWaitingCall item{&call, nullptr, false};
    Enqueue(TQueueEntry{&item, nullptr});
    TMainQueue& q = MainQueue();
    std::unique_lock<std::mutex> g(q.QueueLock);
    q.QueueCond.wait(g, [&item] { return item.Done; });
    if (item.Error) std::rethrow_exception(item.Error);
}

void PostToMainThread(std::function<void()> call) { Enqueue(TQueueEntry{nullptr, std::move(call)}); }

bool ServiceMainThreadCalls() {
    if (!IsMainThread()) return false;
    TMainQueue& q = MainQueue();
    bool any = false;
    for (;;) {
        TQueueEntry entry;
        {
            std::lock_guard<std::mutex> g(q.QueueLock);
            if (q.Queue.empty()) break;
            entry = std::move(q.Queue.front());
            q.Queue.pop_front();
        }
        any = true;
        if (!entry.Waiting) {
            try {
                entry.Posted();
            } catch (...) {
                // Nobody waits for a posted call: its failure must not stop the queue.
            }
            continue;
        }
        TWaitingCall* item = entry.Waiting;
        std::exception_ptr error;
        try {
            (*item->Call)();
        } catch (...) {
            error = std::current_exception();
        }
        {
            // Moved, not copied: the caller holds the only reference and frees the
            // exception on its own thread.
            std::lock_guard<std::mutex> g(q.QueueLock);
            item->Error = std::move(error);
            item->Done = true;
        }
        q.QueueCond.notify_all();
    }
    return any;
}

void SetMainThreadWakeUp(std::function<void()> wakeUp) {
    std::lock_guard<std::mutex> g(MainQueue().QueueLock);
    MainQueue().WakeUp = std::move(wakeUp);
}

void SetMainThreadWaitLoop(std::function<void(std::chrono::milliseconds)> run, std::function<void()> wake) {
    std::lock_guard<std::mutex> g(MainQueue().QueueLock);
    MainQueue().WaitLoop = std::move(run);
    MainQueue().WakeWaitLoop = std::move(wake);
}

void WakeMainThreadWaiters() {
    TMainQueue& q = MainQueue();
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> g(q.QueueLock);
        ++q.Generation;
        if (q.MainWaiting > 0) wake = q.WakeWaitLoop;
    }
    q.QueueCond.notify_all();
    if (wake) wake();
}

bool WaitServicing(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const bool limited = timeout.count() >= 0;
    const Clock::time_point deadline = Clock::now() + (limited ? timeout : std::chrono::milliseconds(0));
    const bool onMain = IsMainThread();
    TMainQueue& q = MainQueue();
    // While a main-thread wait runs, every wake also ends the application's event loop
    // of the wait (WakeWaitLoop), so it re-checks its condition at once.
    struct TWaiting {
        TMainQueue& Q;
        bool On;
        TWaiting(TMainQueue& AQ, bool AOn) : Q(AQ), On(AOn) {
            if (!On) return;
            std::lock_guard<std::mutex> g(Q.QueueLock);
            ++Q.MainWaiting;
        }
        ~TWaiting() {
            if (!On) return;
            std::lock_guard<std::mutex> g(Q.QueueLock);
            --Q.MainWaiting;
        }
    } waiting(q, onMain);
    for (;;) {
        if (onMain) ServiceMainThreadCalls();
        std::function<void(std::chrono::milliseconds)> loop;
        uint64_t seen;
        {
            std::lock_guard<std::mutex> g(q.QueueLock);
            loop = onMain ? q.WaitLoop : nullptr;
            seen = q.Generation;
        }
        if (done()) {
            // What was queued before the condition came true belongs before the return
            // (a worker's last log lines before its end, for example).
            if (onMain) ServiceMainThreadCalls();
            return true;
        }
        if (limited && Clock::now() >= deadline) return false;
        // Sleep until something is queued or a condition changes (the application's
        // events meanwhile, where it has a loop). The step is only a back-stop for a
        // condition changed without a wake.
        std::chrono::milliseconds step(200);
        if (limited) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left < step) step = std::max(left, std::chrono::milliseconds(0));
        }
        if (loop) {
            loop(step);  // a wake since `seen` was read is already on its way to the loop
            continue;
        }
        std::unique_lock<std::mutex> g(q.QueueLock);
        q.QueueCond.wait_for(g, step, [&] { return q.Generation != seen || (onMain && !q.Queue.empty()); });
    }
}

bool WaitServicing(TEvent& ev, std::chrono::milliseconds timeout) {
    return WaitServicing([&ev] { return ev.IsSet(); }, timeout);
}

}  // namespace vt
