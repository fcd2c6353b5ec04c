// The cores a run of the encoder may use: one per running task, and the rest lent out
// for a while to a task that can use more (a long file whose audio is encoded in
// chunks), but only while no task waits for its turn.
//
// Threads: any. FLock guards every count; nothing is waited for under it.
#pragma once

#include <mutex>

namespace vt {

class TCoreBudget {
public:
    // A run starts: ACores at once (files converted at once), AQueued tasks to run.
    void Begin(int ACores, int AQueued) {
        std::lock_guard<std::mutex> g(FLock);
        FCores = ACores;
        FQueued = AQueued;
        FRunning = FLent = 0;
    }
    void TaskStarts() {
        std::lock_guard<std::mutex> g(FLock);
        if (FQueued > 0) --FQueued;
        ++FRunning;
    }
    void TaskEnds() {
        std::lock_guard<std::mutex> g(FLock);
        if (FRunning > 0) --FRunning;
    }
    void NoMoreTasks() {  // the run was stopped: the queue is empty
        std::lock_guard<std::mutex> g(FLock);
        FQueued = 0;
    }
    int Cores() const {
        std::lock_guard<std::mutex> g(FLock);
        return FCores;
    }
    // Whether a task starting now may expect cores to spare: some are idle, or none
    // waits in the queue and the running tasks' cores come free as they end.
    bool WorthSplitting() const {
        std::lock_guard<std::mutex> g(FLock);
        return FCores > 1 && (FQueued == 0 || FRunning + FLent < FCores);
    }
    // One core more for a while, when one is idle and no task waits for it.
    bool TryBorrow() {
        std::lock_guard<std::mutex> g(FLock);
        if (FQueued > 0 || FRunning + FLent >= FCores) return false;
        ++FLent;
        return true;
    }
    void GiveBack() {
        std::lock_guard<std::mutex> g(FLock);
        if (FLent > 0) --FLent;
    }

private:
    mutable std::mutex FLock;
    int FCores = 1, FQueued = 0, FRunning = 0, FLent = 0;
};

}  // namespace vt
