// The player's video output: the video thread with its filter graph, the two-picture
// queue, target clocks, YV12 overlays, the display refresh, picture display, subtitles
// and the audio visualisation (wave and spectrum).
//
// The video thread produces pictures; the play thread (holding the player's data lock)
// allocates overlays, displays and consumes them. They meet only through pictq_mutex
// and pictq_cond.
#include <climits>
#include <cmath>
#include <cstring>

#include "media/play/FFPlayInternal.h"

namespace vt {

namespace {

constexpr Uint32 WindowedFlags = SDL_HWSURFACE | SDL_ASYNCBLIT | SDL_HWACCEL | SDL_RESIZABLE;  // 0x115
constexpr Uint32 FullScreenFlags = SDL_FULLSCREEN | SDL_HWSURFACE | SDL_ASYNCBLIT | SDL_HWACCEL;

// The filter graph between decoded pictures and the overlays: "buffer" source,
// VideoFilters when set, a "buffersink" that gives planar YUV 4:2:0.
struct TVideoFilter {
    AVFilterGraph* Graph = nullptr;
    AVFilterContext* Src = nullptr;
    AVFilterContext* Sink = nullptr;
    int Width = 0, Height = 0, Format = -1;
    AVRational Sar{0, 1};
    ~TVideoFilter() { ff::avfilter_graph_free(&Graph); }

    bool UserFilters = true;  // false once VideoFilters and deinterlacing failed to set up

