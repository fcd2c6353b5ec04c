// The transcoder: one object carries out one conversion task, from opening its inputs
// and creating its output through the read, decode, convert, encode and write loop.
//
// Files: FFmpeg.h (state), FFmpegOpen.cpp (inputs, outputs, streams, join),
// FFmpegSetup.cpp (binding streams, opening codecs, headers, run clean-up),
// FFmpegAudio.cpp (decoding, volume, conversion, timing, framing, encoding),
// FFmpegVideo.cpp (video decoding, filters, frame-rate sync, encoding; subtitles),
// FFmpegRun.cpp (start, stop, pause, the main loop, reports),
// FFmpegTags.cpp (tags and the cover picture carried into the outputs).
//
// Threads: options are set and files opened on the caller's thread. A run executes
// on the caller's thread (StartConvert(false)) or on its own worker thread. While it
// runs, other threads may only call Stop, Pause, Resume and read the state flags,
// which are atomics. Events fire on the thread of the run.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FFDecode.h"
#include "FFEntryPoints.h"
#include "FFOwners.h"
#include "FFOptionRecords.h"
#include "FFOptions.h"
#include "FileTags.h"
#include "FrameHook.h"
#include "OutputFiles.h"
#include "Threads.h"
#include "VideoHooks.h"

namespace vt {

class FFmpegException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCustomFFmpeg;

// An option's time through the library's parser: a duration (microseconds) or an
// absolute date (microseconds since 1970); FFmpegException "Invalid duration for NAME: VALUE".
int64_t ParseOptionTime(const std::string& AName, const std::string& AValue, bool ADuration);

// Events of the transcoder; unassigned ones are not called.
// The audio hook sees each decoded chunk before the volume change and may change the
// samples in place: ASamples are the frame's planes (one for interleaved formats),
// ASize the bytes of all planes together.
using TAudioHookEvent = std::function<void(TCustomFFmpeg* Sender, int64_t APTS, uint8_t* const* ASamples,
                                           int ASize, int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
using TBeforeFindStreamInfoEvent = std::function<void(TCustomFFmpeg* Sender, AVFormatContext* AFormatContext)>;
using TProgressEvent = std::function<void(TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS,
                                          float AQuality, float ABitRate, int64_t ACurrentSize,
                                          int64_t ACurrentDuration, int64_t ATotalDuration)>;
using TTerminateEvent = std::function<void(TCustomFFmpeg* Sender)>;

struct TAVStreamMap {
    int file_index, stream_index, sync_file_index, sync_stream_index;
};
struct TAVMetaDataMap {
    int file_idx;
    char type_;  // 'g', 's', 'c' or 'p'
    int index;
};
struct TAVChapterMap {
    int in_file, out_file;
};

// One input stream of a run.
struct TAVInputStream {
    int file_index = 0;
    int index = 0;  // within its file
    AVStream* st = nullptr;
    TCodecContextPtr dec;  // the decoder, when decoding_needed
    int discard = 1;                // 1 until some output uses the stream
    int decoding_needed = 0;
    int64_t frame_number = 0;
    int64_t start = 0;  // wall clock at the start, for rate emulation
    int64_t next_pts = AV_NOPTS_VALUE;
    int64_t pts = 0;  // current position, microseconds
    int is_start = 1;
    bool clock_from_frame = true;  // the first decoded frame sets the clock
    int showed_multi_packet_warning = 0;
    bool is_past_recording_time = false;
    bool decoder_flushed = false;
};

// A bitstream filter of an output stream's chain, with the packet it hands on (reused).
struct TBsfStage {
    TBsfPtr ctx;
    TPacketPtr out;
};

// The video or subtitle state of an output stream (FFmpegVideo.cpp): its filter graph,
// forced key frames, pass log and work frame.
struct TVideoOut;
struct TVideoOutFree {
    void operator()(TVideoOut* p) const;
};

// One output stream of a run. It owns what it allocates; in join mode the records of
// the later files share the first file's encoder (enc_owner is false there: they
// neither configure nor open it) and take over its sample queue at each part's end.
struct TAVOutputStream {
    int file_index = 0;
    int index = 0;          // within its output file
    int source_index = -1;  // global input stream number feeding it
    AVStream* st = nullptr;
    TSharedCodecContext enc;  // the encoder, or the copy parameters
    bool enc_owner = true;
    bool stream_copy = false;
    int encoding_needed = 0;
    int64_t frame_number = 0;
    TAVInputStream* sync_ist = nullptr;
    int64_t sync_opts = 0;   // samples handed to the encoder, at its rate
    bool sync_started = false;  // sync_opts placed by the first audio chunk
    int64_t input_lead = 0;     // samples the input's clock was ahead of sync_opts at the last chunk
    int64_t cur_pts = 0;     // end of the last written packet, stream time base
    int64_t last_dts = AV_NOPTS_VALUE;  // of the last written packet (join: on the first file's record)
    int64_t ts_shift = 0;    // join: keeps a part's packets after the previous part's
    bool ts_checked = false;
    std::vector<TBsfStage> bitstream_filters;
    std::string bitstream_filter_names;  // "a,b" for the chain's set-up
    // audio
    int audio_resample = 0;
    TSwrPtr swr;  // resampler or format converter
    bool swr_resamples = false;  // made for a rate or channel change
    int64_t swr_in = 0, swr_out = 0;  // samples given to and got from the converter since it was made
    AVSampleFormat resample_sample_fmt = AV_SAMPLE_FMT_NONE;
    int resample_channels = 0;
    int resample_sample_rate = 0;
    TAudioFifoPtr fifo;  // converted samples waiting for a full encoder frame
    TFramePtr frame;     // the encoder's input frame, reused
    AVCodecID codec_id = AV_CODEC_ID_NONE;  // kept for reopening in join mode
    int show_fps = 0;
    // video and subtitle encoding (made with the stream, or on first use)
    std::unique_ptr<TVideoOut, TVideoOutFree> video;
};

// One output file of the run; in join mode every entry refers to one context.
struct TOutputFile {
    AVFormatContext* ctx = nullptr;
    std::vector<std::unique_ptr<TAVOutputStream>> streams;
    AVIOContext* unicode_pb = nullptr;  // opened by the unicode protocol
    int64_t packets_written = 0;        // join: counted on the first file's record
    std::string name;       // as the caller named it, for messages
    std::string dest_path;  // a local file's destination (links followed), written under part until complete
    TPartFile part;         // made when the run starts
    // A WAV output's "id3 " chunk is written after the muxer's trailer, with this cover.
    bool id3_chunk = false;
    std::vector<TTagField> id3_tags;      // as they were before the muxer renamed them for RIFF INFO
    const AVStream* id3_cover = nullptr;  // the input's picture; the inputs close after the outputs
    // Tags with several values, written as stand-ins and put in after the trailer.
    TRepeatedTags repeated_how = TRepeatedTags::Joined;
    std::vector<TTagField> repeated;
};

struct TInputFile {
    AVFormatContext* ctx = nullptr;
    AVIOContext* unicode_pb = nullptr;
    int64_t ts_offset = 0;            // added to every timestamp read from it (microseconds)
    int64_t start_time = 0;           // where reading it was asked to start (microseconds)
    std::vector<double> ts_scale;     // per stream, 0 = none
    // The streams known when the file was opened. A stream that shows up later while
    // reading (MPEG-TS, PS, FLV) has no place in the run's tables: its packets are dropped.
    int nb_streams = 0;
};

class TCustomFFmpeg {
public:
    // AMaxFiles: 1..512; otherwise an assertion failure (std::logic_error).
    explicit TCustomFFmpeg(int AMaxFiles);
    virtual ~TCustomFFmpeg();
    TCustomFFmpeg(const TCustomFFmpeg&) = delete;
    TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

    void ResetDefaults();
    // Closes and frees every file of the task; returns the first failure to write an
    // output ("" when all were written).
    std::string CloseAll();

    bool OpenInputFile(const std::string& AFileName);
    int OpenOutputFile(const std::string& AFileName, bool AJoin = false);
    void SetupJoin();
    bool FindCodec(const char* AName, AVMediaType AType, AVCodecID* AId, int AStrict, bool AEncoder);

    // Adds a stream of the type to the last output file ("newaudio" and its kind).
    void NewStreamForLastOutput(AVMediaType AType);

    // One named option (FFmpegOptions.cpp): the option table first, then the generic
    // layer. Raises FFmpegException with the option's message, std::invalid_argument
    // for a malformed number; a refused generic option raises only with
    // HaltOnInvalidOption.
    void SetExtOption(const std::string& AName, const std::string& AValue);
    // The generic layer alone: true when some codec, format or scaler option took it.
    bool SetAVOption(const std::string& AName, const std::string& AValue);

    // Starts the run; with AUseThread the run goes on a worker thread and this returns
    // at once (true), else it runs here. False when nothing was started.
    bool StartConvert(bool AUseThread);
    void Pause();
    void Resume();
    void Stop(bool AWaitForStop);
    void StopOrTerminate(bool AWaitForStop);

    // Set before the run: the option defaults are released when it ends, so the object
    // is small but takes no more options (an encoder's finished tasks).
    bool ShrinkWhenDone = false;
    // Joins the run's thread once it has ended (from any other thread): true when it is
    // joined or there is none, false while it runs. A finished run's thread would keep
    // its stack until the transcoder goes.
    bool JoinEndedThread();
    bool Converting() const { return FConverting; }
    bool Broken() const { return FBroken; }
    bool Finished() const { return FFinished; }
    bool Terminated() const { return FTerminated; }
    bool Paused() const { return FPaused; }
    bool FatalException() const { return FFatalException; }
    std::string FatalMessage() const;
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    // What became of a stopped run's outputs ("" when it was not stopped); read it
    // once the run has terminated.
    const std::string& StopNote() const { return FStopNote; }
    int InputFileCount() const { return Fnb_input_files; }
    int OutputFileCount() const { return Fnb_output_files; }
    // Null when the slot holds no open file (none is open in a sleeping or finished task).
    AVFormatContext* InputFile(int i) const { return i >= 0 && size_t(i) < Finput_files.size() ? Finput_files[i].ctx : nullptr; }
    AVFormatContext* OutputFile(int i) const {
        return i >= 0 && size_t(i) < Foutput_files.size() ? Foutput_files[i].ctx : nullptr;
    }
    bool JoinMode() const { return FJoinMode; }
    int64_t TotalOutputDuration() const { return FTotalOutputDuration; }

    // Events.
    TAudioHookEvent FOnAudioHook;
    TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
    TProgressEvent FOnProgress;
    TTerminateEvent FOnTerminate;
    // The picture hooks, the post hooks and the preview (see VideoHooks.h).
    TVideoHooks FVideoHooks;

    // ---- Options (the option table sets these by name) ----
    int FMaxFiles;
    std::vector<TAVStreamMap> Fstream_maps;
    std::vector<std::pair<TAVMetaDataMap, TAVMetaDataMap>> Fmeta_data_maps;  // output side, input side
    int Fmetadata_global_autocopy, Fmetadata_streams_autocopy, Fmetadata_chapters_autocopy;
    std::vector<TAVChapterMap> Fchapter_maps;
    std::vector<int> Fstreamid_map;
    std::vector<const AVCodec*> Finput_codecs;   // per input stream: a forced decoder or null
    std::vector<const AVCodec*> Foutput_codecs;  // per output stream: the chosen encoder or null

    // audio
    int Faudio_sample_rate, Faudio_channels;
    AVSampleFormat Faudio_sample_fmt;
    uint64_t Fchannel_layout;  // channel mask, 0 = unspecified
    float Faudio_qscale;
    bool Faudio_disable;
    std::string Faudio_codec_name;  // empty = automatic
    uint32_t Faudio_codec_tag;
    std::string Faudio_language;
    int Faudio_stream_copy;
    int Faudio_volume;
    int Faudio_sync_method;
    float Faudio_drift_threshold;
    std::string Faudio_bitstream_filters;

    // timing and muxing
    int64_t Frecording_time, Fstart_time, Frecording_timestamp, Finput_ts_offset;
    bool Fcopy_ts, Fcopy_tb, Fopt_shortest;
    int64_t Flimit_filesize;
    float Fmux_preload, Fmux_max_delay;
    bool Floop_input;
    int Floop_output;
    float Fdts_delta_threshold;
    bool Finput_sync, Frate_emu;
    int Fmax_frames[4];
    int Fopt_programid;
    int Fcopy_initial_nonkeyframes;
    AVDictionary* Fmetadata;

    // video and subtitle (FFmpegVideo.cpp encodes them; "copy" copies them)
    bool Fvideo_disable;
    int Fvideo_discard;
    std::string Fvideo_codec_name;
    uint32_t Fvideo_codec_tag;
    std::string Fvideo_language;
    int Fvideo_stream_copy;
    std::string Fvideo_bitstream_filters;
    AVRational Fframe_rate;
    int Fframe_width, Fframe_height;
    AVPixelFormat Fframe_pix_fmt;
    float Fframe_aspect_ratio;
    float Fvideo_qscale;
    std::vector<uint16_t> Fintra_matrix, Finter_matrix;  // 64 coefficients once set
    std::string Fvideo_rc_override_string;
    bool Fsame_quality, Fdo_deinterlace, Fqp_hist, Fintra_only, Fforce_fps;
    int Ftop_field_first, Fme_threshold, Fintra_dc_precision;
    std::string Fvfilters;
    int Fvideo_sync_method, Fvideo_global_header, Fvideo_channel;
    std::string Fvideo_standard, Fforced_key_frames;
    int Fsws_flags;
    int Fdo_pass;
    std::string Fpass_logfilename_prefix;
    bool Fdo_psnr;
    std::string Fvstats_filename;
    bool Fusing_vhook;
    TFrameHookEntry* FFirstHook = nullptr;  // owned chain
    bool Fsubtitle_disable;
    std::string Fsubtitle_codec_name;
    std::string Fsubtitle_language;
    uint32_t Fsubtitle_codec_tag;
    int Fsubtitle_stream_copy;
    std::string Fsubtitle_bitstream_filters;

    // per input slot, per stream: time stamp scale for the next input ("itsscale"); 0 = none
    std::vector<std::vector<double>> Finput_files_ts_scale;

    // diagnostics
    int Fverbose;
    bool Fexit_on_error;
    bool Fdo_pkt_dump, Fdo_hex_dump;
    int Fthread_count;
    int Fdo_benchmark;
    std::string Flast_asked_format;  // forced container for the next input or output

    // Generic codec, format and scaler options, applied to every context opened.
    TFFOptions FOptions;

    bool HaltOnInvalidOption = true;
    bool AllowUrls = false;  // names may select protocols (http:, pipe:...); else local files only
    int64_t ReportInterval = 500000;
    int FReadTimeout = 10000;  // milliseconds; 0 or less: none

protected:
    friend struct TRunTables;

    // Opening (FFmpegOpen.cpp)
    void new_audio_stream(AVFormatContext* oc, int file_idx);
    void new_video_stream(AVFormatContext* oc, int file_idx);
    void new_subtitle_stream(AVFormatContext* oc, int file_idx);
    TAVOutputStream* NewOutputStream(AVFormatContext* oc, int file_idx, AVMediaType AType, const std::string& AName,
                                     bool ACopy, AVCodecID* AId);
    const AVCodec* ChooseEncoder(AVFormatContext* oc, AVMediaType AType, const std::string& AName, bool ACopy,
                                 AVCodecID* AId);
    void ConfigureAudioEncoder(AVCodecContext* c, const AVCodec* codec);
    int Strictness(AVMediaType AType) const;

    // The option rules (FFmpegOptions.cpp)
    enum TNorm { nmAuto, nmPAL, nmNTSC, nmFILM };
    void ApplyTarget(const std::string& AType, TNorm ANorm, TNorm ADefaultNorm);
    void ApplyPreset(const std::string& AName, const std::string& AValue);
    void SelectCodec(AVMediaType AType, const std::string& AValue);
    void SetBitRate(const std::string& AName, const std::string& AValue);
    void SetAspect(const std::string& AValue);
    void SetLastErrMsg(const std::string& AMsg) { FLastErrMsg = AMsg; }
    static bool ReadTimeoutInterrupt(void* ASelf);
    static bool BrokenInterrupt(void* ASelf);

    // Called by CloseAll just before the inputs are closed.
    virtual void InputsClosing() {}
    // A task put to sleep (TFFmpeg::Sleep) opens its files again here, first thing on the
    // run's thread; it raises what opening them raises.
    virtual void Reopen() {}
    // With ShrinkWhenDone, after the run closed every file: what the run no longer needs goes.
    virtual void ShrinkAfterRun();
    // The per-file tables, empty until the next ResetDefaults (files closed first).
    void ReleaseFileTables();
    int FDormantInputs = 0, FDormantOutputs = 0;  // the files a sleeping task will open

    // The run (FFmpegRun.cpp, FFmpegSetup.cpp, FFmpegAudio.cpp)
    void RunConversion();
    void DoTerminate();
    void Transcode();
    void SetupRun();
    int OpenOutputIO(TOutputFile& of, const std::string& ALibraryName);
    void CreateOutputFiles();
    // Closes one output and keeps, moves into place or removes what it wrote: the
    // failure to write it, or "".
    std::string CloseOutput(TOutputFile& of);
    // Why an output that the run ended without a packet for got nothing.
    std::string NothingWrittenReason() const;
    void WarnIdleOptions();
    void ApplyMuxerTiming(AVFormatContext* oc);
    bool LoopInput(int file_index);
    void EmulateRate(const TAVInputStream* ist);
    // The steps of SetupRun, in order.
    void BuildInputTables();
    void CollectOutputStreams();
    void BindStreams();
    int ChooseSourceStream(AVMediaType AType, int AOutputFile) const;
    void PrepareStreams();
    void OpenEncoders();
    void OpenDecoders();
    void OpenDecoder(size_t i);
    void DiscardUnusedStreams();
    void CopyMetadataMaps();
    void CopyChapters(int AInputFile, int AOutputFile);
    void CopyAllChapters();
    void WriteHeaders();
    void OpenBitstreamFilters();
    [[noreturn]] void SetupFailure(const std::string& AMsg);
    void CleanupRun();
    // The option table (FFmpegOptions.cpp): one descriptor per named option.
    struct TOptionDescriptor;
    static const TOptionDescriptor OptionTable[];
    static const TOptionDescriptor* FindOption(const std::string& AName);
    void ApplyOption(const TOptionDescriptor& AOption, const std::string& AName, const std::string& AValue);
    void AddMetaDataMap(const std::string& AValue);
    void SetInputTimeScale(const std::string& AValue);
    void ApplyTargetOption(const std::string& AValue);
    void SetPixelFormat(const std::string& AValue);
    void SetSampleFormat(const std::string& AValue);
    void SetVideoStats(bool AOn);
    void AddVideoHook(const std::string& AValue);
    void SetStreamId(const std::string& AName, const std::string& AValue);
    bool SelectProgram(AVFormatContext* AIc) const;
    const AVOutputFormat* OutputFormat(const std::string& AFileName, const std::string& ALibName);
    bool InputKinds(int AInputs, bool& AVideo, bool& AAudio, bool& ASubtitle) const;
    void TakeInputStreams(AVFormatContext* ic);
    void MainLoop();
    int ChooseInputFile(int AFileIndex) const;
    bool InputEnded(int& AFileIndex, int AError);
    void ProcessPacket(int AFileIndex, AVPacket* APkt);
    void AdjustTimestamps(TAVInputStream* AIst, TInputFile& AInput, const AVFormatContext* AIc, AVPacket* APkt);
    void FinishRun();
    void EndOfInputInJoinMode(int file_index);
    void RaiseReadError(int file_index, int r);
    int OutputPacket(TAVInputStream* ist, int ist_index, AVPacket* pkt);
    void DecodeAudio(TAVInputStream* ist, AVPacket* pkt, bool& anyDecoded, bool& failed);
    void ApplyVolume(AVFrame* frame) const;
    void do_audio_out(TAVOutputStream* ost, TAVInputStream* ist, AVFrame* frame);
    void PrepareConversion(TAVOutputStream* ost, TAVInputStream* ist, const AVFrame* frame);
    uint8_t** ConversionBuffer(AVSampleFormat fmt, int channels, int samples);
    void QueueSamples(TAVOutputStream* ost, uint8_t* const* data, int count, int AHead, int APad);
    void WriteSamples(TAVOutputStream* ost, uint8_t* const* planes, int offset, int count);
    void WriteSilence(TAVOutputStream* ost, int count);
    void EncodeFifo(TAVOutputStream* ost, bool final);
    void SendAudioFrame(TAVOutputStream* ost, AVFrame* frame);
    void ReceiveAudioFrames(TAVInputStream* ist, bool& anyDecoded, bool& failed);
    void DrainResampler(TAVOutputStream* ost);
    // A joined part's end: whole frames are encoded, the remaining samples move to the
    // next part's record, and the encoder goes on with the next part.
    void HandAudioOver(TAVOutputStream* ost, TAVOutputStream* next);
    void ReceiveAudioPackets(TAVOutputStream* ost);
    void DrainAudioEncoder(TAVOutputStream* ost);
    void CopyPacket(TAVOutputStream* ost, TAVInputStream* ist, const AVPacket* pkt);
    void WriteFrame(TOutputFile& of, TAVOutputStream* ost, AVPacket* pkt);
    // Hands a packet (null: the end) to the chain's filter AStage and on through the rest.
    void FilterPacket(TOutputFile& of, TAVOutputStream* ost, size_t AStage, AVPacket* pkt);
    void MuxPacket(TOutputFile& of, TAVOutputStream* ost, AVPacket* pkt);
    void FlushBitstreamFilters();
    void PrintReport(bool is_last, int file_index);
    void DumpMapping();
    void FlushInputStream(TAVInputStream* ist, int ist_index);
    // Video and subtitles (FFmpegVideo.cpp)
    void ConfigureVideoEncoder(TAVOutputStream* ost, const AVCodec* codec);
    void PrepareVideoEncoding(TAVOutputStream* ost, TAVInputStream* ist, int n);
    void PrepareSubtitleEncoding(TAVOutputStream* ost, TAVInputStream* ist);
    void WarnIdleVideoOptions();
    void DecodeVideo(TAVInputStream* ist, AVPacket* pkt, bool& failed);
    void FilterVideo(TAVOutputStream* ost, TAVInputStream* ist, AVFrame* frame);
    void ConfigureVideoFilters(TAVOutputStream* ost, TAVInputStream* ist, int w, int h, int fmt, AVRational sar);
    void PullFilteredVideo(TAVOutputStream* ost, TAVInputStream* ist);
    void DoVideoOut(TAVOutputStream* ost, TAVInputStream* ist, AVFrame* frame);
    void SendVideoFrame(TAVOutputStream* ost, AVFrame* frame);
    void DrainVideoEncoder(TAVOutputStream* ost, TAVInputStream* ist);
    void WriteVideoStats(TAVOutputStream* ost, const AVPacket* pkt);
    void DecodeSubtitle(TAVInputStream* ist, AVPacket* pkt, bool& failed);
    void DoSubtitleOut(TAVOutputStream* ost, TAVInputStream* ist, AVSubtitle* sub);
    void ReleaseVideoOutputs();
    TOutputFile& OutputOf(TAVOutputStream* ost) { return Foutput_files[ost->file_index]; }

    // Files
    std::vector<TInputFile> Finput_files;
    int Fnb_input_files = 0;
    std::vector<TOutputFile> Foutput_files;
    int Fnb_output_files = 0;

    // Run tables
    std::vector<std::unique_ptr<TAVInputStream>> FInputStreams;
    std::vector<TAVOutputStream*> FOutputStreams;  // file by file, stream by stream
    std::vector<int> FInputFileFirstStream;        // global number of each file's first stream
    std::vector<bool> FEof;
    std::vector<bool> FNoPacket;
    int FNoPacketCount = 0;
    int FStreamsPerOutputFile = 0;

    // Work buffers of a run, grown and reused
    TPacketPtr FPacket;
    TFramePtr FDecodedFrame;
    TPacketPtr FEncodedPacket;
    TFramePtr FSilence;                   // silence for padding, grown as needed
    TAVBufferPtr FConvBuffer;             // converter output, grown and reused
    std::vector<uint8_t*> FConvPlanes;    // its planes
    int FConvBufferSamples = 0;
    AVSampleFormat FConvFormat = AV_SAMPLE_FMT_NONE;
    int FConvChannels = 0;
    std::vector<uint8_t*> FPlanePtrs;     // plane pointers into a chunk, reused
    int64_t Fvideo_size = 0, Faudio_size = 0, Fextra_size = 0;
    int64_t Fnb_frames_dup = 0, Fnb_frames_drop = 0;
    bool FShowDupOrDrop = false;
    FILE* Fvstats_file = nullptr;   // "vstats": opened on the first encoded frame
    TAVBufferPtr FSubtitleOut;      // encoded subtitles, 1 MiB, made on first use
    int64_t Ftimer_start = 0;

    // State
    std::vector<TAVOutputStream*> FEncoderList;  // guarded by CodecListLock
    std::vector<TAVInputStream*> FDecoderList;   // guarded by CodecListLock
    bool FJoinMode = false;
    std::atomic<bool> FConverting{false};
    std::atomic<bool> FBroken{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFatalException{false};
    mutable std::mutex FStateLock;  // guards FFatalMessage and the pause wait
    std::condition_variable FPauseCond;
    std::atomic<bool> FPaused{false};
    std::string FFatalMessage;
    std::thread FThread;     // the run's; made, joined and tested under FThreadLock
    std::mutex FThreadLock;
    std::atomic<bool> FHasThread{false};
    TEvent FStopEvent{true};
    TEvent FTermEvent{true};
    std::thread FTermThread;
    std::atomic<int64_t> FLastRead{INT64_MAX};
    int64_t FTotalOutputDuration = -1;
    std::string FLastErrMsg;
    std::string FStopNote;  // on the run's thread, set as the outputs close

    // ---- Tags and the cover picture (FFmpegTags.cpp), on the run's thread ----
    // A cover picture stream added to an output, waiting for its packet.
    struct TCoverCopy {
        int OutputFile;
        int Stream;              // in the output
        const AVStream* Source;  // the input's picture, holding the packet
    };
    // The tags under the muxers' common names, and each output's cover (a stream, or a
    // Vorbis comment). Called before the output files are made.
    void CarryTagsAndCover();
    void AddCover(int AOutputFile);
    const AVStream* FrontCover(int AInputFile) const;
    // The cover packets, right after the headers.
    void WriteCovers();
    // What the muxers leave for after their trailer: an MP3's ID3v2 tag tidied (COMM, one
    // frame per field), a WAV's "id3 " chunk. On the written file APath: "" or the failure.
    std::string FinishTags(const TOutputFile& AOutput, const std::string& APath);
    std::vector<TCoverCopy> FCovers;  // between CarryTagsAndCover and WriteCovers
};

// The transcoder of an encoder task: takes its files as option records (FFmpegTask.cpp).
// The record operations raise what the options raise (FFmpegException,
// std::invalid_argument, std::logic_error); the encoder catches and reports them.
class TFFmpeg : public TCustomFFmpeg {
public:
    explicit TFFmpeg(int AMaxFiles);
    ~TFFmpeg() override;

    // The options of a text, line by line; codec names only with AAllowCodecs.
    void ApplyExtOptions(const std::string& AText, bool AAllowCodecs);

    // Opens the next input as the record describes (none: no options). The record's
    // empty FileName is filled with AFileName. False with LastErrMsg when it cannot open.
    bool AddInput(const std::string& AFileName, TInputOptions* AOptions);
    // Opens the output as the record describes: the new output count, or negative
    // with LastErrMsg.
    int SetOutput(const std::string& AFileName, TOutputOptions* AOptions);

    // Puts a task that is set up but not started to sleep: its inputs are closed and its
    // outputs unmade (no file handle, encoder or buffer held), and only the names and
    // records remain. The run opens them again, in the same order, when it starts; a file
    // that cannot be opened then fails the task with its reason. On the thread that
    // built the task, while it is idle.
    void Sleep();
    bool Sleeping() const { return FDormantInputs > 0; }
    // Opens a sleeping task's files again at once: false with LastErrMsg when one fails.
    bool Wake();

    // The probing decoder of an input slot, made on first use. It describes the opened
    // input until the run closes the inputs; read it on the thread that built the task,
    // before the run or after its termination.
    TFFDecoder* Decoder(int AIndex);

    // The record stored for a file slot, or null.
    const TInputOptions* InputOptions(int AIndex) const;
    const TOutputOptions* OutputOptions(int AIndex) const;

    // Where an output record's AudioHook sends the decoded audio (set by the encoder).
    TAudioHookEvent FAudioHookRelay;
    // Where an output record's VideoInputHook and VideoOutputHook send the pictures.
    TVideoHookEvent FInputVideoHookRelay;
    TVideoHookEvent FOutputVideoHookRelay;

protected:
    void InputsClosing() override;
    void Reopen() override;
    void ShrinkAfterRun() override;

private:
    // Each file given, in order, with its record: what Sleep keeps and Reopen replays.
    // A record is held once, shared with its file slot.
    struct TStep {
        bool Input;
        std::string Name;
        std::shared_ptr<const TInputOptions> In;
        std::shared_ptr<const TOutputOptions> Out;
    };
    int OpenStep(TStep AStep);  // opens the step's file: as SetOutput returns
    void KeepStepsAfresh();
    bool OpenInput(const std::string& AFileName, const TInputOptions* AOptions, int ASlot);
    int OpenOutput(const std::string& AFileName, const TOutputOptions& O);
    void ApplyOutputFields(const TOutputOptions& O);
    std::vector<TStep> FSteps;
    std::vector<std::unique_ptr<TFFDecoder>> FDecoders;                 // per input slot
    std::vector<std::shared_ptr<const TInputOptions>> FInputOptions;    // per input slot
    std::vector<std::shared_ptr<const TOutputOptions>> FOutputOptions;  // per output slot
};

// Guards insertion into and removal from every transcoder's encoder and decoder list.
std::mutex& CodecListLock();

}  // namespace vt
