// A tag with every value it has, under the libraries' name for it ("artist", "date").
#pragma once

#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

namespace vt {

struct TTagField {
    std::string Key;
    std::vector<std::string> Values;
};

// The values one after another with ASeparator between them ("; " where a format holds
// one value per tag).
inline std::string JoinedValues(const std::vector<std::string>& AValues, std::string_view ASeparator = "; ") {
    std::string out;
    for (size_t i = 0; i < AValues.size(); ++i) {
        if (i) out += ASeparator;
        out += AValues[i];
    }
    return out;
}

// Adds values to the field of that name (ignoring case), or as a new field.
inline void AddTagValues(std::vector<TTagField>& AFields, const std::string& AKey,
                         const std::vector<std::string>& AValues) {
    for (TTagField& f : AFields)
        if (strcasecmp(f.Key.c_str(), AKey.c_str()) == 0) {
            f.Values.insert(f.Values.end(), AValues.begin(), AValues.end());
            return;
        }
    AFields.push_back({AKey, AValues});
}

}  // namespace vt
