// The decoder component: opens one media file, reports its facts per file and per
// stream as records and as a multi-line information text, and decodes it on demand.
//
// TCustomDecoder opens files itself (LoadFile) or adopts a format context that
// someone else opened and keeps owning (FileHandle). TFFDecoder adds pull-style
// decoding of a file it opened itself: video pictures (with seeking and stepping by
// frame and key frame, and bitmaps of them) and audio converted to a chosen channel
// count, rate and sample format, also readable as a byte stream.
//
// Threads: no lock. One thread at a time uses an instance: the probing instance the
// user-interface thread, a task's instance that task's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/base/FFBaseComponent.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/probe/FormatConverter.h"
#include "media/probe/SeekFlags.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVFormatContext;
struct AVIOContext;
struct AVCodecParameters;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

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
    // Whether a name may select a protocol (http:, pipe:...); off: local files only.
    bool AllowUrls = false;
    // Opening gives up when the file gave nothing for this many milliseconds (a FIFO
    // without a writer, a silent server): "no data from NAME within N s". 0: never.
    int ReadTimeout = 10000;
    // From any thread: an open under way, and every later one, gives up at its next
    // check ("NAME: stopped").
    void AbortOpen() { FAbortOpen = true; }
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
    // The open's interrupt handler for the opening thread: aborted or timed out.
    static bool OpenInterrupt(void* ASelf);
    bool OpenTimedOut() const;
    // The reason for an open that ended with ACode.
    std::string OpenFailure(const std::string& AFileName, int ACode) const;
    std::atomic<bool> FAbortOpen{false};
    std::atomic<int64_t> FOpenStarted{0};  // microseconds, while a LoadFile opens
    // Recomputes the size, counts and first indices from the context.
    virtual void RefreshFileInfo();
    // Checks a query's stream (a negative index means the first of the kind): the
    // resolved index, or -1 after reporting why not.
    int ResolveStream(int AStreamIndex, int AType, int AFirstIndex, const char* AKind);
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
    bool IsStreamOfType(int AStreamIndex, int AType);
    void StreamLine(std::string& AText, int AIndex);

    // The unicode protocol's I/O context of a file this decoder opened, or null.
    AVIOContext* FUnicodeIO = nullptr;
};

// The library's picture types, in its order; other values read ptUnknown.
enum TPictureType { ptUnknown, ptI, ptP, ptB, ptS, ptSI, ptSP, ptBI };

// Plane pointers and line sizes of a picture.
struct TAVPicture {
    uint8_t* data[4] = {};
    int linesize[4] = {};
};

// The decoded picture. Picture, Buffer and Size stay valid while Ready, until the next
// decoding call, Seek or CloseFile; the decoder reuses the memory, so it is read-only.
struct TFrameInfo {
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    int Width = -1;
    int Height = -1;
    bool IsKeyFrame = false;
    TPictureType PictureType = ptUnknown;
    int64_t PTS = AV_NOPTS_VALUE;          // microseconds from the stream's start
    int64_t OriginalDTS = AV_NOPTS_VALUE;  // the stream's own units
    int64_t OriginalPTS = AV_NOPTS_VALUE;
    int StreamIndex = -1;
    int64_t Position = -1;  // the input's byte position before the picture's packets were read
    bool Ready = false;
    TAVPicture Picture;
    uint8_t* Buffer = nullptr;  // the first plane's memory
    int Size = 0;               // bytes of the picture's memory
};

// The decoded audio block in the desired channels, rate and (packed) sample format.
// Buffer stays valid until the next decoding call, Seek or CloseFile.
struct TWaveInfo {
    int Channels = 0;
    int SampleRate = 0;
    AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
    int BytesPerSample = 0;  // of one channel
    int BytesPerSecond = 0;
    int64_t PTS = AV_NOPTS_VALUE;  // microseconds from the stream's start
    int64_t OriginalDTS = AV_NOPTS_VALUE;
    int64_t OriginalPTS = AV_NOPTS_VALUE;
    int StreamIndex = -1;
    bool Ready = false;
    uint8_t* Buffer = nullptr;
    int Size = 0;          // bytes
    int64_t Duration = 0;  // microseconds
};

