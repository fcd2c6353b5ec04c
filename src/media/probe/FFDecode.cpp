/*
 * Opens a media file through the loaded libav libraries, caches the counts and first indexes of
 * its audio, video and subtitle streams, and reports file-level and per-stream information.
 * TCustomDecoder either owns a format context it opened (LoadFile) or adopts one from outside
 * (SetFileHandle). Both paths go through CloseFile and then RefreshFileInfo, whose cached counts
 * are what ResolveStream and IsStreamOfType check indexes against. TFFDecoder adds decoding state:
 * CheckDecodable allocates packets and frames on first use, ChooseStream picks a stream, OpenCodec
 * opens a codec context for it, and ResetDecodingState releases all of it when the file closes.
 * Failures are logged and kept in FLastErrMsg, while missing libraries and reads from an adopted
 * context throw std::runtime_error.
 */
#include "media/base/OutputFiles.h"
#include "media/probe/FFDecode.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFUtils.h"
#include "media/base/UnicodeProtocol.h"

namespace vt {

namespace {

// Warning text that the queries needing an open file report when FFileHandle is null.
const char* const NotLoaded = "file not loaded.";

std::string Printf(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf returns the length the whole text would need, so a longer result is cut to fit the
// 512-byte buffer: n = 600 gives a 511-character string.
std::string Printf(const char* AFormat, ...) {
    char buf[512];
    va_list args;
    va_start(args, AFormat);
    const int n = vsnprintf(buf, sizeof buf, AFormat, args);
    va_end(args);
    // A negative count means the formatting itself failed, and the result is then empty.
    if (n < 0) return {};
    return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// The leading decimal number of a tag ("2011-05-01" -> 2011, "3/12" -> 3), 0 when
// there is none.
int LeadingNumber(const AVDictionary* AMetadata, const char* AKey) {
    // AV_DICT_MATCH_CASE makes the key match only with the same letter case. A null dictionary, a
    // missing key or a null value all yield 0.
    const AVDictionaryEntry* e = AMetadata ? ff::av_dict_get(AMetadata, AKey, nullptr, AV_DICT_MATCH_CASE) : nullptr;
    if (!e || !e->value) return 0;
    const char* p = e->value;
    while (*p == ' ') ++p;
    long v = 0;
    bool any = false;
    // The loop takes no new digit once v reaches 100000000, so v never exceeds 999999999 and fits
    // in an int; later digits are dropped. For "2011-05-01" the dash stops the loop at 2011.
    while (std::isdigit(static_cast<unsigned char>(*p)) && v < 100000000) {
        v = v * 10 + (*p++ - '0');
        any = true;
    }
    return any ? static_cast<int>(v) : 0;
}

// Returns the tag's value exactly as stored (case-sensitive key), or an empty string when the
// dictionary, key or value is missing.
std::string ExactTag(const AVDictionary* AMetadata, const char* AKey) {
    if (!AMetadata) return {};
    const AVDictionaryEntry* e = ff::av_dict_get(AMetadata, AKey, nullptr, AV_DICT_MATCH_CASE);
    return e && e->value ? std::string(e->value) : std::string();
}

// Saturates 64-bit values such as bit rates to the int range: 5000000000 becomes 2147483647.
int ClampToInt(int64_t AValue) {
    if (AValue > INT32_MAX) return INT32_MAX;
    if (AValue < INT32_MIN) return INT32_MIN;
    return static_cast<int>(AValue);
}

// Raw stream times and their microsecond twins; the no-value marker keeps the twin at -1.
void StreamTimes(AVStream* AStream, int64_t& AStart, int64_t& AStartScaled, int64_t& ADuration,
                 int64_t& ADurationScaled) {
    // Some demuxers leave a zero denominator; rescaling would divide by it.
    if (AStream->time_base.den == 0) AStream->time_base.den = AStream->time_base.num;
    // When both parts are zero, the first fix leaves 0/0, and 1 is used instead. The fix writes
    // into the stream itself, so later readers of this stream see the repaired time base too.
    if (AStream->time_base.den == 0) AStream->time_base.den = 1;
    // AV_TIME_BASE is 1000000, so this is a microsecond base: a start of 90000 in 1/90000 becomes
    // 1000000.
    const AVRational us{1, AV_TIME_BASE};
    AStart = AStream->start_time;
    if (AStart != AV_NOPTS_VALUE) AStartScaled = ff::av_rescale_q(AStart, AStream->time_base, us);
    ADuration = AStream->duration;
    if (ADuration != AV_NOPTS_VALUE) ADurationScaled = ff::av_rescale_q(ADuration, AStream->time_base, us);
}

}  // namespace

// Tries, in order: the decoder's name with its trimmed long name in parentheses, "mpeg2ts", the
// codec descriptor's name, and finally the codec tag.
std::string StreamCodecName(const AVCodecParameters* APar) {
    if (const AVCodec* codec = ff::avcodec_find_decoder(APar->codec_id)) {
        const std::string name = codec->name ? codec->name : "";
        const std::string longName = Trim(codec->long_name);
        return longName.empty() ? name : name + "(" + longName + ")";
    }
    if (APar->codec_id == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
    // Streams carry no codec name of their own any more: the codec id's name stands in.
    if (APar->codec_id != AV_CODEC_ID_NONE) {
        if (const AVCodecDescriptor* d = ff::avcodec_descriptor_get(APar->codec_id)) {
            const std::string name = Trim(d->name);
            if (!name.empty()) return name;
        }
    }
    // The tag's four bytes are read lowest first and are shown as characters only when all of them
    // lie in 32..126. Bytes 'm','p','4','v' give "mp4v / 0x7634706D"; a zero tag gives "0x0000".
    const uint32_t tag = APar->codec_tag;
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        const unsigned c = (tag >> (8 * i)) & 0xFF;
        printable = printable && c >= 32 && c <= 126;
    }
    if (printable)
        return Printf("%c%c%c%c / 0x%04X", tag & 0xFF, (tag >> 8) & 0xFF, (tag >> 16) & 0xFF, (tag >> 24) & 0xFF, tag);
    return Printf("0x%04X", tag);
}

// ---------------------------------------------------------------------------------

TCustomDecoder::TCustomDecoder(TFFBaseComponent* AOwner) : TFFBaseComponent(AOwner) {}

// Only frees what this object owns. An adopted context is left to its owner.
TCustomDecoder::~TCustomDecoder() { CloseOwnFile(); }

// The message is logged and also kept as the last error that callers read.
void TCustomDecoder::ReportError(TLogLevel ALevel, const std::string& AText) {
    FFLogText(this, ALevel, AText);
    FLastErrMsg = AText;
}

// Checked in the listed order, so the exception names the first of the four libraries that is
// missing.
void TCustomDecoder::CheckAVLibLoaded() {
    const struct {
        TLibrary Lib;
        const char* Message;
    } needed[] = {
        {avCodec, "LibAVCodec not loaded."},
        {avFormat, "LibAVFormat not loaded."},
        {avUtil, "LibAVUtil not loaded."},
        {swScale, "LibSwScale not loaded."},
    };
    for (const auto& n : needed)
        if (!FFLoader().Loaded(n.Lib)) throw std::runtime_error(n.Message);
}

bool TCustomDecoder::AVLibLoaded() { return FFLoader().Loaded(DecoderLibraries); }

// The path is set before loading; on failure the loader's own message becomes this decoder's last
// error.
bool TCustomDecoder::LoadAVLib(const std::string& APath) {
    TFFLoader::SetLibraryPath(APath);
    if (FFLoader().Load(DecoderLibraries)) return true;
    FLastErrMsg = TFFLoader::LastErrMsg();
    return false;
}

void TCustomDecoder::UnloadAVLib() { FFLoader().Unload(DecoderLibraries); }

// av_gettime counts microseconds and ReadTimeout is in milliseconds: ReadTimeout = 3000 ends an
// open after 3000000 us. Zero or a negative value disables the limit.
bool TCustomDecoder::OpenTimedOut() const {
    return ReadTimeout > 0 && ff::av_gettime() - FOpenStarted > int64_t(ReadTimeout) * 1000;
}

// Called by libav during blocking waits. Returning true makes the pending call fail with
// AVERROR_EXIT.
bool TCustomDecoder::OpenInterrupt(void* ASelf) {
    auto* self = static_cast<TCustomDecoder*>(ASelf);
    return self->FAbortOpen || self->OpenTimedOut();
}

// AVERROR_EXIT comes from either an abort or a timeout, so the flags are checked now to tell them
// apart, and an abort wins.
std::string TCustomDecoder::OpenFailure(const std::string& AFileName, int ACode) const {
    if (ACode == AVERROR_EXIT && FAbortOpen) return AFileName + ": stopped";
    if (ACode == AVERROR_EXIT && OpenTimedOut()) return NoDataText(AFileName, ReadTimeout);
    return ErrorText(AFileName, ACode);
}

bool TCustomDecoder::LoadFile(const std::string& AFileName, const std::string& AFormatName) {
    // Throws before the current file is touched when a library is missing.
    CheckAVLibLoaded();
    CloseFile();
    // Waits in the open (a FIFO's writer, a server's answer) ask this handler.
    FOpenStarted = ff::av_gettime();
    // Lives until LoadFile returns, so it covers both the open and the stream-info probe.
    const TInterruptScope interrupt(this, OpenInterrupt);

    const AVInputFormat* format = nullptr;
    // An empty name leaves format null, and libav then probes the format itself.
    if (!AFormatName.empty()) {
        format = ff::av_find_input_format(AFormatName.c_str());
        if (!format) {
            FLastErrMsg = "Unknown input format: " + AFormatName;
            return false;
        }
    }

    const std::string libraryName = ToLibraryFileName(AFileName);
    // Refused before anything is allocated. NotALocalFile returns the reason, or an empty string
    // for an acceptable name.
    if (!AllowUrls) {
        if (const std::string why = NotALocalFile(libraryName); !why.empty()) {
            ReportError(llError, why);
            return false;
        }
    }
    AVFormatContext* ic = ff::avformat_alloc_context();
    if (!ic) {
        ReportError(llError, ErrorText(AFileName, AVERROR(ENOMEM)));
        return false;
    }
    // Stored and marked as owned before opening, so that CloseFile on any later failure frees it.
    FFileHandle = ic;
    FOwnHandle = true;
    ic->flags |= AVFMT_FLAG_NONBLOCK;
    ic->interrupt_callback = DefaultInterruptCB();
    // With AVFMT_FLAG_CUSTOM_IO the library does not close ic->pb; CloseOwnFile closes FUnicodeIO
    // separately.
    if (UsesUnicodeProtocol(libraryName)) {
        const int r = UnicodeOpen(&FUnicodeIO, libraryName, AVIO_FLAG_READ, &ic->interrupt_callback);
        if (r < 0) {
            ReportError(llError, OpenFailure(AFileName, r));
            CloseFile();
            return false;
        }
        ic->pb = FUnicodeIO;
        ic->flags |= AVFMT_FLAG_CUSTOM_IO;
    }

    // Opens into the configured context; on failure the library frees it and nulls
    // FFileHandle (our own I/O context stays ours and CloseFile closes it).
    AVDictionary* opts = nullptr;
    // Limits the protocols libav may use, including for nested opens made while reading this file.
    if (!AllowUrls) ff::av_dict_set(&opts, "protocol_whitelist", kLocalProtocols, 0);
    const int r = ff::avformat_open_input(&FFileHandle, libraryName.c_str(), format, &opts);
    ff::av_dict_free(&opts);
    if (r < 0) {
        ReportError(llError, OpenFailure(AFileName, r));
        CloseFile();
        return false;
    }
    // Unlike the open failures above, this failure only sets the message and does not log it.
    if (const int found = ff::avformat_find_stream_info(FFileHandle, nullptr); found < 0) {
        FLastErrMsg = found == AVERROR_EXIT ? OpenFailure(AFileName, found) : AFileName + ": could not find codec parameters";
        CloseFile();
        return false;
    }
    // CloseFile earlier cleared FForceFormat, and it is set again only on success.
    RefreshFileInfo();
    FForceFormat = AFormatName;
    return true;
}

// An adopted context is only forgotten here, never closed, because FOwnHandle is false for it.
void TCustomDecoder::CloseOwnFile() {
    FForceFormat.clear();
    if (FFileHandle) {
        if (FOwnHandle)
            ff::avformat_close_input(&FFileHandle);
        FFileHandle = nullptr;
    }
    FOwnHandle = false;
    // Closed after the format context, whose pb may point at this I/O context.
    if (FUnicodeIO) UnicodeClose(&FUnicodeIO);
}

void TCustomDecoder::CloseFile() {
    CloseOwnFile();
    RefreshFileInfo();
}

// Passing the current pointer does nothing, and passing null just closes the file. An adopted
// context is never closed here, and CheckDecodable refuses to read from it.
void TCustomDecoder::SetFileHandle(AVFormatContext* AValue) {
    if (AValue == FFileHandle) return;
    CheckAVLibLoaded();
    CloseFile();
    FOwnHandle = false;
    FFileHandle = AValue;
    RefreshFileInfo();
}

void TCustomDecoder::RefreshFileInfo() {
    // -1 in every field means no file. Once a file is open, the counts start at 0.
    FFileSize = FStreamCount = FProgramCount = -1;
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
    FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
    if (!FFileHandle) return;

    // The I/O size when the library knows it, else the size on disk.
    int64_t size = -1;
    // avio_size can be zero or negative for streams and pipes; the size of the named file on disk
    // is then used instead.
    if (FFileHandle->pb) size = ff::avio_size(FFileHandle->pb);
    if (size > 0) {
        FFileSize = size;
    } else {
        const std::string name = FromLibraryFileName(FFileHandle->url ? FFileHandle->url : "");
        struct stat st;
        if (!name.empty() && ::stat(name.c_str(), &st) == 0)
            FFileSize = static_cast<int64_t>(st.st_size);
        else
            FFileSize = size < 0 ? -1 : size;
    }

    FStreamCount = static_cast<int>(FFileHandle->nb_streams);
    FProgramCount = static_cast<int>(FFileHandle->nb_programs);
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
    // Besides counting, the loop records the lowest index of each kind, which ResolveStream uses
    // as the default.
    for (int i = 0; i < FStreamCount; ++i) {
        const AVCodecParameters* par = FFileHandle->streams[i]->codecpar;
        switch (par->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                ++FVideoStreamCount;
                if (FFirstVideoStreamIndex < 0) FFirstVideoStreamIndex = i;
                break;
            case AVMEDIA_TYPE_AUDIO:
                ++FAudioStreamCount;
                if (FFirstAudioStreamIndex < 0) FFirstAudioStreamIndex = i;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                ++FSubtitleStreamCount;
                if (FFirstSubtitleStreamIndex < 0) FFirstSubtitleStreamIndex = i;
                break;
            default: break;
        }
    }
}

std::string TCustomDecoder::FileName() {
    if (!FFileHandle) {
        ReportError(llWarning, NotLoaded);
        return {};
    }
    return FromLibraryFileName(FFileHandle->url ? FFileHandle->url : "");
}

std::string TCustomDecoder::FormatName() {
    if (!FFileHandle) {
        ReportError(llWarning, NotLoaded);
        return {};
    }
    return FFileHandle->iformat && FFileHandle->iformat->name ? FFileHandle->iformat->name : "";
}

std::string TCustomDecoder::FormatLongName() {
    if (!FFileHandle) {
        ReportError(llWarning, NotLoaded);
        return {};
    }
    return FFileHandle->iformat && FFileHandle->iformat->long_name ? FFileHandle->iformat->long_name : "";
}

TFileStreamInfo TCustomDecoder::FileStreamInfo() {
    TFileStreamInfo info;
    if (!FFileHandle) {
        ReportError(llWarning, NotLoaded);
        return info;
    }
    // Times are in AV_TIME_BASE units (microseconds), and a missing value becomes -1.
    info.StartTime = FFileHandle->start_time == AV_NOPTS_VALUE ? -1 : FFileHandle->start_time;
    info.Duration = FFileHandle->duration == AV_NOPTS_VALUE ? -1 : FFileHandle->duration;
    info.BitRate = ClampToInt(FFileHandle->bit_rate);
    const AVDictionary* m = FFileHandle->metadata;
    // The container's time stamp, year and track live in its tags nowadays.
    info.TimeStamp = 0;
    const std::string created = ExactTag(m, "creation_time");
    int64_t us = 0;
    // av_parse_time gives microseconds since the epoch, so dividing by 1000000 gives seconds. An
    // unparsable text leaves TimeStamp at 0.
    if (!created.empty() && ff::av_parse_time(&us, created.c_str(), 0) >= 0) info.TimeStamp = us / 1000000;
    // The "date" tag is preferred; "year" is read only when "date" has no leading number.
    info.Year = LeadingNumber(m, "date");
    if (info.Year == 0) info.Year = LeadingNumber(m, "year");
    info.Track = LeadingNumber(m, "track");
    info.Title = ExactTag(m, "title");
    info.Author = ExactTag(m, "author");
    info.Copyright = ExactTag(m, "copyright");
    info.Comment = ExactTag(m, "comment");
    info.Album = ExactTag(m, "album");
    info.Genre = ExactTag(m, "genre");
    return info;
}

// A negative index means the first stream of the kind. A non-negative index must be below
// FStreamCount and of type AType. Every failure is reported and returns -1.
int TCustomDecoder::ResolveStream(int AStreamIndex, int AType, int AFirstIndex, const char* AKind) {
    if (!FFileHandle) {
        ReportError(llWarning, NotLoaded);
        return -1;
    }
    int index = AStreamIndex;
    if (index < 0) {
        index = AFirstIndex;
        if (index < 0) {
            ReportError(llError, Printf("no %s stream.", AKind));
            return -1;
        }
    } else if (index >= FStreamCount) {
        ReportError(llError, Printf("stream index #%d is invalid.", index));
        return -1;
    }
    if (FFileHandle->streams[index]->codecpar->codec_type != AType) {
        ReportError(llError, Printf("stream #%d is not %s stream.", index, AKind));
        return -1;
    }
    return index;
}

void TCustomDecoder::GetAudioStreamInfo(int AStreamIndex, TAudioStreamInfo& AInfo) {
    // Cleared first, so a failed lookup leaves only default values behind.
    AInfo = TAudioStreamInfo{};
    const int index = ResolveStream(AStreamIndex, AVMEDIA_TYPE_AUDIO, FFirstAudioStreamIndex, "audio");
    if (index < 0) return;
    AVStream* st = FFileHandle->streams[index];
    AInfo.Language = ExactTag(st->metadata, "language");
    AInfo.CodecName = StreamCodecName(st->codecpar);
    StreamTimes(st, AInfo.StartTime, AInfo.StartTimeScaled, AInfo.Duration, AInfo.DurationScaled);
    AInfo.BitRate = ClampToInt(st->codecpar->bit_rate);
    AInfo.Channels = st->codecpar->ch_layout.nb_channels;
    AInfo.SampleRate = st->codecpar->sample_rate;
    AInfo.SampleFormat = static_cast<AVSampleFormat>(st->codecpar->format);
}

void TCustomDecoder::GetVideoStreamInfo(int AStreamIndex, TVideoStreamInfo& AInfo) {
    AInfo = TVideoStreamInfo{};
    const int index = ResolveStream(AStreamIndex, AVMEDIA_TYPE_VIDEO, FFirstVideoStreamIndex, "video");
    if (index < 0) return;
    AVStream* st = FFileHandle->streams[index];
    const AVCodecParameters* par = st->codecpar;
    AInfo.Language = ExactTag(st->metadata, "language");
    AInfo.CodecName = StreamCodecName(par);
    StreamTimes(st, AInfo.StartTime, AInfo.StartTimeScaled, AInfo.Duration, AInfo.DurationScaled);
    AInfo.BitRate = ClampToInt(par->bit_rate);
    AInfo.Height = par->height;
    AInfo.Width = par->width;
    // Undefined without a height or an aspect denominator: stays -1.
    if (par->height != 0 && par->sample_aspect_ratio.den != 0) {
        const long double sar =
            static_cast<long double>(par->sample_aspect_ratio.num) / par->sample_aspect_ratio.den;
        AInfo.AspectRatio = static_cast<float>(par->width * sar / par->height);
    }
    AInfo.PixFmt = static_cast<AVPixelFormat>(par->format);
    // The average rate is used when both of its parts are nonzero; otherwise r_frame_rate is the
    // fallback.
    AInfo.FrameRate = (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0) ? st->avg_frame_rate
                                                                                    : st->r_frame_rate;
}

void TCustomDecoder::GetSubtitleStreamInfo(int AStreamIndex, TSubtitleStreamInfo& AInfo) {
    AInfo = TSubtitleStreamInfo{};
    const int index = ResolveStream(AStreamIndex, AVMEDIA_TYPE_SUBTITLE, FFirstSubtitleStreamIndex, "subtitle");
    if (index < 0) return;
    AVStream* st = FFileHandle->streams[index];
    AInfo.Language = ExactTag(st->metadata, "language");
    AInfo.CodecName = StreamCodecName(st->codecpar);
}

TAudioStreamInfo TCustomDecoder::FirstAudioStreamInfo() {
    TAudioStreamInfo info;
    // -1 selects the first stream of the kind.
    GetAudioStreamInfo(-1, info);
    return info;
}

TVideoStreamInfo TCustomDecoder::FirstVideoStreamInfo() {
    TVideoStreamInfo info;
    GetVideoStreamInfo(-1, info);
    return info;
}

TSubtitleStreamInfo TCustomDecoder::FirstSubtitleStreamInfo() {
    TSubtitleStreamInfo info;
    GetSubtitleStreamInfo(-1, info);
    return info;
}

// Unlike ResolveStream, a negative index is rejected here rather than replaced by a default.
bool TCustomDecoder::IsStreamOfType(int AStreamIndex, int AType) {
    if (!FFileHandle) {
        ReportError(llWarning, NotLoaded);
        return false;
    }
    if (AStreamIndex < 0 || AStreamIndex >= FStreamCount) {
        ReportError(llError, Printf("stream index #%d is invalid.", AStreamIndex));
        return false;
    }
    return FFileHandle->streams[AStreamIndex]->codecpar->codec_type == AType;
}

bool TCustomDecoder::IsAudioStream(int AStreamIndex) { return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_AUDIO); }
bool TCustomDecoder::IsVideoStream(int AStreamIndex) { return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_VIDEO); }
bool TCustomDecoder::IsSubtitleStream(int AStreamIndex) {
    return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_SUBTITLE);
}

