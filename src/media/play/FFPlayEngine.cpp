// The player engine: packet queues, the reading thread, component open and close,
// clocks, the refresh thread, the play thread's event loop, seeking, pausing, stream
// switching, closing and the event ring.
#include <cmath>
#include <cstring>

#include "media/base/OutputFiles.h"
#include "media/base/UnicodeProtocol.h"
#include "media/play/FFPlayInternal.h"

namespace vt {

// ---------------------------------------------------------------------------------
// Packet queue

TPacketQueue::TPacketQueue() { first_pkt = last_pkt = new TNode{nullptr}; }

TPacketQueue::~TPacketQueue() {
    Clear();
    delete first_pkt;
}

int TPacketQueue::Put(AVPacket* APacket) {
    if (Aborted()) {
        ff::av_packet_free(&APacket);
        return -1;
    }
    TNode* n = new (std::nothrow) TNode{APacket};
    if (!n) {
        ff::av_packet_free(&APacket);
        return -1;
    }
    nb_packets.fetch_add(1);
    size.fetch_add(APacket->size + PacketNodeSize);
    last_pkt->Next.store(n, std::memory_order_release);
    last_pkt = n;
    { std::lock_guard<std::mutex> g(mutex); }
    cond.notify_one();
    return 0;
}

void TPacketQueue::PutFlush(AVPacket* AFlushPacket, int64_t ATarget) {
    TNode* n = new TNode{AFlushPacket, ATarget};
    FFlushPkt.store(AFlushPacket, std::memory_order_relaxed);  // published with the node below
    FFlushRequests.fetch_add(1, std::memory_order_release);
    nb_packets.fetch_add(1);
    size.fetch_add(PacketNodeSize);
    last_pkt->Next.store(n, std::memory_order_release);
    last_pkt = n;
    { std::lock_guard<std::mutex> g(mutex); }
    cond.notify_one();
}

TPacketQueue::TNode* TPacketQueue::RawPop() {
    TNode* next = first_pkt->Next.load(std::memory_order_acquire);
    if (!next) return nullptr;
    delete first_pkt;
    first_pkt = next;  // the popped node becomes the stub; its packet goes to the caller
    return next;
}

int TPacketQueue::Get(AVPacket** APacket, bool ABlock) {
    for (;;) {
        if (Aborted()) return -1;
        if (TNode* n = RawPop()) {
            AVPacket* pkt = n->Packet;
            n->Packet = nullptr;
            const AVPacket* flush = FFlushPkt.load(std::memory_order_relaxed);
            const bool isFlush = pkt && pkt->data && pkt->data == (flush ? flush->data : nullptr);
            nb_packets.fetch_sub(1);
            size.fetch_sub((isFlush ? 0 : pkt->size) + PacketNodeSize);
            if (isFlush) {
                ++FFlushesTaken;
                FFlushTarget = n->Target;
                *APacket = pkt;
                return 1;
            }
            if (FFlushesTaken < FFlushRequests.load(std::memory_order_acquire)) {
                ff::av_packet_free(&pkt);  // queued before a flush: stale
                continue;
            }
            *APacket = pkt;
            return 1;
        }
        if (!ABlock) return 0;
        std::unique_lock<std::mutex> lk(mutex);
        cond.wait(lk, [this] { return Aborted() || first_pkt->Next.load(std::memory_order_acquire) != nullptr; });
    }
}

void TPacketQueue::Abort() {
    abort_request.store(true, std::memory_order_release);
    { std::lock_guard<std::mutex> g(mutex); }
    cond.notify_all();
}

void TPacketQueue::Clear() {
    while (TNode* n = RawPop()) {
        AVPacket* pkt = n->Packet;
        n->Packet = nullptr;
        if (pkt && pkt != FFlushPkt.load(std::memory_order_relaxed)) ff::av_packet_free(&pkt);
    }
    nb_packets = 0;
    size = 0;
    FFlushRequests = 0;
    FFlushesTaken = 0;
    FFlushTarget = AV_NOPTS_VALUE;
    abort_request = false;
}

TVideoState::TVideoState()
    : audio_buf1(AudioBufSize), audio_buf2(AudioBufSize),
      sample_array(new std::atomic<int16_t>[SampleArraySize]) {
    for (int i = 0; i < SampleArraySize; ++i) sample_array[i].store(0, std::memory_order_relaxed);
    audio_buf = audio_buf1.data();
}

TVideoState::~TVideoState() {
    if (rdft) ff::av_rdft_end(rdft);
    ff::av_freep(&rdft_data);
    TPlayEngine::FreeSubPictures(this);
}

void TPlayEngine::WakeReader(TVideoState* is) {
    PacketsTaken(is);
    {
        std::lock_guard<std::mutex> g(is->continue_read_mutex);
        ++is->refresh_wake;
    }
    is->continue_read.notify_all();
    is->refresh_cond.notify_all();
}

void TPlayEngine::PacketsTaken(TVideoState* is) {
    is->read_wake.fetch_add(1, std::memory_order_release);
    is->read_wake.notify_all();
}

// The reading thread: until ADone holds, woken by every bump of read_wake.
template <typename TDone>
void TPlayEngine::WaitToRead(TVideoState* is, TDone ADone) {
    for (;;) {
        const uint32_t seen = is->read_wake.load(std::memory_order_acquire);
        if (ADone()) return;
        is->read_wake.wait(seen, std::memory_order_acquire);
    }
}

namespace {

void WakeReader(TVideoState* is) { TPlayEngine::WakeReader(is); }

// Wakes the video and subtitle threads after pause or seek state changed.
void WakeDecoders(TVideoState* is) {
    { std::lock_guard<std::mutex> g(is->pictq_mutex); }
    is->pictq_cond.notify_all();
    { std::lock_guard<std::mutex> g(is->subpq_mutex); }
    is->subpq_cond.notify_all();
}

// The interrupt check of the opening phase: the read timeout and a cancel from Stop.
bool TimeoutInterrupt(void* ASender) {
    auto* p = static_cast<TCustomPlayer*>(ASender);
    return TPlayEngine::OpeningTimedOut(p);
}

// The interrupt check of a playback: its abort flag.
bool AbortInterrupt(void* ASender) {
    auto* p = static_cast<TCustomPlayer*>(ASender);
    return TPlayEngine::PlaybackAborted(p);
}

}  // namespace

bool TPlayEngine::OpeningTimedOut(TCustomPlayer* p) {
    // The reason is logged by the reading thread once the call returns: this runs under
    // the interrupt list's lock, where delivering a log line could wait on the main thread.
    auto interrupted = [p](int AReason) {
        if (TVideoState* is = p->FOpeningState.load()) is->interrupt_reason = AReason;
        return true;
    };
    // A Stop may come before the reading thread has even started its clock.
    if (p->FOpenCancelled.load()) return interrupted(1);
    if (p->ReadTimeout <= 0) return false;
    const int64_t last = p->FLastRead.load();
    if (last == INT64_MAX) return false;
    if (NowUs() - last <= static_cast<int64_t>(p->ReadTimeout) * 1000) return false;
    return interrupted(2);
}

bool TPlayEngine::PlaybackAborted(TCustomPlayer* p) {
    TVideoState* is = p->FVideoStateCB.load();
    return is && is->abort_request.load() == 1;
}

// ---------------------------------------------------------------------------------
// Clocks

double TCustomPlayer::GetAudioClock(TVideoState* is) {
    double pts = is->audio_clock.load();
    if (is->audio_stream.load() >= 0 && !is->audio_buf_silence.load()) {
        const int bytesPerSec = is->audio_sample_rate * 2 * is->audio_channels;
        const int unplayed = is->audio_buf_size.load() - is->audio_buf_index.load();
        if (bytesPerSec > 0 && unplayed > 0) pts -= static_cast<double>(unplayed) / bytesPerSec;
    }
    return pts;
}

double TCustomPlayer::GetVideoClock(TVideoState* is) {
    // After a seek the position stands at the target until its picture comes.
    if (is->paused.load() || is->video_catching_up.load()) return is->video_current_pts.load();
    const double drift = is->video_current_pts_drift.load();
    if (drift != 0) return NowSec() + drift;
    return is->StartTime / 1000000.0;
}

double TCustomPlayer::GetExternalClock(TVideoState* is) {
    return is->external_clock.load() + (NowUs() - is->external_clock_time.load()) * 1e-6;
}

double TCustomPlayer::GetMasterClock(TVideoState* is) {
    switch (is->av_sync_type) {
        case AV_SYNC_VIDEO_MASTER:
            return is->video_stream.load() >= 0 ? GetVideoClock(is) : GetAudioClock(is);
        case AV_SYNC_AUDIO_MASTER:
            return is->audio_stream.load() >= 0 ? GetAudioClock(is) : GetVideoClock(is);
        default:
            return GetExternalClock(is);
    }
}

// ---------------------------------------------------------------------------------
// Components

namespace {

// What a sound device's failure (SDL's text) says to the user; empty when there was none.
std::string NoSoundDeviceText(const std::string& AWhy) {
    return AWhy.empty() ? std::string() : StrFormat("No sound device could be opened (%s).", AWhy.c_str());
}

}  // namespace

// A decoder for the stream with the player's decoder options, opened; null (logged) when
// there is none or it does not open.
AVCodecContext* TPlayEngine::OpenDecoder(TCustomPlayer* p, AVStream* st) {
    const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* ctx = codec ? ff::avcodec_alloc_context3(codec) : nullptr;
    if (ctx && ff::avcodec_parameters_to_context(ctx, st->codecpar) < 0) ff::avcodec_free_context(&ctx);
    if (ctx) {
        ctx->pkt_timebase = st->time_base;
        ctx->workaround_bugs = p->workaround_bugs;
        ctx->lowres = std::min(p->lowres, static_cast<int>(codec->max_lowres));
        ctx->idct_algo = p->idct_algo;
        if (p->fast) ctx->flags2 |= AV_CODEC_FLAG2_FAST;
        ctx->err_recognition = p->error_recognition;
        ctx->error_concealment = p->error_concealment;
        ctx->thread_count = 1;
        if (ff::avcodec_open2(ctx, codec, nullptr) < 0) ff::avcodec_free_context(&ctx);
    }
    if (!ctx) FFLog(p, llError, "avcodec_open() failed.");
    return ctx;
}

// Opens the sound device for the decoder's sound into ASpec (the callback starts with the
// stream). Without a device, and when the player plays on without one, ASpec is what
// the silent device is to play instead. False when the sound cannot be played.
bool TPlayEngine::OpenAudioDevice(TCustomPlayer* p, TVideoState* is, AVCodecContext* ctx, SDL_AudioSpec& ASpec) {
    const TSDLEntryPoints& sdl = p->FSDL;
    const int channels = ctx->ch_layout.nb_channels;
    // Sources with more than two channels are mixed down to two.
    const int outChannels = channels == 1 || channels == 2 ? channels : 2;
    ASpec = SDL_AudioSpec{};
    ASpec.freq = ctx->sample_rate;
    ASpec.format = AUDIO_S16SYS;
    ASpec.channels = static_cast<Uint8>(outChannels);
    ASpec.silence = 0;
    ASpec.samples = SDLAudioBufferSamples;
    ASpec.callback = &TPlayEngine::AudioCallback;
    ASpec.userdata = is;
    is->device_error.clear();
    is->without_sound = false;
    if (ctx->sample_rate <= 0 || channels <= 0) {
        FFLog(p, llError, "SDL_OpenAudio() failed: %s", sdl.SDL_GetError());
        return false;
    }
    const SDL_AudioSpec asked = ASpec;
    if (sdl.SDL_OpenAudio(&ASpec, nullptr) >= 0) {
        is->audio_hw_buf_size = static_cast<int>(ASpec.size);
    } else {
        is->device_error = sdl.SDL_GetError();
        if (!p->PlayWithoutSoundDevice) {
            FFLog(p, llError, "SDL_OpenAudio() failed: %s", is->device_error.c_str());
            return false;
        }
        FFLogText(p, llWarning, NoSoundDeviceText(is->device_error) + " Playing on without sound.");
        ASpec = asked;
        ASpec.size = static_cast<Uint32>(SDLAudioBufferSamples * outChannels * 2);  // as SDL computes it
        is->audio_hw_buf_size = static_cast<int>(ASpec.size);
        is->without_sound = true;
    }
    is->audio_src_fmt = -1;
    is->audio_channels = outChannels;
    is->audio_sample_rate = ctx->sample_rate;
    return true;
}

// Seconds per picture: a forced rate, else the decoder's own, unless it disagrees with the
// container's and the container is to be trusted.
double TPlayEngine::FrameDelay(TCustomPlayer* p, AVFormatContext* ic, AVStream* st, AVCodecContext* ctx,
                               int AStreamIndex) {
    AVRational forced{0, 0};
    if (!p->FForceFrameRate.empty() && ff::av_parse_video_rate(&forced, p->FForceFrameRate.c_str()) >= 0 &&
        forced.num > 0) {
        const AVRational cur = ff::av_guess_frame_rate(ic, st, nullptr);
        FFLog(p, llInfo, "Force stream %d frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)", AStreamIndex,
              cur.den ? static_cast<double>(cur.num) / cur.den : 0.0, cur.num, cur.den,
              static_cast<double>(forced.num) / forced.den, forced.num, forced.den);
        return static_cast<double>(forced.den) / forced.num;
    }
    const AVRational codecRate = ctx->framerate;
    const AVRational baseRate = st->r_frame_rate;
    if (p->AutoAdjustFrameRate && baseRate.num > 0 && codecRate.num > 0 && ::av_cmp_q(codecRate, baseRate) != 0) {
        FFLog(p, llInfo,
              "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> "
              "%2.2f (%d/%d)",
              AStreamIndex, static_cast<double>(codecRate.num) / codecRate.den, codecRate.num, codecRate.den,
              static_cast<double>(baseRate.num) / baseRate.den, baseRate.num, baseRate.den);
        return static_cast<double>(baseRate.den) / baseRate.num;
    }
    if (codecRate.num > 0) return static_cast<double>(codecRate.den) / codecRate.num;
    if (baseRate.num > 0) return static_cast<double>(baseRate.den) / baseRate.num;
    return 0.04;
}

bool TPlayEngine::ComponentOpen(TCustomPlayer* p, TVideoState* is, int AStreamIndex) {
    AVFormatContext* ic = is->ic;
    if (AStreamIndex < 0 || AStreamIndex >= static_cast<int>(ic->nb_streams)) return false;
    AVStream* st = ic->streams[AStreamIndex];
    AVCodecContext* ctx = OpenDecoder(p, st);
    if (!ctx) return false;
    SDL_AudioSpec audioSpec{};
    if (ctx->codec_type == AVMEDIA_TYPE_AUDIO && !OpenAudioDevice(p, is, ctx, audioSpec)) {
        ff::avcodec_free_context(&ctx);
        return false;
    }

    st->discard = AVDISCARD_DEFAULT;
    switch (ctx->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            is->audio_st = st;
            is->audio_ctx = ctx;
            is->AudioDuration = st->duration != AV_NOPTS_VALUE && st->duration > 0
                                    ? ff::av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000})
                                    : -1;
            is->audio_buf_size = 0;
            is->audio_buf_index = 0;
            is->audio_buf_silence = true;
            is->audio_diff_avg_coef = std::exp(std::log10(0.01) / 20);
            is->audio_diff_avg_count = 0;
            is->audio_diff_cum = 0;
            is->audio_diff_threshold = 2.0 * SDLAudioBufferSamples / ctx->sample_rate;
            is->audio_pkt = nullptr;
            is->audio_pkt_sent = true;
            is->audio_seek_target = AV_NOPTS_VALUE;
            is->audioq.Clear();
            is->audioq.PutFlush(&p->Fflush_pkt, is->start_target);
            is->audio_stream = AStreamIndex;
            if (is->without_sound.load())
                is->silent_device.Start(audioSpec);
            else
                p->FSDL.SDL_PauseAudio(0);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            is->subtitle_st = st;
            is->subtitle_ctx = ctx;
            is->subtitleq.Clear();
            is->subtitleq.PutFlush(&p->Fflush_pkt);
            is->subtitle_stream = AStreamIndex;
            // The subtitle thread: decodes bitmap subtitles into the subtitle queue.
            is->subtitle_tid = std::thread(&TPlayEngine::SubtitleThread, p, is);
            break;
        case AVMEDIA_TYPE_VIDEO:
            is->video_st = st;
            is->video_ctx = ctx;
            is->video_width = ctx->width;
            is->video_height = ctx->height;
            is->video_done = false;
            is->frame_delay = FrameDelay(p, ic, st, ctx, AStreamIndex);
            is->video_catching_up = false;
            is->videoq.Clear();
            is->videoq.PutFlush(&p->Fflush_pkt, is->start_target);
            is->video_stream = AStreamIndex;
            // The video thread: decodes and filters pictures into the picture queue.
            is->video_tid = std::thread(&TPlayEngine::VideoThread, p, is);
            break;
        default:
            ff::avcodec_free_context(&ctx);
            return false;
    }
    return true;
}

