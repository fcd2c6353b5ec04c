// The audio path: decoded chunks are volume-scaled, converted to the encoder's format,
// rate and channels, kept in step with the input timestamps, collected into encoder
// frames and encoded. Buffers are grown, never shrunk, and reused for every chunk.
#include <climits>
#include <cmath>
#include <cstdarg>
#include <vector>

#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/transcode/FFmpeg.h"

namespace vt {

namespace {

const char* SampleFmtName(AVSampleFormat f) {
    const char* n = ff::av_get_sample_fmt_name(f);
    return n ? n : "none";
}

template <typename T, typename Scale>
void ScaleSamples(uint8_t* plane, size_t count, Scale scale) {
    T* s = reinterpret_cast<T*>(plane);
    for (size_t i = 0; i < count; ++i) s[i] = scale(s[i]);
}

}  // namespace

// The volume factor is 1/256 steps (256 = unchanged). Signed 16-bit samples follow the
// classic rounding and clipping; every other format scales and clips in its own domain.
void TCustomFFmpeg::ApplyVolume(AVFrame* frame) const {
    const int vol = FOpt.Audio.volume;
    if (vol == 256) return;
    const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = ff::av_sample_fmt_is_planar(fmt);
    const int planes = planar ? channels : 1;
    const size_t count = static_cast<size_t>(frame->nb_samples) * (planar ? 1 : channels);
    const double factor = vol / 256.0;
    for (int p = 0; p < planes; ++p) {
        uint8_t* data = frame->extended_data[p];
        switch (ff::av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_U8:
                ScaleSamples<uint8_t>(data, count, [vol](uint8_t v) {
                    int x = ((int(v) - 128) * vol + 128) >> 8;
                    return static_cast<uint8_t>(std::clamp(x, -128, 127) + 128);
                });
                break;
            case AV_SAMPLE_FMT_S16:
                ScaleSamples<int16_t>(data, count, [vol](int16_t v) {
                    return static_cast<int16_t>(std::clamp((int(v) * vol + 128) >> 8, -32768, 32767));
                });
                break;
            case AV_SAMPLE_FMT_S32:
                ScaleSamples<int32_t>(data, count, [vol](int32_t v) {
                    int64_t x = (int64_t(v) * vol + 128) >> 8;
                    return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
                });
                break;
            case AV_SAMPLE_FMT_FLT:
                ScaleSamples<float>(data, count, [factor](float v) {
                    return static_cast<float>(std::clamp(v * factor, -1.0, 1.0));
                });
                break;
            case AV_SAMPLE_FMT_DBL:
                ScaleSamples<double>(data, count, [factor](double v) { return std::clamp(v * factor, -1.0, 1.0); });
                break;
            default: break;
        }
    }
}

void TCustomFFmpeg::DecodeAudio(TAVInputStream* ist, AVPacket* pkt, bool& anyDecoded, bool& failed) {
    // A decoder that is full (EAGAIN) takes the packet again once its frames are out.
    for (;;) {
        const int r = ff::avcodec_send_packet(ist->dec.get(), pkt);
        if (r < 0 && r != AVERROR_EOF && r != AVERROR(EAGAIN)) {
            failed = true;
            return;
        }
        ReceiveAudioFrames(ist, anyDecoded, failed);
        if (r != AVERROR(EAGAIN) || failed) return;
    }
}

void TCustomFFmpeg::ReceiveAudioFrames(TAVInputStream* ist, bool& anyDecoded, bool& failed) {
    int r;
    if (!FDecode.frame) FDecode.frame = NewFrame();
    if (!FDecode.frame) throw FFmpegException("Out of memory while decoding");
    AVFrame* frame = FDecode.frame.get();
    while ((r = ff::avcodec_receive_frame(ist->dec.get(), frame)) >= 0) {
        anyDecoded = true;
        if (ist->clock_from_frame) {
            // The first frame's own time, not its packet's: a decoder that drops the
            // encoder's delay (Opus pre-skip, the MP3 encoder delay) starts later than
            // the first packet says, and the samples it gives all belong to the output.
            ist->clock_from_frame = false;
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                ist->next_pts = ff::av_rescale_q(frame->best_effort_timestamp, ist->st->time_base, AV_TIME_BASE_Q);
        }
        if (ist->next_pts != AV_NOPTS_VALUE) ist->pts = ist->next_pts;
        if (frame->sample_rate > 0)
            ist->next_pts = ist->pts + int64_t(frame->nb_samples) * 1000000 / frame->sample_rate;
        if (FOnAudioHook) {
            const int size = ff::av_samples_get_buffer_size(nullptr, frame->ch_layout.nb_channels, frame->nb_samples,
                                                            static_cast<AVSampleFormat>(frame->format), 1);
            FOnAudioHook(this, ist->pts, frame->extended_data, size, frame->sample_rate, frame->ch_layout.nb_channels,
                         static_cast<AVSampleFormat>(frame->format));
        }
        ApplyVolume(frame);
        // A chunk that reaches past the start position counts; do_audio_out cuts the
        // part before it, so the output starts at the start position exactly.
        if (FOpt.Timing.start_time == 0 || ist->next_pts > FOpt.Timing.start_time) {
            const int ist_index = FDemux.file_first_stream[ist->file_index] + ist->index;
            for (TAVOutputStream* ost : FMux.streams)
                if (ost->source_index == ist_index && ost->encoding_needed &&
                    (!FMux.join || ost->file_index == ist->file_index))
                    do_audio_out(ost, ist, frame);
        }
        ff::av_frame_unref(frame);
    }
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) failed = true;
}

