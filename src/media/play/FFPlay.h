// The player component: plays one media file through a per-player copy of SDL 1.2,
// audio through SDL's audio device, video into an SDL surface bound to the caller's
// window, with seeking, pausing, stepping, stream switching and events.
//
// Threads of one playback (each named where it starts):
//   the reading thread   - opens the input, then demuxes packets into the queues;
//   the video thread     - decodes and filters pictures into the two-picture queue;
//   the subtitle thread  - decodes bitmap subtitles into their queue (only with subtitles);
//   the refresh thread   - asks the play thread for a display refresh when a picture
//                          is due, or at the position display's pace;
//   SDL's audio thread   - runs the audio callback (decodes audio on demand, never waits);
//                          without a sound device, the silent device's thread runs it;
//   the play thread      - runs the SDL event loop (display, overlays, position updates);
//   the event thread     - delivers OnPosition and OnState (one per Open).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/FFBaseComponent.h"
#include "media/base/FFEntryPoints.h"
#include "media/base/FFUtils.h"
#include "media/base/Threads.h"
#include "media/play/libsdl.h"
#include "media/probe/FFDecode.h"

namespace vt {

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TRepeatType { rtNone, rtStop, rtLoop };
enum TShowAudio { saNone, saWave, saRDFT };
enum TAudioDriver { adDefault, adDirectSound, adWaveOut };
enum TVideoDriver { vdDefault, vdDirectDraw, vdGDI };
enum Tav_sync_type { AV_SYNC_AUDIO_MASTER, AV_SYNC_VIDEO_MASTER, AV_SYNC_EXTERNAL_CLOCK };

// TSeekFlag and TSeekFlags are shared with the decoder (SeekFlags.h, through FFDecode.h).

using TAudioVolume = int;  // 0..128, 128 = unchanged level

// An RGB picture handed to OnVideoHook and returned by CurrentFrame: rows top to
// bottom, BitsPixel 24 (RGB) or 32 (RGB and an unused byte).
struct TPlayerBitmap {
    int Width = 0;
    int Height = 0;
    int BitsPixel = 24;
    int Stride = 0;
    std::vector<uint8_t> Pixels;
};

class TCustomPlayer;
struct TVideoState;

// A packet queue between the reading thread (the only producer) and one consumer (the
// audio callback, the video thread or the subtitle thread). The list is linked without
// a lock, so the audio callback never waits on the reading thread; the mutex and
// condition serve only consumers that block (video and subtitles). A flush marks the
// packets queued before it as stale: the consumer drops them up to the flush packet.
// A flush can carry the time a seek asked for: it travels in the flush's node, so the
// consumer reads it with the flush packet (the node's publication orders the hand-off)
// and no later seek can change it under the consumer.
class TPacketQueue {
public:
    TPacketQueue();
    ~TPacketQueue();
    // Takes over the packet (its reference moves into the queue). -1 when aborted.
    int Put(AVPacket* APacket);
    // Queues the flush packet after marking everything queued so far stale. ATarget:
    // the seek's target in µs (the frames' own time, container start included), or
    // AV_NOPTS_VALUE when what follows plays from wherever it starts.
    void PutFlush(AVPacket* AFlushPacket, int64_t ATarget = AV_NOPTS_VALUE);
    // 1 and the packet (the consumer frees it unless it is the flush packet), 0 when
    // empty and not blocking, -1 when aborted.
    int Get(AVPacket** APacket, bool ABlock);
    // The target of the flush packet Get returned last; consumer only.
    int64_t FlushTarget() const { return FFlushTarget; }
    void Abort();
    bool Aborted() const { return abort_request.load(std::memory_order_acquire); }
    // Frees every packet; only while neither end runs.
    void Clear();