void TPlayEngine::ComponentClose(TCustomPlayer* p, TVideoState* is, int AStreamIndex) {
    AVFormatContext* ic = is->ic;
    if (!ic || AStreamIndex < 0 || AStreamIndex >= static_cast<int>(ic->nb_streams)) return;
    const TSDLEntryPoints& sdl = p->FSDL;
    AVStream* st = ic->streams[AStreamIndex];
    if (AStreamIndex == is->audio_stream.load()) {
        is->audioq.Abort();
        // Either waits for a running callback.
        if (is->silent_device.Running())
            is->silent_device.Stop();
        else
            sdl.SDL_CloseAudio();
        is->without_sound = false;
        is->audioq.Clear();
        FreeAudioDecoding(is);
        ff::avcodec_free_context(&is->audio_ctx);
        is->audio_st = nullptr;
        is->audio_stream = -1;
        is->AudioDuration = -1;
    } else if (AStreamIndex == is->video_stream.load()) {
        is->videoq.Abort();
        {
            std::lock_guard<std::mutex> g(is->pictq_mutex);
        }
        is->pictq_cond.notify_all();
        if (is->video_tid.joinable()) is->video_tid.join();
        is->videoq.Clear();
        ff::avcodec_free_context(&is->video_ctx);
        is->video_st = nullptr;
        is->video_stream = -1;
        is->video_width = is->video_height = 0;
    } else if (AStreamIndex == is->subtitle_stream.load()) {
        is->subtitleq.Abort();
        {
            std::lock_guard<std::mutex> g(is->subpq_mutex);
            is->subtitle_stream_changed = 1;
        }
        is->subpq_cond.notify_all();
        if (is->subtitle_tid.joinable()) is->subtitle_tid.join();
        is->subtitleq.Clear();
        FreeSubPictures(is);
        ff::avcodec_free_context(&is->subtitle_ctx);
        is->subtitle_st = nullptr;
        is->subtitle_stream = -1;
    } else {
        return;
    }
    st->discard = AVDISCARD_ALL;
}