// ---------------------------------------------------------------------------------
// The decoding decoder: what its video and audio halves (FFDecodeFrames.cpp,
// FFDecodeAudio.cpp) share.

void TDecoderFree::operator()(AVCodecContext* p) const { ff::avcodec_free_context(&p); }
// The libav free functions take a pointer to the pointer and null it, so each one receives the
// address of its local copy.
void TDecoderFree::operator()(AVFrame* p) const { ff::av_frame_free(&p); }
void TDecoderFree::operator()(AVPacket* p) const { ff::av_packet_free(&p); }
void TDecoderFree::operator()(SwrContext* p) const { ff::swr_free(&p); }
void TDecoderFree::operator()(uint8_t* p) const { ff::av_free(p); }

TFFDecoder::TFFDecoder(TFFBaseComponent* AOwner) : TCustomDecoder(AOwner) {}

TFFDecoder::~TFFDecoder() { ResetDecodingState(); }

// Releases the frames, packet and both codec contexts, and returns every index and flag to its
// no-stream value.
void TFFDecoder::ResetDecodingState() {
    FPicture = TFrameInfo{};
    FWaveInfo = TWaveInfo{};
    FLastPTS = AV_NOPTS_VALUE;
    FLastPos = -1;
    FRemainsAudioSize = 0;
    FBlockBytes = 0;
    FHeldAudio.reset();
    FFrame.reset();
    FAudioFrame.reset();
    FPacket.reset();
    FCodec.reset();
    FAudioCodec.reset();
    // -1 means no codec is open, so the next OpenCodec call opens a fresh one.
    FCodecIndex = FAudioCodecIndex = -1;
    DropAudioConverters();
    FDecodeIndex = -1;
    FDesireAudioIndex = -1;
    FEOF = FInputEnded = FVideoDraining = FAudioDraining = false;
}