    bool Configure(TCustomPlayer* p, TVideoState* is, const AVFrame* AFrame) {
        ff::avfilter_graph_free(&Graph);
        Src = Sink = nullptr;
        Graph = ff::avfilter_graph_alloc();
        if (!Graph) return false;
        Graph->scale_sws_opts = ff::av_strdup("flags=4");  // bicubic
        Graph->nb_threads = 1;
        const AVRational tb = is->video_st->time_base;
        const AVRational sar = AFrame->sample_aspect_ratio.num ? AFrame->sample_aspect_ratio : AVRational{0, 1};
        const std::string args = StrFormat("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                                           AFrame->width, AFrame->height, AFrame->format, tb.num, tb.den, sar.num,
                                           sar.den ? sar.den : 1);
        if (ff::avfilter_graph_create_filter(&Src, ff::avfilter_get_by_name("buffer"), "src", args.c_str(), nullptr,
                                             Graph) < 0)
            return false;
        if (ff::avfilter_graph_create_filter(&Sink, ff::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                             Graph) < 0)
            return false;
        // The overlays take planar YUV 4:2:0; the format filter converts to it last.
        std::string desc = UserFilters ? p->VideoFilters : std::string();
        if (UserFilters && p->Deinterlace.load()) desc = desc.empty() ? "yadif" : "yadif," + desc;
        desc = desc.empty() ? "format=yuv420p" : desc + ",format=yuv420p";
        AVFilterInOut* outputs = ff::avfilter_inout_alloc();
        AVFilterInOut* inputs = ff::avfilter_inout_alloc();
        if (!outputs || !inputs) {
            ff::avfilter_inout_free(&outputs);
            ff::avfilter_inout_free(&inputs);
            return false;
        }
        outputs->name = ff::av_strdup("in");
        outputs->filter_ctx = Src;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = ff::av_strdup("out");
        inputs->filter_ctx = Sink;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        int r = ff::avfilter_graph_parse_ptr(Graph, desc.c_str(), &inputs, &outputs, nullptr);
        ff::avfilter_inout_free(&outputs);
        ff::avfilter_inout_free(&inputs);
        if (r < 0) {
            FFLogText(p, llError, ErrorText(desc, r));
            return false;
        }
        if ((r = ff::avfilter_graph_config(Graph, nullptr)) < 0) {
            FFLogText(p, llError, ErrorText("video filters", r));
            return false;
        }
        Width = AFrame->width;
        Height = AFrame->height;
        Format = AFrame->format;
        Sar = AFrame->sample_aspect_ratio;
        is->out_w = ff::av_buffersink_get_w(Sink);
        is->out_h = ff::av_buffersink_get_h(Sink);
        return true;
    }
    bool Matches(const AVFrame* AFrame) const {
        return Graph && AFrame->width == Width && AFrame->height == Height && AFrame->format == Format &&
               ::av_cmp_q(AFrame->sample_aspect_ratio, Sar) == 0;
    }
};

}  // namespace

// Target clock of a picture due at APts (seconds); under pictq_mutex.
double TPlayEngine::ComputeTargetTime(TCustomPlayer* p, TVideoState* is, double APts) {
    double delay = std::isnan(is->frame_last_pts) ? 0 : APts - is->frame_last_pts;
    if (delay <= 0 || delay >= 10.0)
        delay = is->frame_last_delay;
    else
        is->frame_last_delay = delay;
    is->frame_last_pts = APts;
    if ((is->av_sync_type == AV_SYNC_AUDIO_MASTER && is->audio_stream.load() >= 0) ||
        is->av_sync_type == AV_SYNC_EXTERNAL_CLOCK) {
        const double diff = p->GetVideoClock(is) - p->GetMasterClock(is);
        if (std::fabs(diff) < AVNoSyncThreshold) {
            const double threshold = std::max(delay, 0.01);
            if (diff <= -threshold)
                delay = 0;
            else if (diff >= threshold)
                delay = 2 * delay;
        }
    }
    is->frame_timer = is->frame_timer.load() + delay;
    return is->frame_timer.load();
}

// The overlay (YV12: planes Y, V, U) to and from an RGB bitmap for OnVideoHook.
void TPlayEngine::RunVideoHook(TCustomPlayer* p, TVideoState* is, const TCustomPlayer::TVideoHookEvent& AHook,
                               SDL_Overlay* bmp, double APts, SwsContext*& toRGB, SwsContext*& fromRGB,
                               TPlayerBitmap& bitmap) {
    const int w = bmp->w, h = bmp->h;
    const AVPixelFormat rgb = p->VideoHookBitsPixel == 32 ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_RGB24;
    bitmap.Width = w;
    bitmap.Height = h;
    bitmap.BitsPixel = rgb == AV_PIX_FMT_RGB0 ? 32 : 24;
    bitmap.Stride = (w * bitmap.BitsPixel / 8 + 3) & ~3;
    bitmap.Pixels.resize(static_cast<size_t>(bitmap.Stride) * h);
    toRGB = ff::sws_getCachedContext(toRGB, w, h, AV_PIX_FMT_YUV420P, w, h, rgb, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!toRGB) {
        FFLog(p, llError, "Cannot initialize the conversion context");
        return;
    }
    const uint8_t* src[4] = {bmp->pixels[0], bmp->pixels[2], bmp->pixels[1], nullptr};
    const int srcStride[4] = {bmp->pitches[0], bmp->pitches[2], bmp->pitches[1], 0};
    uint8_t* dst[4] = {bitmap.Pixels.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {bitmap.Stride, 0, 0, 0};
    ff::sws_scale(toRGB, src, srcStride, 0, h, dst, dstStride);
    bool update = true;
    try {
        AHook(p, bitmap, std::llround(APts * 1000000.0) - is->StartTime, update);
    } catch (const std::exception& e) {
        FFLog(p, llError, "Error occurs OnVideoHook: %s", e.what());
        return;
    }
    if (!update) return;
    fromRGB = ff::sws_getCachedContext(fromRGB, w, h, rgb, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                       nullptr);
    if (!fromRGB) {
        FFLog(p, llError, "Cannot initialize the conversion context");
        return;
    }
    const uint8_t* rsrc[4] = {bitmap.Pixels.data(), nullptr, nullptr, nullptr};
    uint8_t* odst[4] = {bmp->pixels[0], bmp->pixels[2], bmp->pixels[1], nullptr};
    const int odstStride[4] = {bmp->pitches[0], bmp->pitches[2], bmp->pitches[1], 0};
    ff::sws_scale(fromRGB, rsrc, dstStride, 0, h, odst, odstStride);
}

// Queues one filtered picture; false when the queue was aborted.
bool TPlayEngine::QueuePicture(TCustomPlayer* p, TVideoState* is, AVFrame* AFrame, double APts, int64_t APos,
                               bool AStepping) {
    std::unique_lock<std::mutex> lk(is->pictq_mutex);
    if (is->pictq_size >= 2 && !is->refresh.load()) is->skip_frames = std::max(0.95f, is->skip_frames * 0.95f);
    is->pictq_cond.wait(lk, [is] { return is->pictq_size < 2 || is->videoq.Aborted(); });
    if (is->videoq.Aborted()) return false;
    TVideoPicture* vp = &is->pictq[is->pictq_windex];
    const int w = AFrame->width & ~1, h = AFrame->height & ~1;
    if (!vp->bmp || vp->width != w || vp->height != h) {
        vp->allocated = false;
        is->alloc_w = w;
        is->alloc_h = h;
        is->alloc_req = true;
        lk.unlock();
        // Only wakes the play thread: it serves alloc_req at any event it handles, so
        // an event SDL's full queue refused loses nothing.
        p->PushUserEvent(AllocPictureEvent, is);
        lk.lock();
        is->pictq_cond.wait(lk, [is, vp] { return vp->allocated || is->videoq.Aborted(); });
        if (is->videoq.Aborted() || !vp->bmp) return false;
    }
    lk.unlock();

    const TSDLEntryPoints& sdl = p->SDL();
    SDL_Overlay* bmp = vp->bmp;
    sdl.SDL_LockYUVOverlay(bmp);
    uint8_t* dst[4] = {bmp->pixels[0], bmp->pixels[2], bmp->pixels[1], nullptr};
    int dstStride[4] = {bmp->pitches[0], bmp->pitches[2], bmp->pitches[1], 0};
    const uint8_t* src[4] = {AFrame->data[0], AFrame->data[1], AFrame->data[2], nullptr};
    int srcStride[4] = {AFrame->linesize[0], AFrame->linesize[1], AFrame->linesize[2], 0};
    if (p->VerticalFlip.load()) {
        // Start at the last line and walk upwards.
        src[0] += static_cast<ptrdiff_t>(AFrame->linesize[0]) * (h - 1);
        src[1] += static_cast<ptrdiff_t>(AFrame->linesize[1]) * (h / 2 - 1);
        src[2] += static_cast<ptrdiff_t>(AFrame->linesize[2]) * (h / 2 - 1);
        for (int i = 0; i < 3; ++i) srcStride[i] = -srcStride[i];
    }
    ff::av_image_copy(dst, dstStride, src, srcStride, AV_PIX_FMT_YUV420P, w, h);
    if (p->VideoHook.load()) {
        if (const auto hook = p->OnVideoHook.Handler()) {
            std::lock_guard<std::mutex> g(p->FHookLock);
            RunVideoHook(p, is, *hook, bmp, APts, p->FHookToRGB, p->FHookFromRGB, p->FHookBitmap);
        }
    }
    sdl.SDL_UnlockYUVOverlay(bmp);

    lk.lock();
    vp->pts = APts;
    vp->pos = APos;
    vp->sar = AFrame->sample_aspect_ratio.num ? ::av_q2d(AFrame->sample_aspect_ratio) : 0;
    vp->target_clock = ComputeTargetTime(p, is, APts);
    vp->blended = 0;
    is->pictq_windex = (is->pictq_windex + 1) % 2;
    ++is->pictq_size;
    AnswerSeek(p, is);
    lk.unlock();
    RefreshWake(is);  // its time may come before the refresh thread would look again

    is->EventEOF = 0;
    if (const int op = is->open_paused.load()) {
        if (op == 1) {
            is->open_paused = 2;
        } else {
            is->open_paused = 0;
            p->SetPlayState(psPause);
        }
    }
    // Only a picture whose decoding began after the step was asked ends the step.
    if (AStepping && p->FStepping.load() && !is->paused.load()) p->StreamPause(is, true);
    return true;
}

// The video thread's own state between packets and pictures.
struct TVideoDecoding {
    AVFrame* Frame = ff::av_frame_alloc();
    AVFrame* Filtered = ff::av_frame_alloc();
    // The latest picture dropped before a seek's target: shown when the input ends first.
    AVFrame* Held = ff::av_frame_alloc();
    double HeldPts = 0;
    int64_t HeldPos = -1;
    TVideoFilter Filter;
    bool Draining = false;   // the decoder got the end-of-input packet
    bool EofPacket = false;  // the last packet taken was the end-of-input packet
    int64_t SeekTarget = AV_NOPTS_VALUE;  // µs: pictures before it are dropped

    TVideoDecoding() = default;
    TVideoDecoding(const TVideoDecoding&) = delete;
    TVideoDecoding& operator=(const TVideoDecoding&) = delete;
    ~TVideoDecoding() {
        ff::av_frame_free(&Frame);
        ff::av_frame_free(&Filtered);
        ff::av_frame_free(&Held);
    }
    bool Ok() const { return Frame && Filtered && Held; }
};

// A picture (or the news that none comes) for the latest seek: a waiting Seek returns.
// Under pictq_mutex, which HandleSeek holds while it clears seek_flushed and resets
// FPictEvent: a picture of the old position, queued meanwhile, answers nothing.
void TPlayEngine::AnswerSeek(TCustomPlayer* p, TVideoState* is) {
    if (!is->seek_flushed.load()) return;
    // Before the event: a waiting Seek returns on it and may read Seeking at once.
    if (!is->seek_req.load()) p->FSeeking = false;
    p->FPictEvent.Set();
}

// The reading thread found the input ended or failing. Unless the video thread still
// decodes towards a seek's target (it answers the seek itself, at the target or at the
// end), no picture is to be expected.
void TPlayEngine::NoPictureComes(TCustomPlayer* p, TVideoState* is) {
    std::lock_guard<std::mutex> g(is->pictq_mutex);
    if (!is->video_catching_up.load()) AnswerSeek(p, is);
}

// The seek's pictures begin: a paused player stops decoding after this one, and the
// display stops dropping. With a target, the position runs again from it.
void TPlayEngine::SeekReached(TVideoState* is, TVideoDecoding& d) {
    if (d.SeekTarget != AV_NOPTS_VALUE) {
        d.SeekTarget = AV_NOPTS_VALUE;
        ff::av_frame_unref(d.Held);
        is->video_current_pts_drift = is->video_current_pts.load() - NowSec();
        is->video_catching_up = false;
    }
    if (is->seek_done.load() && is->seek_flushed.load()) {
        is->seek_done = 0;
        is->seek_paused = 0;
    }
}

void TPlayEngine::FlushVideo(TVideoState* is, TVideoDecoding& d) {
    ff::avcodec_flush_buffers(is->video_ctx);
    d.Draining = false;
    d.EofPacket = false;
    d.SeekTarget = is->videoq.FlushTarget();
    ff::av_frame_unref(d.Held);
    std::unique_lock<std::mutex> lk(is->pictq_mutex);
    for (TVideoPicture& vp : is->pictq) vp.target_clock = 0;
    is->pictq_cond.wait(lk, [is] { return is->pictq_size == 0 || is->videoq.Aborted(); });
    is->video_current_pos = -1;
    is->pts_ctx.Reset();
    is->frame_last_pts = NAN;
    is->frame_last_delay = 0;
    is->frame_timer = NowSec();
    is->skip_frames = 1;
    is->skip_frames_index = 0;
    is->seek_flushed = 1;
    if (d.SeekTarget != AV_NOPTS_VALUE) {
        // No picture of the old position is left to set the clock (the display dropped them).
        is->video_current_pts = d.SeekTarget / 1000000.0;
        is->video_catching_up = true;
    }
}

// Takes the next packet to the decoder; false when the queue was aborted.
bool TPlayEngine::FeedVideoDecoder(TCustomPlayer* p, TVideoState* is, TVideoDecoding& d) {
    AVPacket* pkt = nullptr;
    if (is->videoq.Get(&pkt, true) < 0) return false;
    PacketsTaken(is);  // the reading thread may wait for room
    if (pkt == &p->Fflush_pkt) {
        FlushVideo(is, d);
        return true;
    }
    if (!pkt->data && pkt->size == 0) {
        ff::av_packet_free(&pkt);
        if (!d.Draining) ff::avcodec_send_packet(is->video_ctx, nullptr);
        d.Draining = true;
        d.EofPacket = true;
        return true;
    }
    d.EofPacket = false;
    if (!d.Draining) ff::avcodec_send_packet(is->video_ctx, pkt);
    ff::av_packet_free(&pkt);
    return true;
}

// The decoder gave all it had. A seek whose target lies beyond the last picture shows
// that picture; without one nothing may wait for a picture. False when the picture
// queue was aborted.
bool TPlayEngine::SeekEndsAtEnd(TCustomPlayer* p, TVideoState* is, TVideoDecoding& d, bool AStepping) {
    if (d.SeekTarget == AV_NOPTS_VALUE) return true;
    const bool held = d.Held->buf[0] != nullptr;
    ff::av_frame_move_ref(d.Filtered, d.Held);  // Filtered is free between pictures
    SeekReached(is, d);
    if (held) {
        const bool queued = QueuePicture(p, is, d.Filtered, d.HeldPts, d.HeldPos, AStepping);
        ff::av_frame_unref(d.Filtered);
        return queued;
    }
    std::lock_guard<std::mutex> g(is->pictq_mutex);
    AnswerSeek(p, is);
    return true;
}

// One filtered picture: timed, then queued, or held back while it lies before a seek's
// target (less half a picture, so the picture nearest the target is shown). False when
// the picture queue was aborted.
bool TPlayEngine::PassPicture(TCustomPlayer* p, TVideoState* is, TVideoDecoding& d, int64_t APos, int ARepeat,
                              bool AStepping) {
    int64_t fpts = d.Filtered->pts;
    const AVRational sinkTb = ff::av_buffersink_get_time_base(d.Filter.Sink);
    const AVRational stTb = is->video_st->time_base;
    if (fpts != AV_NOPTS_VALUE && ::av_cmp_q(sinkTb, stTb) != 0) fpts = ff::av_rescale_q(fpts, sinkTb, stTb);
    // A picture without a time follows the one before. Time 0 is a time: the first
    // picture, met again after a seek back, must not take the clock of where it was.
    double seconds;
    if (fpts == AV_NOPTS_VALUE)
        seconds = is->video_clock.load();
    else
        is->video_clock = seconds = fpts * ::av_q2d(stTb);
    is->video_clock = is->video_clock.load() + is->frame_delay + ARepeat * is->frame_delay * 0.5;
    if (d.SeekTarget != AV_NOPTS_VALUE && seconds < d.SeekTarget / 1000000.0 - is->frame_delay / 2) {
        ff::av_frame_unref(d.Held);
        ff::av_frame_move_ref(d.Held, d.Filtered);
        d.HeldPts = seconds;
        d.HeldPos = APos;
        return true;
    }
    SeekReached(is, d);
    const bool queued = QueuePicture(p, is, d.Filtered, seconds, APos, AStepping);
    ff::av_frame_unref(d.Filtered);
    return queued;
}

// A decoded picture through the filter graph to the queue; false when the thread ends
// (no filter graph, or the picture queue was aborted).
bool TPlayEngine::FilterPicture(TCustomPlayer* p, TVideoState* is, TVideoDecoding& d, bool AStepping) {
    AVFrame* frame = d.Frame;
    int64_t pts;
    if (p->decoder_reorder_pts == -1)
        pts = is->pts_ctx.Guess(frame->pts, frame->pkt_dts);
    else if (p->decoder_reorder_pts)
        pts = frame->pts;
    else
        pts = frame->pkt_dts;
    const int64_t pos = frame->pkt_pos;
    const int repeat = frame->repeat_pict;

    bool keep;
    {
        std::lock_guard<std::mutex> g(is->pictq_mutex);  // skip_frames: the play thread raises it
        is->skip_frames_index += 1;
        keep = is->skip_frames_index >= is->skip_frames;
        if (keep) is->skip_frames_index -= std::max(is->skip_frames, 1.0f);
    }
    if (!keep) {
        ff::av_frame_unref(frame);
        return true;
    }

    frame->pts = pts;
    TVideoFilter& filter = d.Filter;
    if (!filter.Matches(frame) && !filter.Configure(p, is, frame)) {
        // Pictures as decoded rather than none: without pictures the position
        // would stand still and the end never come.
        filter.UserFilters = false;
        FFLog(p, llError, "video filters could not be set up; the pictures are shown without them");
        if (!filter.Configure(p, is, frame)) {
            FFLog(p, llError, "video filter graph could not be set up; the playback goes on without pictures");
            ff::av_frame_unref(frame);
            return false;
        }
    }
    if (ff::av_buffersrc_add_frame(filter.Src, frame) < 0) {
        ff::av_frame_unref(frame);
        return true;
    }
    while (ff::av_buffersink_get_frame(filter.Sink, d.Filtered) >= 0)
        if (!PassPicture(p, is, d, pos, repeat, AStepping)) return false;
    return true;
}

void TPlayEngine::VideoThread(TCustomPlayer* p, TVideoState* is) {
    TVideoDecoding d;
    while (d.Ok()) {
        {
            std::unique_lock<std::mutex> lk(is->pictq_mutex);
            is->pictq_cond.wait(lk, [is] {
                return !is->paused.load() || is->videoq.Aborted() || is->seek_paused.load() ||
                       is->open_paused.load();
            });
        }
        if (is->videoq.Aborted()) break;
        const bool stepping = p->FStepping.load();

        const int r = ff::avcodec_receive_frame(is->video_ctx, d.Frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
            if (d.EofPacket && r == AVERROR_EOF) {
                // Nothing more comes: report the end even though no new picture shows.
                d.EofPacket = false;
                if (!SeekEndsAtEnd(p, is, d, stepping)) break;
                if (!is->EventEOF.load()) p->UpdatePosition(is);
            }
            if (!FeedVideoDecoder(p, is, d)) break;
            continue;
        }
        if (r < 0) continue;
        if (!FilterPicture(p, is, d, stepping)) break;
    }
    is->video_catching_up = false;
    if (!is->videoq.Aborted()) VideoThreadEnded(p, is);
}

// The video thread ended without being asked (no filter graph, no overlay): no picture
// will come, so nothing may wait for one, and the end of the input no longer waits for
// its queue to drain.
void TPlayEngine::VideoThreadEnded(TCustomPlayer* p, TVideoState* is) {
    is->video_done = true;
    is->videoq.Abort();  // the reading thread's packets for it are dropped from now on
    if (!is->seek_req.load()) p->FSeeking = false;
    p->FPictEvent.Set();
    WakeReader(is);
    WakeMainThreadWaiters();
}

// ---------------------------------------------------------------------------------
// Subtitles

void TPlayEngine::FreeSubPictures(TVideoState* is) {
    std::lock_guard<std::mutex> g(is->subpq_mutex);
    for (TSubPicture& sp : is->subpq) {
        if (sp.valid) ff::avsubtitle_free(&sp.sub);
        sp.valid = false;
    }
    is->subpq_size = is->subpq_rindex = is->subpq_windex = 0;
}

void TPlayEngine::SubtitleThread(TCustomPlayer* p, TVideoState* is) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(is->subpq_mutex);
            is->subpq_cond.wait(lk, [is] {
                return !is->paused.load() || is->subtitleq.Aborted() || is->seek_paused.load();
            });
        }
        AVPacket* pkt = nullptr;
        if (is->subtitleq.Get(&pkt, true) < 0) return;
        TPlayEngine::PacketsTaken(is);  // the reading thread may wait for room
        if (pkt == &p->Fflush_pkt) {
            ff::avcodec_flush_buffers(is->subtitle_ctx);
            continue;
        }
        {
            std::unique_lock<std::mutex> lk(is->subpq_mutex);
            is->subpq_cond.wait(lk, [is] { return is->subpq_size < 4 || is->subtitleq.Aborted(); });
        }
        if (is->subtitleq.Aborted()) {
            ff::av_packet_free(&pkt);
            return;
        }
        TSubPicture& sp = is->subpq[is->subpq_windex];
        int got = 0;
        AVSubtitle sub{};
        const int r = ff::avcodec_decode_subtitle2(is->subtitle_ctx, &sub, &got, pkt);
        const double pts = pkt->pts != AV_NOPTS_VALUE ? ::av_q2d(is->subtitle_st->time_base) * pkt->pts : 0;
        ff::av_packet_free(&pkt);
        if (r < 0 || !got) continue;
        if (sub.format != 0) {
            ff::avsubtitle_free(&sub);
            continue;
        }
        // The palette becomes YUVA (CCIR 601), so blending needs no conversion per pixel.
        for (unsigned i = 0; i < sub.num_rects; ++i) {
            AVSubtitleRect* rect = sub.rects[i];
            auto* pal = reinterpret_cast<uint32_t*>(rect->data[1]);
            for (int j = 0; pal && j < rect->nb_colors; ++j) {
                const uint32_t c = pal[j];
                const int a = c >> 24, R = (c >> 16) & 0xFF, G = (c >> 8) & 0xFF, B = c & 0xFF;
                const int Y = (263 * R + 517 * G + 101 * B + 16896) >> 10;
                const int U = ((-152 * R - 298 * G + 450 * B + 511) >> 10) + 128;
                const int V = ((450 * R - 377 * G - 74 * B + 511) >> 10) + 128;
                pal[j] = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(Y & 0xFF) << 16 |
                         static_cast<uint32_t>(U & 0xFF) << 8 | static_cast<uint32_t>(V & 0xFF);
            }
        }
        std::lock_guard<std::mutex> g(is->subpq_mutex);
        sp.sub = sub;
        sp.pts = pts;
        sp.valid = true;
        sp.serial = ++is->subpq_serial;
        is->subpq_windex = (is->subpq_windex + 1) % 4;
        ++is->subpq_size;
    }
}

