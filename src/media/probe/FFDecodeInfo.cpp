// The decoder's information text: file lines, chapters, programs, one line per stream
// and the metadata blocks with their shown key names.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFUtils.h"
#include "media/probe/FFDecode.h"

namespace vt {

namespace {

// The format attribute lets the compiler check each call's arguments against its format string.
std::string Printf(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first vsnprintf with no buffer only measures, the second writes into
// a string sized one past that count for the terminator, which is then trimmed. The va_copy is
// needed because the first pass consumes the argument list. A zero or negative count (empty output
// or an encoding error) gives an empty string.
std::string Printf(const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, AFormat, args);
    va_end(args);
    std::string s;
    if (n > 0) {
        s.resize(static_cast<size_t>(n) + 1);
        vsnprintf(s.data(), s.size(), AFormat, again);
        s.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return s;
}

// Each line ends in CR LF, including the last one.
void AddLine(std::string& AText, const std::string& ALine) {
    AText += ALine;
    AText += "\r\n";
}

// One row of the key table: a container's tag key and the name it is shown under.
struct TKeyName {
    const char* Key;
    const char* Name;
};
// Container-specific tag keys and the common names they are shown with; searched in
// order, exact case.
const TKeyName gKeyNames[] = {
    {"LEAD_PERFORMER", "performer"}, {"PART_NUMBER", "track"}, {"ALBUMARTIST", "album_artist"},
    {"TRACKNUMBER", "track"}, {"DISCNUMBER", "disc"}, {"Author", "artist"}, {"X-CreationTime", "date"},
    {"CreationTime", "date"}, {"SourceFilename", "filename"}, {"X-Language", "language"},
    {"X-Disposition", "disposition"}, {"X-Replaces", "replaces"}, {"X-Depends", "depends"},
    {"X-Uses", "uses"}, {"X-UsesFont", "usesfont"}, {"WM/AlbumArtist", "album_artist"},
    {"WM/AlbumTitle", "album"}, {"Author", "artist"}, {"Description", "comment"},
    {"WM/Composer", "composer"}, {"WM/EncodedBy", "encoded_by"}, {"WM/EncodingSettings", "encoder"},
    {"WM/Genre", "genre"}, {"WM/Language", "language"}, {"WM/OriginalFilename", "filename"},
    {"WM/PartOfSet", "disc"}, {"WM/Publisher", "publisher"}, {"WM/Tool", "encoder"},
    {"WM/TrackNumber", "track"}, {"WM/Track", "track"}, {"WM/MediaStationCallSign", "service_provider"},
    {"WM/MediaStationName", "service_name"}, {"IART", "artist"}, {"ICMT", "comment"}, {"ICOP", "copyright"},
    {"ICRD", "date"}, {"IGNR", "genre"}, {"ILNG", "language"}, {"INAM", "title"}, {"IPRD", "album"},
    {"IPRT", "track"}, {"ISFT", "encoder"}, {"ITCH", "encoded_by"}, {"strn", "title"}, {"TALB", "album"},
    {"TCOM", "composer"}, {"TCON", "genre"}, {"TCOP", "copyright"}, {"TENC", "encoded_by"},
    {"TIT2", "title"}, {"TLAN", "language"}, {"TPE1", "artist"}, {"TPE2", "album_artist"},
    {"TPE3", "performer"}, {"TPOS", "disc"}, {"TPUB", "publisher"}, {"TRCK", "track"}, {"TSSE", "encoder"},
    {"TDRL", "date"}, {"TDRC", "date"}, {"TDEN", "creation_time"}, {"TSOA", "album-sort"},
    {"TSOP", "artist-sort"}, {"TSOT", "title-sort"}, {"TAL", "album"}, {"TCO", "genre"}, {"TT2", "title"},
    {"TEN", "encoded_by"}, {"TP1", "artist"}, {"TP2", "album_artist"}, {"TP3", "performer"},
    {"TRK", "track"}
};
// Pins the table's length, so adding or dropping a row fails to compile until this count is
// changed too.
static_assert(sizeof gKeyNames / sizeof gKeyNames[0] == 72);

// Nothing is written for a missing or empty dictionary. Nothing is written either when "language"
// is its only entry, because the stream line already shows the language in parentheses.
void MetadataBlock(std::string& AText, const AVDictionary* AMetadata, const char* APrefix) {
    if (!AMetadata) return;
    const int count = ff::av_dict_count(AMetadata);
    if (count == 0) return;
    if (count == 1 && ff::av_dict_get(AMetadata, "language", nullptr, AV_DICT_MATCH_CASE)) return;
    AddLine(AText, Printf("%sMetadata:", APrefix));
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
    // dictionary in stored order. The key column is padded to 16 characters.
    while ((e = ff::av_dict_get(AMetadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
        const std::string key = e->key ? e->key : "";
        if (key == "language") continue;
        AddLine(AText, Printf("%s  %-16s: %s", APrefix, MetadataKeyName(key).c_str(), e->value ? e->value : ""));
    }
}

// "seconds.microseconds" of a microsecond time. The sign is written once in front:
// split separately, -0.5 s would come out as "0.-500000".
std::string SecondsText(int64_t ATime) {
    // The magnitude is taken in unsigned arithmetic so that INT64_MIN does not overflow on
    // negation. For example, -500000 gives "-0.500000" and 1234567 gives "1.234567". %.6d
    // zero-pads the fraction, so 5 gives "0.000005".
    const char* sign = ATime < 0 ? "-" : "";
    const uint64_t t = ATime < 0 ? 0 - static_cast<uint64_t>(ATime) : static_cast<uint64_t>(ATime);
    return Printf("%s%llu.%.6d", sign, static_cast<unsigned long long>(t / 1000000),
                  static_cast<int>(ff::av_rescale(static_cast<int64_t>(t % 1000000), 1000000, 1000000)));
}

// Seconds since 1970 UTC shown in the standard local time of the system's zone
// (daylight saving ignored, so the text does not depend on the season it is read in).
std::string LocalTimeText(int64_t ASeconds) {
    // tzset fills the global timezone, which holds seconds west of UTC for standard time.
    // Subtracting it shifts to local standard time, and gmtime_r then splits the result without
    // applying any daylight rule. For a zone at UTC+1, timezone is -3600, so one hour is added. A
    // time that gmtime_r cannot convert gives an empty string.
    tzset();
    const time_t local = static_cast<time_t>(ASeconds - timezone);
    struct tm tm {};
    if (!gmtime_r(&local, &tm)) return {};
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Deleter for unique_ptr: avcodec_free_context takes the pointer's address, so it is given a local
// copy.
struct TCodecContextFree {
    void operator()(AVCodecContext* c) const { ff::avcodec_free_context(&c); }
};

}  // namespace

// Linear search, first match wins. A key listed twice takes the name from its first row, and a key
// that is absent from the table comes back unchanged.
std::string MetadataKeyName(const std::string& AKey) {
    for (const TKeyName& k : gKeyNames)
        if (AKey == k.Key) return k.Name;
    return AKey;
}

// The thresholds are inclusive and binary: 1024 gives "1024 Byte", 1025 gives "1.00 KB", 1048576
// gives "1024.00 KB".
std::string FileSizeText(int64_t ASize) {
    if (ASize <= 1024) return Printf("%lld Byte", static_cast<long long>(ASize));
    if (ASize <= 1048576) return Printf("%.2f KB", ASize / 1024.0);
    if (ASize <= 1073741824) return Printf("%.2f MB", ASize / 1048576.0);
    return Printf("%.2f GB", ASize / 1073741824.0);
}

// The value is rounded to hundredths to choose the form. 29.97 becomes 2997, which has a fraction,
// giving ", 29.97 fps". 25 becomes 2500, giving ", 25 fps". 90000 becomes 9000000, a multiple of
// 100000, giving ", 90k tbn".
std::string RateText(double AValue, const char* AUnit) {
    const long long v = std::llrint(AValue * 100);  // ties to even in the default rounding mode
    if (v % 100 != 0) return Printf(", %3.2f %s", AValue, AUnit);
    if (v % 100000 != 0) return Printf(", %1.0f %s", AValue, AUnit);
    return Printf(", %1.0fk %s", AValue / 1000, AUnit);
}

void TCustomDecoder::StreamLine(std::string& AText, int AIndex) {
    const AVStream* st = FFileHandle->streams[AIndex];
    const AVCodecParameters* par = st->codecpar;
    std::string line = Printf("Stream #%d", AIndex);
    if (FFileHandle->iformat && (FFileHandle->iformat->flags & AVFMT_SHOW_IDS)) line += Printf("[0x%x]", st->id);
    const std::string language = GetMetadata(st->metadata, "language");
    if (!language.empty()) line += "(" + language + ")";
    // The time base is reduced for display, so 2/50 is shown as 1/25. The guard covers 0/0, where
    // the gcd is zero and would divide by zero.
    int gcd = static_cast<int>(ff::av_gcd(st->time_base.num, st->time_base.den));
    if (gcd == 0) gcd = 1;
    line += Printf(", %d/%d", st->time_base.num / gcd, st->time_base.den / gcd);

    // The library describes a codec context; streams carry only parameters now.
    std::unique_ptr<AVCodecContext, TCodecContextFree> ctx(ff::avcodec_alloc_context3(nullptr));
    // The description stays empty if allocating the context or copying the parameters into it
    // fails.
    char description[256] = "";
    if (ctx && ff::avcodec_parameters_to_context(ctx.get(), par) >= 0)
        ff::avcodec_string(description, sizeof description, ctx.get(), 0);
    line += ": ";
    line += description;

    // PAR and DAR are added only when the stream sets an aspect ratio that differs from the codec
    // parameters' one. DAR is width times the ratio's numerator over height times its denominator,
    // reduced. For 720x576 at 16:15 that is 11520:8640, which reduces to 4:3.
    if (st->sample_aspect_ratio.num && av_cmp_q(st->sample_aspect_ratio, par->sample_aspect_ratio)) {
        int num = 0, den = 0;
        ff::av_reduce(&num, &den, int64_t(par->width) * st->sample_aspect_ratio.num,
                      int64_t(par->height) * st->sample_aspect_ratio.den, 1024 * 1024);
        line = Printf("%s, PAR %d:%d DAR %d:%d", line.c_str(), st->sample_aspect_ratio.num,
                      st->sample_aspect_ratio.den, num, den);
    }
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Rates with a zero part are skipped; this also keeps the inverted time bases below from
        // dividing by zero.
        auto whole = [](AVRational r) { return r.num != 0 && r.den != 0; };
        if (whole(st->avg_frame_rate)) line += RateText(av_q2d(st->avg_frame_rate), "fps");
        if (whole(st->r_frame_rate)) line += RateText(av_q2d(st->r_frame_rate), "tbr");
        if (whole(st->time_base)) line += RateText(1 / av_q2d(st->time_base), "tbn");
        if (ctx && whole(ctx->time_base)) line += RateText(1 / av_q2d(ctx->time_base), "tbc");
    }

    // A zero denominator would make the rescaling meaningless.
    AVRational tb = st->time_base;
    // With a zero denominator, the numerator is used in its place; if that is also zero, 1 is
    // used.
    if (tb.den == 0) tb.den = tb.num;
    if (tb.den == 0) tb.den = 1;
    const AVRational us{1, AV_TIME_BASE};
    if (st->start_time != AV_NOPTS_VALUE)
        line += ", StartTime: " + SecondsText(ff::av_rescale_q(st->start_time, tb, us));
    if (st->duration == AV_NOPTS_VALUE)
        line += ", Duration: N/A";
    else
        line += ", Duration: " + TimeToText(ff::av_rescale_q(st->duration, tb, us));
    AddLine(AText, line);
    MetadataBlock(AText, st->metadata, "  ");
}

// Output order is file lines, file metadata, chapters, then each program with its streams, and
// finally the streams no program listed. Without an open file it warns and returns an empty
// string.
std::string TCustomDecoder::FileInfoText() {
    if (!FFileHandle) {
        ReportError(llWarning, "file not loaded.");
        return {};
    }
    std::string text;
    const AVInputFormat* format = FFileHandle->iformat;
    AddLine(text, "File Name: " + FileName());
    AddLine(text, std::string("Format Name: ") + (format && format->name ? format->name : ""));
    if (format && format->long_name && *format->long_name)
        AddLine(text, std::string("Format Long Name: ") + format->long_name);
    AddLine(text, "File Size: " + FileSizeText(FFileSize));

    const TFileStreamInfo info = FileStreamInfo();
    // A negative duration means unknown, and a negative start time is left out entirely. The bit
    // rate uses integer division, so 128999 b/s shows as 128 kb/s.
    if (info.Duration < 0)
        AddLine(text, "Duration: N/A");
    else
        AddLine(text, "Duration: " + TimeToText(info.Duration));
    if (info.StartTime >= 0) AddLine(text, "StartTime: " + SecondsText(info.StartTime));
    if (info.BitRate < 1)
        AddLine(text, "Bit Rate: N/A");
    else
        AddLine(text, Printf("Bit Rate: %d kb/s", info.BitRate / 1000));
    // The time stamp line appears only for a positive value.
    if (info.TimeStamp > 0) AddLine(text, "Time Stamp: " + LocalTimeText(info.TimeStamp));
    MetadataBlock(text, FFileHandle->metadata, "");

    for (unsigned i = 0; i < FFileHandle->nb_chapters; ++i) {
        const AVChapter* ch = FFileHandle->chapters[i];
        // A chapter with a zero time-base denominator shows its start and end as 0.00.
        const double unit = ch->time_base.den ? static_cast<double>(ch->time_base.num) / ch->time_base.den : 0.0;
        AddLine(text, Printf("Chapter #%u: start %.2f, end %.2f", i, ch->start * unit, ch->end * unit));
        MetadataBlock(text, ch->metadata, "  ");
    }

    // Marks the streams already printed under a program, so the final loop prints only the rest. A
    // stream that appears in two programs is printed under each of them.
    std::vector<bool> printed(FFileHandle->nb_streams, false);
    for (unsigned p = 0; p < FFileHandle->nb_programs; ++p) {
        const AVProgram* program = FFileHandle->programs[p];
        // Today's demuxers name these tags "service_provider" and "service_name".
        const std::string provider = GetMetadata(program->metadata, "provider_name",
                                                 GetMetadata(program->metadata, "service_provider", "N/A"));
        // Each program tag is looked up under its older key first, then under the newer one, and
        // "N/A" is shown when both are missing.
        const std::string name =
            GetMetadata(program->metadata, "name", GetMetadata(program->metadata, "service_name", "N/A"));
        AddLine(text, Printf("Program %d %s@%s", program->id, provider.c_str(), name.c_str()));
        MetadataBlock(text, program->metadata, "  ");
        for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
            const unsigned index = program->stream_index[k];
            // A program's stream index outside the file's stream count is skipped, which also
            // keeps printed[] in bounds.
            if (index >= FFileHandle->nb_streams) continue;
            StreamLine(text, static_cast<int>(index));
            printed[index] = true;
        }
    }
    for (unsigned i = 0; i < FFileHandle->nb_streams; ++i)
        if (!printed[i]) StreamLine(text, static_cast<int>(i));
    return text;
}

}  // namespace vt
