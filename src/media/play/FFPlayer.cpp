// The player component's interface: library loading, Open and Stop, pause, seek,
// stream switching, properties, position reporting, states and their delivery by the
// event thread, and SDL start-up and shutdown.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "FFLoad.h"
#include "FFPlayInternal.h"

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

bool TCustomPlayer::StartSDL(uintptr_t AScreenHandle) {
    // No SDL_INIT_TIMER: the player uses no SDL timer, and SDL 1.2 runs its timer
    // subsystem as a thread that wakes every millisecond.
    const Uint32 flags = SDL_INIT_AUDIO | SDL_INIT_VIDEO;
    if (AScreenHandle) {
        InstallXErrorHandler();
        ::setenv("SDL_WINDOWID", std::to_string(AScreenHandle).c_str(), 1);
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
            ::setenv("SDL_WINDOWID", value, 1);
            r = FSDL.SDL_Init(flags);
            if (r >= 0) break;
        }
    }
    if (AScreenHandle) ::unsetenv("SDL_WINDOWID");
    if (r < 0) return false;
    FSDLStarted = true;
    char name[256];
    if (FSDL.SDL_AudioDriverName(name, sizeof name)) ff::av_log(nullptr, AV_LOG_DEBUG, "using audio driver: %s\n", name);
    if (FSDL.SDL_VideoDriverName(name, sizeof name)) ff::av_log(nullptr, AV_LOG_DEBUG, "using video driver: %s\n", name);
    return true;
}

void TCustomPlayer::ShutdownSDL() {
    std::lock_guard<std::recursive_mutex> g(SDLLock());
    if (FSDLStarted.exchange(false) && FSDL.SDL_Quit) FSDL.SDL_Quit();
    Fscreen = nullptr;
}

// ---------------------------------------------------------------------------------
// Open and Stop

