// The player component's interface: library loading, Open and Stop, pause, seek,
// stream switching, properties, position reporting, states and their delivery by the
// event thread, and SDL start-up and shutdown.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

#include "media/base/FFLoad.h"
#include "media/play/FFPlayInternal.h"

namespace vt {

namespace {

// The marker the flush packet carries as its data.
uint8_t FlushMarker[1];

const char* AudioDriverName(TAudioDriver d) {
    switch (d) {
        case adDirectSound: return "pulse";
        case adWaveOut: return "alsa";
        default: return "";
    }
}

const char* VideoDriverName(TVideoDriver d) {
    switch (d) {
        case vdDirectDraw:
        case vdGDI: return "x11";
        default: return "";
    }
}

}  // namespace

TCustomPlayer::TCustomPlayer(TFFBaseComponent* AOwner) : TFFBaseComponent(AOwner) {
    FDecoder = new TFFDecoder(this);
    Fflush_pkt.data = FlushMarker;
    Fflush_pkt.size = 0;
    PlaybackReset();
}

TCustomPlayer::~TCustomPlayer() {
    OnPosition = nullptr;
    OnState = nullptr;
    OnAudioHook = nullptr;
    OnVideoHook = nullptr;
    Stop(true);
    JoinPlayThread();
    StopEventThread();
    FDecoder->CloseFile();
    if (ff::sws_freeContext) {
        ff::sws_freeContext(FHookToRGB);
        ff::sws_freeContext(FHookFromRGB);
        ff::sws_freeContext(FFrameToRGB);
    }
    FSDLLoader.Unload();
}

void TCustomPlayer::ReportError(const std::string& AText) {
    FLastErrMsg = AText;
    FFLogText(this, llError, AText);
}

// Open and a stream switch wait for other threads while the calling thread services
// its events; what those events run must not start another one inside them.
bool TCustomPlayer::RefuseWhileBusy() {
    if (FBusy == 0) return false;
    ReportError("the player is busy.");
    return true;
}

// ---------------------------------------------------------------------------------
// Libraries

bool TCustomPlayer::LoadAVLib(const std::string& APath, bool AAutoLoadSDL) {
    TFFLoader::SetLibraryPath(APath);
    if (!FFLoader().Load(MediaLibraries)) {
        FLastErrMsg = TFFLoader::LastErrMsg();
        return false;
    }
    if (AAutoLoadSDL) return LoadSDLLib(APath, SDLLibraryName);
    return true;
}

bool TCustomPlayer::LoadSDLLib(const std::string& APath, const std::string& AFile) {
    if (!FSDLLoader.Load(APath, AFile)) {
        FSDL = TSDLEntryPoints{};
        FLastErrMsg = FSDLLoader.LastErrMsg();
        return false;
    }
    FSDL = FSDLLoader.Entries();
    return true;
}

bool TCustomPlayer::AVLibLoaded() const { return FFLoader().Loaded(MediaLibraries); }
bool TCustomPlayer::SDLLibLoaded() const { return FSDLLoader.Loaded() && FSDL.SDL_Init; }

void TCustomPlayer::UnloadAVLib() {
    Stop(true);
    FFLoader().Unload(MediaLibraries);
}

void TCustomPlayer::UnloadSDLLib() {
    Stop(true);
    JoinPlayThread();
    FSDL = TSDLEntryPoints{};
    FSDLLoader.Unload();
}

// ---------------------------------------------------------------------------------
// SDL start-up and shutdown

namespace {

// The environment is written only by Open on the calling thread, under SDLLock(),
// while this player runs no thread of its own; and only when a value changes, since
// every write can move the environment under a getenv of another thread.
void SetEnvironment(const char* AName, const std::string& AValue) {
    const char* current = std::getenv(AName);
    if (!current || AValue != current) ::setenv(AName, AValue.c_str(), 1);
}

}  // namespace

// Under SDLLock(), on the thread that calls Open.
bool TCustomPlayer::StartSDL(uintptr_t AScreenHandle) {
    // No SDL_INIT_TIMER: the player uses no SDL timer, and SDL 1.2 runs its timer
    // subsystem as a thread that wakes every millisecond.
    const Uint32 flags = SDL_INIT_AUDIO | SDL_INIT_VIDEO;
    if (AScreenHandle) {
        InstallXErrorHandler();
        SetEnvironment("SDL_WINDOWID", std::to_string(AScreenHandle));
    }
    int r = FSDL.SDL_Init(flags);
    if (r < 0 && AScreenHandle) {
        // The two spellings older SDL builds accepted; on this platform they agree.
        for (const char* fmt : {"%u", "%ld"}) {
            char value[256];
            if (fmt[1] == 'u')
                std::snprintf(value, sizeof value, fmt, static_cast<unsigned>(AScreenHandle));
            else
                std::snprintf(value, sizeof value, fmt, static_cast<long>(AScreenHandle));
            SetEnvironment("SDL_WINDOWID", value);
            r = FSDL.SDL_Init(flags);
            if (r >= 0) break;
        }
    }
    // SDL read the window id in SDL_Init; the name goes, so nothing started later
    // (another program, a window-less playback) inherits it.
    if (AScreenHandle) ::unsetenv("SDL_WINDOWID");
    if (r < 0) return false;
    {
        std::lock_guard<std::mutex> g(FSDLLifeLock);
        FSDLStarted = true;
    }
    char name[256];
    if (FSDL.SDL_AudioDriverName(name, sizeof name)) ff::av_log(nullptr, AV_LOG_DEBUG, "using audio driver: %s\n", name);
    if (FSDL.SDL_VideoDriverName(name, sizeof name)) ff::av_log(nullptr, AV_LOG_DEBUG, "using video driver: %s\n", name);
    return true;
}

void TCustomPlayer::ShutdownSDL() {
    std::lock_guard<std::recursive_mutex> g(SDLLock());
    {
        std::lock_guard<std::mutex> life(FSDLLifeLock);
        if (FSDLStarted && FSDL.SDL_Quit) FSDL.SDL_Quit();
        FSDLStarted = false;
    }
    Fscreen = nullptr;
}

// ---------------------------------------------------------------------------------
// Open and Stop

// SDL started for a playback into AScreenHandle with the chosen drivers, and its event
// queue set to what the play thread handles; false (reported) when it cannot start.
bool TCustomPlayer::StartPlaybackSDL(uintptr_t AScreenHandle) {
    {
        std::lock_guard<std::recursive_mutex> g(SDLLock());
        auto setDriver = [](const char* AVar, const char* AName) {
            if (*AName) SetEnvironment(AVar, AName);  // the default keeps the environment's choice
        };
        setDriver("SDL_AUDIODRIVER", AudioDriverName(AudioDriver));
        setDriver("SDL_VIDEODRIVER", VideoDriverName(VideoDriver));
        if (!StartSDL(AScreenHandle)) {
            ReportError(StrFormat("Could not initialize SDL with ScreenHandle(%u): %s",
                                  static_cast<unsigned>(AScreenHandle), FSDL.SDL_GetError()));
            return false;
        }
    }
    if (DisableDisplay) {
        DisableVideo = true;
    } else {
        const SDL_VideoInfo* vi = FSDL.SDL_GetVideoInfo();
        if (!vi) {
            ReportError("SDL_GetVideoInfo() failed");
            ShutdownSDL();
            return false;
        }
        FFullScreenWidth = vi->current_w;
        FFullScreenHeight = vi->current_h;
    }
    FSDL.SDL_EventState(SDL_ACTIVEEVENT, SDL_IGNORE);
    FSDL.SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    FSDL.SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    FSDL.SDL_EventState(SDL_USEREVENT, SDL_IGNORE);
    return true;
}

// The event thread and the play thread of an opened playback.
void TCustomPlayer::StartPlaybackThreads() {
    FEventThreadTerminated = false;
    FEventThreadDone = false;
    {
        std::lock_guard<std::mutex> g(FPlayEvent.Lock);
        FPlayEvent.Header = FPlayEvent.Tailer = 0;
        FPlayEvent.Stopped = false;
        FPlayEvent.Event.Reset();
    }
    // The event thread: delivers OnPosition and OnState, on the main thread by default.
    FEventThread = std::thread(&TCustomPlayer::EventThreadRun, this);
    FStopEvent.Reset();
    // The play thread: runs the SDL event loop, then closes the playback.
    FPlayThread = std::thread([this] {
        FPlayThreadID = std::this_thread::get_id();
        SetPlayState(psPlay);
        try {
            EventLoop();
        } catch (const std::exception& e) {
            FFLog(this, llFatal, "PlayThread Exception: %s", e.what());
            std::lock_guard<std::mutex> g(FDataLock);
            DoExit();
        }
        SetPlayState(psStop);
        FStopEvent.Set();
    });
}

bool TCustomPlayer::Open(const std::string& AFileName, uintptr_t AScreenHandle, bool APaused) {
    if (!AVLibLoaded()) {
        ReportError("libav not loaded.");
        return false;
    }
    if (!SDLLibLoaded()) {
        ReportError("sdl not loaded.");
        return false;
    }
    if (RefuseWhileBusy()) return false;
    TBusyScope busy(FBusy);
    Stop(true);
    JoinPlayThread();
    // The previous playback's event thread ends by itself once it has delivered that
    // playback's psStop; let it, so the application hears the end of the old file.
    if (FEventThread.joinable()) WaitServicing([this] { return FEventThreadDone.load(); }, std::chrono::seconds(5));
    StopEventThread();
    FDecoder->CloseFile();
    FLastErrMsg.clear();
    FSoundDeviceError.clear();
    // From here a Stop cancels this opening (see Stop).
    FOpenCancelled = false;
    FOpening = true;
    struct TOpeningEnd {
        std::atomic<bool>& Opening;
        ~TOpeningEnd() { Opening = false; }
    } openingEnd{FOpening};
    if (!StartPlaybackSDL(AScreenHandle)) return false;

    if (FOpenCancelled.load() || !StreamOpen(AFileName, APaused)) {
        ShutdownSDL();
        PlaybackReset();
        return false;
    }
    const std::shared_ptr<TVideoState> is = State();
    FFileName = AFileName;
    FScreenHandle = AScreenHandle;
    AttachDecoder(AFileName);

    int64_t duration = is->Duration;
    if (is->IsImage2) duration = 0;
    int fw = -1, fh = -1;
    if (is->video_stream.load() >= 0 && is->video_width.load() > 0) {
        fw = is->video_width;
        fh = is->video_height;
    }
    if (OnFileOpen) {
        auto raise = [&] { OnFileOpen(this, duration, fw, fh, ScreenWidth, ScreenHeight); };
        if (TriggerEventInMainThread)
            CallInMainThread(raise);
        else
            raise();
    }

    // The window's client area is the video surface unless the handler chose a size.
    if (AScreenHandle && (ScreenWidth == 0 || ScreenHeight == 0)) {
        int w, h;
        if (XWindowSize(AScreenHandle, w, h)) {
            ScreenWidth = w;
            ScreenHeight = h;
        }
    }

    StartPlaybackThreads();
    if (FOpenCancelled.load()) {
        FOpening = false;
        Stop(true);
    }
    return true;
}

// The decoder gets an input of its own: the playback's input belongs to the reading
// thread, which reads (and adds streams to) it while the decoder would be asked.
void TCustomPlayer::AttachDecoder(const std::string& AFileName) {
    struct stat st {};
    if (::stat(AFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) FDecoder->LoadFile(AFileName);
}

void TCustomPlayer::JoinPlayThread() {
    if (FPlayThread.joinable() && FPlayThread.get_id() != std::this_thread::get_id()) {
        WaitServicing(FStopEvent);
        // A call served during the wait (the window's Stop at the end of the file) may
        // have joined it already.
        if (!FPlayThread.joinable()) return;
        FPlayThread.join();
        FPlayThreadID = std::thread::id{};  // ids of ended threads are handed out again
    }
}

void TCustomPlayer::Stop(bool AWaitForStop) {
    std::shared_ptr<TVideoState> is = State();
    if (FOpening.load()) {
        // Open runs (this call is nested in its wait, or comes from the new playback's
        // own threads): it ends the playback itself, once it can. Meanwhile an opening
        // in progress is cancelled at the next interrupt check.
        FOpenCancelled = true;
        if (!is) {
            if (TVideoState* cb = FVideoStateCB.load()) cb->abort_request = 1;
        }
        return;
    }
    const bool playing = is != nullptr;
    if (is) {
        if (is->paused.load()) StreamPause(is.get());
        FStepping = false;
        RequestQuit(is.get());
        is.reset();
    }
    if (!AWaitForStop || FPlayThreadID.load() == std::this_thread::get_id()) return;
    // The play thread closes the playback; the wait ends with it, whatever it waited on.
    TBusyScope busy(FBusy);
    JoinPlayThread();
    // A playback that ended by itself was reset then: the settings made since for the
    // next one stay.
    if (!playing) return;
    ShutdownSDL();
    PlaybackReset();
    FDecoder->CloseFile();
}

void TCustomPlayer::PlaybackReset() {
    FRepeatType = rtStop;
    FPlayTime = AV_NOPTS_VALUE;
    start_time = AV_NOPTS_VALUE;
    wanted_video_stream = wanted_audio_stream = wanted_subtitle_stream = -1;
    seek_by_bytes = -1;
    VerticalFlip = false;
    FStepping = false;
    FCurrentPTS = -1;
    FPositionReported = false;
    FLastPosition = 0;
    FSeeking = false;
    FSeekEvent.Set();
}

// ---------------------------------------------------------------------------------
// Pause, step, seek

bool TCustomPlayer::Paused() const {
    const std::shared_ptr<TVideoState> is = State();
    return !is || is->paused.load();
}

void TCustomPlayer::Pause() {
    const std::shared_ptr<TVideoState> is = State();
    if (!is || is->paused.load()) return;
    StreamPause(is.get());
    FStepping = false;
    SetPlayState(psPause);
}

void TCustomPlayer::Resume() {
    const std::shared_ptr<TVideoState> is = State();
    if (!is || !is->paused.load()) return;
    StreamPause(is.get());
    FStepping = false;
    SetPlayState(psResume);
}

void TCustomPlayer::TogglePause() {
    const std::shared_ptr<TVideoState> is = State();
    if (!is) return;
    StreamPause(is.get());
    FStepping = false;
    SetPlayState(is->paused.load() ? psPause : psResume);
}

void TCustomPlayer::StepToNextFrame() {
    const std::shared_ptr<TVideoState> is = State();
    if (!is) return;
    // Stepping is set first, so the picture decoded once unpaused is the one that ends it.
    const bool wasStepping = FStepping.exchange(true);
    if (is->paused.load()) StreamPause(is.get());
    if (!wasStepping) SetPlayState(psStep);
}

void TCustomPlayer::ToggleAudioDisplay() {
    const std::shared_ptr<TVideoState> is = State();
    if (!is) return;
    is->show_audio = (is->show_audio.load() + 1) % 3;
    PushUserEvent(SDL_VIDEOEXPOSE, is.get());
}

void TCustomPlayer::Seek(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
    const std::shared_ptr<TVideoState> is = State();
    if (!is) return;
    if (ASeekFlags.Contains(sfByte)) {
        StreamSeek(is, APTS, 0, ASeekFlags.Bits, AWaitForSeekEnd);
        return;
    }
    int64_t target = APTS;
    // An input of unknown duration seeks to the asked time itself.
    if (is->Duration > 0 && target > is->Duration) target = is->Duration;
    if (is->ContainerStart != AV_NOPTS_VALUE) target += is->ContainerStart;
    StreamSeek(is, target, APTS <= 0 ? 1 : 0, ASeekFlags.Bits, AWaitForSeekEnd);
}

void TCustomPlayer::Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
    const std::shared_ptr<TVideoState> is = State();
    if (!is) return;
    if (ASeekFlags.Contains(sfByte)) {
        const int64_t bitRate = is->BitRate;
        const double distance = bitRate ? ADelta * bitRate / 8.0 : ADelta * 180000.0;
        const int64_t pos = is->read_pos.load();
        StreamSeek(is, static_cast<int64_t>(std::nearbyint(pos + distance)),
                   static_cast<int64_t>(std::nearbyint(distance)), ASeekFlags.Bits, AWaitForSeekEnd);
        return;
    }
    const double target = (GetMasterClock(is.get()) + ADelta) * 1000000.0;
    StreamSeek(is, static_cast<int64_t>(std::nearbyint(target)), static_cast<int64_t>(std::nearbyint(ADelta * 1000000.0)),
               ASeekFlags.Bits, AWaitForSeekEnd);
}

double TCustomPlayer::MasterClock() {
    const std::shared_ptr<TVideoState> is = State();
    return is ? GetMasterClock(is.get()) : 0;
}

bool TCustomPlayer::PlayingWithoutSound() const {
    const std::shared_ptr<TVideoState> is = State();
    return is && is->audio_stream.load() >= 0 && is->without_sound.load();
}

// ---------------------------------------------------------------------------------
// Streams and properties

int TCustomPlayer::AudioStreamIndex() const {
    const std::shared_ptr<TVideoState> is = State();
    return is ? is->audio_stream.load() : -1;
}
int TCustomPlayer::VideoStreamIndex() const {
    const std::shared_ptr<TVideoState> is = State();
    return is ? is->video_stream.load() : -1;
}
int TCustomPlayer::SubtitleStreamIndex() const {
    const std::shared_ptr<TVideoState> is = State();
    return is ? is->subtitle_stream.load() : -1;
}
void TCustomPlayer::SetAudioStreamIndex(int AValue) { StreamSwitch(AVMEDIA_TYPE_AUDIO, AValue); }
void TCustomPlayer::SetVideoStreamIndex(int AValue) { StreamSwitch(AVMEDIA_TYPE_VIDEO, AValue); }
void TCustomPlayer::SetSubtitleStreamIndex(int AValue) { StreamSwitch(AVMEDIA_TYPE_SUBTITLE, AValue); }

void TCustomPlayer::SetShowAudio(TShowAudio AValue) {
    FShowAudio = AValue;
    const std::shared_ptr<TVideoState> is = State();
    if (is && is->audio_stream.load() >= 0 && is->video_stream.load() < 0 && !DisableDisplay) {
        is->show_audio = static_cast<int>(AValue);
        PushUserEvent(SDL_VIDEOEXPOSE, is.get());
    }
}

void TCustomPlayer::SetAspectRatio(float AValue) {
    const float old = FAspectRatio.exchange(AValue);
    if (old != AValue)
        if (const std::shared_ptr<TVideoState> is = State()) PushUserEvent(ReopenVideoEvent, is.get());
}

void TCustomPlayer::SetForceFrameRate(const std::string& AValue) {
    if (!AValue.empty()) {
        AVRational r{0, 0};
        if (!ff::av_parse_video_rate || ff::av_parse_video_rate(&r, AValue.c_str()) < 0 || r.num <= 0)
            throw std::invalid_argument("Incorrect frame rate");
    }
    FForceFrameRate = AValue;
}

std::string TCustomPlayer::ForceFormat() const {
    return FForceFormat && FForceFormat->name ? FForceFormat->name : "";
}

void TCustomPlayer::SetForceFormat(const std::string& AValue) {
    if (AValue.empty()) {
        FForceFormat = nullptr;
        return;
    }
    if (!AVLibLoaded()) throw std::runtime_error("libav not loaded.");
    const AVInputFormat* f = ff::av_find_input_format(AValue.c_str());
    if (!f) throw std::invalid_argument(StrFormat("Unknown input format: %s", AValue.c_str()));
    FForceFormat = f;
}

const TPlayerBitmap& TCustomPlayer::CurrentFrame() {
    int64_t pts;
    return CurrentFrame(pts);
}

const TPlayerBitmap& TCustomPlayer::CurrentFrame(int64_t& APTS) {
    APTS = -1;
    FCurrentFrame.Width = FCurrentFrame.Height = FCurrentFrame.Stride = 0;
    FCurrentFrame.Pixels.clear();
    const std::shared_ptr<TVideoState> is = State();
    if (!is || is->video_stream.load() < 0) return FCurrentFrame;
    const int w = is->video_width.load(), h = is->video_height.load();
    if (w <= 0 || h <= 0) return FCurrentFrame;
    const AVPixelFormat rgb = VideoHookBitsPixel == 32 ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_RGB24;
    FCurrentFrame.BitsPixel = rgb == AV_PIX_FMT_RGB0 ? 32 : 24;
    FCurrentFrame.Width = w;
    FCurrentFrame.Height = h;
    FCurrentFrame.Stride = (w * FCurrentFrame.BitsPixel / 8 + 3) & ~3;
    FCurrentFrame.Pixels.assign(static_cast<size_t>(FCurrentFrame.Stride) * h, 0);  // black
    // The head of the queue, or the picture shown last: never the slot the video thread
    // fills. The lock keeps the overlay from being replaced or freed meanwhile.
    std::lock_guard<std::mutex> g(is->pictq_mutex);
    const int slot = is->pictq_size > 0 ? is->pictq_rindex : is->pictq_shown;
    const TVideoPicture& vp = is->pictq[slot >= 0 ? slot : is->pictq_rindex];
    APTS = std::llround(vp.pts * 1000000.0) - is->StartTime;
    if (slot < 0 || !vp.bmp) return FCurrentFrame;
    FFrameToRGB = ff::sws_getCachedContext(FFrameToRGB, vp.bmp->w, vp.bmp->h, AV_PIX_FMT_YUV420P, w, h, rgb,
                                           SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!FFrameToRGB) {
        FCurrentFrame = TPlayerBitmap{};
        return FCurrentFrame;
    }
    const uint8_t* src[4] = {vp.bmp->pixels[0], vp.bmp->pixels[2], vp.bmp->pixels[1], nullptr};
    const int srcStride[4] = {vp.bmp->pitches[0], vp.bmp->pitches[2], vp.bmp->pitches[1], 0};
    uint8_t* dst[4] = {FCurrentFrame.Pixels.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {FCurrentFrame.Stride, 0, 0, 0};
    ff::sws_scale(FFrameToRGB, src, srcStride, 0, vp.bmp->h, dst, dstStride);
    return FCurrentFrame;
}

void TCustomPlayer::UpdateScreenPosition() {
    // SDL draws into the window itself; after a move or resize it only needs a redraw.
    if (const std::shared_ptr<TVideoState> is = State(); is && FScreenHandle) PushUserEvent(SDL_VIDEOEXPOSE, is.get());
}

// ---------------------------------------------------------------------------------
// Position, states, events

void TCustomPlayer::UpdatePosition(TVideoState* is) {
    if (is->IsImage2) return;
    // A video thread that ended by itself shows no more pictures: the audio then tells
    // the position.
    const bool video = TPlayEngine::VideoLive(is);
    double clock;
    if (video)
        clock = GetVideoClock(is);
    else if (is->audio_stream.load() >= 0)
        clock = GetAudioClock(is);
    else
        return;
    int64_t p = std::llround(clock * 1000000.0) - is->StartTime;
    const bool audioOnly = !video;
    // The end is reached once the input is drained and, with audio, its last block
    // went to the device: only then is the position the end, and psEnd due.
    const bool drained = is->ReachEOF.load() && (is->audio_stream.load() < 0 || is->audio_buf_silence.load());
    if (audioOnly) {
        if (is->AudioDuration > 0 && p >= is->AudioDuration && is->Duration > p) p = is->Duration;
        if (drained && is->Duration > 0) p = is->Duration;
    }
    FCurrentPTS = p;
    if (is->Duration > 0 && p >= is->Duration) {
        p = is->Duration;
        if (FLastPosition.load() != is->Duration) FLastPosition = 0;
    }
    if (OnPosition && (!FPositionReported.load() || std::llabs(p - FLastPosition.load()) > 10000)) {
        PushPlayEvent(1, p);
        FLastPosition = p;
        FPositionReported = true;
    }
    if (!is->IsDevice && drained && !is->EventEOF.load()) {
        SetPlayState(psEnd);
        if (is->video_stream.load() >= 0) is->EventEOF = 1;
    }
    const int64_t playTime = FPlayTime.load();
    if (playTime != AV_NOPTS_VALUE) {
        const int64_t st = start_time;
        const int64_t limit = st != AV_NOPTS_VALUE ? st + playTime : playTime;
        if (p >= limit) {
            switch (FRepeatType.load()) {
                case rtStop: Stop(false); break;
                case rtLoop:
                    if (st != AV_NOPTS_VALUE)
                        Seek(st, TSeekFlags{}, false);
                    else
                        Seek(int64_t{0}, TSeekFlags{sfAny}, false);
                    break;
                default: break;
            }
        }
    }
}

void TCustomPlayer::SetPlayState(TPlayState AState) {
    // One critical section from the check to the queued item: psStop is a playback's
    // last state, and a state set by a call that raced the end (a Pause that waited
    // while the playback closed) must not replace it in the ring.
    std::lock_guard<std::mutex> g(FPlayEvent.Lock);
    if (FPlayEvent.Stopped) return;
    FPlayEvent.Stopped = AState == psStop;
    FPlayState = AState;
    if (OnState)
        PushPlayEventLocked(2, AState);
    else if (AState == psStop)
        PushPlayEventLocked(3, 0);  // the end of a playback still ends the event thread
}

void TCustomPlayer::EventThreadRun() {
    while (!FEventThreadTerminated.load()) {
        const TPlayEventItem item = PopPlayEvent();
        if (item.Kind == 0) {
            FPlayEvent.Event.Wait();  // set by every push, and by StopEventThread
            continue;
        }
        auto deliver = [this](const std::function<void()>& AHandler) {
            if (TriggerEventInMainThread && !IsMainThread())
                CallInMainThread(AHandler);
            else
                AHandler();
        };
        // The handler is read where it runs: the destructor clears it on the main
        // thread first, so nothing is delivered to an application that is going away.
        if (item.Kind == 1) {
            deliver([&] { OnPosition(this, item.Data); });
        } else if (item.Kind == 2) {
            const auto state = static_cast<TPlayState>(item.Data);
            deliver([&] { OnState(this, state); });
            if (state == psStop) break;
        } else {
            break;
        }
    }
    FEventThreadDone = true;
    WakeMainThreadWaiters();
}

void TCustomPlayer::StopEventThread() {
    if (!FEventThread.joinable()) return;
    FEventThreadTerminated = true;
    FPlayEvent.Event.Set();
    // It may be handing an event to this (main) thread: keep serving while it ends.
    WaitServicing([this] { return FEventThreadDone.load(); });
    FEventThread.join();
}

}  // namespace vt
