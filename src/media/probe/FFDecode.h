// The probing decoder: opens one media file, reports its facts per file and per
// stream as records and as a multi-line information text.
//
// TCustomDecoder opens files itself (LoadFile) or adopts a format context that
// someone else opened and keeps owning (FileHandle). TFFDecoder adds what frame and
// audio decoding need on top of the probing.
//
// Threads: no lock. One thread at a time uses an instance: the probing instance the
// user-interface thread, a task's instance that task's thread.
#pragma once

#include <cstdint>
#include <string>

#include "FFBaseComponent.h"
#include "FFLoad.h"
#include "FFLog.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVFormatContext;
struct AVIOContext;
struct AVCodecParameters;

namespace vt {

// Numeric fields read -1 when unknown or when no file is open.
struct TFileStreamInfo {
    int64_t StartTime = -1;  // microseconds
    int64_t Duration = -1;   // microseconds
    int BitRate = -1;        // bits per second
    int64_t TimeStamp = -1;  // seconds since 1970-01-01 UTC (the "creation_time" tag); 0 when absent
    int Year = -1;           // from the "date" (else "year") tag; 0 when absent
    int Track = -1;          // from the "track" tag; 0 when absent
    std::string Title, Author, Copyright, Comment, Album, Genre;
};

struct TAudioStreamInfo {
    std::string Language;
    std::string CodecName;
    int64_t StartTime = -1;  // stream time base; may be AV_NOPTS_VALUE
    int64_t StartTimeScaled = -1;  // microseconds
    int64_t Duration = -1;   // stream time base; may be AV_NOPTS_VALUE
    int64_t DurationScaled = -1;  // microseconds
    int BitRate = -1;
    int Channels = -1;
    int SampleRate = -1;
    AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;  // -1
};

struct TVideoStreamInfo {
    std::string Language;
    std::string CodecName;
    int64_t StartTime = -1;
    int64_t StartTimeScaled = -1;
    int64_t Duration = -1;
    int64_t DurationScaled = -1;
    int BitRate = -1;
    int Height = -1;
    int Width = -1;
    float AspectRatio = -1.0f;  // display width ÷ height; 0 for an unknown sample aspect
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;  // -1
    AVRational FrameRate{-1, -1};
};

struct TSubtitleStreamInfo {
    std::string Language;
    std::string CodecName;
};

// The codec's display name as the stream records carry it.
std::string StreamCodecName(const AVCodecParameters* APar);
// "%d Byte", "%.2f KB", "%.2f MB" or "%.2f GB".
std::string FileSizeText(int64_t ASize);
// ", <value> <unit>" with two decimals only when the value has a fraction.
std::string RateText(double AValue, const char* AUnit);
// The shown name of a metadata key ("TPE1" -> "artist"); other keys unchanged.
std::string MetadataKeyName(const std::string& AKey);

class TCustomDecoder : public TFFBaseComponent {
public:
    explicit TCustomDecoder(TFFBaseComponent* AOwner = nullptr);
    ~TCustomDecoder() override;

    // Opens a file, forcing the input format when AFormatName is not empty. Throws
    // std::runtime_error when a needed library is not loaded. After false the
    // decoder is closed and LastErrMsg tells why.
    bool LoadFile(const std::string& AFileName, const std::string& AFormatName = "");
    // Releases the open file (closes it only when this decoder opened it).
    virtual void CloseFile();

    // Writing adopts a context opened and owned by someone else, who must write null
    // (or call CloseFile) before freeing it. Writing null closes.
    AVFormatContext* FileHandle() const { return FFileHandle; }
    virtual void SetFileHandle(AVFormatContext* AValue);

    std::string FileName();
    int64_t FileSize() const { return FFileSize; }
    const std::string& ForceFormat() const { return FForceFormat; }
    std::string FormatName();
    std::string FormatLongName();
    int StreamCount() const { return FStreamCount; }
    int ProgramCount() const { return FProgramCount; }
    int AudioStreamCount() const { return FAudioStreamCount; }
    int VideoStreamCount() const { return FVideoStreamCount; }
    int SubtitleStreamCount() const { return FSubtitleStreamCount; }
    int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
    int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
    int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }
    const std::string& LastErrMsg() const { return FLastErrMsg; }