// Blends a YUVA-palette subtitle into the overlay: luma per pixel, chroma per 2x2 block.
void TPlayEngine::BlendSubtitle(SDL_Overlay* bmp, const AVSubtitle& sub) {
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect* r = sub.rects[i];
        const auto* pal = reinterpret_cast<const uint32_t*>(r->data[1]);
        if (!pal || !r->data[0]) continue;
        for (int y = 0; y < r->h; ++y) {
            const int dy = r->y + y;
            if (dy < 0 || dy >= bmp->h) continue;
            for (int x = 0; x < r->w; ++x) {
                const int dx = r->x + x;
                if (dx < 0 || dx >= bmp->w) continue;
                const uint32_t c = pal[r->data[0][y * r->linesize[0] + x]];
                const int a = c >> 24;
                if (!a) continue;
                uint8_t* py = bmp->pixels[0] + dy * bmp->pitches[0] + dx;
                *py = static_cast<uint8_t>((*py * (255 - a) + ((c >> 16) & 0xFF) * a) / 255);
                if ((dx | dy) & 1) continue;
                uint8_t* pu = bmp->pixels[2] + (dy / 2) * bmp->pitches[2] + dx / 2;
                uint8_t* pv = bmp->pixels[1] + (dy / 2) * bmp->pitches[1] + dx / 2;
                *pu = static_cast<uint8_t>((*pu * (255 - a) + ((c >> 8) & 0xFF) * a) / 255);
                *pv = static_cast<uint8_t>((*pv * (255 - a) + (c & 0xFF) * a) / 255);
            }
        }
    }
}