bool TCustomPlayer::Open(const std::string& AFileName, uintptr_t AScreenHandle, bool APaused) {
    if (!AVLibLoaded()) {
        ReportError("libav not loaded.");
        return false;
    }
    if (!SDLLibLoaded()) {
        ReportError("sdl not loaded.");
        return false;
    }
    Stop(true);
    JoinPlayThread();
    // The previous playback's event thread ends by itself once it has delivered that
    // playback's psStop; let it, so the application hears the end of the old file.
    if (FEventThread.joinable()) WaitServicing([this] { return FEventThreadDone.load(); }, std::chrono::seconds(5));
    FLastErrMsg.clear();
    {
        std::lock_guard<std::recursive_mutex> g(SDLLock());
        auto setDriver = [](const char* AVar, const char* AName) {
            if (*AName) ::setenv(AVar, AName, 1);  // the default keeps the environment's choice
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

    if (!StreamOpen(AFileName, APaused)) {
        ShutdownSDL();
        PlaybackReset();
        return false;
    }
    TVideoState* is = FVideoState.load();
    FFileName = AFileName;
    FScreenHandle = AScreenHandle;
    FDecoder->SetFileHandle(is->ic);

    int64_t duration = is->ic->duration != AV_NOPTS_VALUE ? is->ic->duration : -1;
    if (is->IsImage2) duration = 0;
    int fw = -1, fh = -1;
    if (is->video_ctx && is->video_ctx->width > 0) {
        fw = is->video_ctx->width;
        fh = is->video_ctx->height;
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

    StopEventThread();
    FEventThreadTerminated = false;
    FEventThreadDone = false;
    {
        std::lock_guard<std::mutex> g(FPlayEvent.Lock);
        FPlayEvent.Header = FPlayEvent.Tailer = 0;
        FPlayEvent.Event.Reset();
    }
    // The event thread: delivers OnPosition and OnState, on the main thread by default.
    FEventThread = std::thread(&TCustomPlayer::EventThreadRun, this);
    FStopEvent.Reset();
    // The play thread: runs the SDL event loop, then closes the playback.
    FPlayThread = std::thread([this] {
        SetPlayState(psPlay);
        try {
            EventLoop();
        } catch (const std::exception& e) {
            FFLog(this, llFatal, "PlayThread Exception: %s", e.what());
            std::lock_guard<std::timed_mutex> g(FDataLock);
            DoExit();
        }
        SetPlayState(psStop);
        FStopEvent.Set();
    });
    return true;
}

void TCustomPlayer::JoinPlayThread() {
    if (FPlayThread.joinable() && FPlayThread.get_id() != std::this_thread::get_id()) {
        WaitServicing(FStopEvent);
        FPlayThread.join();
    }
}

void TCustomPlayer::Stop(bool AWaitForStop) {
    TVideoState* is = FVideoState.load();
    if (!is) {
        // Nothing plays yet: cancel an opening in progress.
        FLastRead = 0;
        if (TVideoState* cb = FVideoStateCB.load()) cb->abort_request = 1;
        return;
    }
    if (is->paused.load()) StreamPause();
    FStepping = false;
    RequestQuit();
    if (!AWaitForStop) return;
    if (FPlayThread.get_id() == std::this_thread::get_id()) return;  // the play thread closes itself
    int attempts = 0;
    while (!WaitServicing(FStopEvent, std::chrono::milliseconds(100))) {
        if (!FVideoState.load()) break;
        std::unique_lock<std::timed_mutex> lk(FDataLock, std::chrono::milliseconds(100));
        if (!lk.owns_lock()) continue;
        TVideoState* cur = FVideoState.load();
        if (!cur) break;
        ++attempts;
        if ((attempts >= 10 && cur->Reading.load()) || attempts >= 20) {
            DoExit();
            break;
        }
        RequestQuit();
    }
    JoinPlayThread();
    ShutdownSDL();
    PlaybackReset();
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
    FSeekEvent.Set();
    FSeeking = false;
}

// ---------------------------------------------------------------------------------
// Pause, step, seek

bool TCustomPlayer::Paused() const {
    TVideoState* is = FVideoState.load();
    return !is || is->paused.load();
}

void TCustomPlayer::Pause() {
    TVideoState* is = FVideoState.load();
    if (!is || is->paused.load()) return;
    StreamPause();
    FStepping = false;
    SetPlayState(psPause);
}

void TCustomPlayer::Resume() {
    TVideoState* is = FVideoState.load();
    if (!is || !is->paused.load()) return;
    StreamPause();
    FStepping = false;
    SetPlayState(psResume);
}

void TCustomPlayer::TogglePause() {
    TVideoState* is = FVideoState.load();
    if (!is) return;
    StreamPause();
    FStepping = false;
    SetPlayState(is->paused.load() ? psPause : psResume);
}

void TCustomPlayer::StepToNextFrame() {
    TVideoState* is = FVideoState.load();
    if (!is) return;
    // Stepping is set first, so the picture decoded once unpaused is the one that ends it.
    const bool wasStepping = FStepping.exchange(true);
    if (is->paused.load()) StreamPause();
    if (!wasStepping) SetPlayState(psStep);
}

void TCustomPlayer::ToggleAudioDisplay() {
    TVideoState* is = FVideoState.load();
    if (!is) return;
    is->show_audio = (is->show_audio.load() + 1) % 3;
    PushUserEvent(SDL_VIDEOEXPOSE, is);
}

void TCustomPlayer::Seek(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
    TVideoState* is = FVideoState.load();
    if (!is) return;
    if (ASeekFlags.Contains(sfByte)) {
        StreamSeek(APTS, 0, ASeekFlags.Bits, AWaitForSeekEnd);
        return;
    }
    int64_t target = APTS;
    // An input of unknown duration seeks to the asked time itself.
    if (is->Duration > 0 && target > is->Duration) target = is->Duration;
    if (is->ic->start_time != AV_NOPTS_VALUE) target += is->ic->start_time;
    StreamSeek(target, APTS <= 0 ? 1 : 0, ASeekFlags.Bits, AWaitForSeekEnd);
}

void TCustomPlayer::Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
    TVideoState* is = FVideoState.load();
    if (!is) return;
    if (ASeekFlags.Contains(sfByte)) {
        const int64_t bitRate = is->ic->bit_rate;
        const double distance = bitRate ? ADelta * bitRate / 8.0 : ADelta * 180000.0;
        const int64_t pos = is->ic->pb ? ff::avio_seek(is->ic->pb, 0, SEEK_CUR) : 0;
        StreamSeek(static_cast<int64_t>(std::nearbyint(pos + distance)), static_cast<int64_t>(std::nearbyint(distance)),
                   ASeekFlags.Bits, AWaitForSeekEnd);
        return;
    }
    const double target = (GetMasterClock(is) + ADelta) * 1000000.0;
    StreamSeek(static_cast<int64_t>(std::nearbyint(target)), static_cast<int64_t>(std::nearbyint(ADelta * 1000000.0)),
               ASeekFlags.Bits, AWaitForSeekEnd);
}

double TCustomPlayer::MasterClock() {
    TVideoState* is = FVideoState.load();
    return is ? GetMasterClock(is) : 0;
}

// ---------------------------------------------------------------------------------
// Streams and properties

int TCustomPlayer::AudioStreamIndex() const {
    TVideoState* is = FVideoState.load();
    return is ? is->audio_stream.load() : -1;
}
int TCustomPlayer::VideoStreamIndex() const {
    TVideoState* is = FVideoState.load();
    return is ? is->video_stream.load() : -1;
}
int TCustomPlayer::SubtitleStreamIndex() const {
    TVideoState* is = FVideoState.load();
    return is ? is->subtitle_stream.load() : -1;
}
void TCustomPlayer::SetAudioStreamIndex(int AValue) {
    if (FVideoState.load()) StreamSwitch(AVMEDIA_TYPE_AUDIO, AValue);
}
void TCustomPlayer::SetVideoStreamIndex(int AValue) {
    if (FVideoState.load()) StreamSwitch(AVMEDIA_TYPE_VIDEO, AValue);
}
void TCustomPlayer::SetSubtitleStreamIndex(int AValue) {
    if (FVideoState.load()) StreamSwitch(AVMEDIA_TYPE_SUBTITLE, AValue);
}

void TCustomPlayer::SetShowAudio(TShowAudio AValue) {
    FShowAudio = AValue;
    TVideoState* is = FVideoState.load();
    if (is && is->audio_stream.load() >= 0 && is->video_stream.load() < 0 && !DisableDisplay) {
        is->show_audio = static_cast<int>(AValue);
        PushUserEvent(SDL_VIDEOEXPOSE, is);
    }
}

void TCustomPlayer::SetAspectRatio(float AValue) {
    const float old = FAspectRatio.exchange(AValue);
    if (old != AValue)
        if (TVideoState* is = FVideoState.load()) PushUserEvent(ReopenVideoEvent, is);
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
    TVideoState* is = FVideoState.load();
    if (!is || is->video_stream.load() < 0 || !is->video_ctx) return FCurrentFrame;
    const int w = is->video_ctx->width, h = is->video_ctx->height;
    if (w <= 0 || h <= 0) return FCurrentFrame;
    const AVPixelFormat rgb = VideoHookBitsPixel == 32 ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_RGB24;
    FCurrentFrame.BitsPixel = rgb == AV_PIX_FMT_RGB0 ? 32 : 24;
    FCurrentFrame.Width = w;
    FCurrentFrame.Height = h;
    FCurrentFrame.Stride = (w * FCurrentFrame.BitsPixel / 8 + 3) & ~3;
    FCurrentFrame.Pixels.assign(static_cast<size_t>(FCurrentFrame.Stride) * h, 0);  // black
    std::lock_guard<std::mutex> g(is->pictq_mutex);
    const TVideoPicture& vp = is->pictq[is->pictq_rindex];
    APTS = std::llround(vp.pts * 1000000.0) - is->StartTime;
    if (!vp.bmp) return FCurrentFrame;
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
    if (TVideoState* is = FVideoState.load(); is && FScreenHandle) PushUserEvent(SDL_VIDEOEXPOSE, is);
}

// ---------------------------------------------------------------------------------
// Position, states, events

void TCustomPlayer::UpdatePosition(TVideoState* is) {
    if (is->IsImage2) return;
    double clock;
    if (is->video_stream.load() >= 0)
        clock = GetVideoClock(is);
    else if (is->audio_stream.load() >= 0)
        clock = GetAudioClock(is);
    else
        return;
    int64_t p = std::llround(clock * 1000000.0) - is->StartTime;
    const bool audioOnly = is->video_stream.load() < 0;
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
    FPlayState = AState;
    if (OnState)
        PushPlayEvent(2, AState);
    else if (AState == psStop)
        PushPlayEvent(3, 0);  // the end of a playback still ends the event thread
}

void TCustomPlayer::EventThreadRun() {
    while (!FEventThreadTerminated.load()) {
        const TPlayEventItem item = PopPlayEvent();
        if (item.Kind == 0) {
            FPlayEvent.Event.WaitFor(std::chrono::milliseconds(100));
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
            deliver([&] {
                if (TPositionEvent h = OnPosition) h(this, item.Data);
            });
        } else if (item.Kind == 2) {
            const auto state = static_cast<TPlayState>(item.Data);
            deliver([&] {
                if (TPlayStateEvent h = OnState) h(this, state);
            });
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