// The decoding state is released before the base class closes the context it was read from.
void TFFDecoder::CloseFile() {
    ResetDecodingState();
    TCustomDecoder::CloseFile();
}

// Seeks go by the first video stream, else the first audio stream. FStartTime is that stream's
// start in the stream's own time base, or the container's start (in AV_TIME_BASE units) when there
// is no such stream; a missing value gives 0.
void TFFDecoder::RefreshFileInfo() {
    TCustomDecoder::RefreshFileInfo();
    FSeekIndex = FFirstVideoStreamIndex >= 0 ? FFirstVideoStreamIndex : FFirstAudioStreamIndex;
    FStartTime = 0;
    if (!FFileHandle) return;
    const int64_t start =
        FSeekIndex >= 0 ? FFileHandle->streams[FSeekIndex]->start_time : FFileHandle->start_time;
    FStartTime = start == AV_NOPTS_VALUE ? 0 : start;
}

bool TFFDecoder::CheckDecodable() {
    if (!FFileHandle) {
        ReportError(llWarning, NotLoaded);
        return false;
    }
    // An adopted context belongs to someone who reads it too: reading or seeking here
    // would take packets from under its owner.
    if (!FOwnHandle) {
        const char* const text = "file cannot be seeked, handle is readonly.";
        ReportError(llWarning, text);
        throw std::runtime_error(text);
    }
    // Made on first use: the decoder may be created before the libraries are loaded.
    if (!FPacket) {
        // FPacket marks that the allocation is done. When any of the four fails, FPacket is reset,
        // so the next call allocates all four again.
        FPacket.reset(ff::av_packet_alloc());
        FFrame.reset(ff::av_frame_alloc());
        FAudioFrame.reset(ff::av_frame_alloc());
        FHeldAudio.reset(ff::av_frame_alloc());
        if (!FPacket || !FFrame || !FAudioFrame || !FHeldAudio) {
            FPacket.reset();
            ReportError(llError, "Out of memory");
            return false;
        }
    }
    return true;
}