void TPlayEngine::DisplayPicture(TCustomPlayer* p, TVideoState* is) {
    const TSDLEntryPoints& sdl = p->SDL();
    if (!sdl.SDL_DisplayYUVOverlay) return;
    // The head of the queue, or (nothing queued, a redraw) the picture shown last: the
    // slot the video thread fills meanwhile is never shown. Held until shown, so the
    // overlay and its fields stay as read.
    std::lock_guard<std::mutex> g(is->pictq_mutex);
    const int slot = is->pictq_size > 0 ? is->pictq_rindex : is->pictq_shown;
    if (slot < 0) return;
    TVideoPicture* vp = &is->pictq[slot];
    if (!vp->bmp) return;
    const float ar = p->AspectRatio();
    double aspect;
    if (ar > 0)
        aspect = ar;
    else if (ar == 0)
        aspect = (vp->sar > 0 ? vp->sar : 1.0) * vp->width / std::max(vp->height, 1);
    else
        aspect = static_cast<double>(is->width) / std::max(is->height, 1);
    if (aspect <= 0) aspect = 1;
    int h = is->height;
    int w = static_cast<int>(std::lrint(h * aspect)) & ~1;
    if (w > is->width) {
        w = is->width;
        h = static_cast<int>(std::lrint(w / aspect)) & ~1;
    }
    SDL_Rect rect;
    rect.x = static_cast<Sint16>(is->xleft + (is->width - w) / 2);
    rect.y = static_cast<Sint16>(is->ytop + (is->height - h) / 2);
    rect.w = static_cast<Uint16>(std::max(w, 1));
    rect.h = static_cast<Uint16>(std::max(h, 1));
    if (is->subtitle_stream.load() >= 0 && !vp->blended) {
        // Blended into the picture once: the overlay keeps it for every redraw (blending
        // again would pile up its transparency).
        std::lock_guard<std::mutex> sg(is->subpq_mutex);
        if (is->subpq_size > 0) {
            TSubPicture& sp = is->subpq[is->subpq_rindex];
            if (sp.valid && vp->pts >= sp.pts + sp.sub.start_display_time / 1000.0) {
                sdl.SDL_LockYUVOverlay(vp->bmp);
                BlendSubtitle(vp->bmp, sp.sub);
                sdl.SDL_UnlockYUVOverlay(vp->bmp);
                vp->blended = sp.serial;
            }
        }
    }
    sdl.SDL_DisplayYUVOverlay(vp->bmp, &rect);
}