void TCustomFFmpeg::PrepareConversion(TAVOutputStream* ost, TAVInputStream* ist, const AVFrame* frame) {
    AVCodecContext* enc = ost->enc.get();
    const AVSampleFormat ifmt = static_cast<AVSampleFormat>(frame->format);
    const int ich = frame->ch_layout.nb_channels;
    const int irate = frame->sample_rate;
    if (ifmt != ost->resample_sample_fmt || ich != ost->resample_channels || irate != ost->resample_sample_rate) {
        FFLog(nullptr, llInfo, "Input stream #%d.%d frame changed from rate:%d fmt:%s ch:%d to rate:%d fmt:%s ch:%d",
              ist->file_index, ist->index, ost->resample_sample_rate, SampleFmtName(ost->resample_sample_fmt),
              ost->resample_channels, irate, SampleFmtName(ifmt), ich);
        ost->resample_sample_fmt = ifmt;
        ost->resample_channels = ich;
        ost->resample_sample_rate = irate;
        if (ost->fifo) DrainResampler(ost);  // what the old converter holds belongs before the change
        ost->swr.reset();
    }
    // The rate and channels of the frames decide, not those the stream stated when it
    // was opened: they can change in the middle of an input (files joined byte-wise).
    if (enc->ch_layout.nb_channels != ich || enc->sample_rate != irate) ost->audio_resample = 1;
    const bool resample = ost->audio_resample && !(ifmt == enc->sample_fmt && ich == enc->ch_layout.nb_channels &&
                                                   irate == enc->sample_rate && FOpt.Audio.sync_method <= 1);
    const bool convert = resample || ifmt != enc->sample_fmt;
    if (!convert || ost->swr) return;

    // One converter does the rate, the channels and the sample format at once.
    AVChannelLayout inLayout{};  // copying into it frees what it holds: start empty
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        ff::av_channel_layout_default(&inLayout, ich);
    else
        ff::av_channel_layout_copy(&inLayout, &frame->ch_layout);
    SwrContext* swr = nullptr;
    int r = ff::swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout, ifmt,
                                    irate, 0, nullptr);
    ff::av_channel_layout_uninit(&inLayout);
    ost->swr.reset(swr);
    if (r >= 0) {
        // Mono goes to every channel at full level, as a copy would.
        const int och = enc->ch_layout.nb_channels;
        if (ich == 1 && och > 1) {
            std::vector<double> matrix(static_cast<size_t>(och), 1.0);
            r = ff::swr_set_matrix(ost->swr.get(), matrix.data(), 1);
        }
        if (r >= 0) r = SetResamplingQuality(ost->swr.get());
        if (r >= 0) r = ff::swr_init(ost->swr.get());
    }
    if (r < 0) {
        ost->swr.reset();
        if (resample)
            throw FFmpegException(StrFormat("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", ich, irate,
                                         enc->ch_layout.nb_channels, enc->sample_rate));
        throw FFmpegException(StrFormat("Cannot convert %s sample format to %s sample format", SampleFmtName(ifmt),
                                     SampleFmtName(enc->sample_fmt)));
    }
    ost->swr_resamples = resample;
    ost->swr_in = ost->swr_out = 0;
}

