// Collects what the media components and the libraries log, delivered at once on the
// logging thread; the logger's level and handler are put back afterwards.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "media/base/FFLog.h"

namespace vt::test {

struct TLogLines {
    std::mutex Lock;  // guards Lines (workers log too)
    std::vector<std::string> Lines;
    TLogLevel SavedLevel;
    bool SavedTrigger;
    TLogLines() : SavedLevel(DefaultLogger()->LogLevel()), SavedTrigger(DefaultLogger()->TriggerEventInMainThread()) {
        DefaultLogger()->SetTriggerEventInMainThread(false);
        DefaultLogger()->SetLogLevel(llDebug);
        DefaultLogger()->SetOnLog([this](TFFBaseComponent*, uint32_t, TLogLevel, const std::string& m) {
            std::lock_guard<std::mutex> g(Lock);
            Lines.push_back(m);
        });
    }
    ~TLogLines() {
        DefaultLogger()->SetOnLog(nullptr);
        DefaultLogger()->SetLogLevel(SavedLevel);
        DefaultLogger()->SetTriggerEventInMainThread(SavedTrigger);
    }
    int Count(const std::string& AText) {
        std::lock_guard<std::mutex> g(Lock);
        int n = 0;
        for (const std::string& l : Lines) n += l.find(AText) != std::string::npos;
        return n;
    }
    int CountStarting(const std::string& AText) {
        std::lock_guard<std::mutex> g(Lock);
        int n = 0;
        for (const std::string& l : Lines) n += l.rfind(AText, 0) == 0;
        return n;
    }
};

}  // namespace vt::test
