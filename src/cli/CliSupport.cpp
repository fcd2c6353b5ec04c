#include "CliSupport.h"

#include <pthread.h>
#include <vector>

#include "FFUtils.h"
#include "Threads.h"

namespace vt::cli {

bool ParseNumber(const std::string& AText, int ALow, int AHigh, int& AValue) {
    int v;
    if (!TryStrToInt(AText, v) || v < ALow || v > AHigh) return false;
    AValue = v;
    return true;
}

bool ParseTime(const std::string& AText, int64_t& AMicroseconds) {
    // Split at ":" into at most three fields; only the last may have a fraction.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t colon = AText.find(':', start);
        parts.push_back(AText.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() > 3) return false;
    double seconds = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        const bool last = i + 1 == parts.size();
        if (p.empty() || p.find_first_not_of(last ? "0123456789." : "0123456789") != std::string::npos) return false;
        double v;
        if (!TryStrToFloat(p, v)) return false;
        if (i > 0 && v >= 60) return false;  // minutes and seconds after a ":" stay below 60
        seconds = seconds * 60 + v;
    }
    // Past what 64-bit microseconds hold (some 292,000 years) there is no such time.
    const double us = seconds * 1000000 + 0.5;
    if (!(us < 9223372036854775808.0)) return false;
    AMicroseconds = static_cast<int64_t>(us);
    return true;
}

TSignalWatch::TSignalWatch() {
    sigemptyset(&Set);
    sigaddset(&Set, SIGINT);
    sigaddset(&Set, SIGTERM);
    sigaddset(&Set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &Set, nullptr);
    Thread = std::thread([this] {
        for (;;) {
            int sig = 0;
            if (sigwait(&Set, &sig) != 0) continue;
            if (sig == SIGUSR1) return;
            Interrupted = true;
            WakeMainThreadWaiters();
        }
    });
}

TSignalWatch::~TSignalWatch() {
    pthread_kill(Thread.native_handle(), SIGUSR1);
    Thread.join();
}

}  // namespace vt::cli
