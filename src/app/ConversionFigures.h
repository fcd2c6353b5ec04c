// The figures of a conversion that the window and the terminal companion share: the
// volume on the transcoder's scale, the gauges of a progress report, the size estimate.
#pragma once

#include <QString>
#include <cstdint>

#include "FFEncode.h"

namespace vt {

// Percent of volume on the transcoder's scale (256 = unchanged): × 256 / 100, exact
// halves to the even neighbour.
int AudioVolumeFromPercent(int APercent);

// The two gauges of a progress report: the task's percentage and the whole run's,
// each task an equal share. False (gauges unchanged) when the total length is unknown.
bool ProgressFigures(const TProgressInfo& AInfo, int ATaskCount, int& ACurrent, int& ATotal);

// Megabytes of a length at a bit rate, counting whole seconds; false when the bit rate
// is no integer or the length is a day or more.
bool EstimateSize(int64_t ALength, const QString& ABitRate, double& AMegabytes);

}  // namespace vt