void TCustomFFmpeg::WriteSamples(TAVOutputStream* ost, uint8_t* const* planes, int offset, int count) {
    if (count <= 0) return;
    const AVCodecContext* enc = ost->enc.get();
    const int channels = enc->ch_layout.nb_channels;
    const int bps = ff::av_get_bytes_per_sample(enc->sample_fmt);
    const bool planar = ff::av_sample_fmt_is_planar(enc->sample_fmt);
    const int n = planar ? channels : 1;
    FResample.plane_ptrs.resize(static_cast<size_t>(n));
    for (int p = 0; p < n; ++p) FResample.plane_ptrs[p] = planes[p] + size_t(offset) * bps * (planar ? 1 : channels);
    if (ff::av_audio_fifo_write(ost->fifo.get(), reinterpret_cast<void**>(FResample.plane_ptrs.data()), count) < count)
        throw FFmpegException("av_fifo_realloc2() failed");
}

void TCustomFFmpeg::WriteSilence(TAVOutputStream* ost, int count) {
    const AVCodecContext* enc = ost->enc.get();
    constexpr int Chunk = 4096;
    if (!FResample.silence || FResample.silence->format != enc->sample_fmt ||
        FResample.silence->ch_layout.nb_channels != enc->ch_layout.nb_channels) {
        FResample.silence = NewFrame();
        if (!FResample.silence) throw FFmpegException("Out of memory in do_audio_out");
        FResample.silence->format = enc->sample_fmt;
        ff::av_channel_layout_copy(&FResample.silence->ch_layout, &enc->ch_layout);
        FResample.silence->nb_samples = Chunk;
        if (ff::av_frame_get_buffer(FResample.silence.get(), 0) < 0)
            throw FFmpegException("Out of memory in do_audio_out");
        ff::av_samples_set_silence(FResample.silence->extended_data, 0, Chunk, enc->ch_layout.nb_channels,
                                   enc->sample_fmt);
    }
    while (count > 0) {
        const int n = std::min(count, Chunk);
        WriteSamples(ost, FResample.silence->extended_data, 0, n);
        count -= n;
    }
}

namespace {

// Input timestamps closer than this to the counted samples are the same place: containers
// round them (Matroska and FLV to the millisecond). A chunk further ahead may mark a gap in
// the input, or only a timestamp the demuxer estimated (Ogg Vorbis packets inside a page
// are off by up to a long block after a short one): a gap is taken when the next chunk is
// still ahead.
constexpr int64_t kGapTolerance = 10000;  // microseconds

// Output samples (at ARate) of what the resampler was given and has not yet given back.
int64_t HeldInResampler(const TAVOutputStream* ost, int ARate) {
    return ost->swr ? ff::swr_get_delay(ost->swr.get(), ARate) : 0;
}

}  // namespace