// Frees the library objects the decoder holds (defined with the decoder, so this header
// needs only the libraries' type names).
struct TDecoderFree {
    void operator()(AVCodecContext* p) const;
    void operator()(AVFrame* p) const;
    void operator()(AVPacket* p) const;
    void operator()(SwrContext* p) const;
    void operator()(uint8_t* p) const;
};
template <class T>
using TDecoderPtr = std::unique_ptr<T, TDecoderFree>;

// The decoder with frame and audio decoding.
//
// Every decoding operation needs a file that the decoder opened itself: without a file
// it warns "file not loaded." and fails; on an adopted context it warns and throws
// std::runtime_error "file cannot be seeked, handle is readonly.". A negative stream
// index means the stream used last, else the first stream of the kind. Failures leave
// their reason in LastErrMsg.
class TFFDecoder : public TCustomDecoder {
public:
    explicit TFFDecoder(TFFBaseComponent* AOwner = nullptr);
    ~TFFDecoder() override;

    void CloseFile() override;

    // Seeks to a time in microseconds from the stream's start (with sfByte, to a byte
    // position). Still images ("image2" and the single-image demuxers) refuse. False
    // also when the input ends there (Eof then reads true).
    bool Seek(int64_t APTS, TSeekFlags ASeekFlags = {});
    // The next picture of a video stream.
    bool Decode(int AStreamIndex = -1);
    // The first key frame at least one frame after the current picture.
    bool DecodeNextKeyFrame(int AStreamIndex = -1);
    // The picture before the current one.
    bool DecodePreviousFrame(int AStreamIndex = -1);
    // The key frame before the current picture (with nothing decoded, the last one).
    bool DecodePreviousKeyFrame(int AStreamIndex = -1);

    // The current picture into ABitmap at BitmapBitsPixel (its memory is reused). On a
    // conversion failure the bitmap is black at the picture's size.
    bool CopyToBitmap(TBitmap& ABitmap);
    // The current picture in the converter's own bitmap, kept until the next call; null
    // on failure.
    const TBitmap* GetBitmapPtr();

    // The next audio packet's samples, converted; in WaveInfo.
    bool DecodeAudio(int AStreamIndex = -1);
    // The decoded audio as a byte stream: copies up to ACount bytes into ABuffer and
    // returns how many; with a null buffer, how many are available, consuming none.
    // Decodes a new block when the last one is used up; -1 when none can be had.
    int ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex = -1);

    const TFrameInfo& FrameInfo() const { return FPicture; }
    const TWaveInfo& WaveInfo() const { return FWaveInfo; }
    // The end of the input was reached; cleared by Seek. (EOF is the C library's macro.)
    bool Eof() const { return FEOF; }
    // The input's current byte position, -1 without a file or an I/O context.
    int64_t Position();

    bool Deinterlace() const { return FDeinterlace; }
    void SetDeinterlace(bool AValue) { FDeinterlace = AValue; }
    // 8, 15, 16, 24 or 32; other values throw std::invalid_argument.
    int BitmapBitsPixel() const { return FFormatConv.BitsPixel(); }
    void SetBitmapBitsPixel(int AValue) { FFormatConv.SetBitsPixel(AValue); }
    // Changing a desired value drops the current converters; samples they held are lost.
    int DesireAudioChannels() const { return FDesireAudioChannels; }
    void SetDesireAudioChannels(int AValue);
    int DesireAudioSampleRate() const { return FDesireAudioSampleRate; }
    void SetDesireAudioSampleRate(int AValue);
    AVSampleFormat DesireAudioSampleFormat() const { return FDesireAudioSampleFormat; }
    // A planar format is taken as its packed twin: the byte stream interleaves channels.
    void SetDesireAudioSampleFormat(AVSampleFormat AValue);