    std::atomic<int> nb_packets{0};
    std::atomic<int64_t> size{0};

private:
    struct TNode {
        AVPacket* Packet;
        int64_t Target = AV_NOPTS_VALUE;  // a flush's seek target
        std::atomic<TNode*> Next{nullptr};
    };
    TNode* RawPop();
    TNode* first_pkt;  // consumer's end (a stub node)
    TNode* last_pkt;   // producer's end
    // The flush marker: set by the producer, read by the consumer for every packet.
    std::atomic<AVPacket*> FFlushPkt{nullptr};
    std::atomic<int> FFlushRequests{0};  // flushes queued by the producer
    int FFlushesTaken = 0;               // flushes the consumer met; consumer only
    int64_t FFlushTarget = AV_NOPTS_VALUE;  // consumer only
    std::atomic<bool> abort_request{false};
    std::mutex mutex;  // guards nothing but the blocking consumer's wait against lost wake-ups
    std::condition_variable cond;
};

// Stands in for a sound device that could not be opened: a thread of its own pulls the
// audio callback at the pace a device would (one buffer per buffer's playing time, on
// deadlines counted from the start, so the pace does not drift) and drops the sound.
// The audio clock, the positions, the end of the file and the pictures' timing then go
// on as with a device. SDL's own "dummy" driver would do the same, but it is chosen
// only through the environment, which the reading thread must not write while other
// threads read it.
// Threads: Start and Stop run on the reading thread (component open and close); the
// callback runs on the device's thread. FLock guards FStop.
class TSilentDevice {
public:
    TSilentDevice() = default;
    ~TSilentDevice() { Stop(); }
    TSilentDevice(const TSilentDevice&) = delete;
    TSilentDevice& operator=(const TSilentDevice&) = delete;
    // ASpec: the callback, its user data, the rate and the buffer (samples and bytes).
    void Start(const SDL_AudioSpec& ASpec);
    // Returns once a running callback is done, as SDL_CloseAudio does.
    void Stop();
    bool Running() const { return FThread.joinable(); }

private:
    void Run(SDL_AudioSpec ASpec);
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStop = false;
};

// One queued picture of the video output. The slot at pictq_windex belongs to the
// video thread while it fills it; every other field change is made under pictq_mutex.
struct TVideoPicture {
    double pts = 0;
    double target_clock = 0;
    int64_t pos = -1;
    SDL_Overlay* bmp = nullptr;
    int width = 0, height = 0;  // even
    bool allocated = false;
    int pix_fmt = -1;
    double sar = 0;  // sample aspect of the picture, 0 unknown
    uint64_t blended = 0;  // the subtitle blended into bmp (its serial), 0 none
};

// One decoded subtitle.
struct TSubPicture {
    double pts = 0;
    AVSubtitle sub{};
    bool valid = false;
    uint64_t serial = 0;  // tells a picture which subtitle it already carries
};

// The player's event ring: position and state items for the event thread, newest item
// of the same kind replaced.
struct TPlayEventItem {
    int Kind = 0;  // 1 position, 2 state, 3 end
    int64_t Data = 0;
};
struct TPlayEvent {
    std::mutex Lock;  // guards Header, Tailer, Events and Stopped
    TEvent Event;     // set while the ring is not empty
    int Header = 0;
    int Tailer = 0;
    std::array<TPlayEventItem, 10> Events;
    bool Stopped = false;  // psStop was set: the playback's last state
};

// The state of one playback, from StreamOpen to DoExit.
//
// Ownership: the player holds the record through a shared pointer (FVideoState, under
// FStateLock) from the moment the playback is open until the play thread closes it in
// DoExit. A public call takes its own reference first, so the record outlives the call
// even when the playback ends meanwhile; what the record holds of FFmpeg and SDL is
// released by the reading thread (the input and the decoders) and by DoExit (overlays),
// never by a caller's reference. Callers therefore read only the fields below that are
// published for them, never the input context.
//
// Fields are grouped by the thread that owns them; a group shared by several threads
// names its lock, and single flags and clocks that several threads read are atomics.
struct TVideoState {
    static constexpr int AudioBufSize = 288000;
    static constexpr int SampleArraySize = 131072;