void TPlayEngine::FillRect(const TSDLEntryPoints& sdl, SDL_Surface* s, int x, int y, int w, int h, Uint32 color) {
    SDL_Rect r;
    r.x = static_cast<Sint16>(x);
    r.y = static_cast<Sint16>(y);
    r.w = static_cast<Uint16>(std::max(w, 0));
    r.h = static_cast<Uint16>(std::max(h, 0));
    sdl.SDL_FillRect(s, &r, color);
}

int TPlayEngine::ModSamples(int a) {
    a %= TVideoState::SampleArraySize;
    return a < 0 ? a + TVideoState::SampleArraySize : a;
}

void TPlayEngine::DrawAudio(TCustomPlayer* p, TVideoState* is) {
    const TSDLEntryPoints& sdl = p->SDL();
    SDL_Surface* screen = p->Fscreen;
    if (!screen || is->width <= 0 || is->height <= 0) return;
    const int channels = std::max(is->audio_channels.load(), 1);
    int rdftBits = 1;
    while ((1 << rdftBits) < 2 * is->height) ++rdftBits;
    const int nbFreq = 1 << (rdftBits - 1);
    const int mode = is->show_audio.load();
    int start;
    if (is->paused.load()) {
        start = is->last_i_start;
    } else {
        int delay = is->audio_buf_silence.load()
                        ? 0
                        : (is->audio_buf_size.load() - is->audio_buf_index.load()) / (2 * channels);
        const int64_t cbTime = p->Faudio_callback_time.load();
        if (cbTime) delay -= static_cast<int>((NowUs() - cbTime) * is->audio_sample_rate / 1000000);
        const int dataUsed = mode == 1 ? is->width : 2 * nbFreq;
        delay += 2 * dataUsed;
        if (delay < dataUsed) delay = dataUsed;
        start = ModSamples(is->sample_array_index.load(std::memory_order_acquire) - delay * channels);
        if (mode == 1) {
            // Settle on a zero crossing so the wave stands still.
            int hScore = INT_MIN;
            for (int i = 0; i < 1000; i += channels) {
                const int idx = ModSamples(start - i);
                const int a = is->sample_array[idx].load(std::memory_order_relaxed);
                const int b = is->sample_array[ModSamples(idx + 4 * channels)].load(std::memory_order_relaxed);
                const int c = is->sample_array[ModSamples(idx + 5 * channels)].load(std::memory_order_relaxed);
                const int d = is->sample_array[ModSamples(idx + 9 * channels)].load(std::memory_order_relaxed);
                const int score = a - d;
                if (hScore < score && (b ^ c) < 0) {
                    hScore = score;
                    start = idx;
                }
            }
        }
        is->last_i_start = start;
    }

    const Uint32 black = sdl.SDL_MapRGB(screen->format, 0, 0, 0);
    const Uint32 white = sdl.SDL_MapRGB(screen->format, 0xFF, 0xFF, 0xFF);
    if (mode == 1) {
        FillRect(sdl, screen, is->xleft, is->ytop, is->width, is->height, black);
        const int h = is->height / channels;
        const int h2 = (h * 9) / 20;
        for (int ch = 0; ch < channels; ++ch) {
            int i = ModSamples(start + ch);
            const int y1 = is->ytop + ch * h + h / 2;
            for (int x = 0; x < is->width; ++x) {
                int y = (is->sample_array[i].load(std::memory_order_relaxed) * h2) >> 15;
                int ys;
                if (y < 0) {
                    y = -y;
                    ys = y1 - y;
                } else {
                    ys = y1;
                }
                FillRect(sdl, screen, is->xleft + x, ys, 1, y, white);
                i = ModSamples(i + channels);
            }
        }
        for (int ch = 1; ch < channels; ++ch)
            FillRect(sdl, screen, is->xleft, is->ytop + ch * h, is->width, 1, white);
        sdl.SDL_UpdateRect(screen, is->xleft, is->ytop, is->width, is->height);
        return;
    }

    const int nbDisplay = std::min(channels, 2);
    if (rdftBits != is->rdft_bits || !is->rdft) {
        if (is->rdft) ff::av_rdft_end(is->rdft);
        is->rdft = ff::av_rdft_init(rdftBits, DFT_R2C);
        is->rdft_bits = rdftBits;
        ff::av_freep(&is->rdft_data);
        is->rdft_data = static_cast<float*>(ff::av_mallocz(sizeof(float) * 4 * nbFreq));
    }
    if (!is->rdft || !is->rdft_data) return;
    float* data[2] = {is->rdft_data, is->rdft_data + 2 * nbFreq};
    for (int ch = 0; ch < nbDisplay; ++ch) {
        int i = ModSamples(start + ch);
        for (int x = 0; x < 2 * nbFreq; ++x) {
            const double w = static_cast<double>(x - nbFreq) / nbFreq;
            data[ch][x] = static_cast<float>(is->sample_array[i].load(std::memory_order_relaxed) * (1.0 - w * w));
            i = ModSamples(i + channels);
        }
        ff::av_rdft_calc(is->rdft, data[ch]);
    }
    if (is->xpos >= is->width) is->xpos = is->xleft;
    for (int y = 0; y < is->height; ++y) {
        const double w = 1 / std::sqrt(static_cast<double>(nbFreq));
        const int bin = std::min(y, nbFreq - 1);
        auto level = [&](int ch) {
            const double re = data[ch][2 * bin], im = data[ch][2 * bin + 1];
            return std::min(255, static_cast<int>(std::sqrt(w * std::sqrt(re * re + im * im))));
        };
        const int a = level(0);
        const int b = nbDisplay > 1 ? level(1) : a;
        FillRect(sdl, screen, is->xpos, is->height - y, 1, 1,
                 sdl.SDL_MapRGB(screen->format, static_cast<Uint8>(a), static_cast<Uint8>(b),
                                static_cast<Uint8>((a + b) / 2)));
    }
    sdl.SDL_UpdateRect(screen, is->xpos, is->ytop, 1, is->height);
    if (++is->xpos >= is->width) is->xpos = is->xleft;
}