// ---------------------------------------------------------------------------------
// Reading thread

namespace {

// The interrupt check the reading thread has registered: the read timeout while it
// opens, the playback's abort flag once it reads. Removed when the thread ends.
class TReaderInterrupt {
public:
    explicit TReaderInterrupt(TCustomPlayer* APlayer) : FPlayer(APlayer) {
        InterruptList().Add(FThread, FPlayer, FCheck);
    }
    ~TReaderInterrupt() { InterruptList().Remove(FThread, FPlayer, FCheck); }
    TReaderInterrupt(const TReaderInterrupt&) = delete;
    TReaderInterrupt& operator=(const TReaderInterrupt&) = delete;
    void SwitchToAbort() {
        InterruptList().Remove(FThread, FPlayer, FCheck);
        FCheck = &AbortInterrupt;
        InterruptList().Add(FThread, FPlayer, FCheck);
    }

private:
    TCustomPlayer* FPlayer;
    const uint32_t FThread = CurrentThreadID();
    TInterruptProc FCheck = &TimeoutInterrupt;
};

// Runs a clean-up when the scope is left, whichever way.
template <typename TAction>
class TScopeExit {
public:
    explicit TScopeExit(TAction AAction) : FAction(std::move(AAction)) {}
    ~TScopeExit() { FAction(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    TAction FAction;
};

void ClearIOState(AVFormatContext* ic) {
    if (ic && ic->pb) {
        ic->pb->eof_reached = 0;
        ic->pb->error = 0;
    }
}

// A video stream whose thread still takes packets.
bool VideoLive(TVideoState* is) { return TPlayEngine::VideoLive(is); }

int64_t QueuedBytes(TVideoState* is) {
    return is->audioq.size + (VideoLive(is) ? is->videoq.size.load() : 0) + is->subtitleq.size;
}

}  // namespace

void TPlayEngine::HandleSeek(TCustomPlayer* p, TVideoState* is) {
    AVFormatContext* ic = is->ic;
    const int64_t target = is->seek_pos;
    const int64_t rel = is->seek_rel;
    const int64_t lower = rel > 0 ? target - rel + 2 : INT64_MIN;
    const int64_t upper = rel < 0 ? target - rel - 2 : INT64_MAX;
    // A read error or the end of the input stays on the I/O context; a seek reads again.
    ClearIOState(ic);
    int r = ff::avformat_seek_file(ic, -1, lower, target, upper, is->seek_flags);
    if (r < 0) r = ff::av_seek_frame(ic, -1, target, is->seek_flags);
    if (r < 0) r = ff::av_seek_frame(ic, -1, target, is->seek_flags ^ AVSEEK_FLAG_BACKWARD);
    const bool video = VideoLive(is);
    if (r < 0) {
        FFLog(p, llError, "%s: error while seeking", is->filename.c_str());
        if (video) p->FPictEvent.Set();
    } else {
        // The demuxer lands on a key frame, often well before a time asked for: the
        // decoders drop what comes before the target (byte and frame seeks have none).
        const int64_t exact = (is->seek_flags & (AVSEEK_FLAG_BYTE | AVSEEK_FLAG_FRAME)) ? AV_NOPTS_VALUE : target;
        if (is->audio_stream.load() >= 0) is->audioq.PutFlush(&p->Fflush_pkt, exact);
        if (is->subtitle_stream.load() >= 0) is->subtitleq.PutFlush(&p->Fflush_pkt);
        if (video) {
            {
                // A picture of the old position, queued meanwhile, answers nothing
                // (AnswerSeek checks seek_flushed under this lock).
                std::lock_guard<std::mutex> g(is->pictq_mutex);
                is->seek_flushed = 0;
                p->FPictEvent.Reset();
            }
            is->videoq.PutFlush(&p->Fflush_pkt, exact);
        }
        if (!(is->seek_flags & AVSEEK_FLAG_BYTE)) {
            is->external_clock = target / 1000000.0;
            is->external_clock_time = NowUs();
        }
    }
    ClearIOState(ic);
    is->IOEOFLog = is->IOERRLog = 0;
    is->ReachEOF = 0;
    is->seek_req = 0;
    is->seek_done = 1;
    // Before the event: a waiting Seek returns on it and may read Seeking at once.
    if (!video) p->FSeeking = false;
    p->FSeekEvent.Set();
}

void TPlayEngine::HandleSwitch(TCustomPlayer* p, TVideoState* is) {
    const int kind = is->switch_kind;
    const int index = is->switch_index;
    // Checked here, where the input lives: reading may add streams to it.
    const char* error = nullptr;
    if (index >= static_cast<int>(is->ic->nb_streams)) {
        error = "the stream index is not valid.";
    } else if (index >= 0) {
        const AVCodecParameters* par = is->ic->streams[index]->codecpar;
        if (par->codec_type != kind)
            error = "the stream type is not matched.";
        else if (kind == AVMEDIA_TYPE_AUDIO && (par->sample_rate == 0 || par->ch_layout.nb_channels == 0))
            error = "the audio stream is not invalid.";
    }
    if (error) {
        is->switch_ok = false;
        is->switch_error = error;
    } else {
        const int current = kind == AVMEDIA_TYPE_VIDEO   ? is->video_stream.load()
                            : kind == AVMEDIA_TYPE_AUDIO ? is->audio_stream.load()
                                                         : is->subtitle_stream.load();
        ComponentClose(p, is, current);
        is->switch_ok = index < 0 || ComponentOpen(p, is, index);
        if (kind == AVMEDIA_TYPE_SUBTITLE) is->subtitle_stream_changed = 1;
    }
    is->switch_req = 0;
    WakeMainThreadWaiters();
}

bool TPlayEngine::OpenInput(TCustomPlayer* p, TVideoState* is, const std::function<void()>& ASwitchToAbort) {
    auto logInterrupt = [&] {
        if (is->interrupt_reason == 1) FFLog(p, llInfo, "connecting/reading canceled");
        if (is->interrupt_reason == 2) FFLog(p, llInfo, "connecting/reading timeout");
        is->interrupt_reason = 0;
    };
    AVFormatContext* ic = ff::avformat_alloc_context();
    if (!ic) {
        is->open_error = ErrorText(is->filename, AVERROR(ENOMEM));
        return false;
    }
    ic->interrupt_callback = DefaultInterruptCB();
    const std::string libraryName = ToLibraryFileName(is->filename);
    if (!p->AllowUrls) {
        if (std::string why = NotALocalFile(libraryName); !why.empty()) {
            is->open_error = std::move(why);
            ff::avformat_free_context(ic);
            return false;
        }
    }
    // The read timeout counts from here: opening a FIFO already waits for its writer.
    p->FLastRead = NowUs();
    if (UsesUnicodeProtocol(libraryName)) {
        const int r = UnicodeOpen(&is->unicode_io, libraryName, AVIO_FLAG_READ, &ic->interrupt_callback);
        if (r < 0) {
            logInterrupt();
            is->open_error = ErrorText(is->filename, r);
            ff::avformat_free_context(ic);
            return false;
        }
        ic->pb = is->unicode_io;
        ic->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    AVDictionary* opts = nullptr;
    if (!p->AllowUrls) ff::av_dict_set(&opts, "protocol_whitelist", kLocalProtocols, 0);
    if (p->FrameWidth > 0 && p->FrameHeight > 0)
        ff::av_dict_set(&opts, "video_size", StrFormat("%dx%d", p->FrameWidth, p->FrameHeight).c_str(), 0);
    int r = ff::avformat_open_input(&ic, libraryName.c_str(), is->iformat, &opts);
    ff::av_dict_free(&opts);
    logInterrupt();
    if (r < 0) {
        is->open_error = ErrorText(is->filename, r);
        return false;
    }
    is->ic = ic;
    if (p->genpts) ic->flags |= AVFMT_FLAG_GENPTS;
    p->OnBeforeFindStreamInfo(p, ic);
    p->FLastRead = NowUs();
    r = ff::avformat_find_stream_info(ic, nullptr);
    logInterrupt();
    if (r < 0) {
        is->open_error = StrFormat("%s: could not find codec parameters", is->filename.c_str());
        return false;
    }
    ClearIOState(ic);
    if (p->seek_by_bytes < 0) p->seek_by_bytes = (ic->iformat->flags & AVFMT_TS_DISCONT) ? 1 : 0;
    const std::string fmt = ic->iformat->name ? ic->iformat->name : "";
    is->IsImage2 = fmt == "image2";
    is->IsDevice = fmt == "vfwcap" || fmt == "vfwcapture" || fmt == "video4linux2,v4l2";
    is->StartTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    is->ContainerStart = ic->start_time;
    is->Duration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;
    is->BitRate = ic->bit_rate;
    is->external_clock = is->StartTime / 1000000.0;
    is->external_clock_time = NowUs();

    if (p->start_time != AV_NOPTS_VALUE) {
        int64_t target = p->start_time;
        if (ic->start_time != AV_NOPTS_VALUE) target += ic->start_time;
        p->FLastRead = NowUs();
        if (ff::avformat_seek_file(ic, -1, INT64_MIN, target, INT64_MAX, 0) < 0)
            FFLog(p, llError, "%s: could not seek to position %0.3f", is->filename.c_str(), target / 1000000.0);
        else
            is->start_target = target;
        logInterrupt();
    }

    for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
    int video = -1, audio = -1, subtitle = -1;
    if (!p->DisableVideo)
        video = ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, p->wanted_video_stream, -1, nullptr, 0);
    if (!p->DisableAudio)
        audio = ff::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, p->wanted_audio_stream, video, nullptr, 0);
    if (!p->DisableVideo)
        subtitle = ff::av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, p->wanted_subtitle_stream,
                                           audio >= 0 ? audio : video, nullptr, 0);

