// Option texts as callers hand them to the transcoder: "name=value" lines through the
// option records, ApplyExtOptions (stopping at the first refusal) and SetExtOption
// line by line (going on after refusals); each value also through the command line's
// number and time readers.
#include <climits>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "cli/CliSupport.h"
#include "FuzzSupport.h"
#include "media/base/FFUtils.h"
#include "media/transcode/FFmpeg.h"
#include "media/transcode/FFOptionRecords.h"

using namespace vt;
using vt::fuzz::Check;

namespace {

// Lines that would leave parsing: "vhook" loads the shared object it names, and a
// preset that is a file is read whole (a device such as /dev/zero never ends).
bool Parsed(const std::string& AName, const std::string& AValue) {
    if (AName == "vhook" || AName == "fpre") return false;
    if (AName == "apre" || AName == "vpre" || AName == "spre") {
        std::error_code ec;
        return !std::filesystem::exists(AValue, ec);
    }
    return true;
}

// Every refusal the option table documents; anything else escaping is a finding.
template <typename F>
void Refusable(F AFunc) {
    try {
        AFunc();
    } catch (const FFmpegException&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::logic_error&) {
    } catch (const std::runtime_error&) {
    }
}

void CheckValueForms(const std::string& AValue) {
    int64_t us = -1;
    if (cli::ParseTime(AValue, us)) Check(us >= 0, "a command-line time is not negative");
    int n = 0;
    (void)cli::ParseNumber(AValue, INT_MIN, INT_MAX, n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::LoadMediaLibrariesOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const std::string text(reinterpret_cast<const char*>(AData), ASize);

    (void)InputOptionsFromText(text);
    (void)OutputOptionsFromText(text);

    std::string kept;
    const auto lines = OptionLines(text);
    for (const auto& [name, value] : lines)
        if (Parsed(LowerCase(name), value)) kept += name + "=" + value + "\n";

    {
        TFFmpeg t(1);
        Refusable([&] { t.ApplyExtOptions(kept, true); });
    }
    TFFmpeg t(1);
    t.HaltOnInvalidOption = false;
    for (const auto& line : OptionLines(kept)) {
        const std::string& value = line.second;
        Refusable([&] { t.SetExtOption(line.first, value); });
        // A line of a few bytes must not grow a table past what an output can use.
        Check(t.Options().Maps.streamid_map.size() <= 1000 && t.Options().Maps.stream_maps.size() <= lines.size(), "option tables stay small");
        CheckValueForms(value);
    }
    fuzz::QuietLogs();
    return 0;
}