// Removes the head picture; play thread.
void TPlayEngine::NextPicture(TVideoState* is) {
    {
        std::lock_guard<std::mutex> g(is->pictq_mutex);
        is->pictq_shown = is->pictq_rindex;  // what a redraw shows until the next is queued
        is->pictq_rindex = (is->pictq_rindex + 1) % 2;
        --is->pictq_size;
    }
    is->pictq_cond.notify_all();
}

void TPlayEngine::VideoOpen(TCustomPlayer* p, TVideoState* is, bool AForce) {
    if (p->DisableDisplay) return;
    const TSDLEntryPoints& sdl = p->SDL();
    int w, h;
    if (p->is_full_screen && p->FFullScreenWidth > 0) {
        w = p->FFullScreenWidth;
        h = p->FFullScreenHeight;
    } else if (p->is_full_screen || p->ScreenWidth <= 0) {
        if (is->out_w.load() > 0) {
            w = is->out_w.load() & ~1;
            h = is->out_h.load() & ~1;
        } else {
            w = 640;
            h = 480;
        }
    } else {
        w = p->ScreenWidth;
        h = p->ScreenHeight > 0 ? p->ScreenHeight : 480;
    }
    if (!AForce && p->Fscreen && p->Fscreen->w == w && p->Fscreen->h == h) return;
    const Uint32 flags = p->is_full_screen ? FullScreenFlags : WindowedFlags;
    SDL_Surface* s = sdl.SDL_SetVideoMode(w, h, 0, flags);
    // SDL's software overlays need 16 bits per pixel or more; a display that reports
    // fewer (the dummy driver says 8) gets a 32-bit surface instead.
    if (s && s->format->BitsPerPixel < 16) s = sdl.SDL_SetVideoMode(w, h, 32, flags);
    if (!s) {
        FFLog(p, llError, "SDL: could not set video mode.");
        return;
    }
    p->Fscreen = s;
    if (!p->FScreenHandle) sdl.SDL_WM_SetCaption("ZOZavura", "ZOZavura");
    is->width = s->w;
    is->height = s->h;
}

