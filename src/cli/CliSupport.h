// What the velotune-cli commands share: strict number and time reading, and Ctrl-C
// handling.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

namespace vt::cli {

// A whole decimal number within [ALow, AHigh]; anything else is refused.
bool ParseNumber(const std::string& AText, int ALow, int AHigh, int& AValue);

// Seconds ("90", "1.5") or [hh:]mm:ss[.fff] into microseconds; anything else is refused.
bool ParseTime(const std::string& AText, int64_t& AMicroseconds);

// Ctrl-C and termination arrive as a flag: a thread of ours takes the signals with
// sigwait, so no handler runs inside the libraries' threads. Make it before any other
// thread starts, so every thread inherits the blocked mask.
struct TSignalWatch {
    std::atomic<bool> Interrupted{false};
    sigset_t Set;
    std::thread Thread;  // waits for SIGINT/SIGTERM (SIGUSR1 ends it)
    TSignalWatch();
    ~TSignalWatch();
};

}  // namespace vt::cli
