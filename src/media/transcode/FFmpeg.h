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

#include "media/base/FFEntryPoints.h"
#include "media/base/FFOwners.h"
#include "media/base/FrameHook.h"
#include "media/base/Threads.h"
#include "media/probe/FFDecode.h"
#include "media/transcode/FFOptionRecords.h"
#include "media/transcode/FFOptions.h"
#include "media/transcode/TranscodeDecode.h"
#include "media/transcode/TranscodeEncode.h"
#include "media/transcode/TranscodeInput.h"
#include "media/transcode/TranscodeOptions.h"
#include "media/transcode/TranscodeOutput.h"
#include "media/transcode/TranscodeResample.h"
#include "media/transcode/VideoHooks.h"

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

// The run's control: its thread, its state flags and the pause and stop signals
// (FFmpegRun.cpp). The flags are atomics, read from any thread; state_lock guards
// fatal_message and the pause wait; thread is made, joined and tested under thread_lock.
struct TRunControl {
    std::atomic<bool> converting{false};
    std::atomic<bool> broken{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> terminated{false};
    std::atomic<bool> fatal_exception{false};
    mutable std::mutex state_lock;
    std::condition_variable pause_cond;
    std::atomic<bool> paused{false};
    std::string fatal_message;
    std::thread thread;
    std::mutex thread_lock;
    std::atomic<bool> has_thread{false};
    TEvent stop_event{true};
    TEvent term_event{true};
    std::thread term_thread;  // delivers the termination of a run stopped from outside
    int64_t timer_start = 0;  // wall clock at the start, for the reports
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
    bool Converting() const { return FRun.converting; }
    bool Broken() const { return FRun.broken; }
    bool Finished() const { return FRun.finished; }
    bool Terminated() const { return FRun.terminated; }
    bool Paused() const { return FRun.paused; }
    bool FatalException() const { return FRun.fatal_exception; }
    std::string FatalMessage() const;
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    // What became of a stopped run's outputs ("" when it was not stopped); read it
    // once the run has terminated.
    const std::string& StopNote() const { return FMux.stop_note; }
    int InputFileCount() const { return FDemux.nb_files; }
    int OutputFileCount() const { return FMux.nb_files; }
    // Null when the slot holds no open file (none is open in a sleeping or finished task).
    AVFormatContext* InputFile(int i) const {
        return i >= 0 && size_t(i) < FDemux.files.size() ? FDemux.files[i].ctx : nullptr;
    }
    AVFormatContext* OutputFile(int i) const {
        return i >= 0 && size_t(i) < FMux.files.size() ? FMux.files[i].ctx : nullptr;
    }
    bool JoinMode() const { return FMux.join; }
    int64_t TotalOutputDuration() const { return FMux.total_duration; }

    // Events.
    TAudioHookEvent FOnAudioHook;
    TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
    TProgressEvent FOnProgress;
    TTerminateEvent FOnTerminate;
    // The picture hooks, the post hooks and the preview (see VideoHooks.h).
    TVideoHooks FVideoHooks;

    // The options (the option table sets them by name): set before the run.
    TTranscodeOptions& Options() { return FOpt; }
    const TTranscodeOptions& Options() const { return FOpt; }
    const int FMaxFiles;

    bool HaltOnInvalidOption = true;
    bool AllowUrls = false;  // names may select protocols (http:, pipe:...); else local files only
    int64_t ReportInterval = 500000;
    int FReadTimeout = 10000;  // milliseconds; 0 or less: none
    // The cores the encoder's run may lend this task (null: the task has its one core):
    // with cores to spare, a stream's audio is encoded in chunks of ChunkSeconds on
    // several at once (AudioChunks.h).
    std::shared_ptr<TCoreBudget> CoreBudget;
    double ChunkSeconds = 30;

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

    // The run (FFmpegRun.cpp, FFmpegSetup.cpp, FFmpegAudio.cpp)
    void RunConversion();
    void DoTerminate();
    void Transcode();
    void SetupRun();
    int OpenOutputIO(TOutputFile& of, const std::string& ALibraryName, bool APartFile);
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
    void MuxAudioPacket(TAVOutputStream* ost, AVPacket* pkt);
    void DecideChunking(TAVOutputStream* ost);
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
    TOutputFile& OutputOf(TAVOutputStream* ost) { return FMux.files[ost->file_index]; }

    // The task's state, stage by stage (each header says which thread uses it).
    TTranscodeOptions FOpt;
    TDemuxState FDemux;
    TDecodeState FDecode;
    TResampleState FResample;
    TEncodeState FEncode;
    TMuxState FMux;
    TRunControl FRun;
    std::string FLastErrMsg;

    // ---- Tags and the cover picture (FFmpegTags.cpp), on the run's thread ----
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
    bool Sleeping() const { return FDemux.dormant > 0; }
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