    // --- Set by StreamOpen before the reading thread starts; read-only afterwards.
    TCustomPlayer* Owner = nullptr;
    std::string filename;
    const AVInputFormat* iformat = nullptr;
    Tav_sync_type av_sync_type = AV_SYNC_AUDIO_MASTER;

    // --- Threads: started and joined by the reading thread (video, subtitle) and by
    // StreamOpen / DoExit (reading, refresh).
    std::thread parse_tid;    // the reading thread
    std::thread video_tid;    // the video thread
    std::thread refresh_tid;  // the refresh thread
    std::thread subtitle_tid; // the subtitle thread

    // --- Reading thread only. The input context never leaves this thread: a switch
    // or seek is asked of the thread, which does it between two reads.
    AVFormatContext* ic = nullptr;
    AVIOContext* unicode_io = nullptr;
    int last_paused = 0;
    std::atomic<int> read_pause_return{0};  // also read by StreamPause on the caller's thread
    int IOEOFLog = 0, IOERRLog = 0;
    int interrupt_reason = 0;  // 1 canceled, 2 timeout: set by the opening's interrupt check
    std::string open_error;    // why the opening failed; StreamOpen hands it to LastErrMsg
    // Why the sound device could not be opened, if it could not; the caller reads it once
    // the opening or an audio switch is answered.
    std::string device_error;
    TSilentDevice silent_device;  // plays the audio stream when no device could be opened
    // Where the opening's start_time seek went (µs, AV_NOPTS_VALUE none): the first
    // flushes carry it, so the sound and pictures start there, not at the key frame.
    int64_t start_target = AV_NOPTS_VALUE;

    // --- Written by the reading thread while opening and published by Opened = 1;
    // read-only afterwards, by any thread.
    int64_t StartTime = 0;              // container start, 0 when unknown
    int64_t ContainerStart = AV_NOPTS_VALUE;
    int64_t Duration = -1;
    int64_t BitRate = 0;
    bool IsImage2 = false;
    bool IsDevice = false;
    double frame_delay = 0;             // a video switch changes it before video_stream
    std::atomic<int> video_width{0}, video_height{0};  // of the video stream's decoder

    // --- Requests to the reading thread. The asking thread writes the parameters, then
    // sets the flag; the reading thread answers by clearing it (and, at its end, answers
    // whatever is still pending). seek_* and switch_* are read only while their flag is set.
    std::atomic<int> seek_req{0};
    int seek_flags = 0;
    int64_t seek_pos = 0;
    int64_t seek_rel = 0;
    std::atomic<int> switch_req{0};
    int switch_kind = 0, switch_index = -1;
    bool switch_ok = false;
    const char* switch_error = nullptr;  // the text of a refused switch
    std::atomic<bool> reader_done{false};  // the reading thread answers no more requests
    std::atomic<int64_t> read_pos{0};      // byte position of the latest packet read

    // --- Audio: SDL's audio thread (the callback) owns the decoding state; the reading
    // thread sets it up before it stores audio_stream and after the callback stopped.
    std::vector<uint8_t> audio_buf1, audio_buf2;
    AVStream* audio_st = nullptr;
    AVCodecContext* audio_ctx = nullptr;
    TPacketQueue audioq;
    int audio_hw_buf_size = 0;
    uint8_t* audio_buf = nullptr;
    AVPacket* audio_pkt = nullptr;
    bool audio_pkt_sent = true;  // the current packet went to the decoder
    AVFrame* audio_frame = nullptr;
    SwrContext* reformat_ctx = nullptr;
    int audio_src_fmt = -1;
    int audio_src_rate = 0;
    int audio_src_channels = 0;
    double audio_diff_cum = 0;
    double audio_diff_avg_coef = 0;
    double audio_diff_threshold = 0;
    int audio_diff_avg_count = 0;
    // A seek's target (µs) the sound has not reached yet: what lies before it is dropped.
    int64_t audio_seek_target = AV_NOPTS_VALUE;
    // Read by the play thread (clock, visualisation) while the callback writes them.
    std::atomic<int> audio_buf_size{0};
    std::atomic<int> audio_buf_index{0};
    std::atomic<bool> audio_buf_silence{true};  // the current block is stand-in silence
    std::atomic<int> audio_channels{0};
    std::atomic<int> audio_sample_rate{0};
    std::atomic<bool> without_sound{false};  // the audio stream plays on the silent device
    std::atomic<int> audio_log_flags{0};  // lines the callback leaves for the play thread
    std::atomic<int> audio_log_convert_fmt{-1};
    std::unique_ptr<std::atomic<int16_t>[]> sample_array;  // the callback writes, the play thread draws
    std::atomic<int> sample_array_index{0};