// A negative request keeps the current stream; when that is -1 too, ResolveStream falls back to
// the first stream of the kind. A real change resets the picture or wave state. Example:
// FDecodeIndex -1, request -1, first video at 0 gives 0, ResetPicture runs, and FDecodeIndex
// becomes 0.
int TFFDecoder::ChooseStream(int AStreamIndex, bool AAudio) {
    const int current = AAudio ? FDesireAudioIndex : FDecodeIndex;
    const int index = AAudio ? ResolveStream(AStreamIndex < 0 ? current : AStreamIndex, AVMEDIA_TYPE_AUDIO,
                                             FFirstAudioStreamIndex, "audio")
                             : ResolveStream(AStreamIndex < 0 ? current : AStreamIndex, AVMEDIA_TYPE_VIDEO,
                                             FFirstVideoStreamIndex, "video");
    if (index < 0 || index == current) return index;
    if (AAudio) {
        ResetWave();
        DropAudioConverters();
        FDesireAudioIndex = index;
    } else {
        ResetPicture();
        FDecodeIndex = index;
    }
    return index;
}

// Reuses the open context when it belongs to the same stream. Otherwise the old context and its
// draining flag are dropped before opening, and video needs a nonzero frame size.
bool TFFDecoder::OpenCodec(int AIndex, bool AAudio) {
    TDecoderPtr<AVCodecContext>& codec = AAudio ? FAudioCodec : FCodec;
    int& openFor = AAudio ? FAudioCodecIndex : FCodecIndex;
    if (codec && openFor == AIndex) return true;
    codec.reset();
    openFor = -1;
    (AAudio ? FAudioDraining : FVideoDraining) = false;

    AVStream* st = FFileHandle->streams[AIndex];
    const AVCodecParameters* par = st->codecpar;
    if (!AAudio && (par->width == 0 || par->height == 0)) {
        ReportError(llError, "frame size of codec is invalid.");
        return false;
    }
    const AVCodec* decoder = ff::avcodec_find_decoder(par->codec_id);
    if (!decoder) {
        ReportError(llError, StrFormat("Unsupported codec (id=%d) for input file stream #%d", par->codec_id, AIndex));
        return false;
    }
    TDecoderPtr<AVCodecContext> ctx(ff::avcodec_alloc_context3(decoder));
    bool opened = ctx && ff::avcodec_parameters_to_context(ctx.get(), par) >= 0;
    if (opened) {
        // Set before avcodec_open2, so the decoder interprets packet time stamps in the stream's
        // time base.
        ctx->pkt_timebase = st->time_base;
        opened = ff::avcodec_open2(ctx.get(), decoder, nullptr) >= 0;
    }
    if (!opened) {
        ReportError(llError, StrFormat("Error while opening codec for input file stream #%d", AIndex));
        return false;
    }
    // Stored only on success. On every failure above, the slot stays empty with index -1.
    codec = std::move(ctx);
    openFor = AIndex;
    return true;
}

