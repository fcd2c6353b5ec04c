/*
 * Builds the transcoder's built-in libx264 presets once and looks them up by name. Each speed
 * preset is the medium line set with that speed's overrides merged over it, and the first-pass and
 * lossless kinds merge one more set of overrides on top of the speed's lines. The baseline, main
 * and iPod presets are fixed texts. Every line set is turned into a body of key=value lines.
 * BuiltInPresets builds the table on its first call, and FindBuiltInPreset searches it, returning
 * a pointer into that one table.
 */
#include "media/transcode/FFPresets.h"

#include <strings.h>
#include <utility>

namespace vt {

namespace {

using TLines = std::vector<std::pair<std::string, std::string>>;

// The base with each override replacing the value of its key, or added at the end
// when the base has no such key.
TLines Merge(TLines ABase, const TLines& AOverrides) {
    // Overrides are applied in their own order, so keys the base lacks are appended in that order;
    // for example ultrafast's aq_mode, missing from kMedium, lands after rc_lookahead.
    for (const auto& [key, value] : AOverrides) {
        bool replaced = false;
        // The scan does not stop at the first match: every base line with the key takes the value,
        // and the base keeps its original order.
        for (auto& line : ABase)
            if (line.first == key) {
                line.second = value;
                replaced = true;
            }
        // An override with a new key adds exactly one line, even if the key matched nothing.
        if (!replaced) ABase.emplace_back(key, value);
    }
    return ABase;
}

// Joins the lines as key=value, each ended by a line feed; an empty list gives an empty body.
std::string Body(const TLines& ALines) {
    std::string body;
    for (const auto& [key, value] : ALines) body += key + "=" + value + "\n";
    return body;
}

// The encoder's medium speed: the middle of the speed scale.
const TLines kMedium = {
    {"coder", "1"},
    {"flags", "+loop"},
    {"cmp", "+chroma"},
    {"partitions", "+parti8x8+parti4x4+partp8x8+partb8x8"},
    {"me_method", "hex"},
    {"subq", "7"},
    {"me_range", "16"},
    {"g", "250"},
    {"keyint_min", "25"},
    {"sc_threshold", "40"},
    {"i_qfactor", "0.71"},
    {"b_strategy", "1"},
    {"qcomp", "0.6"},
    {"qmin", "10"},
    {"qmax", "51"},
    {"qdiff", "4"},
    {"bf", "3"},
    {"refs", "3"},
    {"directpred", "1"},
    {"trellis", "1"},
    {"flags2", "+bpyramid+mixed_refs+wpred+dct8x8+fastpskip"},
    {"wpredp", "2"},
    {"rc_lookahead", "40"},
};

// The speeds, fastest first, as changes to the medium speed.
const std::pair<const char*, TLines> kSpeeds[] = {
    {"ultrafast",
     {{"coder", "0"}, {"flags", "-loop"}, {"partitions", "-parti8x8-parti4x4-partp8x8-partb8x8"},
      {"me_method", "dia"}, {"subq", "0"}, {"sc_threshold", "0"}, {"b_strategy", "0"}, {"bf", "0"}, {"refs", "1"},
      {"trellis", "0"}, {"flags2", "-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree"}, {"wpredp", "0"},
      {"aq_mode", "0"}, {"rc_lookahead", "0"}}},
    {"superfast",
     {{"partitions", "+parti8x8+parti4x4-partp8x8-partb8x8"}, {"me_method", "dia"}, {"subq", "1"}, {"refs", "1"},
      {"trellis", "0"}, {"flags2", "+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree"}, {"wpredp", "0"},
      {"rc_lookahead", "0"}}},
    {"veryfast",
     {{"subq", "2"}, {"refs", "1"}, {"trellis", "0"}, {"flags2", "+bpyramid-mixed_refs+wpred+dct8x8+fastpskip"},
      {"wpredp", "0"}, {"rc_lookahead", "10"}}},
    {"faster", {{"subq", "4"}, {"refs", "2"}, {"flags2", "+bpyramid-mixed_refs+wpred+dct8x8+fastpskip"},
                {"wpredp", "1"}, {"rc_lookahead", "20"}}},
    {"fast", {{"subq", "6"}, {"refs", "2"}, {"rc_lookahead", "30"}}},
    {"medium", {}},
    {"slow", {{"me_method", "umh"}, {"subq", "8"}, {"b_strategy", "2"}, {"refs", "5"}, {"directpred", "3"},
              {"rc_lookahead", "50"}}},
    {"slower", {{"partitions", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8"}, {"me_method", "umh"},
                {"subq", "9"}, {"b_strategy", "2"}, {"refs", "8"}, {"directpred", "3"}, {"trellis", "2"},
                {"rc_lookahead", "60"}}},
    {"veryslow", {{"partitions", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8"}, {"me_method", "umh"},
                  {"subq", "10"}, {"me_range", "24"}, {"b_strategy", "2"}, {"bf", "8"}, {"refs", "16"},
                  {"directpred", "3"}, {"trellis", "2"}, {"rc_lookahead", "60"}}},
    {"placebo", {{"partitions", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8"}, {"me_method", "tesa"},
                 {"subq", "10"}, {"me_range", "24"}, {"b_strategy", "2"}, {"bf", "16"}, {"refs", "16"},
                 {"directpred", "3"}, {"trellis", "2"}, {"flags2", "+bpyramid+mixed_refs+wpred+dct8x8-fastpskip"},
                 {"rc_lookahead", "60"}}},
};

// A first pass only gathers statistics: one reference, small partitions, a quick search.
const TLines kFirstPass = {{"partitions", "-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8"},
                           {"me_method", "dia"},
                           {"subq", "2"},
                           {"refs", "1"},
                           {"trellis", "0"}};

// For example, "fast" merged over kMedium changes subq 7 to 6, refs 3 to 2 and rc_lookahead 40 to
// 30, and adds no keys.
TLines SpeedLines(const std::string& AName) {
    // "medium" has no overrides, so it yields kMedium unchanged.
    for (const auto& [name, lines] : kSpeeds)
        if (AName == name) return Merge(kMedium, lines);
    // A speed name not in kSpeeds falls back to the medium lines without any error.
    return kMedium;
}

// Presets by the speed they stand for: "fast", "fast_firstpass", "lossless_fast".
std::string SpeedPreset(const std::string& ASpeed, const char* AKind) {
    // Any kind other than "firstpass" or "lossless", including the empty string, gives the plain
    // speed preset.
    const std::string kind = AKind;
    // The first-pass lines are merged after the speed's lines, so their partitions, me_method,
    // subq, refs and trellis win over every speed.
    if (kind == "firstpass") return Body(Merge(SpeedLines(ASpeed), kFirstPass));
    // For lossless, bf is replaced with 0 because kMedium has that key, while cqp=0 is appended at
    // the end because no speed sets it.
    if (kind == "lossless") return Body(Merge(SpeedLines(ASpeed), {{"bf", "0"}, {"cqp", "0"}}));
    return Body(SpeedLines(ASpeed));
}

std::vector<TOptionsPreset> MakePresets() {
    // Encoder profiles and devices: what the device or profile forbids is switched off.
    const std::string baseline = "coder=0\nbf=0\nflags2=-wpred-dct8x8\nwpredp=0\n";
    // These iPod bodies repeat the baseline restrictions and add a level, maxrate and bufsize;
    // they are literal texts, not merged over kMedium.
    const std::string ipod320 =
        "coder=0\nbf=0\nflags2=-wpred-dct8x8\nlevel=13\nmaxrate=768000\nbufsize=3000000\nwpredp=0\n";
    const std::string ipod640 =
        "coder=0\nbf=0\nflags2=-wpred-dct8x8\nlevel=30\nmaxrate=10000000\nbufsize=10000000\nwpredp=0\n";
    const std::string main = "coder=1\nflags2=-dct8x8\n";
    // Several names are aliases with identical bodies: default and medium, normal and fast, hq and
    // slow, max and placebo, and fastfirstpass and slowfirstpass for fast_firstpass and
    // slow_firstpass.
    return {
        {"libx264-baseline", baseline},
        {"libx264-default", SpeedPreset("medium", "")},
        {"libx264-fast", SpeedPreset("fast", "")},
        {"libx264-fast_firstpass", SpeedPreset("fast", "firstpass")},
        {"libx264-faster", SpeedPreset("faster", "")},
        {"libx264-faster_firstpass", SpeedPreset("faster", "firstpass")},
        {"libx264-fastfirstpass", SpeedPreset("fast", "firstpass")},
        {"libx264-hq", SpeedPreset("slow", "")},
        {"libx264-ipod320", ipod320},
        {"libx264-ipod640", ipod640},
        {"libx264-lossless_fast", SpeedPreset("fast", "lossless")},
        {"libx264-lossless_max", SpeedPreset("placebo", "lossless")},
        {"libx264-lossless_medium", SpeedPreset("medium", "lossless")},
        {"libx264-lossless_slow", SpeedPreset("slow", "lossless")},
        {"libx264-lossless_slower", SpeedPreset("slower", "lossless")},
        {"libx264-lossless_ultrafast", SpeedPreset("ultrafast", "lossless")},
        {"libx264-main", main},
        {"libx264-max", SpeedPreset("placebo", "")},
        {"libx264-medium", SpeedPreset("medium", "")},
        {"libx264-medium_firstpass", SpeedPreset("medium", "firstpass")},
        {"libx264-normal", SpeedPreset("fast", "")},
        {"libx264-placebo", SpeedPreset("placebo", "")},
        {"libx264-placebo_firstpass", SpeedPreset("placebo", "firstpass")},
        {"libx264-slow", SpeedPreset("slow", "")},
        {"libx264-slow_firstpass", SpeedPreset("slow", "firstpass")},
        {"libx264-slower", SpeedPreset("slower", "")},
        {"libx264-slower_firstpass", SpeedPreset("slower", "firstpass")},
        {"libx264-slowfirstpass", SpeedPreset("slow", "firstpass")},
        {"libx264-superfast", SpeedPreset("superfast", "")},
        {"libx264-superfast_firstpass", SpeedPreset("superfast", "firstpass")},
        {"libx264-ultrafast", SpeedPreset("ultrafast", "")},
        {"libx264-ultrafast_firstpass", SpeedPreset("ultrafast", "firstpass")},
        {"libx264-veryfast", SpeedPreset("veryfast", "")},
        {"libx264-veryfast_firstpass", SpeedPreset("veryfast", "firstpass")},
        {"libx264-veryslow", SpeedPreset("veryslow", "")},
        {"libx264-veryslow_firstpass", SpeedPreset("veryslow", "firstpass")},
    };
}

}  // namespace

const std::vector<TOptionsPreset>& BuiltInPresets() {
    // A function-local static is initialized once, and C++ makes that first initialization safe
    // against concurrent first calls; the vector is never changed afterwards.
    static const std::vector<TOptionsPreset> presets = MakePresets();
    return presets;
}

const std::string* FindBuiltInPreset(const std::string& AName) {
    // This is a linear scan where the first entry equal to AName, ignoring letter case, wins;
    // "LIBX264-Fast" finds "libx264-fast".
    for (const TOptionsPreset& p : BuiltInPresets())
        if (strcasecmp(p.Name.c_str(), AName.c_str()) == 0) return &p.Value;
    // The pointer returned on a match refers into the static table, so it stays valid for the rest
    // of the program. An unknown name returns null.
    return nullptr;
}

}  // namespace vt