    // From here on only stopping interrupts a read, never the time it takes.
    p->FLastRead = INT64_MAX;
    p->FVideoStateCB = is;
    ASwitchToAbort();

    if (audio >= 0) ComponentOpen(p, is, audio);
    if (video >= 0 && !ComponentOpen(p, is, video)) video = -1;
    if (video < 0 && !p->DisableDisplay) is->show_audio = 2;
    if (subtitle >= 0) ComponentOpen(p, is, subtitle);
    is->start_target = AV_NOPTS_VALUE;  // a stream switched to later plays from where the input is

    if (is->video_stream.load() < 0 && is->audio_stream.load() < 0) {
        // Sound only, and no device to play it on: the user can mend that.
        if (!is->device_error.empty())
            is->open_error = NoSoundDeviceText(is->device_error);
        else
            is->open_error = StrFormat("%s: could not open codecs, no stream to play.", is->filename.c_str());
        return false;
    }
    return true;
}

void TPlayEngine::ReadLoop(TCustomPlayer* p, TVideoState* is, AVPacket* pkt) {
    AVFormatContext* ic = is->ic;
    TReadState state;
    bool eofPacketSent = false;  // the video decoder got its draining packet
    while (!is->abort_request.load()) {
        if (is->paused.load() != is->last_paused) {
            is->last_paused = is->paused.load();
            if (is->last_paused)
                is->read_pause_return = ff::av_read_pause(ic);
            else
                ff::av_read_play(ic);
        }
        if (is->switch_req.load()) HandleSwitch(p, is);
        if (is->seek_req.load()) {
            HandleSeek(p, is);
            state.Eof = false;
            eofPacketSent = false;
        }
        auto queuesFull = [is] {
            const bool audio = is->audio_stream.load() >= 0, video = VideoLive(is),
                       subtitle = is->subtitle_stream.load() >= 0;
            // Nothing that consumes packets: reading on only finds the end.
            const bool shortQueue = (audio && is->audioq.size <= MaxAudioQueueSize) ||
                                    (video && is->videoq.nb_packets <= MinFrames) ||
                                    (subtitle && is->subtitleq.nb_packets <= MinFrames) ||
                                    (!audio && !video && !subtitle);
            return QueuedBytes(is) > MaxQueueSize || !shortQueue;
        };
        auto asked = [is] { return is->abort_request.load() || is->seek_req.load() || is->switch_req.load(); };
        if (queuesFull()) {
            // The consumers wake this wait when they take packets.
            WaitToRead(is, [&] { return asked() || !queuesFull(); });
            continue;
        }
        if (state.Eof) {
            // The empty packet drains the video decoder's delayed pictures; once is enough.
            if (VideoLive(is) && !eofPacketSent) {
                if (AVPacket* empty = ff::av_packet_alloc()) {
                    empty->stream_index = is->video_stream;
                    is->videoq.Put(empty);
                }
                eofPacketSent = true;
                NoPictureComes(p, is);
            }
            auto drained = [is] { return QueuedBytes(is) == 0; };
            if (drained()) is->ReachEOF = 1;
            // Until then the consumers' wake-ups bring the drained queues here.
            WaitToRead(is, [&] { return asked() || (!is->ReachEOF.load() && drained()); });
            continue;
        }
        is->Reading = 1;
        const int r = ff::av_read_frame(ic, pkt);
        is->Reading = 0;
        if (is->abort_request.load()) break;
        if (r < 0) {
            if (ReadFailed(p, is, r, state)) {
                // An input that has nothing now (a growing file, a slow pipe) is asked
                // again after a short pause: there is nothing to wait on but time.
                std::unique_lock<std::mutex> lk(is->continue_read_mutex);
                is->continue_read.wait_for(lk, std::chrono::milliseconds(100), asked);
            }
            continue;
        }
        state.StuckAtDamage = 0;
        QueuePacket(is, pkt);
    }
}