    // --- Video thread only.
    AVCodecContext* video_ctx = nullptr;  // the reading thread opens and frees it around the thread
    AVStream* video_st = nullptr;
    TPacketQueue videoq;
    TTimestampGuess pts_ctx;
    float skip_frames_index = 0;
    std::atomic<int> out_w{0}, out_h{0};  // size of the filter graph's output (read by the play thread)
    std::atomic<bool> video_done{false};  // the video thread ended without being asked: no picture comes

    // --- Guarded by pictq_mutex (video thread, play thread, CurrentFrame). The play
    // thread displays pictq[pictq_rindex] while a picture is queued, else the one it
    // showed last, which the video thread never writes into.
    std::array<TVideoPicture, 2> pictq;
    int pictq_size = 0, pictq_rindex = 0, pictq_windex = 0;
    int pictq_shown = -1;  // slot of the picture shown last, -1 none
    float skip_frames = 1;
    double frame_last_pts = NAN;  // NAN: no value
    double frame_last_delay = 0;
    bool alloc_req = false;  // the video thread waits for an overlay (AllocPicture)
    int alloc_w = 0, alloc_h = 0;
    std::mutex pictq_mutex;
    std::condition_variable pictq_cond;

    // --- Subtitles: the subtitle thread decodes, the play thread shows; the queue is
    // guarded by subpq_mutex.
    AVStream* subtitle_st = nullptr;
    AVCodecContext* subtitle_ctx = nullptr;
    TPacketQueue subtitleq;
    std::array<TSubPicture, 4> subpq;
    int subpq_size = 0, subpq_rindex = 0, subpq_windex = 0;
    uint64_t subpq_serial = 0;
    std::mutex subpq_mutex;
    std::condition_variable subpq_cond;

    // --- Play thread only (display and visualisation).
    int width = 0, height = 0;  // surface size
    int xleft = 0, ytop = 0;
    int last_i_start = 0;
    RDFTContext* rdft = nullptr;
    int rdft_bits = 0;
    float* rdft_data = nullptr;  // av_malloc'ed: the transform wants SIMD-aligned data
    int xpos = 0;

    // --- Shared flags and clocks (atomics; see each comment for who writes).
    std::atomic<int> abort_request{0};  // DoExit
    std::atomic<int> quit_req{0};       // RequestQuit: the play thread closes the playback
    std::atomic<int> paused{0};         // StreamPause
    std::atomic<int> refresh{0};        // refresh thread sets, play thread clears
    std::atomic<int> show_audio{0};
    std::atomic<int> audio_stream{-1};  // stored last by a component open, first by a close
    std::atomic<int> video_stream{-1};
    std::atomic<int> subtitle_stream{-1};
    std::atomic<int> subtitle_stream_changed{0};
    std::atomic<int> Opened{0};  // 0 opening, 1 open, -1 failed and closing, -2 failed and closed
    std::atomic<int64_t> AudioDuration{-1};  // a stream switch changes it
    std::atomic<int> EventEOF{0};
    std::atomic<int> ReachEOF{0};
    std::atomic<int> Reading{0};
    std::atomic<int> open_paused{0};
    std::atomic<int> seek_paused{0};
    std::atomic<int> seek_done{0};
    std::atomic<int> seek_flushed{0};
    // The video thread decodes up to a seek's target: the video clock stands at the
    // target (video_current_pts) until the target's picture is queued. Written by the
    // video thread, read by the clock readers.
    std::atomic<bool> video_catching_up{false};
    std::atomic<double> external_clock{0};
    std::atomic<int64_t> external_clock_time{0};
    std::atomic<double> audio_clock{0};
    std::atomic<double> frame_timer{0};
    std::atomic<double> video_clock{0};
    std::atomic<double> video_current_pts{0};
    std::atomic<double> video_current_pts_drift{0};
    std::atomic<int64_t> video_current_pos{-1};