// The output clock (sync_opts, start-relative, at the encoder's rate) counts samples: the
// input's timestamps place the first chunk, and later only a gap in the input moves it on.
// Re-reading the input's clock for every chunk would leave out the samples the resampler
// and the queue still hold, and every such read would push the timestamps ahead of the
// samples. With a sync method, padding, cutting or stretching follow the input instead.
void TCustomFFmpeg::do_audio_out(TAVOutputStream* ost, TAVInputStream* ist, AVFrame* frame) {
    AVCodecContext* enc = ost->enc.get();
    const int encRate = enc->sample_rate;
    PrepareConversion(ost, ist, frame);
    if (!ost->fifo) {
        ost->fifo.reset(ff::av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels,
                                                std::max(enc->frame_size, 1024) * 2));
        if (!ost->fifo) throw FFmpegException("av_fifo_alloc fail");
    }

    // Where the input says this chunk belongs, against where the samples so far reach.
    const int64_t held = ff::av_audio_fifo_size(ost->fifo.get()) + HeldInResampler(ost, encRate);
    const double ipts = double(ost->sync_ist->pts - FOpt.Timing.start_time) / 1000000.0;
    int skip = 0, pad = 0;
    if (FOpt.Audio.sync_method == 0) {
        const int64_t fromInput = std::llround(ipts * encRate);
        const int64_t gap = fromInput - (ost->sync_opts + held);
        if (!ost->sync_started) {
            ost->sync_opts = fromInput - held;
        } else if (gap <= ff::av_rescale(kGapTolerance, encRate, 1000000)) {
            ost->input_lead = 0;
        } else if (ost->input_lead == 0) {
            ost->input_lead = gap;  // a gap, or a timestamp the demuxer estimated: see the next chunk
        } else {
            // Still ahead: the input has a gap, which the output keeps.
            const int64_t step = std::min(gap, ost->input_lead);
            if (FOpt.Diag.verbose > 2) FFLog(nullptr, llVerbose, "the input skips %lld audio samples", (long long)step);
            ost->sync_opts += step;
            ost->input_lead = 0;
        }
        ost->sync_started = true;
    } else {
        const double delta = ipts * encRate - double(ost->sync_opts + held);
        if (std::fabs(delta) > 50) {
            if (ist->is_start || std::fabs(delta) > FOpt.Audio.drift_threshold * encRate) {
                if (delta < 0) {
                    skip = static_cast<int>(std::min(-delta, double(INT_MAX)));
                    if (FOpt.Diag.verbose > 2) FFLog(nullptr, llVerbose, "discarding %d audio samples", skip);
                } else {
                    pad = static_cast<int>(std::min(delta, double(INT_MAX)));
                    if (FOpt.Diag.verbose > 2) FFLog(nullptr, llVerbose, "adding %d audio samples of silence", pad);
                }
                ist->is_start = 0;
            } else if (FOpt.Audio.sync_method > 1 && ost->swr) {
                const int comp = std::clamp(static_cast<int>(delta), -FOpt.Audio.sync_method, FOpt.Audio.sync_method);
                if (FOpt.Diag.verbose > 2)
                    FFLog(nullptr, llVerbose, "compensating audio timestamp drift:%f compensation:%d in:%d", delta,
                          comp, encRate);
                ff::swr_set_compensation(ost->swr.get(), comp, encRate);
            }
        }
        // Before the start position the chunk's head is cut; what the resampler gives
        // now began that much earlier than the chunk.
        if (ipts < 0)
            skip = std::max<int64_t>(skip, std::min<int64_t>(std::llround(-ipts * encRate) + held, INT_MAX));
    }

    // Conversion into the encoder's format, rate and channels.
    uint8_t* const* data = frame->extended_data;
    int count = frame->nb_samples;
    if (ost->swr) {
        const int capacity = ff::swr_get_out_samples(ost->swr.get(), frame->nb_samples);
        if (capacity < 0) throw FFmpegException("Buffer sizes too large in do_audio_out");
        uint8_t** out = ConversionBuffer(enc->sample_fmt, enc->ch_layout.nb_channels, capacity);
        count = ff::swr_convert(ost->swr.get(), out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
        if (count < 0) {
            if (FOpt.Diag.exit_on_error) throw FFmpegException("av_audio_convert() failed");
            FFLog(nullptr, llError, "av_audio_convert() failed");
            return;
        }
        data = out;
        ost->swr_in += frame->nb_samples;
        ost->swr_out += count;
    }
    QueueSamples(ost, data, count, skip, pad);
    EncodeFifo(ost, false);
}

// Queues converted samples for the encoder: AHead cut (a sync method catching up), APad
// samples of silence first, and, on the counted clock, what lies before the start
// position left out. At the recording time the output ends, to the sample.
void TCustomFFmpeg::QueueSamples(TAVOutputStream* ost, uint8_t* const* data, int count, int AHead, int APad) {
    const int64_t at = ost->sync_opts + ff::av_audio_fifo_size(ost->fifo.get());
    if (FOpt.Audio.sync_method == 0 && at < 0) {
        // Nothing is queued before the start, so the clock moves past what is cut.
        AHead = static_cast<int>(std::min<int64_t>(-at, count));
        ost->sync_opts += AHead;
    }
    count = std::max(count - AHead, 0);
    if (count == 0 && APad <= 0) return;
    if (FOpt.Timing.recording_time != INT64_MAX) {
        const int64_t limit = ff::av_rescale(FOpt.Timing.recording_time, ost->enc->sample_rate, 1000000);
        const int64_t room = limit - ost->sync_opts - ff::av_audio_fifo_size(ost->fifo.get());
        APad = static_cast<int>(std::clamp<int64_t>(APad, 0, std::max<int64_t>(room, 0)));
        if (room - APad < count) count = static_cast<int>(std::max<int64_t>(room - APad, 0));
        if (count <= 0 && APad <= 0) return;
    }
    if (APad > 0) WriteSilence(ost, APad);
    if (count > 0) WriteSamples(ost, data, AHead, count);
}