void TPlayEngine::AllocPicture(TCustomPlayer* p, TVideoState* is) {
    const TSDLEntryPoints& sdl = p->SDL();
    std::unique_lock<std::mutex> lk(is->pictq_mutex);
    if (!is->alloc_req) return;
    is->alloc_req = false;
    TVideoPicture* vp = &is->pictq[is->pictq_windex];
    if (vp->bmp) sdl.SDL_FreeYUVOverlay(vp->bmp);
    vp->bmp = nullptr;
    vp->width = is->alloc_w;
    vp->height = is->alloc_h;
    if (p->Fscreen && vp->width > 0 && vp->height > 0)
        vp->bmp = sdl.SDL_CreateYUVOverlay(vp->width, vp->height, SDL_YV12_OVERLAY, p->Fscreen);
    if (!vp->bmp || vp->bmp->pitches[0] < vp->width) {
        FFLog(p, llFatal,
              "Error: the video system does not support an image size of %dx%d pixels. Try using -lowres or -vf "
              "\"scale=w:h\" to reduce the image size.",
              vp->width, vp->height);
        if (vp->bmp) sdl.SDL_FreeYUVOverlay(vp->bmp);
        vp->bmp = nullptr;
        vp->allocated = true;  // the waiting video thread sees no overlay and ends
        lk.unlock();
        is->pictq_cond.notify_all();
        p->RequestQuit(is);
        return;
    }
    vp->allocated = true;
    lk.unlock();
    is->pictq_cond.notify_all();
}

