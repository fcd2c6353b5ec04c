// A tag with every value it has, under the libraries' name for it ("artist", "date").
#pragma once

#include <string>
#include <vector>

namespace vt {

struct TTagField {
    std::string Key;
    std::vector<std::string> Values;
};

}  // namespace vt