uint8_t** TCustomFFmpeg::ConversionBuffer(AVSampleFormat fmt, int channels, int samples) {
    if (samples > FResample.buffer_samples || fmt != FResample.format || channels != FResample.channels) {
        const int capacity = std::max(samples, FResample.buffer_samples);
        FResample.buffer.reset();
        FResample.buffer_samples = 0;  // none until the new one is had
        FResample.planes.assign(static_cast<size_t>(std::max(channels, 1)), nullptr);
        if (ff::av_samples_alloc(FResample.planes.data(), nullptr, channels, capacity, fmt, 0) < 0)
            throw FFmpegException("Out of memory in do_audio_out");
        FResample.buffer.reset(FResample.planes[0]);  // the planes lie in one allocation
        FResample.buffer_samples = capacity;
        FResample.format = fmt;
        FResample.channels = channels;
    }
    return FResample.planes.data();
}

void TCustomFFmpeg::EncodeFifo(TAVOutputStream* ost, bool final) {
    AVCodecContext* enc = ost->enc.get();
    const bool frameBased = enc->frame_size > 1 && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    constexpr int PcmChunk = 4096;
    const int frameSize = frameBased ? enc->frame_size : PcmChunk;
    if (!ost->frame) {
        ost->frame = NewFrame();
        if (!ost->frame) throw FFmpegException("Out of memory in do_audio_out");
        ost->frame->format = enc->sample_fmt;
        ff::av_channel_layout_copy(&ost->frame->ch_layout, &enc->ch_layout);
        ost->frame->sample_rate = enc->sample_rate;
        ost->frame->nb_samples = frameSize;
        if (ff::av_frame_get_buffer(ost->frame.get(), 0) < 0) throw FFmpegException("Out of memory in do_audio_out");
    }
    AVFrame* frame = ost->frame.get();
    for (;;) {
        const int available = ff::av_audio_fifo_size(ost->fifo.get());
        if (available <= 0) break;
        int n;
        if (frameBased) {
            if (available < frameSize && !final) break;
            n = std::min(available, frameSize);
        } else {
            n = std::min(available, PcmChunk);
        }
        frame->nb_samples = frameSize;
        if (ff::av_frame_make_writable(frame) < 0) throw FFmpegException("Out of memory in do_audio_out");
        if (ff::av_audio_fifo_read(ost->fifo.get(), reinterpret_cast<void**>(frame->extended_data), n) < n)
            throw FFmpegException("Audio encoding failed");
        frame->nb_samples = n;
        if (frameBased && n < frameSize && !(enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
            // The encoder takes whole frames only: the last one is padded with silence.
            ff::av_samples_set_silence(frame->extended_data, n, frameSize - n, enc->ch_layout.nb_channels,
                                       enc->sample_fmt);
            frame->nb_samples = frameSize;
        }
        frame->pts = ff::av_rescale_q(ost->sync_opts, AVRational{1, enc->sample_rate}, enc->time_base);
        if (!ost->chunk_decided) DecideChunking(ost);
        if (ost->chunked)
            ost->chunked->Push(frame, ost->sync_opts);
        else
            SendAudioFrame(ost, frame);
        ost->sync_opts += frame->nb_samples;
    }
}

void TCustomFFmpeg::SendAudioFrame(TAVOutputStream* ost, AVFrame* frame) {
    const int r = ff::avcodec_send_frame(ost->enc.get(), frame);
    if (r < 0 && r != AVERROR_EOF) throw FFmpegException("Audio encoding failed");
    ReceiveAudioPackets(ost);
}

void TCustomFFmpeg::ReceiveAudioPackets(TAVOutputStream* ost) {
    if (!FEncode.packet) FEncode.packet = NewPacket();
    if (!FEncode.packet) throw FFmpegException("Out of memory while encoding");
    AVPacket* pkt = FEncode.packet.get();
    int r;
    while ((r = ff::avcodec_receive_packet(ost->enc.get(), pkt)) >= 0) MuxAudioPacket(ost, pkt);
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) throw FFmpegException("Audio encoding failed");
}

void TCustomFFmpeg::MuxAudioPacket(TAVOutputStream* ost, AVPacket* pkt) {
    if (ost->frame_number >= FOpt.Timing.max_frames[AVMEDIA_TYPE_AUDIO]) {  // "aframes": the rest is dropped
        ff::av_packet_unref(pkt);
        return;
    }
    ++ost->frame_number;
    FMux.audio_size += pkt->size;
    pkt->stream_index = ost->index;
    ff::av_packet_rescale_ts(pkt, ost->enc->time_base, ost->st->time_base);
    WriteFrame(OutputOf(ost), ost, pkt);
}