    // Bumped by every change the reading thread may wait for: a consumer took packets,
    // a seek or switch was asked, the playback ends (TPlayEngine::WakeReader). The reader
    // waits for the count to move (an atomic wait cannot miss a bump made between its
    // check and its wait), so a consumer as lock-free as the audio callback can wake it.
    std::atomic<uint32_t> read_wake{0};
    // The reading thread's pause after a failed read, and the refresh thread's wait for
    // the next picture's time; both end early on the same wake-ups. The mutex guards
    // refresh_wake and the waits.
    std::mutex continue_read_mutex;
    std::condition_variable continue_read;
    std::condition_variable refresh_cond;
    uint32_t refresh_wake = 0;  // bumped when a picture is queued or a refresh served

    TVideoState();
    ~TVideoState();  // frees what is only memory; DoExit released the rest
};

// An event of the player that engine threads raise while the application may replace
// or clear it. Assigning swaps the handler under a lock; raising calls a reference to
// the handler taken under that lock, so a handler cleared meanwhile is either called
// once more or not at all, and an empty handler is never called (an empty
// std::function would throw, and inside SDL's or FFmpeg's C callbacks that ends the
// process).
template <typename TFunction>
class TPlayerEvent;

template <typename... TArgs>
class TPlayerEvent<std::function<void(TArgs...)>> {
public:
    using TFunction = std::function<void(TArgs...)>;
    TPlayerEvent() = default;
    TPlayerEvent(const TPlayerEvent& AOther) : FHandler(AOther.Handler()) {}
    TPlayerEvent& operator=(const TPlayerEvent& AOther) {
        Swap(AOther.Handler());
        return *this;
    }
    TPlayerEvent& operator=(TFunction AHandler) {
        Swap(AHandler ? std::make_shared<const TFunction>(std::move(AHandler)) : nullptr);
        return *this;
    }
    explicit operator bool() const { return Handler() != nullptr; }
    // Raises the event when a handler is set.
    void operator()(TArgs... AArgs) const {
        if (const std::shared_ptr<const TFunction> h = Handler()) (*h)(std::forward<TArgs>(AArgs)...);
    }
    std::shared_ptr<const TFunction> Handler() const {
        std::lock_guard<std::mutex> g(FLock);
        return FHandler;
    }

private:
    void Swap(std::shared_ptr<const TFunction> AHandler) {
        {
            std::lock_guard<std::mutex> g(FLock);
            FHandler.swap(AHandler);
        }
        // The old handler goes here, outside the lock.
    }
    mutable std::mutex FLock;  // guards FHandler (held only to copy or swap it)
    std::shared_ptr<const TFunction> FHandler;
};

// Player events.
using TFileOpenEvent = std::function<void(TCustomPlayer* Sender, int64_t ADuration, int AFrameWidth,
                                          int AFrameHeight, int& AScreenWidth, int& AScreenHeight)>;
using TPositionEvent = std::function<void(TCustomPlayer* Sender, int64_t APTS)>;
using TPlayStateEvent = std::function<void(TCustomPlayer* Sender, TPlayState APlayState)>;
using TPlayerBeforeFindStreamInfoEvent = std::function<void(TCustomPlayer* Sender, AVFormatContext* AFormatContext)>;

// Threads and the public calls: every public call is made on one application thread
// (the main thread in the windowed program). Open, Stop(true), a waiting Seek,
// StreamSwitch and WaitForSeek wait on that thread while servicing main-thread calls
// and the application's events; what such servicing runs may call the player again.
// Those nested calls are safe: Stop is always honoured (during an Open it cancels the
// opening), a nested Open or stream switch is refused with "the player is busy.", and
// the waits end when the playback they wait on ends.
class TCustomPlayer : public TFFBaseComponent {
public:
    // The player's own hook event types (the transcoder and encoder have others).
    using TAudioHookEvent = std::function<void(TCustomPlayer* Sender, int64_t APTS, uint8_t* ASample, int ASize,
                                               int ASampleRate, int AChannels)>;
    using TVideoHookEvent =
        std::function<void(TCustomPlayer* Sender, TPlayerBitmap& ABitmap, int64_t APTS, bool& AUpdate)>;

