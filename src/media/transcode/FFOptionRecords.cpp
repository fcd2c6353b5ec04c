/*
 * Turns option text into the input and output records and converts time stamps. PrepareOptionText
 * normalises the line breaks, OptionLines splits the result into name/value pairs, and the two
 * FromText functions pick out the fields they know. Every other line is rebuilt as name=value and
 * added to ExtOptions. TimeStampToUnix turns a day count into seconds since 1970.
 */
#include "media/transcode/FFOptionRecords.h"

#include <cmath>
#include <ctime>
#include <strings.h>

#include "media/base/FFUtils.h"

namespace vt {

void InitInputOptions(TInputOptions& AOptions) { AOptions = TInputOptions{}; }
void InitOutputOptions(TOutputOptions& AOptions) { AOptions = TOutputOptions{}; }

namespace {
void ReplaceAll(std::string& AText, const std::string& AFrom, const std::string& ATo) {
    // The search resumes after the inserted text, so a replacement that contains AFrom is not
    // replaced again; "a\r\n\r\nb" with "\r\n" → "\n" gives "a\n\nb".
    for (size_t at = AText.find(AFrom); at != std::string::npos; at = AText.find(AFrom, at + ATo.size()))
        AText.replace(at, AFrom.size(), ATo);
}

bool Is(const std::string& AName, const char* AWanted) { return strcasecmp(AName.c_str(), AWanted) == 0; }

// Text that is not a whole number gives kNoTime, so the field counts as not set.
int64_t TimeOrNone(const std::string& AValue) {
    int64_t v;
    return TryStrToInt64(AValue, v) ? v : kNoTime;
}

void AppendLine(std::string& AText, const std::string& AName, const std::string& AValue) {
    AText += AName + "=" + AValue + "\n";
}
}  // namespace

std::string PrepareOptionText(const std::string& AText) {
    std::string text = Trim(AText);
    // CRLF is replaced before a lone CR, so a Windows line break becomes one line feed, not two.
    ReplaceAll(text, "\r\n", "\n");
    ReplaceAll(text, "\r", "\n");
    ReplaceAll(text, "<CRLF>", "\n");
    return text;
}

std::vector<std::pair<std::string, std::string>> OptionLines(const std::string& AText) {
    std::vector<std::pair<std::string, std::string>> lines;
    const std::string text = PrepareOptionText(AText);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Only lines that are blank after trimming are dropped; other lines keep their spaces in
        // name and value, and a line without "=" becomes a name with an empty value.
        if (Trim(line).empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            lines.emplace_back(line, std::string());
        else
            lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return lines;
}

TInputOptions InputOptionsFromText(const std::string& AText) {
    TInputOptions o;
    for (const auto& [name, value] : OptionLines(AText)) {
        if (Is(name, "TimeStart"))
            o.TimeStart = TimeOrNone(value);
        else
            AppendLine(o.ExtOptions, name, value);
    }
    return o;
}

TOutputOptions OutputOptionsFromText(const std::string& AText) {
    TOutputOptions o;
    for (const auto& [name, value] : OptionLines(AText)) {
        // Any value other than exactly "0" switches a flag on, including an empty value or
        // "false".
        const bool on = value != "0";
        if (Is(name, "AudioHook"))
            o.AudioHook = on;
        else if (Is(name, "VideoInputHook"))
            o.VideoInputHook = on;
        else if (Is(name, "VideoOutputHook"))
            o.VideoOutputHook = on;
        else if (Is(name, "Join"))
            o.Join = on;
        else if (Is(name, "VideoHookBitsPixel")) {
            // A value that does not parse as an integer sets bits per pixel to 24.
            if (!TryStrToInt(value, o.VideoHookBitsPixel)) o.VideoHookBitsPixel = 24;
        } else if (Is(name, "TimeStart"))
            o.TimeStart = TimeOrNone(value);
        else if (Is(name, "TimeLength"))
            o.TimeLength = TimeOrNone(value);
        else
            AppendLine(o.ExtOptions, name, value);
    }
    return o;
}

int64_t TimeStampToUnix(double ATimeStamp) {
    // Only exactly 0 means now; negative values are converted like any other.
    if (ATimeStamp == 0) return static_cast<int64_t>(time(nullptr));
    // The date and time of day as written, then read back as local time; the time
    // zone's offset on that date (summer time included) decides.
    const time_t asUtc = static_cast<time_t>(std::llround((ATimeStamp - 25569.0) * 86400.0));
    struct tm parts;
    // gmtime_r only splits the value into fields with no zone shift, so the fields hold the date
    // and time as written; a failure gives 0.
    if (!gmtime_r(&asUtc, &parts)) return 0;
    parts.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&parts));
}

}  // namespace vt