// A read that gave no packet: the end of the input, a live input with nothing yet, or
// damage. True when the reading waits a little before it reads again.
bool TPlayEngine::ReadFailed(TCustomPlayer* p, TVideoState* is, int r, TReadState& AState) {
    AVFormatContext* ic = is->ic;
    if (VideoLive(is)) NoPictureComes(p, is);
    AVIOContext* pb = ic->pb;
    auto endOfInput = [&] {
        AState.Eof = true;
        if (!is->IsImage2 && !is->IOEOFLog) {
            is->IOEOFLog = 1;
            FFLog(p, llInfo, "reach end of file: %s", is->filename.c_str());
        }
    };
    auto readError = [&](int ACode) {
        if (!is->IsImage2 && !is->IOERRLog) {
            is->IOERRLog = 1;
            FFLog(p, llError, "error #%d while reading file: %s", ACode, is->filename.c_str());
        }
    };
    bool damaged = false;  // data the demuxer cannot read: skipped at once
    if (r == AVERROR(EAGAIN)) {
        ClearIOState(ic);
    } else if (r == AVERROR_EOF) {
        endOfInput();
    } else if (pb && pb->error == AVERROR(EAGAIN)) {
        ClearIOState(ic);
    } else if (pb && pb->eof_reached) {
        if (p->CheckIOEOF)
            endOfInput();
        else
            ClearIOState(ic);
    } else {
        readError(r);
        damaged = true;
    }
    if (pb && pb->error) {
        if (p->CheckIOERR) {
            // A failing input ends like its end: what was read plays out and psEnd
            // follows; a seek clears the error and reads again.
            readError(pb->error);
            endOfInput();
        } else {
            ClearIOState(ic);
        }
    }
    if (!AState.Eof && damaged) {
        // The demuxer moves on through damage by itself: read on at its pace, and end
        // where it no longer moves.
        const int64_t at = pb ? ff::avio_seek(pb, 0, SEEK_CUR) : -1;
        AState.StuckAtDamage = at == AState.DamagedAt ? AState.StuckAtDamage + 1 : 0;
        AState.DamagedAt = at;
        if (AState.StuckAtDamage < 3) return false;
        endOfInput();
    }
    return !AState.Eof;
}

