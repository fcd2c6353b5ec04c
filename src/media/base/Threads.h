// Thread helpers shared by every media component: operating-system thread ids, a
// manual-reset event, and the main-thread queue behind CallInMainThread and
// PostToMainThread.
//
// The main thread is the thread that started the process (it runs the static
// initialisers). Workers hand calls to it in one queue: CallInMainThread waits until its
// call has run, PostToMainThread does not wait. The main thread runs the queue in order
// in ServiceMainThreadCalls, which the application's event loop calls when the wake-up
// hook fires. Every wait on the main thread (WaitServicing) keeps servicing that queue
// and pumps the application's events.
//
// The rule that keeps this free of deadlocks: no thread ever waits for the main thread
// (CallInMainThread) while it holds a lock the main thread may take, because the main
// thread may be waiting for that lock instead of servicing. What a worker only reports
// (its log lines) is posted, never waited for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vt {

// The operating system's id of the calling thread (gettid).
uint32_t CurrentThreadID();
uint32_t MainThreadID();
bool IsMainThread();

// A manual-reset event. Setting it also wakes a main thread that waits in
// WaitServicing, so a main-thread wait on an event needs no polling.
class TEvent {
public:
    explicit TEvent(bool initiallySet = false) : FSet(initiallySet) {}
    void Set();
    void Reset();
    bool IsSet() const;
    void Wait();
    // True when the event was set within the time.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    mutable std::mutex FLock;  // guards FSet
    std::condition_variable FCond;
    bool FSet;
};

// Runs call on the main thread and returns when it has run. On the main thread it
// runs at once. Exceptions thrown by call are rethrown in the calling thread.
void CallInMainThread(const std::function<void()>& call);

// Queues call for the main thread and returns at once; the call runs at the main
// thread's next servicing, in order with every other queued call (also when posted on
// the main thread). Nobody waits for it, so an exception it throws is dropped. What the
// call refers to must still exist when it runs: capture copies or shared state.
void PostToMainThread(std::function<void()> call);

// Runs every queued call on the main thread; true when at least one ran.
bool ServiceMainThreadCalls();

// Called (on the queuing thread) whenever a call is queued, so the application's event
// loop can schedule ServiceMainThreadCalls at once.
void SetMainThreadWakeUp(std::function<void()> wakeUp);

// How a main-thread wait serves the application's own events: run(timeout) runs the
// application's event loop until wake() is called (from any thread, whenever a waiting
// main thread's condition may have changed) or the timeout passes. wake() must post to
// the loop rather than end it directly, so a wake that comes before run() starts still
// ends it. Unset: a main-thread wait serves only the queue.
void SetMainThreadWaitLoop(std::function<void(std::chrono::milliseconds)> run, std::function<void()> wake);

// Wakes main-thread waits so they re-check their condition.
void WakeMainThreadWaiters();

// Waits until done() is true. On the main thread it services queued calls and pumps
// events meanwhile, and once done() is true it services the queue a last time, so every
// call queued before the condition came true has run when it returns. Whoever makes
// done() true must call WakeMainThreadWaiters() (TEvent does). A negative timeout waits
// without limit; the result is done().
bool WaitServicing(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

// A waiter on TEvent that services main-thread calls: WaitServicing on ev.IsSet().
bool WaitServicing(TEvent& ev, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

}  // namespace vt