protected:
    void RefreshFileInfo() override;
    // Drops what decoding kept of the previous file.
    void ResetDecodingState();

    TDecoderPtr<AVCodecContext> FCodec;  // the open video codec, for stream FCodecIndex
    TFormatConverter FFormatConv;
    int FSeekIndex = -1;     // stream of time-based seeks: first video, else first audio
    int64_t FStartTime = 0;  // its start time (stream time base), or the container's (µs)
    int FDecodeIndex = -1;
    bool FDeinterlace = false;
    int FDeintSize = 0;
    TDecoderPtr<uint8_t> FDeintBuf;
    bool FEOF = false;
    TFrameInfo FPicture;
    int64_t FLastPTS = AV_NOPTS_VALUE;
    int64_t FLastPos = -1;
    TWaveInfo FWaveInfo;
    int FDesireAudioChannels = 2;
    int FDesireAudioSampleRate = 44100;
    AVSampleFormat FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
    int FDesireAudioIndex = -1;
    TDecoderPtr<AVCodecContext> FAudioCodec;  // for stream FAudioCodecIndex
    // The block's bytes: converted frames, and frames already in the desired format when
    // a packet gives more than one (a single one is used in place).
    TDecoderPtr<uint8_t> FResampledAudioBuffer;
    int FResampledAudioSize = 0;    // bytes allocated
    TDecoderPtr<SwrContext> FAudioResampler;        // other channels or rate
    TDecoderPtr<SwrContext> FAudioReformatter;      // other sample format only
    int FRemainsAudioSize = 0;

private:
    bool CheckDecodable();
    // The stream to decode (reports why not and gives -1); choosing another one drops
    // the picture (video) or the block and converters (audio).
    int ChooseStream(int AStreamIndex, bool AAudio);
    bool OpenCodec(int AIndex, bool AAudio);
    bool IsStillImage() const;
    // After a failed read: true when the input has ended, else false after reporting.
    bool ReadEnded(int AResult);
    // Reads the next packet into the decoder of stream AIndex (a packet of another stream
    // is dropped): fdPacket. At the input's end the decoder is told to drain and
    // ADraining set: fdDrain. A read error is reported: fdFailed.
    enum TFeed { fdPacket, fdDrain, fdFailed };
    TFeed FeedDecoder(AVCodecContext* ACodec, int AIndex, bool& ADraining, int* APacketFlags = nullptr);
    int64_t IOPosition() const;
    int64_t FrameStep(int AIndex) const;
    void ResetPicture();
    void ResetWave();
    void DropAudioConverters();
    void StorePicture(int AIndex, int64_t APosition);
    bool DeinterlacePicture(TAVPicture& APicture);
    // Audio: a decoded frame into the block under way; the block finished.
    bool AddAudioFrame(AVFrame* AFrame);
    bool GatherHeldAudio();
    // The converter for a frame (made, or remade when the frame differs from the ones it
    // was made for); null after reporting why not.
    SwrContext* AudioConverter(const AVFrame* AFrame);
    bool FlushResampler();
    bool GrowResampled(int64_t ABytes);
    void FinishWave(int AIndex);

    TDecoderPtr<AVFrame> FFrame;       // the current picture's reference (no copy is made)
    TDecoderPtr<AVPacket> FPacket;     // reused for every read
    int FCodecIndex = -1;
    int FAudioCodecIndex = -1;
    bool FInputEnded = false;    // the demuxer has no more packets; the codecs drain
    bool FVideoDraining = false;
    bool FAudioDraining = false;
    // The block under way: bytes in FResampledAudioBuffer, or one frame used in place.
    TDecoderPtr<AVFrame> FAudioFrame;  // receives decoded frames
    TDecoderPtr<AVFrame> FHeldAudio;   // the single frame used in place
    int FBlockBytes = 0;
    int64_t FBlockDTS = AV_NOPTS_VALUE, FBlockPTS = AV_NOPTS_VALUE, FBlockTime = AV_NOPTS_VALUE;
    bool FBlockTimed = false;
    int FLastAudioPacketFlags = 0;
    // What the converter in use was made for; a frame that differs rebuilds it.
    AVChannelLayout FSwrInLayout{};
    int FSwrInRate = 0;
    AVSampleFormat FSwrInFormat = AV_SAMPLE_FMT_NONE;
};

}  // namespace vt
