/*
 * Exercises the main-thread call queue, with the gtest thread as the main thread. Workers hand
 * calls over with CallInMainThread, which blocks them until the main thread has run the call, or
 * with PostToMainThread, which only queues it. The main thread runs queued calls in
 * ServiceMainThreadCalls, or while it waits in WaitServicing for a TEvent or a predicate. For that
 * reason each test that blocks a worker waits through WaitServicing rather than a plain wait. The
 * wake-up hook is process-wide state and is set and cleared within one test.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "media/base/Threads.h"

using namespace vt;

TEST(MainThreadCalls, AWorkerWaitsUntilTheMainThreadHasRunItsCall) {
    ASSERT_TRUE(IsMainThread());
    std::atomic<bool> ran{false};
    bool ranOnMain = false;
    TEvent done;
    std::thread worker([&] {
        EXPECT_FALSE(IsMainThread());
        CallInMainThread([&] {
            ranOnMain = IsMainThread();
            ran = true;
        });
        // If this were still false here, the worker would have gone on before the main thread ran
        // its call.
        EXPECT_TRUE(ran.load());  // returned only after the call ran
        done.Set();
    });
    // A plain done.Wait() would hang: the worker stays blocked until the main thread runs its
    // call, and only servicing does that.
    ASSERT_TRUE(WaitServicing(done, std::chrono::seconds(20)));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThreadCalls, OnTheMainThreadTheCallRunsAtOnce) {
    int n = 0;
    CallInMainThread([&] { ++n; });
    EXPECT_EQ(n, 1);
    // The call ran inline, so nothing was queued, and servicing reports that it ran none.
    EXPECT_FALSE(ServiceMainThreadCalls());
}

TEST(MainThreadCalls, AnExceptionReachesTheCallingWorker) {
    std::string caught;
    TEvent done;
    std::thread worker([&] {
        try {
            // The throw happens on the main thread; it must reappear here, in the worker that
            // waited for the call.
            CallInMainThread([] { throw std::runtime_error("handler failed"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        done.Set();
    });
    ASSERT_TRUE(WaitServicing(done, std::chrono::seconds(20)));
    worker.join();
    EXPECT_EQ(caught, "handler failed");
}

TEST(MainThreadCalls, TheWakeUpHookFiresForEveryQueuedCall) {
    std::atomic<int> wakes{0};
    SetMainThreadWakeUp([&] { ++wakes; });
    TEvent done;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) CallInMainThread([] {});
        done.Set();
    });
    ASSERT_TRUE(WaitServicing(done, std::chrono::seconds(20)));
    worker.join();
    // Cleared before the check, so that calls queued by later tests do not count into this test's
    // counter.
    SetMainThreadWakeUp(nullptr);
    EXPECT_EQ(wakes.load(), 3);
}

TEST(MainThreadCalls, ManyWorkersAtOnceAllGetServed) {
    std::atomic<int> sum{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) CallInMainThread([&] { sum += 1; });
            ++finished;
            // The predicate below reads finished, which no queued call changes, so each worker
            // wakes the waiting main thread to check it again.
            WakeMainThreadWaiters();
        });
    ASSERT_TRUE(WaitServicing([&] { return finished.load() == 8; }, std::chrono::seconds(60)));
    for (auto& t : workers) t.join();
    // 8 workers times 50 calls each.
    EXPECT_EQ(sum.load(), 400);
}

TEST(MainThreadCalls, APosterGoesOnAtOnceAndItsCallsRunInOrderWithTheWaitingOnes) {
    std::vector<std::string> ran;  // main thread only
    TEvent posted;
    std::thread poster([&] {
        PostToMainThread([&] { ran.push_back("first"); });
        PostToMainThread([] { throw std::runtime_error("nobody waits for this"); });
        PostToMainThread([&] { ran.push_back("second"); });
        posted.Set();
    });
    ASSERT_TRUE(posted.WaitFor(std::chrono::seconds(20)));  // nothing serviced meanwhile
    poster.join();
    EXPECT_TRUE(ran.empty());
    // Unlike CallInMainThread on the main thread, a post waits for servicing even here.
    PostToMainThread([&] { ran.push_back("from the main thread"); });  // queued too, not run at once
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(ServiceMainThreadCalls());  // the failing call does not stop the others
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "from the main thread"}));

    // Posted and waiting calls share one order.
    ran.clear();
    TEvent done;
    std::thread worker([&] {
        PostToMainThread([&] { ran.push_back("posted before"); });
        CallInMainThread([&] { ran.push_back("waited for"); });
        PostToMainThread([&] { ran.push_back("posted after"); });
        done.Set();
    });
    ASSERT_TRUE(WaitServicing(done, std::chrono::seconds(20)));
    worker.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"posted before", "waited for", "posted after"}));

    // A wait returns only after what was queued before its condition came true, even
    // when that was after the wait's last round of servicing.
    ran.clear();
    // The predicate posts from another thread and returns true at once; the wait must still run
    // that post before it returns.
    EXPECT_TRUE(WaitServicing([&] {
        std::thread late([&] { PostToMainThread([&] { ran.push_back("late"); }); });
        late.join();
        return true;
    }));
    EXPECT_EQ(ran, (std::vector<std::string>{"late"}));
}

TEST(Events, ManualResetStaysSetUntilReset) {
    TEvent ev;
    EXPECT_FALSE(ev.WaitFor(std::chrono::milliseconds(1)));
    ev.Set();
    EXPECT_TRUE(ev.WaitFor(std::chrono::milliseconds(1)));
    EXPECT_TRUE(ev.IsSet());
    ev.Reset();
    EXPECT_FALSE(ev.IsSet());
    std::thread t([&] { ev.Set(); });
    ev.Wait();
    t.join();
    // The predicate never holds, so after 30 ms the wait gives up and returns false.
    EXPECT_FALSE(WaitServicing([] { return false; }, std::chrono::milliseconds(30)));
}