void TPlayEngine::FreePictures(TCustomPlayer* p, TVideoState* is) {
    std::lock_guard<std::mutex> g(is->pictq_mutex);  // CurrentFrame may be reading one
    for (TVideoPicture& vp : is->pictq) {
        if (vp.bmp && p->SDL().SDL_FreeYUVOverlay) p->SDL().SDL_FreeYUVOverlay(vp.bmp);
        vp.bmp = nullptr;
    }
}

void TPlayEngine::VideoDisplay(TCustomPlayer* p, TVideoState* is) {
    if (p->DisableDisplay) return;
    if (!p->Fscreen) VideoOpen(p, is, false);
    if (!p->Fscreen) return;
    if (is->audio_stream.load() >= 0 && is->show_audio.load())
        DrawAudio(p, is);
    else if (is->video_stream.load() >= 0)
        DisplayPicture(p, is);
}

void TPlayEngine::VideoRefresh(TCustomPlayer* p, TVideoState* is, bool AAdvance) {
    if (!VideoLive(is)) {
        if (is->audio_stream.load() >= 0) {
            VideoDisplay(p, is);
            p->UpdatePosition(is);
        }
        return;
    }
    bool report = true;
    bool drop = false;
    for (;;) {
        if (is->seek_done.load()) drop = true;
        int size;
        {
            std::lock_guard<std::mutex> g(is->pictq_mutex);
            size = is->pictq_size;
        }
        if (size == 0) {
            if (!AAdvance) VideoDisplay(p, is);
            if (report) p->UpdatePosition(is);
            return;
        }
        const double now = NowSec();
        TVideoPicture* vp = &is->pictq[is->pictq_rindex];
        double nextTarget;
        {
            std::lock_guard<std::mutex> g(is->pictq_mutex);
            if (now < vp->target_clock) return;
            is->video_current_pts = vp->pts;
            is->video_current_pts_drift = vp->pts - now;
            is->video_current_pos = vp->pos;
            if (is->pictq_size > 1)
                nextTarget = is->pictq[(is->pictq_rindex + 1) % 2].target_clock;
            else
                nextTarget = vp->target_clock + is->video_clock.load() - vp->pts;
        }
        if (drop || (p->framedrop && now > nextTarget && !is->IsDevice)) {
            {
                std::lock_guard<std::mutex> g(is->pictq_mutex);
                is->skip_frames *= 1.05f;
            }
            if (size > 1 || now > nextTarget + 0.5 || drop) {
                NextPicture(is);
                report = false;
                continue;
            }
        }
        break;
    }

    if (is->subtitle_stream.load() >= 0) {
        {
            std::lock_guard<std::mutex> g(is->subpq_mutex);
            if (is->subtitle_stream_changed.load()) {
                for (TSubPicture& sp : is->subpq) {
                    if (sp.valid) ff::avsubtitle_free(&sp.sub);
                    sp.valid = false;
                }
                is->subpq_size = is->subpq_rindex = is->subpq_windex = 0;
                is->subtitle_stream_changed = 0;
            } else if (is->subpq_size > 0) {
                TSubPicture& sp = is->subpq[is->subpq_rindex];
                const double cur = is->video_current_pts.load();
                bool expire = cur > sp.pts + sp.sub.end_display_time / 1000.0;
                if (!expire && is->subpq_size > 1) {
                    const TSubPicture& sp2 = is->subpq[(is->subpq_rindex + 1) % 4];
                    expire = cur > sp2.pts + sp2.sub.start_display_time / 1000.0;
                }
                if (expire) {
                    if (sp.valid) ff::avsubtitle_free(&sp.sub);
                    sp.valid = false;
                    is->subpq_rindex = (is->subpq_rindex + 1) % 4;
                    --is->subpq_size;
                }
            }
        }
        is->subpq_cond.notify_all();
    }

    VideoDisplay(p, is);
    if (AAdvance) NextPicture(is);
    if (report) p->UpdatePosition(is);
}

}  // namespace vt