// A packet read goes to the queue of its stream, or is dropped when no stream takes it.
void TPlayEngine::QueuePacket(TVideoState* is, AVPacket* pkt) {
    AVFormatContext* ic = is->ic;
    is->read_pos = pkt->pos >= 0 ? pkt->pos : (ic->pb ? ff::avio_seek(ic->pb, 0, SEEK_CUR) : 0);
    AVPacket* queued = ff::av_packet_alloc();
    if (!queued) {
        ff::av_packet_unref(pkt);
        return;
    }
    ff::av_packet_move_ref(queued, pkt);
    if (queued->stream_index == is->audio_stream.load())
        is->audioq.Put(queued);
    else if (queued->stream_index == is->video_stream.load())
        is->videoq.Put(queued);  // freed there when the video thread has ended
    else if (queued->stream_index == is->subtitle_stream.load())
        is->subtitleq.Put(queued);
    else
        ff::av_packet_free(&queued);
}

void TPlayEngine::FinishReading(TCustomPlayer* p, TVideoState* is) {
    const bool failed = is->Opened.load() != 1;
    if (failed) is->Opened = -1;
    p->FLastRead = INT64_MAX;
    p->FVideoStateCB = nullptr;
    // Whatever is still asked of this thread is answered now: nothing else would.
    is->reader_done = true;
    if (is->switch_req.load()) {
        is->switch_ok = false;
        is->switch_error = nullptr;
        is->switch_req = 0;
    }
    if (is->seek_req.exchange(0)) p->FSeeking = false;
    p->FSeekEvent.Set();
    p->FPictEvent.Set();
    if (is->ic) {
        ComponentClose(p, is, is->audio_stream.load());
        ComponentClose(p, is, is->video_stream.load());
        ComponentClose(p, is, is->subtitle_stream.load());
        ff::avformat_close_input(&is->ic);
    }
    if (is->unicode_io) UnicodeClose(&is->unicode_io);
    if (failed) is->Opened = -2;
    WakeMainThreadWaiters();
}

void TPlayEngine::ReadThread(TCustomPlayer* p, TVideoState* is) {
    TReaderInterrupt interrupt(p);
    AVPacket* pkt = nullptr;
    // One clean-up for every way out: an opening failure, or the end of the playback.
    TScopeExit finish([&] {
        ff::av_packet_free(&pkt);
        FinishReading(p, is);
    });
    if (!OpenInput(p, is, [&] { interrupt.SwitchToAbort(); })) return;
    pkt = ff::av_packet_alloc();
    if (!pkt) {
        is->open_error = ErrorText(is->filename, AVERROR(ENOMEM));
        return;
    }
    is->Opened = 1;
    WakeMainThreadWaiters();
    ReadLoop(p, is, pkt);
}

// ---------------------------------------------------------------------------------
// Playback start, refresh thread, event loop

bool TCustomPlayer::PushUserEvent(int AType, TVideoState* is) {
    SDL_Event ev{};
    ev.type = static_cast<Uint8>(AType);
    ev.user.data1 = is;
    std::lock_guard<std::mutex> g(FSDLLifeLock);
    return FSDLStarted && FSDL.SDL_PushEvent && FSDL.SDL_PushEvent(&ev) == 0;
}

std::shared_ptr<TVideoState> TCustomPlayer::State() const {
    std::lock_guard<std::mutex> g(FStateLock);
    return FVideoState;
}

bool TCustomPlayer::StreamOpen(const std::string& AFileName, bool APaused) {
    std::shared_ptr<TVideoState> is;
    try {
        is = std::make_shared<TVideoState>();
    } catch (const std::bad_alloc&) {
        ReportError("av_mallocz() failed.");
        return false;
    }
    is->Owner = this;
    if (APaused) {
        is->paused = 1;
        is->open_paused = 1;
        FStepping = false;
    }
    is->filename = AFileName;
    is->iformat = FForceFormat;
    is->av_sync_type = av_sync_type;
    is->pts_ctx.Reset();
    FOpeningState = is.get();
    try {
        // The reading thread: opens the input, then demuxes packets into the queues.
        is->parse_tid = std::thread(&TPlayEngine::ReadThread, this, is.get());
    } catch (const std::exception&) {
        FOpeningState = nullptr;
        ReportError("SDL_CreateThread() failed.");
        return false;
    }
    WaitServicing([&is] { return is->Opened.load() != 0 && is->Opened.load() != -1; });
    FOpeningState = nullptr;
    // Published with Opened; the reading thread writes it again only in a switch.
    FSoundDeviceError = NoSoundDeviceText(is->device_error);
    if (is->Opened.load() == 1) {
        if (is->video_stream.load() < 0 && !DisableDisplay) is->show_audio = static_cast<int>(FShowAudio);
        if (DisableDisplay) is->show_audio = 0;
        {
            std::lock_guard<std::mutex> g(FStateLock);
            FVideoState = is;
        }
        // The refresh thread: asks the play thread for a display refresh every few ms.
        is->refresh_tid = std::thread(&TPlayEngine::RefreshThread, this, is.get());
        return true;
    }
    is->parse_tid.join();
    FLastErrMsg = is->open_error;
    return false;
}

