/*
 * Turns library and system error codes into English reasons and provides small formatting,
 * file-access, codec and parsing helpers. Reason looks a code up in a fixed order: the tagged
 * library codes, then SystemReason (this file's own wording, then the C library's), then the
 * socket codes, and finally a generic "Error number" text. ReadAt and WriteAt repeat positional
 * reads and writes until the whole range is done. The number parsers all go through ParseWhole,
 * which uses std::from_chars. TTimestampGuess keeps counts across calls, so one instance should
 * follow one stream and be reset when that stream restarts.
 */
#include "media/base/FFUtils.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <unistd.h>

#include "media/base/FFEntryPoints.h"

namespace vt {

namespace {

// Today's libraries return tagged codes where the old ones returned system numbers;
// those keep the old words.
struct TCodeText {
    int Code;
    const char* Text;
};
// Reason searches this table first, so a code listed here never reaches the system or socket
// tables; several codes share the same words.
const TCodeText gTaggedCodes[] = {
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_INVALIDDATA, "Invalid argument / Invalid data found when processing input"},
    {AVERROR_UNKNOWN, "Invalid argument / Invalid data found when processing input"},
    {AVERROR_EXIT, "Interrupted function call"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_EXPERIMENTAL, "Experimental feature"},
    {AVERROR_INPUT_CHANGED, "Input changed"},
    {AVERROR_OUTPUT_CHANGED, "Output changed"},
    {AVERROR_HTTP_BAD_REQUEST, "Server returned 400 Bad Request"},
    {AVERROR_HTTP_UNAUTHORIZED, "Server returned 401 Unauthorized (authorization failed)"},
    {AVERROR_HTTP_FORBIDDEN, "Server returned 403 Forbidden (access denied)"},
    {AVERROR_HTTP_NOT_FOUND, "Server returned 404 Not Found"},
    {AVERROR_HTTP_OTHER_4XX, "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"},
    {AVERROR_HTTP_SERVER_ERROR, "Server returned 5XX Server Error reply"},
};

// System error numbers whose words differ from the C library's own.
const TCodeText gSystemWords[] = {
    {-1, "Operation not permitted"},
    {-2, "No such file or directory"},
    {-4, "Interrupted function call"},
    {-5, "I/O error"},
    {-9, "Bad file number"},
    {-11, "Resource temporarily unavailable / Try again"},
    {-12, "Not enough space / Out of memory"},
    {-13, "Permission denied"},
    {-22, "Invalid argument / Invalid data found when processing input"},
    {-23, "Too many open files in system / File table overflow"},
    {-25, "Inappropriate I/O control operation / Not a typewriter"},
    {-28, "No space left on device"},
    {-32, "End of file"},
    {-33, "Number syntax expected in filename"},
    {-38, "Function not implemented"},
    {-42, "Unknown format"},
};

// Socket error numbers of the old Windows builds: the ones that name a distinct system
// error give its words, the rest their symbolic name.
struct TSocketCode {
    int Code;
    int SystemCode;  // 0: none
    const char* Name;
};
const TSocketCode gSocketCodes[] = {
    {-10004, EINTR, "WSAEINTR"},
    {-10009, EBADF, "WSAEBADF"},
    {-10013, EACCES, "WSAEACCES"},
    {-10014, EFAULT, "WSAEFAULT"},
    {-10022, EINVAL, "WSAEINVAL"},
    {-10024, EMFILE, "WSAEMFILE"},
    {-10035, 0, "WSAEWOULDBLOCK"},
    {-10036, EINPROGRESS, "WSAEINPROGRESS"},
    {-10037, EALREADY, "WSAEALREADY"},
    {-10038, ENOTSOCK, "WSAENOTSOCK"},
    {-10039, EDESTADDRREQ, "WSAEDESTADDRREQ"},
    {-10040, EMSGSIZE, "WSAEMSGSIZE"},
    {-10041, EPROTOTYPE, "WSAEPROTOTYPE"},
    {-10042, ENOPROTOOPT, "WSAENOPROTOOPT"},
    {-10043, EPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
    {-10044, ESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"},
    {-10045, EOPNOTSUPP, "WSAEOPNOTSUPP"},
    {-10046, EPFNOSUPPORT, "WSAEPFNOSUPPORT"},
    {-10047, EAFNOSUPPORT, "WSAEAFNOSUPPORT"},
    {-10048, EADDRINUSE, "WSAEADDRINUSE"},
    {-10049, EADDRNOTAVAIL, "WSAEADDRNOTAVAIL"},
    {-10050, ENETDOWN, "WSAENETDOWN"},
    {-10051, ENETUNREACH, "WSAENETUNREACH"},
    {-10052, ENETRESET, "WSAENETRESET"},
    {-10053, ECONNABORTED, "WSAECONNABORTED"},
    {-10054, ECONNRESET, "WSAECONNRESET"},
    {-10055, ENOBUFS, "WSAENOBUFS"},
    {-10056, EISCONN, "WSAEISCONN"},
    {-10057, ENOTCONN, "WSAENOTCONN"},
    {-10058, ESHUTDOWN, "WSAESHUTDOWN"},
    {-10059, ETOOMANYREFS, "WSAETOOMANYREFS"},
    {-10060, ETIMEDOUT, "WSAETIMEDOUT"},
    {-10061, ECONNREFUSED, "WSAECONNREFUSED"},
    {-10062, ELOOP, "WSAELOOP"},
    {-10063, ENAMETOOLONG, "WSAENAMETOOLONG"},
    {-10064, EHOSTDOWN, "WSAEHOSTDOWN"},
    {-10065, EHOSTUNREACH, "WSAEHOSTUNREACH"},
    {-10066, ENOTEMPTY, "WSAENOTEMPTY"},
    {-10067, 0, "WSAEPROCLIM"},
    {-10068, EUSERS, "WSAEUSERS"},
    {-10069, EDQUOT, "WSAEDQUOT"},
    {-10070, ESTALE, "WSAESTALE"},
    {-10071, EREMOTE, "WSAEREMOTE"},
    {-10091, 0, "WSASYSNOTREADY"},
    {-10092, 0, "WSAVERNOTSUPPORTED"},
    {-10093, 0, "WSANOTINITIALISED"},
    {-10101, 0, "WSAEDISCON"},
    {-10102, 0, "WSAENOMORE"},
    {-10103, 0, "WSAECANCELLED"},
    {-10104, 0, "WSAEINVALIDPROCTABLE"},
    {-10105, 0, "WSAEINVALIDPROVIDER"},
    {-10106, 0, "WSAEPROVIDERFAILEDINIT"},
    {-10107, 0, "WSASYSCALLFAILURE"},
    {-10108, 0, "WSASERVICE_NOT_FOUND"},
    {-10109, 0, "WSATYPE_NOT_FOUND"},
    {-10110, 0, "WSA_E_NO_MORE"},
    {-10111, 0, "WSA_E_CANCELLED"},
    {-10112, 0, "WSAEREFUSED"},
    {-11001, 0, "WSAHOST_NOT_FOUND"},
    {-11002, 0, "WSATRY_AGAIN"},
    {-11003, 0, "WSANO_RECOVERY"},
    {-11004, 0, "WSANO_DATA"},
};
// The row count is fixed here, so adding or removing a socket code fails to compile until this
// number is updated.
static_assert(sizeof gSocketCodes / sizeof gSocketCodes[0] == 62);

// Returns this file's own words first, then the C library's description for -1 to -131, and
// otherwise an empty text, which Reason takes to mean "not a system number".
std::string SystemReason(int ACode) {
    for (const TCodeText& t : gSystemWords)
        if (t.Code == ACode) return t.Text;
    // The code is a negated error number, so -ACode is what the C library looks up.
    if (ACode >= -131 && ACode <= -1) {
        // The C library's English words, whatever the locale (null for unused numbers).
        if (const char* d = strerrordesc_np(-ACode)) return d;
    }
    return {};
}

// The first table that matches wins; for example AVERROR_EOF is found in gTaggedCodes and -13 in
// gSystemWords.
std::string Reason(int ACode) {
    for (const TCodeText& t : gTaggedCodes)
        if (t.Code == ACode) return t.Text;
    std::string r = SystemReason(ACode);
    if (!r.empty()) return r;
    // A socket code with a system counterpart takes that number's words, so -10013 reads like
    // -EACCES; a code without one, such as -10035, returns its symbolic name.
    for (const TSocketCode& s : gSocketCodes)
        if (s.Code == ACode) return s.SystemCode ? SystemReason(-s.SystemCode) : s.Name;
    // Fallback for codes that no table knows; for example -99999 gives "Error number -99999
    // occurred".
    char buf[64];
    snprintf(buf, sizeof buf, "Error number %d occurred", ACode);
    return buf;
}

}  // namespace

// Formats into a 1 KiB stack buffer first and formats a second time into a buffer of the right
// size only when the text is longer.
std::string StrFormat(const char* AFormat, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, AFormat);
    int n = vsnprintf(buf, sizeof buf, AFormat, ap);
    va_end(ap);
    // A negative result means vsnprintf failed, and the caller gets an empty text.
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    // One extra byte leaves room for the terminator that vsnprintf always writes; for n = 1500 the
    // buffer is 1501 and is then cut back to 1500.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    // The first pass consumed the argument list, so it has to be started again before the second
    // pass.
    va_start(ap, AFormat);
    vsnprintf(text.data(), text.size(), AFormat, ap);
    va_end(ap);
    text.resize(static_cast<size_t>(n));
    return text;
}

// For example ("open", AVERROR_EOF) gives "open: End of file".
std::string ErrorText(const std::string& APrefix, int ACode) { return APrefix + ": " + Reason(ACode); }

std::string MediaTypeName(int AType) {
    switch (AType) {
        case 0: return "Video";
        case 1: return "Audio";
        case 2: return "Data";
        case 3: return "Subtitle";
        case 4: return "Attachment";
        // Any other value, including negative ones, gives "Unknown".
        default: return "Unknown";
    }
}

std::string NoDataText(const std::string& AName, int AMilliseconds) {
    // The division rounds up to whole seconds: 1500 ms gives 2, 1000 gives 1 and 0 gives 0.
    return StrFormat("no data from %s within %d s", AName.c_str(), (AMilliseconds + 999) / 1000);
}

std::string TimeToText(int64_t ATime) {
    if (ATime == AV_NOPTS_VALUE) return "N/A";
    // Works in whole milliseconds. For example 3723456789 µs is 3723456 ms, which prints as
    // "01:02:03.456"; the hours field simply grows past 99.
    const int64_t ms = ATime / 1000;
    char buf[64];
    snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d.%.3d", static_cast<int>(ms / 3600000),
             static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    return buf;
}

int64_t FrameDuration(int ANum, int ADen) {
    // A zero numerator would divide by zero, so a 25 fps frame of 40000 µs is used instead.
    if (ANum == 0) return 1000000 / 25;
    // Multiplies in 64 bits before dividing; 30000/1001 gives 1001000000 / 30000 = 33366 µs,
    // truncated.
    return int64_t(1000000) * ADen / ANum;
}

// AOut is sized to ACount up front. On failure it keeps that size, with only the bytes that were
// read; ACount 0 returns true with an empty text.
bool ReadAt(int AFd, uint64_t AOffset, size_t ACount, std::string& AOut) {
    AOut.resize(ACount);
    size_t got = 0;
    while (got < ACount) {
        const ssize_t n = ::pread(AFd, AOut.data() + got, ACount - got, off_t(AOffset + got));
        // A read interrupted by a signal is retried at the same offset.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 means the end of the file came before ACount bytes, and it fails just like
        // an error does.
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

bool WriteAt(int AFd, uint64_t AOffset, std::string_view AData) {
    size_t put = 0;
    while (put < AData.size()) {
        const ssize_t n = ::pwrite(AFd, AData.data() + put, AData.size() - put, off_t(AOffset + put));
        if (n < 0 && errno == EINTR) continue;
        // A pwrite that writes nothing counts as a failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        put += size_t(n);
    }
    return true;
}

// Each option is set only while the ones before it succeeded, so the returned code is the first
// failure.
int SetResamplingQuality(SwrContext* ASwr) {
    int r = ff::av_opt_set_int(ASwr, "filter_size", 64, 0);
    if (r >= 0) r = ff::av_opt_set_int(ASwr, "phase_shift", 10, 0);
    if (r >= 0) r = ff::av_opt_set_int(ASwr, "linear_interp", 1, 0);
    if (r >= 0) r = ff::av_opt_set_double(ASwr, "cutoff", 0.97, 0);
    return r;
}

std::string GetMetadata(const AVDictionary* AMetadata, const char* AKey, const std::string& ADefault) {
    // A missing dictionary behaves like a missing key.
    if (!AMetadata) return ADefault;
    // With flags 0, av_dict_get matches the key without regard to case and returns the first entry
    // that matches.
    const AVDictionaryEntry* e = ff::av_dict_get(AMetadata, AKey, nullptr, 0);
    return e && e->value ? std::string(e->value) : ADefault;
}

std::string Trim(std::string_view AText) {
    // When every character is a blank, nothing is left, and an empty text comes back.
    const size_t b = AText.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const size_t e = AText.find_last_not_of(" \t\r\n");
    return std::string(AText.substr(b, e - b + 1));
}

std::string Trim(const char* AText) { return Trim(std::string_view(AText ? AText : "")); }

std::string LowerCase(std::string AText) {
    // The cast to unsigned char keeps bytes above 127 valid input for tolower.
    for (char& c : AText) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return AText;
}

std::string CodecDescription(const AVCodecParameters* APar) {
    // Prefers a decoder and falls back to an encoder with the same id; either name may be null and
    // counts as empty.
    const AVCodec* codec = ff::avcodec_find_decoder(APar->codec_id);
    if (!codec) codec = ff::avcodec_find_encoder(APar->codec_id);
    if (codec)
        return Trim(codec->name ? codec->name : "") + "(" + Trim(codec->long_name ? codec->long_name : "") + ")";
    // Handled before the descriptor lookup so that it always reads "mpeg2ts".
    if (APar->codec_id == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
    if (APar->codec_id != AV_CODEC_ID_NONE) {
        if (const AVCodecDescriptor* d = ff::avcodec_descriptor_get(APar->codec_id)) return d->name;
    }
    // With no codec and no descriptor, the stream's four-byte tag is shown instead.
    const uint32_t tag = APar->codec_tag;
    char buf[32];
    bool printable = true;
    // The tag is read low byte first, and all four bytes must be printable; a tag of 0 fails this
    // test.
    for (int i = 0; i < 4; ++i) printable = printable && std::isprint(static_cast<int>((tag >> (8 * i)) & 0xFF));
    if (printable)
        snprintf(buf, sizeof buf, "%c%c%c%c", tag & 0xFF, (tag >> 8) & 0xFF, (tag >> 16) & 0xFF, (tag >> 24) & 0xFF);
    else
        snprintf(buf, sizeof buf, "0x%04x", tag);
    return buf;
}

int ReadFileToBuffer(const std::string& AFileName, std::vector<uint8_t>& ABuffer) {
    // Opening at the end makes tellg report the file's size, and seekg(0) then rewinds before the
    // read.
    std::ifstream f(AFileName, std::ios::binary | std::ios::ate);
    if (!f) return -1;
    const std::streamoff size = f.tellg();
    if (size < 0) return -1;
    try {
        // The buffer is filled with zeros before reading; an allocation failure returns -12
        // instead of throwing.
        ABuffer.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return -12;
    }
    f.seekg(0);
    // An empty file skips the read and succeeds with an empty buffer.
    if (size > 0 && !f.read(reinterpret_cast<char*>(ABuffer.data()), size)) return -1;
    return 0;
}

TTimestampGuess::TTimestampGuess() { Reset(); }

void TTimestampGuess::Reset() {
    NumFaultyPts = NumFaultyDts = 0;
    LastPts = LastDts = AV_NOPTS_VALUE;
}

// Counts, for each kind of stamp, how often it failed to increase, and returns the one with fewer
// such faults.
int64_t TTimestampGuess::Guess(int64_t AReorderedPts, int64_t ADts) {
    if (ADts != AV_NOPTS_VALUE) {
        // The bool adds 1 when the stamp is not larger than the last one; AV_NOPTS_VALUE is
        // INT64_MIN, so the first stamp is never counted.
        NumFaultyDts += ADts <= LastDts;
        LastDts = ADts;
    }
    if (AReorderedPts != AV_NOPTS_VALUE) {
        NumFaultyPts += AReorderedPts <= LastPts;
        LastPts = AReorderedPts;
    }
    // Pts wins ties and is also used when dts is missing. For example, with 2 pts faults and 1 dts
    // fault and both present, dts is returned; when both are missing the result is AV_NOPTS_VALUE.
    if ((NumFaultyPts <= NumFaultyDts || ADts == AV_NOPTS_VALUE) && AReorderedPts != AV_NOPTS_VALUE)
        return AReorderedPts;
    return ADts;
}

namespace {
// Accepts at most one leading '+'. "+12" gives 12, while "++1", " 1", "12 " and out-of-range
// values fail and leave AValue unchanged.
template <typename T>
bool ParseWhole(const std::string& AText, T& AValue) {
    const char* first = AText.data();
    const char* last = first + AText.size();
    if (first != last && *first == '+') ++first;  // from_chars refuses a plus sign
    if (first == last || *first == '+' || *first == ' ') return false;
    T v{};
    const auto r = std::from_chars(first, last, v);
    // Fails on a range or syntax error, and also when any characters are left after the number.
    if (r.ec != std::errc() || r.ptr != last) return false;
    AValue = v;
    return true;
}
}  // namespace

bool TryStrToInt(const std::string& AText, int& AValue) { return ParseWhole(AText, AValue); }
bool TryStrToInt64(const std::string& AText, int64_t& AValue) { return ParseWhole(AText, AValue); }
// std::from_chars reads the decimal point as "." in every locale.
bool TryStrToFloat(const std::string& AText, double& AValue) { return ParseWhole(AText, AValue); }

// The exception message quotes the rejected text.
int StrToInt(const std::string& AText) {
    int v;
    if (!TryStrToInt(AText, v)) throw std::invalid_argument("'" + AText + "' is not a valid integer value");
    return v;
}

int64_t StrToInt64(const std::string& AText) {
    int64_t v;
    if (!TryStrToInt64(AText, v)) throw std::invalid_argument("'" + AText + "' is not a valid integer value");
    return v;
}

float StrToFloat(const std::string& AText) {
    double v;
    if (!TryStrToFloat(AText, v)) throw std::invalid_argument("'" + AText + "' is not a valid floating point value");
    // Parsed as a double, then narrowed to float.
    return static_cast<float>(v);
}

}  // namespace vt