bool TFFDecoder::IsStillImage() const {
    // Single image files open with the image demuxers ("png_pipe", "jpeg_pipe", ...)
    // nowadays; a forced "image2" opens them as the format's own name says.
    const char* name = FFileHandle && FFileHandle->iformat ? FFileHandle->iformat->name : nullptr;
    if (!name) return false;
    const std::string n = name;
    // Requiring size > 5 keeps a bare "_pipe" from matching; the name must have something before
    // the suffix.
    return n == "image2" || (n.size() > 5 && n.compare(n.size() - 5, 5, "_pipe") == 0);
}

// EAGAIN (from the non-blocking reads) is not the end. AVERROR_EOF or an I/O end-of-file is the
// end. Any other error is logged at info level and counted as not ended.
bool TFFDecoder::ReadEnded(int AResult) {
    if (AResult == AVERROR(EAGAIN)) {
        ReportError(llInfo, "no data, please try again.");
        return false;
    }
    if (AResult != AVERROR_EOF && !(FFileHandle->pb && ff::avio_feof(FFileHandle->pb))) {
        ReportError(llInfo, StrFormat("unknown error #%d.", AResult));
        return false;
    }
    return true;
}

// Seeking by 0 from SEEK_CUR returns the current byte position without moving. It is -1 when there
// is no I/O context.
int64_t TFFDecoder::IOPosition() const {
    return FFileHandle && FFileHandle->pb ? ff::avio_seek(FFileHandle->pb, 0, SEEK_CUR) : -1;
}

// Same value as IOPosition, but a missing file or I/O context is also reported as a warning.
int64_t TFFDecoder::Position() {
    if (!FFileHandle) {
        ReportError(llWarning, NotLoaded);
        return -1;
    }
    if (!FFileHandle->pb) {
        ReportError(llWarning, "cannot get position");
        return -1;
    }
    return ff::avio_seek(FFileHandle->pb, 0, SEEK_CUR);
}

}  // namespace vt