    TFileStreamInfo FileStreamInfo();
    // A negative index means the first stream of the kind. Failure leaves the record
    // at its -1 values and the reason in LastErrMsg.
    void GetAudioStreamInfo(int AStreamIndex, TAudioStreamInfo& AInfo);
    void GetVideoStreamInfo(int AStreamIndex, TVideoStreamInfo& AInfo);
    void GetSubtitleStreamInfo(int AStreamIndex, TSubtitleStreamInfo& AInfo);
    TAudioStreamInfo FirstAudioStreamInfo();
    TVideoStreamInfo FirstVideoStreamInfo();
    TSubtitleStreamInfo FirstSubtitleStreamInfo();
    bool IsAudioStream(int AStreamIndex);
    bool IsVideoStream(int AStreamIndex);
    bool IsSubtitleStream(int AStreamIndex);

    // Lines each ending in CR LF; empty without a file.
    std::string FileInfoText();

    // The process-wide loader with the libraries the decoder needs.
    static constexpr TLibraries DecoderLibraries{avCodec, avCore, avFormat, avUtil, swScale, myUtil};
    bool AVLibLoaded();
    bool LoadAVLib(const std::string& APath);
    void UnloadAVLib();

protected:
    // Recomputes the size, counts and first indices from the context.
    virtual void RefreshFileInfo();
    // Throws std::runtime_error naming the first needed library that is not loaded.
    void CheckAVLibLoaded();
    // Logs the text at the level and keeps it in LastErrMsg.
    void ReportError(TLogLevel ALevel, const std::string& AText);

    AVFormatContext* FFileHandle = nullptr;
    bool FOwnHandle = false;
    std::string FLastErrMsg;
    std::string FForceFormat;
    int64_t FFileSize = -1;
    int FStreamCount = -1;
    int FProgramCount = -1;
    int FAudioStreamCount = -1;
    int FVideoStreamCount = -1;
    int FSubtitleStreamCount = -1;
    int FFirstAudioStreamIndex = -1;
    int FFirstVideoStreamIndex = -1;
    int FFirstSubtitleStreamIndex = -1;

private:
    // The base close, safe to run from the destructor.
    void CloseOwnFile();
    // Checks a query's stream: the resolved index, or -1 after reporting why not.
    int ResolveStream(int AStreamIndex, int AType, int AFirstIndex, const char* AKind);
    bool IsStreamOfType(int AStreamIndex, int AType);
    void StreamLine(std::string& AText, int AIndex);

    // The unicode protocol's I/O context of a file this decoder opened, or null.
    AVIOContext* FUnicodeIO = nullptr;
};

// The decoder with frame and audio decoding state. Probing uses only the base.
class TFFDecoder : public TCustomDecoder {
public:
    explicit TFFDecoder(TFFBaseComponent* AOwner = nullptr);
    ~TFFDecoder() override;

    void CloseFile() override;

    bool Deinterlace() const { return FDeinterlace; }
    void SetDeinterlace(bool AValue) { FDeinterlace = AValue; }
    int DesireAudioChannels() const { return FDesireAudioChannels; }
    void SetDesireAudioChannels(int AValue) { FDesireAudioChannels = AValue; }
    int DesireAudioSampleRate() const { return FDesireAudioSampleRate; }
    void SetDesireAudioSampleRate(int AValue) { FDesireAudioSampleRate = AValue; }
    AVSampleFormat DesireAudioSampleFormat() const { return FDesireAudioSampleFormat; }

protected:
    void RefreshFileInfo() override;
    // Drops what decoding kept of the previous file.
    void ResetDecodingState();

    int FSeekIndex = -1;     // stream of time-based seeks: first video, else first audio
    int64_t FStartTime = 0;  // its start time (stream time base), or the container's (µs)
    int FDecodeIndex = -1;
    bool FDeinterlace = false;
    bool FEOF = false;
    int FDesireAudioChannels = 2;
    int FDesireAudioSampleRate = 44100;
    AVSampleFormat FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
    int FDesireAudioIndex = -1;
};

}  // namespace vt
