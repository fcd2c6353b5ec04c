// The built-in option presets of the transcoder: named bodies of key=value lines for
// the libx264 encoder, looked up by the "apre", "vpre" and "spre" options.
#pragma once

#include <string>
#include <vector>

namespace vt {

struct TOptionsPreset {
    std::string Name;
    std::string Value;  // key=value lines, each ended by a line feed
};

// The 36 presets in table order; built once, on first use.
const std::vector<TOptionsPreset>& BuiltInPresets();

// The body of a built-in preset (name compared without case), or null.
const std::string* FindBuiltInPreset(const std::string& AName);

}  // namespace vt
