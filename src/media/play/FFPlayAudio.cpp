// The player's audio output: the SDL audio callback, decoding of audio blocks into
// signed 16-bit interleaved samples, synchronisation to a non-audio master clock,
// volume and mute, the visualisation buffer and OnAudioHook; and the silent device that
// runs the callback when no sound device could be opened.
//
// The callback runs on SDL's audio thread (or the silent device's). It takes packets
// without waiting and never locks anything the reading or decoding threads hold. Even
// its log lines wait: delivering one can wait for the main thread, so the callback only
// marks them and the play thread writes them (FlushAudioLog).
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "media/play/FFPlayInternal.h"

namespace vt {

void TSilentDevice::Start(const SDL_AudioSpec& ASpec) {
    Stop();
    FStop = false;
    // The silent device's thread: calls the audio callback once per buffer's playing time.
    FThread = std::thread(&TSilentDevice::Run, this, ASpec);
}

void TSilentDevice::Stop() {
    if (!FThread.joinable()) return;
    {
        std::lock_guard<std::mutex> g(FLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TSilentDevice::Run(SDL_AudioSpec ASpec) {
    using Clock = std::chrono::steady_clock;
    std::vector<Uint8> buffer(ASpec.size);
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(ASpec.samples) / ASpec.freq));
    auto due = Clock::now();
    std::unique_lock<std::mutex> lk(FLock);
    while (!FStop) {
        lk.unlock();
        ASpec.callback(ASpec.userdata, buffer.data(), static_cast<int>(buffer.size()));
        lk.lock();
        due += period;
        // A device that fell behind (the process was stopped a while) starts afresh
        // instead of rushing through the time it lost.
        const auto now = Clock::now();
        if (due < now - 2 * period) due = now;
        FWake.wait_until(lk, due, [this] { return FStop; });
    }
}

void TPlayEngine::FreeAudioDecoding(TVideoState* is) {
    if (is->audio_pkt && is->audio_pkt->data != nullptr) ff::av_packet_free(&is->audio_pkt);
    is->audio_pkt = nullptr;
    ff::av_frame_free(&is->audio_frame);
    ff::swr_free(&is->reformat_ctx);
    is->audio_src_fmt = -1;
}

void TPlayEngine::FlushAudioLog(TCustomPlayer* p, TVideoState* is) {
    const int flags = is->audio_log_flags.exchange(0);
    if (!flags) return;
    if (flags & AudioLogDecodeFailed) FFLog(p, llInfo, "avcodec_decode_audio2() failed");
    if (flags & AudioLogCannotConvert) {
        const char* name = ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(is->audio_log_convert_fmt.load()));
        FFLog(p, llError, "Cannot convert %s sample format to %s sample format", name ? name : "?",
              ff::av_get_sample_fmt_name(AV_SAMPLE_FMT_S16));
    }
    if (flags & AudioLogConvertFailed) FFLog(p, llError, "av_audio_convert() failed");
}

void TPlayEngine::UpdateSampleDisplay(TVideoState* is, const uint8_t* ASamples, int ASize) {
    const int16_t* s = reinterpret_cast<const int16_t*>(ASamples);
    int n = ASize / 2;
    int index = is->sample_array_index.load(std::memory_order_relaxed);
    while (n > 0) {
        int len = std::min(n, TVideoState::SampleArraySize - index);
        for (int i = 0; i < len; ++i) is->sample_array[index + i].store(s[i], std::memory_order_relaxed);
        s += len;
        index += len;
        if (index >= TVideoState::SampleArraySize) index = 0;
        n -= len;
    }
    is->sample_array_index.store(index, std::memory_order_release);
}

int TPlayEngine::SynchronizeAudio(TCustomPlayer* p, TVideoState* is, uint8_t* ASamples, int ASize) {
    const bool follow = (is->av_sync_type == AV_SYNC_VIDEO_MASTER && is->video_stream.load() >= 0) ||
                        is->av_sync_type == AV_SYNC_EXTERNAL_CLOCK;
    if (!follow) return ASize;
    const int frame = 2 * is->audio_channels;
    const double diff = p->GetAudioClock(is) - p->GetMasterClock(is);
    if (diff >= AVNoSyncThreshold) {
        is->audio_diff_avg_count = 0;
        is->audio_diff_cum = 0;
        return ASize;
    }
    is->audio_diff_cum = diff + is->audio_diff_avg_coef * is->audio_diff_cum;
    if (is->audio_diff_avg_count < 20) {
        ++is->audio_diff_avg_count;
        return ASize;
    }
    if (std::fabs(is->audio_diff_cum * (1.0 - is->audio_diff_avg_coef)) < is->audio_diff_threshold) return ASize;
    int wanted = ASize + static_cast<int>(std::nearbyint(diff * is->audio_sample_rate)) * frame;
    const int minSize = (ASize / frame) * 90 / 100 * frame;
    const int maxSize = (ASize / frame) * 110 / 100 * frame;
    wanted = std::clamp(wanted, minSize, maxSize);
    wanted = std::min(wanted, TVideoState::AudioBufSize / frame * frame);
    if (wanted < ASize) return wanted;
    // Lengthen by repeating the last sample frame.
    uint8_t* end = ASamples + ASize;
    for (int n = ASize; n < wanted; n += frame) std::memcpy(ASamples + n, end - frame, frame);
    return wanted;
}

// The decoded frame as one block of interleaved signed 16-bit samples in the device's
// channel count, in audio_buf: its size in bytes, or -1 when it cannot be converted
// (marked for the play thread's log).
int TPlayEngine::ConvertAudioFrame(TVideoState* is, AVFrame* AFrame) {
    const int outChannels = is->audio_channels;
    // A converter unless the decoder already gives interleaved 16-bit samples in the
    // device's channel count.
    const int fmt = AFrame->format;
    const int channels = AFrame->ch_layout.nb_channels;
    const bool direct = fmt == AV_SAMPLE_FMT_S16 && channels == outChannels;
    if (!direct && (fmt != is->audio_src_fmt || channels != is->audio_src_channels ||
                    AFrame->sample_rate != is->audio_src_rate || !is->reformat_ctx)) {
        ff::swr_free(&is->reformat_ctx);
        AVChannelLayout outLayout;
        ff::av_channel_layout_default(&outLayout, outChannels);
        int e = ff::swr_alloc_set_opts2(&is->reformat_ctx, &outLayout, AV_SAMPLE_FMT_S16, AFrame->sample_rate,
                                        &AFrame->ch_layout, static_cast<AVSampleFormat>(fmt), AFrame->sample_rate, 0,
                                        nullptr);
        if (e >= 0) e = ff::swr_init(is->reformat_ctx);
        if (e < 0) {
            ff::swr_free(&is->reformat_ctx);
            is->audio_log_convert_fmt = fmt;
            is->audio_log_flags.fetch_or(AudioLogCannotConvert);
            return -1;
        }
        is->audio_src_fmt = fmt;
        is->audio_src_channels = channels;
        is->audio_src_rate = AFrame->sample_rate;
    }
    if (direct) {
        int size = AFrame->nb_samples * 2 * channels;
        if (size > TVideoState::AudioBufSize) size = TVideoState::AudioBufSize / (2 * channels) * 2 * channels;
        std::memcpy(is->audio_buf1.data(), AFrame->data[0], size);
        is->audio_buf = is->audio_buf1.data();
        return size;
    }
    uint8_t* out = is->audio_buf2.data();
    const int count = ff::swr_convert(is->reformat_ctx, &out, TVideoState::AudioBufSize / (2 * outChannels),
                                      const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
    if (count < 0) {
        is->audio_log_flags.fetch_or(AudioLogConvertFailed);
        return -1;
    }
    is->audio_buf = is->audio_buf2.data();
    return count * 2 * outChannels;
}

// After a seek: cuts what the block (starting at AStart seconds) holds before the seek's
// target, moving the rest to the buffer's start: SynchronizeAudio may lengthen a block
// up to the buffer's size. AStart becomes the time of the first sample kept. 0 when the
// whole block lies before the target; the target is done with once a sample is kept.
int TPlayEngine::CutBeforeSeekTarget(TVideoState* is, double& AStart, int ASize) {
    const int frameBytes = 2 * is->audio_channels;
    const int rate = is->audio_sample_rate;
    const int64_t skip = std::llround((is->audio_seek_target / 1000000.0 - AStart) * rate);
    if (skip * frameBytes >= ASize) return 0;
    is->audio_seek_target = AV_NOPTS_VALUE;
    if (skip <= 0) return ASize;
    const int bytes = static_cast<int>(skip) * frameBytes;
    std::memmove(is->audio_buf, is->audio_buf + bytes, ASize - bytes);
    AStart += static_cast<double>(skip) / rate;
    return ASize - bytes;
}

int TPlayEngine::AudioDecodeFrame(TCustomPlayer* p, TVideoState* is, double& APts) {
    AVCodecContext* ctx = is->audio_ctx;
    if (!ctx) return -1;
    if (!is->audio_frame) is->audio_frame = ff::av_frame_alloc();
    AVFrame* frame = is->audio_frame;
    if (!frame) return -1;
    for (;;) {
        const int r = ff::avcodec_receive_frame(ctx, frame);
        if (r >= 0) {
            const int64_t ts = frame->best_effort_timestamp;
            int size = ConvertAudioFrame(is, frame);
            ff::av_frame_unref(frame);
            if (size <= 0) continue;
            // A block without a time follows the one before. While a seek's target is
            // pending the clock stands at it, so such a block starts the sound there.
            double start = ts != AV_NOPTS_VALUE && is->audio_st ? ts * ::av_q2d(is->audio_st->time_base)
                                                                : is->audio_clock.load();
            if (is->audio_seek_target != AV_NOPTS_VALUE && (size = CutBeforeSeekTarget(is, start, size)) == 0)
                continue;
            APts = start;
            is->audio_clock = start + static_cast<double>(size) / (2.0 * is->audio_channels * is->audio_sample_rate);
            return size;
        }
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) is->audio_log_flags.fetch_or(AudioLogDecodeFailed);

        // The decoder wants input: the current packet if it did not fit yet, else the next one.
        if (is->audio_pkt && !is->audio_pkt_sent) {
            const int s = ff::avcodec_send_packet(ctx, is->audio_pkt);
            if (s != AVERROR(EAGAIN)) {
                is->audio_pkt_sent = true;
                if (s < 0) is->audio_log_flags.fetch_or(AudioLogDecodeFailed);
                continue;
            }
            if (r == AVERROR(EAGAIN)) return -1;  // neither side moves; try again next time
            continue;
        }
        if (is->audio_pkt) ff::av_packet_free(&is->audio_pkt);
        if (r == AVERROR_EOF) ff::avcodec_flush_buffers(ctx);
        if (is->paused.load() || is->audioq.Aborted()) return -1;
        AVPacket* pkt = nullptr;
        if (is->audioq.Get(&pkt, false) <= 0) return -1;
        // The reading thread may wait for room (lock-free, as the sound device's
        // callback must be; no system call unless the reader waits).
        TPlayEngine::PacketsTaken(is);
        if (pkt == &p->Fflush_pkt) {
            ff::avcodec_flush_buffers(ctx);
            // A seek's target: the clock stands there while the sound before it is dropped.
            is->audio_seek_target = is->audioq.FlushTarget();
            if (is->audio_seek_target != AV_NOPTS_VALUE) is->audio_clock = is->audio_seek_target / 1000000.0;
            continue;
        }
        is->audio_pkt = pkt;
        is->audio_pkt_sent = false;
        if (pkt->pts != AV_NOPTS_VALUE && is->audio_st && is->audio_seek_target == AV_NOPTS_VALUE)
            is->audio_clock = ::av_q2d(is->audio_st->time_base) * pkt->pts;
    }
}

void SDLCALL TPlayEngine::AudioCallback(void* AOpaque, Uint8* AStream, int ALen) {
    auto* is = static_cast<TVideoState*>(AOpaque);
    TCustomPlayer* p = is->Owner;
    p->Faudio_callback_time = NowUs();
    // audio_stream is stored last when the component opens: reading it first makes
    // everything the component open set up visible here.
    if (is->audio_stream.load(std::memory_order_acquire) < 0) {
        std::memset(AStream, 0, ALen);
        return;
    }
    while (ALen > 0) {
        if (is->audio_buf_index.load() >= is->audio_buf_size.load()) {
            double pts = 0;
            int size = AudioDecodeFrame(p, is, pts);
            if (is->audioq.Aborted()) {
                std::memset(AStream, 0, ALen);  // closing: the rest is silence
                return;
            }
            if (size < 0) {
                is->audio_buf = is->audio_buf1.data();
                std::memset(is->audio_buf, 0, 1024);
                size = 1024;
                is->audio_buf_silence = true;
            } else {
                is->audio_buf_silence = false;
                if (p->AudioHook.load() && !is->abort_request.load())
                    p->OnAudioHook(p, std::llround(pts * 1000000.0) - is->StartTime, is->audio_buf, size,
                                   is->audio_sample_rate.load(), is->audio_channels.load());
                if (is->show_audio.load()) UpdateSampleDisplay(is, is->audio_buf, size);
                size = SynchronizeAudio(p, is, is->audio_buf, size);
            }
            is->audio_buf_index = 0;
            is->audio_buf_size = size;
        }
        const int index = is->audio_buf_index.load();
        const int n = std::min(is->audio_buf_size.load() - index, ALen);
        const int volume = p->FAudioVolume.load();
        if (p->FMute.load() || volume == 0) {
            std::memset(AStream, 0, n);
        } else if (volume >= SDL_MIX_MAXVOLUME) {
            std::memcpy(AStream, is->audio_buf + index, n);
        } else {
            std::memset(AStream, 0, n);
            p->FSDL.SDL_MixAudio(AStream, is->audio_buf + index, static_cast<Uint32>(n), volume);
        }
        AStream += n;
        ALen -= n;
        is->audio_buf_index = index + n;
    }
}

}  // namespace vt