    explicit TCustomPlayer(TFFBaseComponent* AOwner = nullptr);
    ~TCustomPlayer() override;

    std::string Version() const override { return "3.0"; }

    // Library loading.
    bool LoadAVLib(const std::string& APath, bool AAutoLoadSDL = true);
    bool LoadSDLLib(const std::string& APath, const std::string& AFile);
    bool AVLibLoaded() const;
    bool SDLLibLoaded() const;
    void UnloadAVLib();
    void UnloadSDLLib();

    // Playback control. AScreenHandle: the X11 window id of the video panel, 0 for none.
    bool Open(const std::string& AFileName, uintptr_t AScreenHandle = 0, bool APaused = false);
    void Stop(bool AWaitForStop);
    void Pause();
    void Resume();
    void TogglePause();
    void StepToNextFrame();
    void ToggleAudioDisplay();
    void Seek(int64_t APTS, TSeekFlags ASeekFlags = {}, bool AWaitForSeekEnd = false);
    void Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd);
    // Waits until no seek is pending (or nothing plays); false when the time ran out.
    bool WaitForSeek(std::chrono::milliseconds ATimeout);
    const TPlayerBitmap& CurrentFrame();
    const TPlayerBitmap& CurrentFrame(int64_t& APTS);
    void UpdateScreenPosition();

    // Read-only state.
    const std::string& FileName() const { return FFileName; }
    uintptr_t ScreenHandle() const { return FScreenHandle; }
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    TFFDecoder* Decoder() const { return FDecoder; }
    TPlayState PlayState() const { return FPlayState.load(); }
    bool Paused() const;
    bool Seeking() const { return FSeeking.load(); }
    int64_t CurrentPTS() const { return FCurrentPTS.load(); }
    int AudioStreamIndex() const;
    int VideoStreamIndex() const;
    int SubtitleStreamIndex() const;
    void SetAudioStreamIndex(int AValue);
    void SetVideoStreamIndex(int AValue);
    void SetSubtitleStreamIndex(int AValue);
    // The master clock in seconds (0 when nothing plays).
    double MasterClock();
    // The playback's sound goes to no device (PlayWithoutSoundDevice): it plays silently.
    bool PlayingWithoutSound() const;
    // "No sound device could be opened (SDL's reason)." when the latest Open (or audio
    // stream switch) found no device for the sound, else empty.
    const std::string& SoundDeviceError() const { return FSoundDeviceError; }

    // Properties (their defaults are the member initialisers below).
    TAudioVolume AudioVolume() const { return FAudioVolume.load(); }
    void SetAudioVolume(TAudioVolume AValue) { FAudioVolume = AValue < 0 ? 0 : AValue > 128 ? 128 : AValue; }
    bool Mute() const { return FMute.load(); }
    void SetMute(bool AValue) { FMute = AValue; }
    TShowAudio ShowAudio() const { return FShowAudio; }
    void SetShowAudio(TShowAudio AValue);
    float AspectRatio() const { return FAspectRatio.load(); }
    void SetAspectRatio(float AValue);
    const std::string& ForceFrameRate() const { return FForceFrameRate; }
    void SetForceFrameRate(const std::string& AValue);  // throws "Incorrect frame rate"
    std::string ForceFormat() const;
    void SetForceFormat(const std::string& AValue);  // throws "Unknown input format: %s"
    TRepeatType RepeatType() const { return FRepeatType.load(); }
    void SetRepeatType(TRepeatType AValue) { FRepeatType = AValue; }
    int64_t PlayTime() const { return FPlayTime.load(); }
    void SetPlayTime(int64_t AValue) { FPlayTime = AValue; }

