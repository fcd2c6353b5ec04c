// A guard for tests whose failure would be a deadlock: when the guarded stretch has not
// ended within the time, the test process ends with a message instead of hanging the
// suite. The guarded thread may be blocked on a lock, so nothing but ending the process
// can free it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace vt::test {

class TWatchdog {
public:
    TWatchdog(std::chrono::seconds ALimit, std::string AWhat) : FWhat(std::move(AWhat)) {
        FThread = std::thread([this, ALimit] {
            std::unique_lock<std::mutex> l(FLock);
            if (!FCond.wait_for(l, ALimit, [this] { return FDisarmed; })) {
                std::fprintf(stderr, "deadlock: %s did not end within %lld s\n", FWhat.c_str(),
                             static_cast<long long>(ALimit.count()));
                std::fflush(stderr);
                std::abort();
            }
        });
    }
    ~TWatchdog() { Disarm(); }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

    void Disarm() {
        {
            std::lock_guard<std::mutex> g(FLock);
            FDisarmed = true;
        }
        FCond.notify_all();
        if (FThread.joinable()) FThread.join();
    }

private:
    std::string FWhat;
    std::mutex FLock;  // guards FDisarmed
    std::condition_variable FCond;
    bool FDisarmed = false;
    std::thread FThread;  // waits for Disarm or the limit
};

}  // namespace vt::test