// How long the display can wait: until the next picture's time, and at most the pace
// of the position display (or of the visualisation).
std::chrono::microseconds TPlayEngine::TimeToRefresh(TCustomPlayer* p, TVideoState* is) {
    // Without video the position moves once per audio buffer (23 ms at 44.1 kHz):
    // refreshing every rdftspeed ms then loses nothing, as with a visualisation. With
    // nothing to draw at all, a refresh only moves the position: ten a second are plenty
    // for a time display, and each one wakes three threads.
    const bool video = VideoLive(is);
    const int ms = !video && p->DisableDisplay ? 100 : p->rdftspeed > 0 ? p->rdftspeed : 20;
    std::chrono::microseconds wait = std::chrono::milliseconds(ms);
    if (video) {
        std::lock_guard<std::mutex> g(is->pictq_mutex);
        if (is->pictq_size > 0) {
            const double due = is->pictq[is->pictq_rindex].target_clock - NowSec();
            wait = std::min(wait, std::chrono::microseconds(std::max<int64_t>(0, std::llround(due * 1e6))));
        }
    }
    return wait;
}

// The refresh thread: asks the play thread for a refresh when the next picture is due
// or the position's pace says, one at a time. A picture queued, a refresh served, a
// seek, a pause or the end wakes it to look again.
void TPlayEngine::RefreshThread(TCustomPlayer* p, TVideoState* is) {
    std::unique_lock<std::mutex> lk(is->continue_read_mutex);
    while (!is->abort_request.load()) {
        const uint32_t seen = is->refresh_wake;
        auto woken = [&] { return is->abort_request.load() != 0 || is->refresh_wake != seen; };
        if (is->refresh.load()) {  // the play thread has not served the last one yet
            is->refresh_cond.wait(lk, woken);
            continue;
        }
        if (is->refresh_cond.wait_for(lk, TimeToRefresh(p, is), woken)) continue;
        is->refresh = 1;
        lk.unlock();
        const bool pushed = p->PushUserEvent(RefreshEvent, is);
        lk.lock();
        // SDL's queue is full: the play thread is busy with events; ask again shortly.
        if (!pushed) {
            is->refresh = 0;
            is->refresh_cond.wait_for(lk, std::chrono::milliseconds(10), woken);
        }
    }
}

void TPlayEngine::RefreshWake(TVideoState* is) {
    {
        std::lock_guard<std::mutex> g(is->continue_read_mutex);
        ++is->refresh_wake;
    }
    is->refresh_cond.notify_all();
}

void TCustomPlayer::RequestQuit(TVideoState* is) {
    // The flag is what counts; the event only wakes the play thread (and SDL's queue
    // may be full, in which case the play thread is awake anyway).
    is->quit_req = 1;
    PushUserEvent(QuitEvent, is);
}

// Play thread, under FDataLock.
void TCustomPlayer::DoExit() {
    if (std::shared_ptr<TVideoState> is = State()) {
        is->abort_request = 1;
        WakeReader(is.get());
        is->videoq.Abort();
        {
            std::lock_guard<std::mutex> g(is->pictq_mutex);
        }
        is->pictq_cond.notify_all();
        if (is->parse_tid.joinable()) is->parse_tid.join();
        if (is->refresh_tid.joinable()) is->refresh_tid.join();
        TPlayEngine::FreePictures(this, is.get());
        std::lock_guard<std::mutex> g(FStateLock);
        FVideoState.reset();  // a caller's reference keeps the (released) record a while
    }
    ShutdownSDL();
    PlaybackReset();
    FPictEvent.Set();
    WakeMainThreadWaiters();
}

// Serves a picture allocation the video thread waits for. Its event may have been lost
// to SDL's full queue, so every event the play thread handles looks for one.
void TPlayEngine::ServeAllocation(TCustomPlayer* p, TVideoState* is) {
    {
        std::lock_guard<std::mutex> g(is->pictq_mutex);
        if (!is->alloc_req) return;
    }
    VideoOpen(p, is, false);
    AllocPicture(p, is);
}

void TCustomPlayer::EventLoop() {
    SDL_Event ev;
    for (;;) {
        if (!FSDL.SDL_WaitEvent(&ev)) {
            // SDL's queue is broken: this playback cannot go on.
            std::lock_guard<std::mutex> g(FDataLock);
            DoExit();
            return;
        }
        std::lock_guard<std::mutex> lk(FDataLock);
        const std::shared_ptr<TVideoState> state = State();
        TVideoState* is = state.get();
        if (!is) {
            ShutdownSDL();
            PlaybackReset();
            return;
        }
        if (ev.type == SDL_QUIT || is->quit_req.load()) {
            DoExit();
            return;
        }
        switch (ev.type) {
            case SDL_VIDEORESIZE:
                if (!DisableDisplay) {
                    Fscreen = FSDL.SDL_SetVideoMode(ev.resize.w, ev.resize.h, 0,
                                                    SDL_HWSURFACE | SDL_RESIZABLE | SDL_ASYNCBLIT | SDL_HWACCEL);
                    ScreenWidth = is->width = ev.resize.w;
                    ScreenHeight = is->height = ev.resize.h;
                    if (is->paused.load()) TPlayEngine::VideoRefresh(this, is, false);
                }
                break;
            case SDL_VIDEOEXPOSE:
                if (is->paused.load())
                    TPlayEngine::VideoRefresh(this, is, false);
                else
                    TPlayEngine::VideoDisplay(this, is);
                break;
            case RefreshEvent:
                TPlayEngine::FlushAudioLog(this, is);
                TPlayEngine::VideoRefresh(this, is, true);
                is->refresh = 0;
                TPlayEngine::RefreshWake(is);
                break;
            case ReopenVideoEvent:
                TPlayEngine::VideoOpen(this, is, true);
                TPlayEngine::VideoDisplay(this, is);
                break;
            default: break;  // AllocPictureEvent and QuitEvent are served below and above
        }
        TPlayEngine::ServeAllocation(this, is);
        if (is->quit_req.load()) {
            DoExit();
            return;
        }
    }
}