// A stream's audio goes on several cores when the run can spare them (decided at its
// first frame, when the task knows whether others wait for their turn) and the task
// encodes nothing else; the rules that need the one encoder's own clock (a sync
// method, joined inputs, a frame count) keep it on one.
void TCustomFFmpeg::DecideChunking(TAVOutputStream* ost) {
    ost->chunk_decided = true;
    TCodecContextPtr settings = std::move(ost->chunk_template);
    const AVCodecContext* enc = ost->enc.get();
    TJointRules rules;
    if (!settings || !CoreBudget || !CoreBudget->WorthSplitting() || !JointRulesFor(enc, rules) || FMux.join ||
        FOpt.Audio.sync_method != 0 || FOpt.Timing.max_frames[AVMEDIA_TYPE_AUDIO] != INT_MAX ||
        enc->time_base.num != 1 || enc->time_base.den != enc->sample_rate)
        return;
    for (const TAVOutputStream* other : FMux.streams)
        if (other != ost && other->encoding_needed) return;
    // A stream known to be shorter than two chunks gains nothing.
    if (FMux.total_duration > 0 && double(FMux.total_duration) < 2e6 * ChunkSeconds) return;
    try {
        ost->chunked = std::make_unique<TChunkedAudioEncoder>(
            settings.release(), enc, rules, CoreBudget, std::llround(ChunkSeconds * enc->sample_rate),
            [this, ost](AVPacket* p) { MuxAudioPacket(ost, p); });
    } catch (const FFmpegException& e) {
        FFLog(nullptr, llVerbose, "The audio stays on one core: %s", e.what());
    }
}

void TCustomFFmpeg::DrainResampler(TAVOutputStream* ost) {
    if (!ost->swr) return;
    const int capacity = ff::swr_get_out_samples(ost->swr.get(), 0);
    if (capacity <= 0) return;
    uint8_t** out = ConversionBuffer(ost->enc->sample_fmt, ost->enc->ch_layout.nb_channels, capacity);
    int n = ff::swr_convert(ost->swr.get(), out, capacity, nullptr, 0);
    if (n < 0) return;
    int pad = 0;
    if (FOpt.Audio.sync_method == 0 && ost->resample_sample_rate > 0) {
        // The resampler's last samples reach a sample short of the input's end or one past
        // it, by its filter's length: the output ends where the input does, rounded up.
        const int64_t due = ff::av_rescale_rnd(ost->swr_in, ost->enc->sample_rate, ost->resample_sample_rate,
                                               AV_ROUND_UP) - ost->swr_out;
        n = static_cast<int>(std::clamp<int64_t>(due, 0, n));
        pad = static_cast<int>(std::clamp<int64_t>(due - n, 0, 2));
    }
    ost->swr_out += n + pad;
    QueueSamples(ost, out, n, 0, 0);
    // The padding (a sample or two) follows what the output holds, if it holds any.
    if (pad > 0 && ost->sync_opts + ff::av_audio_fifo_size(ost->fifo.get()) > 0) QueueSamples(ost, nullptr, 0, 0, pad);
}

void TCustomFFmpeg::DrainAudioEncoder(TAVOutputStream* ost) {
    if (!ost->enc || !ost->fifo) return;
    DrainResampler(ost);  // what the resampler still holds comes first
    EncodeFifo(ost, true);
    if (ost->chunked) {
        ost->chunked->Finish();  // the stream's own encoder only set the stream up
        FFLog(nullptr, llVerbose, "Audio encoded in %d chunks, %d of them on other cores%s", ost->chunked->Chunks(),
              ost->chunked->ChunksLent(),
              ost->chunked->SerialSwitches() ? "; two had no joint, and one encoder went on alone from there" : "");
        return;
    }
    SendAudioFrame(ost, nullptr);
}

void TCustomFFmpeg::HandAudioOver(TAVOutputStream* ost, TAVOutputStream* next) {
    if (!ost->enc || !ost->fifo) return;
    DrainResampler(ost);
    EncodeFifo(ost, false);  // whole frames only; the rest opens the next part's first
    // Both parts feed one encoder, so the queue fits the next part as it is; the next
    // part has none of its own yet.
    std::swap(ost->fifo, next->fifo);
}

}  // namespace vt