    TAudioDriver AudioDriver = adDefault;
    TVideoDriver VideoDriver = vdDefault;
    bool DisableAudio = false;
    bool DisableVideo = false;
    bool DisableDisplay = false;
    // When no sound device can be opened, play on without sound (positions, pictures and
    // the end as with a device) instead of leaving the sound out, or failing a file that
    // has nothing else to play.
    bool PlayWithoutSoundDevice = false;
    bool AllowUrls = false;  // a name may select a protocol (http:, pipe:...); else local files only
    int FrameWidth = 0, FrameHeight = 0;
    int ScreenWidth = 0, ScreenHeight = 0;
    bool TriggerEventInMainThread = true;
    std::atomic<bool> VideoHook{false};
    std::atomic<bool> AudioHook{false};
    int VideoHookBitsPixel = 24;
    bool HijackWndProc = true;  // the window's events go through TVideoPanel's filter (focus, close, redraw)
    int ReadTimeout = 10000;
    bool CheckIOEOF = true;
    bool CheckIOERR = true;
    bool AutoAdjustFrameRate = true;
    std::atomic<bool> Deinterlace{false};
    std::atomic<bool> VerticalFlip{false};
    std::string VideoFilters;
    int64_t start_time = AV_NOPTS_VALUE;
    int wanted_video_stream = -1, wanted_audio_stream = -1, wanted_subtitle_stream = -1;
    int seek_by_bytes = -1;
    Tav_sync_type av_sync_type = AV_SYNC_AUDIO_MASTER;
    bool fast = false, genpts = false;
    int workaround_bugs = 1;
    int lowres = 0, idct_algo = 0;
    int error_recognition = 1;
    int error_concealment = 3;
    int decoder_reorder_pts = -1;
    int framedrop = 0;
    int rdftspeed = 20;
    int debug_mv = 0;
    bool is_full_screen = false;

    // Events. Each may be set or cleared at any time, also while a playback runs.
    TPlayerEvent<TFileOpenEvent> OnFileOpen;
    TPlayerEvent<TPositionEvent> OnPosition;
    TPlayerEvent<TPlayStateEvent> OnState;
    TPlayerEvent<TPlayerBeforeFindStreamInfoEvent> OnBeforeFindStreamInfo;
    TPlayerEvent<TAudioHookEvent> OnAudioHook;
    TPlayerEvent<TVideoHookEvent> OnVideoHook;

    // The SDL entry points of this player's SDL copy.
    const TSDLEntryPoints& SDL() const { return FSDL; }

private:
    friend struct TPlayEngine;
    friend class TEventThread;

    // The playback, when one is open: a reference the caller may keep while it works.
    std::shared_ptr<TVideoState> State() const;

    // Engine (FFPlayEngine.cpp).
    bool StreamOpen(const std::string& AFileName, bool APaused);
    void StreamSeek(const std::shared_ptr<TVideoState>& is, int64_t APos, int64_t ARel, int AFlags, bool AWait);
    void StreamPause(TVideoState* is, bool AOnVideoThread = false);
    bool StreamSwitch(int AKind, int AIndex);
    void RequestQuit(TVideoState* is);
    void DoExit();
    void EventLoop();
    void PushPlayEvent(int AKind, int64_t AData);
    void PushPlayEventLocked(int AKind, int64_t AData);  // under FPlayEvent.Lock
    TPlayEventItem PopPlayEvent();
    double GetAudioClock(TVideoState* is);
    double GetVideoClock(TVideoState* is);
    double GetExternalClock(TVideoState* is);
    double GetMasterClock(TVideoState* is);
    bool PushUserEvent(int AType, TVideoState* is);