// ---------------------------------------------------------------------------------
// Seek, pause, switch

void TCustomPlayer::StreamSeek(const std::shared_ptr<TVideoState>& is, int64_t APos, int64_t ARel, int AFlags,
                               bool AWait) {
    if (is->reader_done.load() || is->abort_request.load() || is->seek_req.load() || !FSeekEvent.IsSet()) return;
    FSeeking = true;
    is->seek_paused = is->paused.load();
    is->seek_pos = APos;
    is->seek_rel = ARel;
    is->seek_flags = AFlags;
    FSeekEvent.Reset();
    is->seek_req = 1;
    WakeReader(is.get());
    WakeDecoders(is.get());
    if (!AWait) return;
    // Each wait ends when the playback ends too: its reading thread answers whatever
    // is pending when it stops.
    TBusyScope busy(FBusy);
    auto gone = [&is] { return is->reader_done.load() || is->abort_request.load(); };
    WaitServicing([&] { return FSeekEvent.IsSet() || gone(); });
    if (is->video_stream.load() >= 0)
        WaitServicing([&] { return FPictEvent.IsSet() || is->video_done.load() || gone(); });
}

bool TCustomPlayer::WaitForSeek(std::chrono::milliseconds ATimeout) {
    TBusyScope busy(FBusy);
    return WaitServicing([this] { return !FSeeking.load() || !State(); }, ATimeout);
}

void TCustomPlayer::StreamPause(TVideoState* is, bool AOnVideoThread) {
    // A pause toggled while a seek is served would hold the old position: the seek is
    // served first, or the playback ends.
    auto gone = [is] { return is->reader_done.load() || is->abort_request.load(); };
    // The main thread serves its queue meanwhile, so what that runs must not start
    // another wait (FBusy, the main thread's own count). Other threads (the event
    // thread stopping at the end, the video thread stepping) only wait.
    auto waitUntil = [&](const std::function<bool()>& ADone) {
        if (IsMainThread()) {
            TBusyScope busy(FBusy);
            WaitServicing(ADone);
        } else {
            WaitServicing(ADone);
        }
    };
    waitUntil([&] { return FSeekEvent.IsSet() || gone(); });
    if (!FSeekEvent.IsSet()) FSeekEvent.Set();  // no reader is left to serve it
    if (is->abort_request.load()) return;
    if (is->paused.load()) {
        const double now = NowSec();
        is->frame_timer = is->frame_timer.load() + now + is->video_current_pts_drift.load() -
                          is->video_current_pts.load();
        if (is->read_pause_return != AVERROR(ENOSYS))
            is->video_current_pts = now + is->video_current_pts_drift.load();
        is->video_current_pts_drift = is->video_current_pts.load() - now;
        is->external_clock_time = NowUs();
        is->paused = 0;
    } else {
        // Pausing shows the seek's picture. The video thread pausing itself (a step) has
        // just queued its picture: it answers the seek, and waits for nothing.
        if (VideoLive(is) && !AOnVideoThread)
            waitUntil([&] { return FPictEvent.IsSet() || is->video_done.load() || gone(); });
        if (!FPictEvent.IsSet()) FPictEvent.Set();  // none comes
        if (is->abort_request.load()) return;
        is->external_clock = GetExternalClock(is);
        is->paused = 1;
    }
    WakeReader(is);
    WakeDecoders(is);
}

bool TCustomPlayer::StreamSwitch(int AKind, int AIndex) {
    const std::shared_ptr<TVideoState> is = State();
    if (!is) return false;
    if (RefuseWhileBusy()) return false;
    auto fail = [this](const char* AText) {
        ReportError(AText);
        return false;
    };
    int current;
    int lowest = 0;
    switch (AKind) {
        case AVMEDIA_TYPE_VIDEO: current = is->video_stream; break;
        case AVMEDIA_TYPE_AUDIO: current = is->audio_stream; break;
        case AVMEDIA_TYPE_SUBTITLE: current = is->subtitle_stream; lowest = -1; break;
        default: return fail("the stream type is invalid.");
    }
    if (current < lowest) return fail("the current stream is not valid.");
    if (AIndex < lowest) return fail("the stream index is not valid.");
    if (AIndex == current) return true;
    if (is->reader_done.load() || is->abort_request.load()) return false;
    // The reading thread owns the input and is the only producer of the queues, so it
    // checks the stream against the input and swaps the component.
    is->switch_kind = AKind;
    is->switch_index = AIndex;
    is->switch_ok = false;
    is->switch_error = nullptr;
    is->switch_req = 1;
    WakeReader(is.get());
    TBusyScope busy(FBusy);
    WaitServicing([&is] { return is->switch_req.load() == 0 || is->reader_done.load() || is->abort_request.load(); });
    if (is->switch_req.load()) return false;  // the playback ended first
    if (AKind == AVMEDIA_TYPE_AUDIO) FSoundDeviceError = NoSoundDeviceText(is->device_error);
    if (!is->switch_ok && is->switch_error) return fail(is->switch_error);
    return is->switch_ok;
}

// ---------------------------------------------------------------------------------
// Event ring

void TCustomPlayer::PushPlayEvent(int AKind, int64_t AData) {
    std::lock_guard<std::mutex> g(FPlayEvent.Lock);
    PushPlayEventLocked(AKind, AData);
}

void TCustomPlayer::PushPlayEventLocked(int AKind, int64_t AData) {
    TPlayEvent& r = FPlayEvent;
    const int newest = (r.Tailer + 9) % 10;
    if (r.Header == r.Tailer || r.Events[newest].Kind != AKind) {
        r.Tailer = (r.Tailer + 1) % 10;
        if (r.Tailer == r.Header) r.Header = (r.Header + 1) % 10;  // the oldest is lost
    }
    r.Events[(r.Tailer + 9) % 10] = TPlayEventItem{AKind, AData};
    r.Event.Set();
}

TPlayEventItem TCustomPlayer::PopPlayEvent() {
    std::lock_guard<std::mutex> g(FPlayEvent.Lock);
    TPlayEvent& r = FPlayEvent;
    if (r.Header == r.Tailer) return {};
    TPlayEventItem item = r.Events[r.Header];
    r.Header = (r.Header + 1) % 10;
    if (r.Header == r.Tailer) r.Event.Reset();
    return item;
}

}  // namespace vt
