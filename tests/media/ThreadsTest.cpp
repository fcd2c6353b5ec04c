#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

#include "Threads.h"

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
        EXPECT_TRUE(ran.load());  // returned only after the call ran
        done.Set();
    });
    ASSERT_TRUE(WaitServicing(done, std::chrono::seconds(20)));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThreadCalls, OnTheMainThreadTheCallRunsAtOnce) {
    int n = 0;
    CallInMainThread([&] { ++n; });
    EXPECT_EQ(n, 1);
    EXPECT_FALSE(ServiceMainThreadCalls());
}

TEST(MainThreadCalls, AnExceptionReachesTheCallingWorker) {
    std::string caught;
    TEvent done;
    std::thread worker([&] {
        try {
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
            WakeMainThreadWaiters();
        });
    ASSERT_TRUE(WaitServicing([&] { return finished.load() == 8; }, std::chrono::seconds(60)));
    for (auto& t : workers) t.join();
    EXPECT_EQ(sum.load(), 400);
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
    EXPECT_FALSE(WaitServicing([] { return false; }, std::chrono::milliseconds(30)));
}
