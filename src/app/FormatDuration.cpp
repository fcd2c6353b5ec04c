/*
 * Formats microseconds as zero-padded "hh:mm:ss", dropping the fraction: 3725500000 gives 3725 s,
 * "01:02:05".
 */
#include "app/FormatDuration.h"

#include <cstdio>

namespace vt {

std::string FormatDuration(int64_t AMicroseconds) {
    const int64_t seconds = AMicroseconds / 1000000;
    char buf[64];
    snprintf(buf, sizeof buf, "%.2lld:%.2d:%.2d", static_cast<long long>(seconds / 3600),
             static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return buf;
}

}  // namespace vt
