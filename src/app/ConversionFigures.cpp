#include "ConversionFigures.h"

#include <cmath>

namespace vt {

int AudioVolumeFromPercent(int APercent) {
    const int scaled = APercent * 256;
    int q = scaled / 100;
    const int r = scaled % 100;
    if (r > 50 || (r == 50 && q % 2 == 1)) ++q;
    return q;
}

bool EstimateSize(int64_t ALength, const QString& ABitRate, double& AMegabytes) {
    // Whole seconds of a length below a day (as hh:mm:ss read back as a time of day).
    const int64_t seconds = ALength / 1000000;
    if (ALength < 0 || seconds >= 24 * 3600) return false;
    bool ok = false;
    const int bitRate = ABitRate.toInt(&ok);
    if (!ok) return false;
    AMegabytes = double(bitRate) / 1000 / 8 * double(seconds) / 1024;
    return true;
}

bool ProgressFigures(const TProgressInfo& AInfo, int ATaskCount, int& ACurrent, int& ATotal) {
    if (AInfo.TotalDuration <= 0 || ATaskCount <= 0) return false;  // a length the probe could not tell
    ACurrent = static_cast<int>(AInfo.CurrentDuration * 100 / AInfo.TotalDuration);
    // Each task is an equal share; nearest integer, exact halves to the even neighbour
    // (the default rounding mode).
    const double share = 100.0 / ATaskCount;
    ATotal = static_cast<int>(
        std::nearbyint(share * double(AInfo.CurrentDuration) / double(AInfo.TotalDuration) + share * AInfo.TaskIndex));
    return true;
}

}  // namespace vt
