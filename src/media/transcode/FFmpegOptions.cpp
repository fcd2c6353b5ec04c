// The transcoder's option vocabulary: every setting arrives as a name and a text value.
// Named options fill transcoder fields; any other name goes to the generic layer.
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/base/Folders.h"
#include "media/transcode/FFmpeg.h"
#include "media/transcode/FFPresets.h"

namespace vt {

// Converts a time option to microseconds with av_parse_time. ADuration picks duration syntax
// ("2.5" gives 2500000) over date syntax. A parse failure throws an exception that names both the
// option and the value, so the caller sees which setting was rejected.
int64_t ParseOptionTime(const std::string& AName, const std::string& AValue, bool ADuration) {
    int64_t us = 0;
    if (ff::av_parse_time(&us, AValue.c_str(), ADuration ? 1 : 0) < 0)
        throw FFmpegException(StrFormat("Invalid %s for %s: %s", ADuration ? "duration" : "date", AName.c_str(),
                                        AValue.c_str()));
    return us;
}

namespace {

// A preset file is a few lines of options.
constexpr size_t kMaxPresetBytes = 1 << 20;

// Any text other than exactly "0" turns a flag on, so both "" and "false" count as on.
bool Flag(const std::string& AValue) { return AValue != "0"; }

// Forwards unchanged to ParseOptionTime, so the table's handlers and the exported function read
// times the same way.
int64_t ParseTime(const std::string& AName, const std::string& AValue, bool ADuration) {
    return ParseOptionTime(AName, AValue, ADuration);
}

// strtol with base 0 from *AText, moving past the number; nothing read gives 0.
int CInt(const char*& AText) {
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-zero octal: "0x1F" reads 31 and "010" reads 8.
    const long v = strtol(AText, &end, 0);
    // Moving the caller's pointer lets the parsers below read number, separator, number in
    // sequence. When no digits are read, end equals AText and the pointer stays where it was.
    AText = end;
    return static_cast<int>(v);
}

// Skips the one separator character after a number, whatever it is.
void SkipSeparator(const char*& AText) {
    // The NUL check stops at the end of the text, so extra skips never step past the terminator.
    if (*AText) ++AText;
}

uint32_t CodecTag(const std::string& AValue) {
    int asInt;
    // Numeric text wins, so "1234" is stored as the number 1234 rather than as four characters.
    if (TryStrToInt(AValue, asInt)) return static_cast<uint32_t>(asInt);
    if (AValue.size() != 4) throw std::logic_error("tag parameter must be 4 chars or int value");
    const auto* b = reinterpret_cast<const unsigned char*>(AValue.data());
    // Packs the first character into the low byte, so "avc1" becomes 'a' | 'v'<<8 | 'c'<<16 |
    // '1'<<24. The last byte is widened to uint32_t before its shift by 24.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}

void SetCodecTag(uint32_t& ATag, const std::string& AValue) {
    // An empty value keeps the tag already set.
    if (!AValue.empty()) ATag = CodecTag(AValue);
}

// "list": the library's sample or pixel format table, one log line a format.
template <typename TDescribe>
void ListFormats(int ACount, TDescribe ADescribe) {
    // The size of 128 matches the buffer length that the describer lambdas pass to the library.
    char line[128];
    // Index -1 asks the describer for the table's header line; indices 0 to ACount-1 give one
    // format each.
    for (int i = -1; i < ACount; ++i) {
        // The describer returns false for an index with no format, and that index produces no log
        // line.
        if (!ADescribe(line, i)) continue;
        FFLogText(nullptr, llInfo, Trim(line));
    }
}

void AddBitstreamFilter(std::string& AChain, const std::string& AValue) {
    // Empty values and values that begin with '=' (no filter name) are ignored without error.
    if (AValue.empty() || AValue[0] == '=') return;
    const size_t eq = AValue.find('=');
    // Only the name before '=' is looked up and appended to the chain.
    const std::string name = eq == std::string::npos ? AValue : AValue.substr(0, eq);
    if (!ff::av_bsf_get_by_name(name.c_str()))
        throw FFmpegException(StrFormat("Unknown bitstream filter %s", Trim(AValue).c_str()));
    // Names are joined by commas: adding "dump_extra" to "h264_mp4toannexb" gives
    // "h264_mp4toannexb,dump_extra".
    AChain += AChain.empty() ? name : "," + name;
}

// 64 comma-separated coefficients; items after the 64th are ignored.
void SetMatrix(std::vector<uint16_t>& AMatrix, const std::string& AValue) {
    // Resets the matrix to 64 zeros, so each call replaces any earlier matrix completely.
    AMatrix.assign(64, 0);
    const char* p = AValue.c_str();
    for (int i = 0;; ++i) {
        // atoi reads the leading number at p; text with no number gives 0.
        AMatrix[static_cast<size_t>(i)] = static_cast<uint16_t>(atoi(p));
        if (i == 63) break;
        // Each of the first 63 coefficients must be followed by a comma. With fewer than 64 items,
        // the exception reports the index of the last coefficient that was read.
        p = strchr(p, ',');
        if (!p) throw FFmpegException(StrFormat("Syntax error in matrix \"%s\" at coeff %d", AValue.c_str(), i));
        ++p;
    }
}

// A growable map entry index: the element count must stay addressable.
void CheckArraySize(size_t ACount, size_t AElementSize) {
    // The limit is INT_MAX divided by the element size. With 16-byte elements, the count must stay
    // below 134217727.
    if (ACount >= 2147483647u / AElementSize) throw std::runtime_error("Array too big.");
}

// The entries of the stream id map: one per output stream.
constexpr int MaxStreamIds = 1000;

// "F.S" or "F.S:SF.SS".
TAVStreamMap ParseStreamMap(const std::string& AValue) {
    TAVStreamMap m{};
    const char* p = AValue.c_str();
    // "0.1" gives file 0, stream 1. Any single character may sit between the two numbers.
    m.file_index = CInt(p);
    SkipSeparator(p);
    m.stream_index = CInt(p);
    // Text left after the stream index means a sync pair follows. For "0.1:1.0" the sync source is
    // file 1, stream 0.
    if (*p) {
        SkipSeparator(p);
        m.sync_file_index = CInt(p);
        SkipSeparator(p);
        m.sync_stream_index = CInt(p);
    } else {
        // With no sync pair, the stream syncs to itself.
        m.sync_file_index = m.file_index;
        m.sync_stream_index = m.stream_index;
    }
    return m;
}

// One side of a metadata map: a file number, then optionally "," and a type letter.
TAVMetaDataMap ParseMetaSide(const char*& p) {
    TAVMetaDataMap m{};
    m.file_idx = CInt(p);
    // A side with no type letter maps global metadata.
    m.type_ = 'g';
    // A number with no comma after it is a global side.
    if (*p != ',') return m;
    m.type_ = *++p;
    switch (m.type_) {
        case 'g': ++p; break;  // past the letter, so the other side's number reads right
        case 's':
        case 'c':
        // The index is read directly after the letter: the out side of "0,s1:1" is stream 1 of
        // file 0, and reading stops at ':' for the in side.
        case 'p': ++p, m.index = CInt(p); break;
        default: throw FFmpegException(StrFormat("Invalid metadata type %c.", m.type_));
    }
    return m;
}

// Splits a hook's value into its arguments: at "|" when there is one, else at spaces.
std::vector<std::string> HookArguments(const std::string& AValue) {
    // "a|b c" splits into "a" and "b c", while "a b" splits into "a" and "b".
    const char sep = AValue.find('|') != std::string::npos ? '|' : ' ';
    std::vector<std::string> args;
    std::stringstream ss(AValue);
    std::string token;
    // At most 255 arguments are kept, and empty tokens left by repeated separators are dropped.
    while (args.size() < 255 && std::getline(ss, token, sep))
        if (!token.empty()) args.push_back(token);
    return args;
}

}  // namespace

bool TCustomFFmpeg::SetAVOption(const std::string& AName, const std::string& AValue) {
    // Returns false when the generic layer refuses the name or the value; each caller decides
    // whether that throws.
    return FOpt.generic.Set(AName, AValue);
}

void TCustomFFmpeg::SelectCodec(AVMediaType AType, const std::string& AValue) {
    if (AValue.empty()) return;
    // Any type other than audio or video selects the subtitle fields.
    std::string& name = AType == AVMEDIA_TYPE_AUDIO ? FOpt.Audio.codec_name
                        : AType == AVMEDIA_TYPE_VIDEO ? FOpt.Video.codec_name
                                                      : FOpt.Subtitle.codec_name;
    int& copy = AType == AVMEDIA_TYPE_AUDIO ? FOpt.Audio.stream_copy
                : AType == AVMEDIA_TYPE_VIDEO ? FOpt.Video.stream_copy
                                              : FOpt.Subtitle.stream_copy;
    name.clear();
    // "copy" sets stream_copy and leaves the codec name empty; any other value becomes the codec
    // name.
    if (AValue == "copy")
        copy = 1;
    else
        name = AValue;
}

void TCustomFFmpeg::SetBitRate(const std::string& AName, const std::string& AValue) {
    // The generic layer parses and stores the rate. A refusal throws only when HaltOnInvalidOption
    // is set, and otherwise ends the call without the warning check.
    if (!SetAVOption(AName, AValue)) {
        if (HaltOnInvalidOption) throw FFmpegException(FOpt.generic.LastError());
        return;
    }
    // The option name's first letter picks the defaults: "ab" reads audio, while "b" and "vb" read
    // video.
    AVCodecContext* side = FOpt.generic.CodecDefaults(AName[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO);
    // A stored rate below 1000 is almost surely kbit/s given by mistake: "128" is stored as 128
    // bit/s and triggers the warning.
    if (side && side->bit_rate < 1000)
        FFLog(nullptr, llWarning,
              "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

void TCustomFFmpeg::SetAspect(const std::string& AValue) {
    if (AValue.empty()) return;
    double ratio = 0;
    const size_t colon = AValue.find(':');
    if (colon != std::string::npos) {
        int x = 0, y = 0;
        if (!TryStrToInt(AValue.substr(0, colon), x)) x = 0;
        if (!TryStrToInt(AValue.substr(colon + 1), y)) y = 0;
        // "16:9" gives about 1.778. A zero or unreadable denominator, as in "4:0", gives 0.
        ratio = y > 0 ? double(x) / y : 0;
    } else if (!TryStrToFloat(AValue, ratio)) {
        ratio = 0;
    }
    // Unparsable and zero ratios both end up as 0 and throw.
    if (ratio == 0) throw FFmpegException("Incorrect aspect ratio specification.");
    FOpt.Video.frame_aspect_ratio = static_cast<float>(ratio);
}

void TCustomFFmpeg::ApplyPreset(const std::string& AName, const std::string& AValue) {
    if (AValue.empty()) return;
    const std::string* builtIn = nullptr;
    // "fpre" always names a file. The apre, vpre and spre options first try a built-in preset by
    // the value, then by codec-value, such as "libx264-fast". That second lookup needs the codec
    // chosen earlier.
    if (AName != "fpre") {
        builtIn = FindBuiltInPreset(AValue);
        const std::string& codec = AName == "apre" ? FOpt.Audio.codec_name
                                   : AName == "vpre" ? FOpt.Video.codec_name
                                                     : FOpt.Subtitle.codec_name;
        if (!builtIn && !codec.empty()) builtIn = FindBuiltInPreset(codec + "-" + AValue);
    }
    std::string body;
    if (builtIn) {
        body = *builtIn;
    } else {
        struct stat st;
        // The existence check gives a plain "not found" message before the read; ReadSmallFile
        // then limits the preset to kMaxPresetBytes.
        if (::stat(AValue.c_str(), &st) != 0)
            throw FFmpegException(StrFormat("Preset \"%s\" not found", AValue.c_str()));
        std::string error;
        if (!ReadSmallFile(AValue, kMaxPresetBytes, body, error))
            throw FFmpegException("Preset " + error);
    }
    std::stringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) {
        line = Trim(line);
        // Blank lines and lines starting with '#' are skipped after trimming.
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        // Every other line must be key=value with both sides non-empty: "b=" and "=5" both throw.
        if (key.empty() || value.empty())
            throw FFmpegException(StrFormat("%s: Invalid syntax: \"%s\"", AValue.c_str(), line.c_str()));
        const std::string lower = LowerCase(key);
        // Codec keys go through SelectCodec so that "copy" works inside presets. Other keys go to
        // the generic layer, and a refusal there throws only under HaltOnInvalidOption.
        if (lower == "acodec")
            SelectCodec(AVMEDIA_TYPE_AUDIO, value);
        else if (lower == "vcodec")
            SelectCodec(AVMEDIA_TYPE_VIDEO, value);
        else if (lower == "scodec")
            SelectCodec(AVMEDIA_TYPE_SUBTITLE, value);
        else if (!SetAVOption(key, value) && HaltOnInvalidOption)
            throw FFmpegException(StrFormat("%s\r\n%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                            FOpt.generic.LastError().c_str(), AValue.c_str(), line.c_str(), key.c_str(),
                                            value.c_str()));
    }
}

void TCustomFFmpeg::ApplyTarget(const std::string& AType, TNorm ANorm, TNorm ADefaultNorm) {
    TNorm norm = ANorm;
    if (norm == nmAuto) {
        // A zero denominator would make the rate test below divide by zero, so it is rejected up
        // front.
        if (FOpt.Video.frame_rate.den == 0) throw FFmpegException("frame_rate is invalid.");
        auto decide = [&norm](AVRational ARate) {
            // Unset or negative rates, such as 0/1, say nothing about the norm.
            if (ARate.num <= 0 || ARate.den <= 0) return;
            // The rate is scaled by 1000 and rounded: 30000/1001 gives 29970 (NTSC), 24000/1001
            // gives 23976 (NTSC), and 25/1 gives 25000 (PAL). Any other rate leaves the norm on
            // auto.
            const int64_t fr = std::llround(double(ARate.num) * 1000 / ARate.den);
            if (fr == 25000)
                norm = nmPAL;
            else if (fr == 29970 || fr == 23976)
                norm = nmNTSC;
        };
        decide(FOpt.Video.frame_rate);
        // Then the video streams of the opened inputs, by their frame rate.
        for (int j = 0; j < FDemux.nb_files && norm == nmAuto; ++j) {
            const AVFormatContext* ic = FDemux.files[j].ctx;
            for (unsigned i = 0; i < ic->nb_streams && norm == nmAuto; ++i)
                if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) decide(ic->streams[i]->r_frame_rate);
        }
        // If nothing decides the norm, the caller's default is used.
        if (norm == nmAuto) norm = ADefaultNorm;
        if (FOpt.Diag.verbose > 0) FFLog(nullptr, llVerbose, "Assuming %s for target.", norm == nmPAL ? "PAL" : "NTSC");
    }
    // The type is checked after the norm is chosen, so an invalid frame rate throws before an
    // unknown type does.
    if (AType != "vcd" && AType != "svcd" && AType != "dvd" && AType != "dv" && AType != "dv50")
        throw FFmpegException("Unknown target type");

    const bool pal = norm == nmPAL;
    // PAL uses 25 fps, film uses 24000/1001, and NTSC uses 30000/1001. Only PAL gets GOP 15; the
    // others get 18.
    const char* rate = pal ? "25" : norm == nmFILM ? "24000/1001" : "30000/1001";
    const char* gop = pal ? "15" : "18";
    auto generic = [this](std::initializer_list<std::pair<const char*, const char*>> ASettings) {
        // Each setting's result is ignored, so a name the generic layer refuses does not stop the
        // target.
        for (const auto& [name, value] : ASettings) SetAVOption(name, value);  // refusals stay silent here
    };
    auto assumeAspect = [this](const char* AAspect) {
        // An aspect ratio the user already set is kept; the target only fills in an unset one.
        if (FOpt.Video.frame_aspect_ratio != 0) return;
        FFLog(nullptr, llInfo, "Assuming %s for aspect ratio", AAspect);
        SetAspect(AAspect);
    };
    if (AType == "vcd") {
        SelectCodec(AVMEDIA_TYPE_VIDEO, "mpeg1video");
        SelectCodec(AVMEDIA_TYPE_AUDIO, "mp2");
        FOpt.Maps.last_asked_format = "vcd";
        // Size and rate go through SetExtOption, so they take the same table handlers, and the
        // same checks, as user options.
        SetExtOption("s", pal ? "352x288" : "352x240");
        SetExtOption("r", rate);
        generic({{"g", gop}, {"b", "1150000"}, {"maxrate", "1150000"}, {"minrate", "1150000"},
                 {"bufsize", "327680"}, {"ab", "224000"}, {"packetsize", "2324"}, {"muxrate", "1411200"}});
        // VCD fixes audio at 44100 Hz stereo and overrides any earlier choice.
        FOpt.Audio.sample_rate = 44100;
        FOpt.Audio.channels = 2;
        FOpt.Timing.mux_preload = 0.44f;
        assumeAspect("4:3");
    } else if (AType == "svcd") {
        SelectCodec(AVMEDIA_TYPE_VIDEO, "mpeg2video");
        SelectCodec(AVMEDIA_TYPE_AUDIO, "mp2");
        FOpt.Maps.last_asked_format = "svcd";
        SetExtOption("s", pal ? "480x576" : "480x480");
        SetExtOption("r", rate);
        generic({{"g", gop}, {"b", "2040000"}, {"maxrate", "2516000"}, {"minrate", "0"}, {"bufsize", "1835008"},
                 {"flags", "+scan_offset"}, {"ab", "224000"}, {"packetsize", "2324"}});
        FOpt.Audio.sample_rate = 44100;
        // Mono is raised to stereo; any other channel count stays as set.
        if (FOpt.Audio.channels == 1) FOpt.Audio.channels = 2;
        assumeAspect("4:3");
    } else if (AType == "dvd") {
        SelectCodec(AVMEDIA_TYPE_VIDEO, "mpeg2video");
        SelectCodec(AVMEDIA_TYPE_AUDIO, "ac3");
        FOpt.Maps.last_asked_format = "dvd";
        SetExtOption("s", pal ? "720x576" : "720x480");
        SetExtOption("r", rate);
        generic({{"g", gop}, {"b", "6000000"}, {"maxrate", "9000000"}, {"minrate", "0"}, {"bufsize", "1835008"},
                 {"packetsize", "2048"}, {"muxrate", "10080000"}, {"ab", "448000"}});
        FOpt.Audio.sample_rate = 48000;
        // Same rule as SVCD: only mono is raised to stereo.
        if (FOpt.Audio.channels == 1) FOpt.Audio.channels = 2;
        assumeAspect("16:9");
    } else {  // dv, dv50
        // DV targets select no codec, only the dv format, size, rate and pixel format.
        FOpt.Maps.last_asked_format = "dv";
        SetExtOption("s", pal ? "720x576" : "720x480");
        SetExtOption("r", rate);
        // dv50 always uses yuv422p; plain dv uses yuv420p for PAL and yuv411p otherwise.
        SetExtOption("pix_fmt", AType == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
        FOpt.Audio.sample_rate = 48000;
        FOpt.Audio.channels = 2;
    }
}

// ---- The option table ----
//
// One descriptor per option name: a field of the transcoder that takes the value as its
// type reads it (a flag, a whole number, a number, a text), or a handler for what takes
// more. One parser (ApplyOption) reads every descriptor.

namespace {

using THandler = void (*)(TCustomFFmpeg& ATranscoder, const std::string& AName, const std::string& AValue);
// Sets one option field from its text; the field's type says how the text is read.
using TFieldSetter = void (*)(TTranscodeOptions& AOptions, const std::string& AValue, unsigned AFlags);

enum TOptionFlag : unsigned {
    // The flag values are distinct bits, so a descriptor can combine them.
    ofNonEmpty = 1,  // an empty value leaves the field as it was
    ofPositive = 2,  // a value of 0 or less leaves the field as it was
};

}  // namespace

struct TCustomFFmpeg::TOptionDescriptor {
    const char* Name;
    // A handler takes the whole option; a field setter writes one option field.
    std::variant<THandler, TFieldSetter> Target;
    unsigned Flags = 0;
};

namespace {

template <typename TField>
void SetField(TField& AField, const std::string& AValue, unsigned AFlags) {
    if constexpr (std::is_same_v<TField, bool>) {
        // Booleans follow Flag: only "0" is false.
        AField = Flag(AValue);
    } else if constexpr (std::is_same_v<TField, int>) {
        const int n = StrToInt(AValue);
        // With ofPositive, "0" or "-1" leaves the field unchanged; this protects "ar" and "ac"
        // from being cleared.
        if (!(AFlags & ofPositive) || n > 0) AField = n;
    } else if constexpr (std::is_same_v<TField, int64_t>) {
        // 64-bit and float fields take the parsed value with no flag check.
        AField = StrToInt64(AValue);
    } else if constexpr (std::is_same_v<TField, float>) {
        AField = StrToFloat(AValue);
    } else {
        // Every other field type is assigned the text as it is.
        AField = AValue;
    }
}

// The setter of field AField of option group AGroup: how the table names a field.
template <auto AGroup, auto AField>
void Field(TTranscodeOptions& AOptions, const std::string& AValue, unsigned AFlags) {
    // The two member pointers are applied in turn: Field<&O::Audio, &A::channels> writes
    // AOptions.Audio.channels.
    SetField(AOptions.*AGroup.*AField, AValue, AFlags);
}

}  // namespace

void TCustomFFmpeg::ApplyOption(const TOptionDescriptor& AOption, const std::string& AName, const std::string& AValue) {
    // ofNonEmpty is checked here, before dispatch, so handlers and field setters both honour it.
    if ((AOption.Flags & ofNonEmpty) && AValue.empty()) return;
    std::visit(
        [&](auto ATarget) {
            // A handler receives the transcoder and the option name; a field setter receives only
            // the option struct, the value and the flags.
            if constexpr (std::is_same_v<decltype(ATarget), THandler>)
                ATarget(*this, AName, AValue);
            else
                ATarget(FOpt, AValue, AOption.Flags);
        },
        AOption.Target);
}

namespace {

using T = TCustomFFmpeg;
using O = TTranscodeOptions;
using M = TMappingOptions;
using A = TAudioOptions;
using Ti = TTimingOptions;
using V = TVideoOptions;
using S = TSubtitleOptions;
using D = TDiagnosticOptions;

void Nothing(T&, const std::string& AName, const std::string&) {
    // The option is accepted and logged but changes nothing.
    FFLogText(nullptr, llInfo, "Do nothing: option - " + AName);
}
void NoCrop(T&, const std::string&, const std::string&) {
    // Crop and pad options throw, so a command line that uses them fails instead of being quietly
    // ignored.
    throw FFmpegException("Removed, use the crop filter instead");
}
void NoPad(T&, const std::string&, const std::string&) { throw FFmpegException("Removed, use the pad filter instead"); }

}  // namespace

// Defined in the class's scope, so the table names the transcoder's own fields.
const TCustomFFmpeg::TOptionDescriptor TCustomFFmpeg::OptionTable[] = {
    // Options of the command line that a transcoder has no use for.
    {"L", Nothing}, {"h", Nothing}, {"version", Nothing}, {"formats", Nothing}, {"codecs", Nothing},
    {"bsfs", Nothing}, {"protocols", Nothing}, {"filters", Nothing}, {"i", Nothing}, {"y", Nothing},
    {"benchmark", Nothing},
    {"timelimit",
     [](T&, const std::string&, const std::string&) {
         // The value is ignored; only the warning is logged.
         FFLogText(nullptr, llWarning, "Warning: -timelimit not implemented on Windows");
     }},
    {"croptop", NoCrop}, {"cropbottom", NoCrop}, {"cropleft", NoCrop}, {"cropright", NoCrop},
    {"padtop", NoPad}, {"padbottom", NoPad}, {"padleft", NoPad}, {"padright", NoPad}, {"padcolor", NoPad},

    // Timing, files and containers.
    {"loglevel", [](T&, const std::string&, const std::string& v) { DefaultLogger()->OptLogLevel(v); }},
    {"f", Field<&O::Maps, &M::last_asked_format>, ofNonEmpty},
    {"map",
     [](T& t, const std::string&, const std::string& v) {
         // The size is checked before the push, so the vector never grows past the limit.
         CheckArraySize(t.FOpt.Maps.stream_maps.size() + 1, sizeof(TAVStreamMap));
         t.FOpt.Maps.stream_maps.push_back(ParseStreamMap(v));
     }},
    {"map_meta_data", [](T& t, const std::string&, const std::string& v) { t.AddMetaDataMap(v); }},
    {"map_chapters",
     [](T& t, const std::string&, const std::string& v) {
         const char* p = v.c_str();
         TAVChapterMap c{};
         c.out_file = CInt(p);
         SkipSeparator(p);
         c.in_file = CInt(p);
         CheckArraySize(t.FOpt.Maps.chapter_maps.size() + 1, sizeof(TAVChapterMap));
         t.FOpt.Maps.chapter_maps.push_back(c);
     }},
    {"t",
     [](T& t, const std::string& n, const std::string& v) {
         const int64_t us = ParseTime(n, v, true);
         // A parsed value equal to AV_NOPTS_VALUE leaves both the recording time and the muxer's
         // total duration unchanged.
         if (us == AV_NOPTS_VALUE) return;
         t.FOpt.Timing.recording_time = us;
         t.FMux.total_duration = us;
     }},
    {"fs", Field<&O::Timing, &Ti::limit_filesize>},
    {"ss", [](T& t, const std::string& n, const std::string& v) { t.FOpt.Timing.start_time = ParseTime(n, v, true); }},
    {"itsoffset", [](T& t, const std::string& n, const std::string& v) { t.FOpt.Timing.input_ts_offset = ParseTime(n, v, true); }},
    {"itsscale", [](T& t, const std::string&, const std::string& v) { t.SetInputTimeScale(v); }},
    {"timestamp",
     [](T& t, const std::string& n, const std::string& v) {
         // The parsed date is in microseconds and is stored as whole seconds, rounded to nearest.
         t.FOpt.Timing.recording_timestamp = std::llround(double(ParseTime(n, v, false)) / 1000000.0);
     }},
    {"metadata",
     [](T& t, const std::string&, const std::string& v) {
         const size_t eq = v.find('=');
         if (eq == std::string::npos) throw FFmpegException("Missing =");
         if (eq == 0) throw FFmpegException("wrong parameter of metadata");
         // "title=My Clip" stores the key "title" with the value "My Clip". The value may be
         // empty, and flags 0 replace an existing entry with the same key.
         ff::av_dict_set(&t.FOpt.metadata, v.substr(0, eq).c_str(), v.c_str() + eq + 1, 0);
     }},
    {"dframes", [](T& t, const std::string&, const std::string& v) { t.FOpt.Timing.max_frames[2] = StrToInt(v); }},
    {"dump", Field<&O::Diag, &D::do_pkt_dump>},
    {"hex", Field<&O::Diag, &D::do_hex_dump>},
    {"re", Field<&O::Timing, &Ti::rate_emu>},
    {"loop_input", Field<&O::Timing, &Ti::loop_input>},
    {"loop_output", Field<&O::Timing, &Ti::loop_output>}, {"v", Field<&O::Diag, &D::verbose>},
    {"target", [](T& t, const std::string&, const std::string& v) { t.ApplyTargetOption(v); }},
    {"threads",
     [](T& t, const std::string&, const std::string& v) {
         // The count is stored as given; the warning is logged only at verbosity 0 or above.
         t.FOpt.Diag.thread_count = StrToInt(v);
         if (t.FOpt.Diag.verbose >= 0)
             FFLogText(nullptr, llVerbose,
                       "Warning: if the ffmpeg libraries were not compiled with thread support, it would be "
                       "using thread emulation.");
     }},
    {"vsync", Field<&O::Video, &V::sync_method>}, {"async", Field<&O::Audio, &A::sync_method>},
    {"adrift_threshold", Field<&O::Audio, &A::drift_threshold>}, {"vglobal", Field<&O::Video, &V::global_header>},
    {"copyts", Field<&O::Timing, &Ti::copy_ts>},
    {"copytb", Field<&O::Timing, &Ti::copy_tb>},
    {"shortest", Field<&O::Timing, &Ti::opt_shortest>},
    {"dts_delta_threshold", Field<&O::Timing, &Ti::dts_delta_threshold>},
    {"programid", Field<&O::Maps, &M::opt_programid>},
    {"xerror", Field<&O::Diag, &D::exit_on_error>},
    {"copyinkf", Field<&O::Timing, &Ti::copy_initial_nonkeyframes>},
    {"isync", Field<&O::Timing, &Ti::input_sync>},
    {"muxdelay", Field<&O::Timing, &Ti::mux_max_delay>},
    {"muxpreload", Field<&O::Timing, &Ti::mux_preload>},
    {"fpre", [](T& t, const std::string& n, const std::string& v) { t.ApplyPreset(n, v); }},

    // Video.
    {"b", [](T& t, const std::string& n, const std::string& v) { t.SetBitRate(n, v); }},
    {"vb", [](T& t, const std::string& n, const std::string& v) { t.SetBitRate(n, v); }},
    {"ab", [](T& t, const std::string& n, const std::string& v) { t.SetBitRate(n, v); }},
    {"vframes", [](T& t, const std::string&, const std::string& v) { t.FOpt.Timing.max_frames[0] = StrToInt(v); }},
    {"r",
     [](T& t, const std::string&, const std::string& v) {
         // av_parse_video_rate accepts forms such as "25", "30000/1001" or "ntsc".
         if (ff::av_parse_video_rate(&t.FOpt.Video.frame_rate, v.c_str()) < 0) throw FFmpegException("Incorrect frame rate");
     },
     ofNonEmpty},
    {"s",
     [](T& t, const std::string&, const std::string& v) {
         // av_parse_video_size accepts "640x480" as well as named sizes.
         if (ff::av_parse_video_size(&t.FOpt.Video.frame_width, &t.FOpt.Video.frame_height, v.c_str()) < 0)
             throw FFmpegException("Incorrect frame size");
     },
     ofNonEmpty},
    {"aspect", [](T& t, const std::string&, const std::string& v) { t.SetAspect(v); }},
    {"pix_fmt", [](T& t, const std::string&, const std::string& v) { t.SetPixelFormat(v); }},
    {"intra", Field<&O::Video, &V::intra_only>},
    {"vn", Field<&O::Video, &V::disable>},
    {"vdt", Field<&O::Video, &V::discard>},
    {"qscale",
     [](T& t, const std::string&, const std::string& v) {
         const float q = StrToFloat(v);
         // NaN fails both comparisons, so it throws along with values outside (0, 255].
         if (!(q > 0 && q <= 255)) throw FFmpegException("qscale must be > 0.0 and <= 255");
         t.FOpt.Video.qscale = q;
     }},
    {"rc_override", Field<&O::Video, &V::rc_override_string>},
    {"vcodec", [](T& t, const std::string&, const std::string& v) { t.SelectCodec(AVMEDIA_TYPE_VIDEO, v); }},
    {"me_threshold", Field<&O::Video, &V::me_threshold>}, {"sameq", Field<&O::Video, &V::same_quality>},
    {"pass",
     [](T& t, const std::string&, const std::string& v) {
         const int pass = StrToInt(v);
         // Any value other than 1 or 2 throws, and the stored pass is left unchanged.
         if (pass != 1 && pass != 2) throw FFmpegException("pass number can be only 1 or 2");
         t.FOpt.Video.do_pass = pass;
     }},
    {"passlogfile", Field<&O::Video, &V::pass_logfilename_prefix>},
    {"deinterlace", Field<&O::Video, &V::do_deinterlace>},
    {"psnr", Field<&O::Video, &V::do_psnr>},
    {"vstats", [](T& t, const std::string&, const std::string& v) { t.SetVideoStats(Flag(v)); }},
    {"vstats_file", Field<&O::Video, &V::vstats_filename>},
    {"vhook", [](T& t, const std::string&, const std::string& v) { t.AddVideoHook(v); }},
    {"vfilters", Field<&O::Video, &V::vfilters>, ofNonEmpty}, {"vf", Field<&O::Video, &V::vfilters>, ofNonEmpty},
    {"intra_matrix", [](T& t, const std::string&, const std::string& v) { SetMatrix(t.FOpt.Video.intra_matrix, v); }},
    {"inter_matrix", [](T& t, const std::string&, const std::string& v) { SetMatrix(t.FOpt.Video.inter_matrix, v); }},
    {"top", Field<&O::Video, &V::top_field_first>}, {"dc", Field<&O::Video, &V::intra_dc_precision>},
    {"vtag", [](T& t, const std::string&, const std::string& v) { SetCodecTag(t.FOpt.Video.codec_tag, v); }},
    {"newvideo", [](T& t, const std::string&, const std::string&) { t.NewStreamForLastOutput(AVMEDIA_TYPE_VIDEO); }},
    {"vlang", Field<&O::Video, &V::language>},
    {"qphist", Field<&O::Video, &V::qp_hist>},
    {"force_fps", Field<&O::Video, &V::force_fps>},
    {"streamid", [](T& t, const std::string& n, const std::string& v) { t.SetStreamId(n, v); }},
    {"force_key_frames", Field<&O::Video, &V::forced_key_frames>},
    {"vc", Field<&O::Video, &V::channel>},
    {"tvstd", Field<&O::Video, &V::standard>},
    {"vbsf", [](T& t, const std::string&, const std::string& v) { AddBitstreamFilter(t.FOpt.Video.bitstream_filters, v); }},

    // Audio.
    {"aframes", [](T& t, const std::string&, const std::string& v) { t.FOpt.Timing.max_frames[1] = StrToInt(v); }},
    {"aq", Field<&O::Audio, &A::qscale>},
    {"ar", Field<&O::Audio, &A::sample_rate>, ofPositive},
    {"ac", Field<&O::Audio, &A::channels>, ofPositive},
    {"an", Field<&O::Audio, &A::disable>},
    {"acodec", [](T& t, const std::string&, const std::string& v) { t.SelectCodec(AVMEDIA_TYPE_AUDIO, v); }},
    {"atag", [](T& t, const std::string&, const std::string& v) { SetCodecTag(t.FOpt.Audio.codec_tag, v); }},
    {"vol", Field<&O::Audio, &A::volume>},
    {"newaudio", [](T& t, const std::string&, const std::string&) { t.NewStreamForLastOutput(AVMEDIA_TYPE_AUDIO); }},
    {"alang", Field<&O::Audio, &A::language>},
    {"sample_fmt", [](T& t, const std::string&, const std::string& v) { t.SetSampleFormat(v); }},
    {"absf", [](T& t, const std::string&, const std::string& v) { AddBitstreamFilter(t.FOpt.Audio.bitstream_filters, v); }},

    // Subtitles.
    {"sn", Field<&O::Subtitle, &S::disable>},
    {"scodec", [](T& t, const std::string&, const std::string& v) { t.SelectCodec(AVMEDIA_TYPE_SUBTITLE, v); }},
    {"newsubtitle",
     [](T& t, const std::string&, const std::string&) { t.NewStreamForLastOutput(AVMEDIA_TYPE_SUBTITLE); }},
    {"slang", Field<&O::Subtitle, &S::language>},
    {"stag", [](T& t, const std::string&, const std::string& v) { SetCodecTag(t.FOpt.Subtitle.codec_tag, v); }},
    {"sbsf",
     [](T& t, const std::string&, const std::string& v) { AddBitstreamFilter(t.FOpt.Subtitle.bitstream_filters, v); }},
    {"apre", [](T& t, const std::string& n, const std::string& v) { t.ApplyPreset(n, v); }},
    {"vpre", [](T& t, const std::string& n, const std::string& v) { t.ApplyPreset(n, v); }},
    {"spre", [](T& t, const std::string& n, const std::string& v) { t.ApplyPreset(n, v); }},
};

const TCustomFFmpeg::TOptionDescriptor* TCustomFFmpeg::FindOption(const std::string& AName) {
    // The index is built once, on first use. emplace keeps the first descriptor if a name appears
    // twice in the table.
    static const std::unordered_map<std::string, const TOptionDescriptor*> byName = [] {
        std::unordered_map<std::string, const TOptionDescriptor*> m;
        for (const TOptionDescriptor& d : OptionTable) m.emplace(d.Name, &d);
        return m;
    }();
    const auto it = byName.find(AName);
    return it == byName.end() ? nullptr : it->second;
}

void TCustomFFmpeg::SetExtOption(const std::string& AName, const std::string& AValue) {
    // Table names never reach the generic layer; only names missing from the table fall through to
    // SetAVOption.
    if (const TOptionDescriptor* option = FindOption(AName)) return ApplyOption(*option, AName, AValue);
    // A refused generic option throws only under HaltOnInvalidOption; otherwise it is dropped
    // without notice.
    if (!SetAVOption(AName, AValue) && HaltOnInvalidOption) throw FFmpegException(FOpt.generic.LastError());
}

// ---- What the handlers of the table do beyond one field ----

void TCustomFFmpeg::AddMetaDataMap(const std::string& AValue) {
    const char* p = AValue.c_str();
    const TAVMetaDataMap out = ParseMetaSide(p);
    // "0,s1:1" maps stream 1 of file 0 from the global metadata of file 1.
    SkipSeparator(p);
    const TAVMetaDataMap in = ParseMetaSide(p);
    // Each entry holds an out and in pair, hence twice the element size.
    CheckArraySize(FOpt.Maps.meta_data_maps.size() + 1, 2 * sizeof(TAVMetaDataMap));
    FOpt.Maps.meta_data_maps.emplace_back(out, in);
    // An explicit map of a kind turns off automatic copying for that kind. Program ('p') maps
    // change none of the three flags.
    if (out.type_ == 'g' || in.type_ == 'g') FOpt.Maps.metadata_global_autocopy = 0;
    if (out.type_ == 's' || in.type_ == 's') FOpt.Maps.metadata_streams_autocopy = 0;
    if (out.type_ == 'c' || in.type_ == 'c') FOpt.Maps.metadata_chapters_autocopy = 0;
}

void TCustomFFmpeg::SetInputTimeScale(const std::string& AValue) {
    const char* p = AValue.c_str();
    const int stream = CInt(p);
    SkipSeparator(p);
    // "1:0.5" gives stream 1 with scale 0.5; strtod reads 0 when no number follows.
    const double scale = strtod(p, nullptr);
    // Stream indices from 0 to 19 are accepted.
    if (stream < 0 || stream >= 20) throw FFmpegException(StrFormat("stream index over MAX_STREAMS(%d)", 20));
    if (FDemux.nb_files >= FMaxFiles) throw FFmpegException(StrFormat("max input files %d reached", FMaxFiles));
    // The scale belongs to input number nb_files, the next input to be opened, so this option must
    // come before that input.
    std::vector<double>& scales = FOpt.Maps.input_files_ts_scale[static_cast<size_t>(FDemux.nb_files)];
    // Gaps are filled with 0.0 when the vector grows to reach the stream index.
    if (scales.size() <= static_cast<size_t>(stream)) scales.resize(static_cast<size_t>(stream) + 1, 0.0);
    scales[static_cast<size_t>(stream)] = scale;
}

void TCustomFFmpeg::ApplyTargetOption(const std::string& AValue) {
    std::string type = Trim(AValue);
    TNorm norm = nmAuto;
    // rfind with position 0 is a case-sensitive prefix test. "pal-dvd" gives PAL and "dvd"; a
    // value with no prefix stays on auto.
    for (const auto& [prefix, n] : {std::pair{"pal-", nmPAL}, {"ntsc-", nmNTSC}, {"film-", nmFILM}})
        if (type.rfind(prefix, 0) == 0) {
            norm = n;
            type.erase(0, strlen(prefix));
            break;
        }
    // Without a prefix, the norm is detected from frame rates, falling back to NTSC.
    ApplyTarget(type, norm, nmNTSC);
}

void TCustomFFmpeg::SetPixelFormat(const std::string& AValue) {
    // "list" logs the table and leaves the pixel format unchanged.
    if (AValue == "list")
        return ListFormats(AV_PIX_FMT_NB, [](char* buf, int i) {
            // Indices with no descriptor are skipped; -1 passes through and yields the header
            // line.
            return (i < 0 || ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(i))) &&
                   ff::av_get_pix_fmt_string(buf, 128, static_cast<AVPixelFormat>(i));
        });
    const AVPixelFormat f = ff::av_get_pix_fmt(AValue.c_str());
    if (f == AV_PIX_FMT_NONE) throw FFmpegException(StrFormat("Unknown pixel format requested: %s", AValue.c_str()));
    FOpt.Video.frame_pix_fmt = f;
}

void TCustomFFmpeg::SetSampleFormat(const std::string& AValue) {
    if (AValue == "list")
        return ListFormats(AV_SAMPLE_FMT_NB, [](char* buf, int i) {
            // Every sample format index, and -1 for the header, is described and logged.
            return ff::av_get_sample_fmt_string(buf, 128, static_cast<AVSampleFormat>(i)) != nullptr;
        });
    const AVSampleFormat f = ff::av_get_sample_fmt(AValue.c_str());
    // An unknown name throws and leaves the previous format in place.
    if (f == AV_SAMPLE_FMT_NONE) throw FFmpegException(StrFormat("Invalid sample format \"%s\"", AValue.c_str()));
    FOpt.Audio.sample_fmt = f;
}

void TCustomFFmpeg::SetVideoStats(bool AOn) {
    // Turning stats off clears any file name; turning them on replaces it. Whichever of vstats and
    // vstats_file comes later decides the name.
    FOpt.Video.vstats_filename.clear();
    if (!AOn) return;
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char hms[16];
    strftime(hms, sizeof hms, "%H%M%S", &local);
    // A local time of 14:05:09 gives "vstats_140509.log" in the executable's folder.
    FOpt.Video.vstats_filename = StrFormat("%svstats_%s.log", ExeFolder().c_str(), hms);
}

void TCustomFFmpeg::AddVideoHook(const std::string& AValue) {
    std::vector<std::string> args = HookArguments(AValue);
    std::vector<char*> argv;
    // argv points into the strings owned by args, so args must outlive the FrameHookAdd call.
    for (std::string& a : args) argv.push_back(a.data());
    // The null terminator follows the count passed to FrameHookAdd and is not included in it.
    argv.push_back(nullptr);
    if (FrameHookAdd(&FOpt.first_hook, static_cast<int>(args.size()), argv.data()) != 0)
        throw FFmpegException("Failed to add video hook function: " + AValue);
    FOpt.Video.using_vhook = true;
}

void TCustomFFmpeg::SetStreamId(const std::string& AName, const std::string& AValue) {
    const size_t colon = AValue.find(':');
    int index = -1, id = 0;
    // "2:301" is accepted. A missing colon, a non-numeric part or a negative index throws.
    if (colon == std::string::npos || !TryStrToInt(AValue.substr(0, colon), index) || index < 0 ||
        !TryStrToInt(AValue.substr(colon + 1), id))
        throw FFmpegException(StrFormat("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
                                        AValue.c_str(), AName.c_str()));
    // An output holds at most the libraries' default of 1000 streams (max_streams), so a
    // larger index is never used; growing the map to it could take gigabytes.
    if (index >= MaxStreamIds) throw FFmpegException(StrFormat("stream index over max_streams(%d)", MaxStreamIds));
    // The map grows with zero ids up to the index, so "5:7" on an empty map gives six entries,
    // with only index 5 set.
    if (FOpt.Maps.streamid_map.size() <= static_cast<size_t>(index))
        FOpt.Maps.streamid_map.resize(static_cast<size_t>(index) + 1, 0);
    FOpt.Maps.streamid_map[static_cast<size_t>(index)] = id;
}

}  // namespace vt