    // Player (FFPlayer.cpp).
    void UpdatePosition(TVideoState* is);
    void SetPlayState(TPlayState AState);
    void PlaybackReset();
    bool StartSDL(uintptr_t AScreenHandle);
    bool StartPlaybackSDL(uintptr_t AScreenHandle);
    void StartPlaybackThreads();
    void ShutdownSDL();
    void ReportError(const std::string& AText);
    bool RefuseWhileBusy();
    void EventThreadRun();
    void StopEventThread();
    void JoinPlayThread();
    void AttachDecoder(const std::string& AFileName);

    TSDLLoader FSDLLoader;
    TSDLEntryPoints FSDL;
    TFFDecoder* FDecoder = nullptr;

    // The calling thread's (see the class comment).
    std::string FFileName;
    uintptr_t FScreenHandle = 0;
    std::string FLastErrMsg;
    std::string FSoundDeviceError;
    int FBusy = 0;  // Open, Stop(true) or a wait runs (nested calls see it)
    TShowAudio FShowAudio = saWave;
    std::string FForceFrameRate;
    const AVInputFormat* FForceFormat = nullptr;
    int FFullScreenWidth = 0, FFullScreenHeight = 0;
    TPlayerBitmap FCurrentFrame;
    SwsContext* FFrameToRGB = nullptr;  // CurrentFrame's converter

    // Read and written by several threads.
    std::atomic<TPlayState> FPlayState{psPlay};
    std::atomic<bool> FSeeking{false};
    std::atomic<bool> FStepping{false};
    std::atomic<int64_t> FCurrentPTS{-1};
    std::atomic<int64_t> FLastPosition{0};
    std::atomic<bool> FPositionReported{false};
    std::atomic<TAudioVolume> FAudioVolume{128};
    std::atomic<bool> FMute{false};
    std::atomic<float> FAspectRatio{0};
    std::atomic<TRepeatType> FRepeatType{rtStop};
    std::atomic<int64_t> FPlayTime{AV_NOPTS_VALUE};
    std::atomic<bool> FOpening{false};        // Open runs; its playback may already play
    std::atomic<bool> FOpenCancelled{false};  // Stop came while Open ran

    // Engine fields.
    std::mutex FDataLock;      // held by the play thread while it handles one SDL event
    TEvent FSeekEvent{true};   // set while no seek is pending
    TEvent FPictEvent{true};   // set when a picture was queued or none is to come
    TEvent FStopEvent{true};   // set while the play thread is not running
    TPlayEvent FPlayEvent;
    mutable std::mutex FStateLock;  // guards FVideoState (held only to copy or swap it)
    std::shared_ptr<TVideoState> FVideoState;
    std::atomic<TVideoState*> FVideoStateCB{nullptr};
    std::atomic<TVideoState*> FOpeningState{nullptr};  // the record StreamOpen waits for
    std::atomic<int64_t> FLastRead{INT64_MAX};  // µs reference of the read timeout
    std::atomic<int64_t> Faudio_callback_time{0};
    AVPacket Fflush_pkt{};
    SDL_Surface* Fscreen = nullptr;  // play thread (and Open before it starts)
    std::mutex FHookLock;  // guards FHookBitmap and the hook converters (video thread)
    TPlayerBitmap FHookBitmap;
    SwsContext* FHookToRGB = nullptr;
    SwsContext* FHookFromRGB = nullptr;

    std::thread FPlayThread;   // runs EventLoop, then closes the playback
    std::atomic<std::thread::id> FPlayThreadID{};
    std::thread FEventThread;  // delivers OnPosition and OnState
    std::atomic<bool> FEventThreadTerminated{true};  // asks the event thread to end
    std::atomic<bool> FEventThreadDone{true};        // the event thread has ended
    // Guards SDL's life against events pushed from other threads: SDL_PushEvent runs
    // under it only while SDL is started, and SDL_Quit under it.
    std::mutex FSDLLifeLock;
    bool FSDLStarted = false;  // under FSDLLifeLock
};

// The concrete player.
class TZOZavura : public TCustomPlayer {
public:
    using TCustomPlayer::TCustomPlayer;
};

}  // namespace vt
