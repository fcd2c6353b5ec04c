#pragma once

#include <cstdint>
#include <string>

namespace vt {

// Microseconds as "hh:mm:ss"; the hours are not wrapped at 24.
std::string FormatDuration(int64_t AMicroseconds);

}  // namespace vt
