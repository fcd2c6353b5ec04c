/*
 * Turns raw progress into the figures a run shows. A TRunGauges is sized by Reset, fed by Update,
 * and each task is closed by Ended. Done weighs each task's share by its weight, and TotalPercent
 * turns that into a percentage. TTimeLeft takes that share through Sample and estimates from the
 * oldest and newest samples it keeps. The remaining functions are plain conversions and text
 * formats.
 */
#include "app/ConversionFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/FormatDuration.h"

namespace vt {

int AudioVolumeFromPercent(int APercent) {
    // Example: 10 percent gives 2560 / 100 = 25 remainder 60, rounded up to 26; 75 percent gives
    // exactly 192.
    const int scaled = APercent * 256;
    int q = scaled / 100;
    const int r = scaled % 100;
    if (r > 50 || (r == 50 && q % 2 == 1)) ++q;
    return q;
}

bool EstimateSize(int64_t ALength, const QString& ABitRate, double& AMegabytes) {
    // Whole seconds of a length below a day (as hh:mm:ss read back as a time of day).
    const int64_t seconds = ALength / 1000000;
    // The length is in microseconds; a negative one, or one of 86400 seconds or more, is refused
    // and AMegabytes is left untouched.
    if (ALength < 0 || seconds >= 24 * 3600) return false;
    bool ok = false;
    const int bitRate = ABitRate.toInt(&ok);
    if (!ok) return false;
    // Bits a second become kilobytes of 1000 bytes a second, times the seconds, over 1024:
    // "128000" for 180 s gives 16 * 180 / 1024 = 2.8125.
    AMegabytes = double(bitRate) / 1000 / 8 * double(seconds) / 1024;
    return true;
}

void TRunGauges::Reset(int ATaskCount) { Reset(std::vector<double>(static_cast<size_t>(std::max(ATaskCount, 0)), 1.0)); }

void TRunGauges::Reset(const std::vector<double>& AWeights) {
    FTasks.assign(AWeights.size(), TTask{});
    FWeights = 0;
    // Each weight is raised to at least 1e-9, so the sum is above 0 whenever there is a task.
    for (size_t i = 0; i < AWeights.size(); ++i) FWeights += FTasks[i].Weight = std::max(AWeights[i], 1e-9);
}

double TRunGauges::TTask::Share() const {
    // A task that ended whole counts 1 even if its reports fell short; one stopped early counts
    // what it reported; an unknown total counts 0.
    if (Ended && Whole) return 1;
    return Total > 0 ? double(std::min(Done, Total)) / double(Total) : 0;
}

const TRunGauges::TTask* TRunGauges::Find(int ATask) const {
    return ATask >= 0 && ATask < TaskCount() ? &FTasks[size_t(ATask)] : nullptr;
}

void TRunGauges::Update(int ATask, int64_t ADone, int64_t ATotal) {
    if (!Find(ATask)) return;
    TTask& t = FTasks[size_t(ATask)];
    if (t.Ended) return;  // a late report after the end changes nothing
    t.Running = true;
    t.Done = std::max<int64_t>(ADone, 0);
    t.Total = ATotal;
}

void TRunGauges::Ended(int ATask, bool AWhole) {
    if (!Find(ATask)) return;
    TTask& t = FTasks[size_t(ATask)];
    t.Running = false;
    t.Ended = true;
    t.Whole = AWhole;
}

bool TRunGauges::Running(int ATask) const {
    const TTask* t = Find(ATask);
    return t && t->Running;
}

int TRunGauges::TaskPercent(int ATask) const {
    const TTask* t = Find(ATask);
    if (!t) return 0;
    if (t->Ended && t->Whole) return 100;
    if (t->Total <= 0) return t->Running ? -1 : 0;
    return static_cast<int>(std::min(t->Done, t->Total) * 100 / t->Total);
}

double TRunGauges::Done() const {
    if (FTasks.empty() || FWeights <= 0) return 0;
    double sum = 0;
    for (const TTask& t : FTasks) sum += t.Weight * t.Share();
    // Example: weights 100 and 300, the first ended whole and the second half done, give (100 +
    // 150) / 400 = 0.625, which TotalPercent rounds to 62.
    return std::min(sum / FWeights, 1.0);
}

int TRunGauges::TotalPercent() const {
    for (const TTask& t : FTasks)
        if (t.Running && t.Total <= 0) return -1;
    // The default rounding mode: nearest, exact halves to the even neighbour.
    return static_cast<int>(std::nearbyint(Done() * 100));
}

TTimeLeft::TTimeLeft(std::chrono::milliseconds AWindow, std::chrono::milliseconds AWarmUp)
    : FWindow(AWindow), FWarmUp(AWarmUp) {}

void TTimeLeft::Reset() {
    FPoints.clear();
    FStarted = false;
}

void TTimeLeft::Sample(TClock::time_point ANow, double ADone) {
    if (!FStarted) {
        FStarted = true;
        FFirst = ANow;
    }
    FPoints.push_back({ANow, ADone});
    // Keep one sample at or before the window's start, so the window is spanned whole.
    while (FPoints.size() > 2 && FPoints[1].At <= ANow - FWindow) FPoints.pop_front();
}

int64_t TTimeLeft::Seconds() const {
    if (FPoints.size() < 2) return -1;
    const TPoint& first = FPoints.front();
    const TPoint& last = FPoints.back();
    if (last.At - FFirst < FWarmUp) return -1;
    const double seconds = std::chrono::duration<double>(last.At - first.At).count();
    const double rate = (last.Done - first.Done) / seconds;  // share per second
    if (seconds <= 0 || rate <= 0) return -1;                // nothing moved lately
    // Example: 0.2 done at 5 s and 0.4 at 15 s give 0.02 a second, so the 0.6 left takes 30 s.
    const double left = std::max(1.0 - last.Done, 0.0) / rate;
    if (left > 1e7) return -1;  // months: no figure worth showing
    return static_cast<int64_t>(std::ceil(left - 1e-6));  // not a second more for a rounding error
}

std::string RunTimeText(int64_t ASeconds) {
    const int64_t s = std::max<int64_t>(ASeconds, 0);
    char text[32];
    // 75 gives "1:15" and 3725 gives "1:02:05"; a negative count shows as "0:00".
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return text;
}

std::string TimeLeftText(int64_t ASeconds) {
    if (ASeconds < 0) return {};
    return "Time left: " + FormatDuration(ASeconds * 1000000);
}

}  // namespace vt
