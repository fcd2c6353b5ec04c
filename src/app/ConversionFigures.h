// The figures of a conversion that the window and the terminal companion share: the
// volume on the transcoder's scale, the gauges of a run, the time left, the size estimate.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vt {

// Percent of volume on the transcoder's scale (256 = unchanged): × 256 / 100, exact
// halves to the even neighbour.
int AudioVolumeFromPercent(int APercent);

// The gauges of a run whose tasks may run at once: each task's share done, and the
// whole run's, each task weighing what it was given (its length), so the run's share
// never goes back when a task starts. A task that finished or failed counts whole; a
// stopped one what it did. Used on one thread.
class TRunGauges {
public:
    void Reset(int ATaskCount);                    // every task the same weight
    void Reset(const std::vector<double>& AWeights);  // a weight above 0 per task
    // A task's progress report; a total of 0 or less is a length nobody knows.
    void Update(int ATask, int64_t ADone, int64_t ATotal);
    void Ended(int ATask, bool AWhole = true);

    int TaskCount() const { return static_cast<int>(FTasks.size()); }
    bool Running(int ATask) const;
    // The task's percentage, -1 when its length is unknown.
    int TaskPercent(int ATask) const;
    // The run's percentage (nearest, exact halves to the even neighbour), -1 while a
    // running task's length is unknown.
    int TotalPercent() const;
    // The run's share done, 0 to 1 (tasks of unknown length count nothing until they end).
    double Done() const;

private:
    struct TTask {
        int64_t Done = 0, Total = 0;
        double Weight = 1;
        bool Running = false, Ended = false, Whole = false;
        double Share() const;  // 0 to 1
    };
    const TTask* Find(int ATask) const;
    std::vector<TTask> FTasks;
    double FWeights = 0;  // their sum
};

// The time a run still needs, from its rate over the last seconds (a run that speeds
// up or slows down, or was paused, is judged by what it does now). Nothing is said in
// the first seconds, while the rate means little. Used on one thread.
class TTimeLeft {
public:
    using TClock = std::chrono::steady_clock;
    explicit TTimeLeft(std::chrono::milliseconds AWindow = std::chrono::seconds(10),
                       std::chrono::milliseconds AWarmUp = std::chrono::seconds(3));
    // Forgets what was seen: a new run, or a run that resumes after a pause.
    void Reset();
    // The run's share done (0 to 1) at a moment.
    void Sample(TClock::time_point ANow, double ADone);
    // Seconds left, rounded up; -1 while unknown.
    int64_t Seconds() const;

private:
    struct TPoint {
        TClock::time_point At;
        double Done;
    };
    std::chrono::milliseconds FWindow, FWarmUp;
    std::deque<TPoint> FPoints;  // the window's samples, oldest first
    TClock::time_point FFirst;
    bool FStarted = false;
};

// A run's length as "m:ss", or "h:mm:ss" from an hour on.
std::string RunTimeText(int64_t ASeconds);

// "Time left: hh:mm:ss", or empty for an unknown time.
std::string TimeLeftText(int64_t ASeconds);

// Megabytes of a length at a bit rate, counting whole seconds; false when the bit rate
// is no integer or the length is a day or more.
bool EstimateSize(int64_t ALength, const QString& ABitRate, double& AMegabytes);

}  // namespace vt
