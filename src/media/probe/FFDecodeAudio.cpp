// The decoder's audio half: packets decoded into blocks converted to the desired
// channels, rate and sample format, and the byte-stream view of those blocks.
//
// Threads: none of its own; the one thread that uses the decoder runs all of this.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFUtils.h"
#include "media/probe/FFDecode.h"

namespace vt {

namespace {

// Reported at info level both when FEOF is already set on entry to DecodeAudio and when draining
// leaves no more samples.
const char* const EofReached = "stream eof reached.";

// Lets FinishWave build its debug lines only when the library's log level is AV_LOG_DEBUG or
// above.
bool DebugLogging() { return ff::av_log_get_level() >= AV_LOG_DEBUG; }

// Gives "unknown" when the library has no name for the format (AV_SAMPLE_FMT_NONE, for one), so
// the error texts never pass null to %s.
const char* SampleFormatName(AVSampleFormat AFormat) {
    const char* name = ff::av_get_sample_fmt_name(AFormat);
    return name ? name : "unknown";
}

}  // namespace

// Empties both the published block and the block under way. With FRemainsAudioSize at 0, the next
// ReadAudio decodes afresh. Unreferencing the held frame makes FinishWave's test of
// FHeldAudio->data[0] pick the gathered buffer. The converters and the buffer's allocation are
// kept.
void TFFDecoder::ResetWave() {
    FWaveInfo = TWaveInfo{};
    FRemainsAudioSize = 0;
    FBlockBytes = 0;
    FBlockTimed = false;
    if (FHeldAudio) ff::av_frame_unref(FHeldAudio.get());
}

// Frees both converters and forgets the input they were made for, so the next frame builds a new
// one. Samples still inside the resampler are lost here; AudioConverter flushes before it calls
// this.
void TFFDecoder::DropAudioConverters() {
    FAudioResampler.reset();
    FAudioReformatter.reset();
    if (FSwrInLayout.nb_channels != 0) ff::av_channel_layout_uninit(&FSwrInLayout);
    FSwrInRate = 0;
    FSwrInFormat = AV_SAMPLE_FMT_NONE;
}

void TFFDecoder::SetDesireAudioChannels(int AValue) {
    if (AValue == FDesireAudioChannels) return;
    FDesireAudioChannels = AValue;
    DropAudioConverters();
}

void TFFDecoder::SetDesireAudioSampleRate(int AValue) {
    if (AValue == FDesireAudioSampleRate) return;
    FDesireAudioSampleRate = AValue;
    DropAudioConverters();
}

void TFFDecoder::SetDesireAudioSampleFormat(AVSampleFormat AValue) {
    // Planar targets are stored as their packed form (AV_SAMPLE_FMT_FLTP becomes
    // AV_SAMPLE_FMT_FLT). Because the comparison follows the mapping, setting S16P while S16 is
    // current drops nothing.
    const AVSampleFormat packed = AValue == AV_SAMPLE_FMT_NONE ? AValue : ff::av_get_packed_sample_fmt(AValue);
    if (packed == FDesireAudioSampleFormat) return;
    FDesireAudioSampleFormat = packed;
    DropAudioConverters();
}

bool TFFDecoder::GrowResampled(int64_t ABytes) {
    // The buffer never shrinks. It grows to ABytes + ABytes/16 + 64, capped at INT_MAX; for
    // example, 4096 needed gives 4096 + 256 + 64 = 4416 bytes.
    if (ABytes <= FResampledAudioSize) return true;
    // Grown with some room, so blocks of slightly different sizes do not reallocate.
    const int64_t size = std::min<int64_t>(ABytes + ABytes / 16 + 64, INT_MAX);
    // av_realloc keeps the bytes already gathered, so a block grown between frames keeps its
    // contents.
    void* p = ff::av_realloc(FResampledAudioBuffer.get(), static_cast<size_t>(size));
    // On failure the old buffer is untouched and still owned.
    if (!p) return false;
    (void)FResampledAudioBuffer.release();
    FResampledAudioBuffer.reset(static_cast<uint8_t*>(p));
    FResampledAudioSize = static_cast<int>(size);
    return true;
}

// The single frame used in place joins the gathered bytes once a second frame comes.
bool TFFDecoder::GatherHeldAudio() {
    if (!FHeldAudio || !FHeldAudio->data[0]) return true;
    // Here FBlockBytes is exactly the held frame's bytes, because a frame is held only as the
    // block's first and only frame.
    if (!GrowResampled(FBlockBytes)) {
        ReportError(llError, "Out of memory in DecodeAudio");
        return false;
    }
    std::memcpy(FResampledAudioBuffer.get(), FHeldAudio->data[0], static_cast<size_t>(FBlockBytes));
    // Once unreferenced, FinishWave takes its data from FResampledAudioBuffer.
    ff::av_frame_unref(FHeldAudio.get());
    return true;
}

SwrContext* TFFDecoder::AudioConverter(const AVFrame* AFrame) {
    const int c = AFrame->ch_layout.nb_channels, r = AFrame->sample_rate;
    const AVSampleFormat f = static_cast<AVSampleFormat>(AFrame->format);
    const int C = FDesireAudioChannels, R = FDesireAudioSampleRate;
    const AVSampleFormat F = FDesireAudioSampleFormat;
    // A differing channel count or rate needs the resampler, which also changes the format. A
    // format change alone uses the reformatter. For example, 48000 Hz stereo FLTP to 44100 Hz
    // stereo S16 resamples, while 44100 Hz stereo FLTP reformats.
    const bool resample = c != C || r != R;
    TDecoderPtr<SwrContext>& slot = resample ? FAudioResampler : FAudioReformatter;
    // A stream whose rate, channels or format change on the way gets a new converter;
    // what the old resampler holds goes into the block first.
    if (slot && (FSwrInRate != r || FSwrInFormat != f || ff::av_channel_layout_compare(&FSwrInLayout, &AFrame->ch_layout) != 0)) {
        if (!FlushResampler()) return nullptr;
        DropAudioConverters();
    }
    if (slot) return slot.get();
    // No converter is in this slot, but the other slot may hold one (say, a stream that no longer
    // needs resampling). It is flushed and dropped, so at most one converter exists.
    if (!FlushResampler()) return nullptr;
    DropAudioConverters();

    AVChannelLayout in{}, out{};
    // A layout of unspecified order or one that fails the check is replaced by the default layout
    // for its channel count.
    if (AFrame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || ff::av_channel_layout_check(&AFrame->ch_layout) == 0)
        ff::av_channel_layout_default(&in, c);
    else
        ff::av_channel_layout_copy(&in, &AFrame->ch_layout);
    ff::av_channel_layout_default(&out, C);
    SwrContext* swr = nullptr;
    // Zero channels on either side skip allocation, and the failure is reported below.
    int e = C > 0 && c > 0 ? ff::swr_alloc_set_opts2(&swr, &out, F, R, &in, f, r, 0, nullptr) : -1;
    if (e >= 0 && resample) e = SetResamplingQuality(swr);
    // Mixed channels are scaled to stay within full scale whatever the sample format
    // (the library does so only for integer formats), so the level never depends on it.
    if (e >= 0 && C != c) e = ff::av_opt_set_double(swr, "rematrix_maxval", 1.0, 0);
    if (e >= 0) e = ff::swr_init(swr);
    ff::av_channel_layout_uninit(&out);
    // The slot stays empty, so each later frame tries to build a converter again and reports
    // again.
    if (e < 0) {
        ff::swr_free(&swr);
        ff::av_channel_layout_uninit(&in);
        ReportError(llError, resample ? StrFormat("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", c, r, C, R)
                                      : StrFormat("Cannot convert %s sample format to %s sample format",
                                                  SampleFormatName(f), SampleFormatName(F)));
        return nullptr;
    }
    ff::av_channel_layout_uninit(&in);
    slot.reset(swr);
    // The frames' own layout (maybe of unknown order), to tell later frames by.
    if (ff::av_channel_layout_copy(&FSwrInLayout, &AFrame->ch_layout) < 0) FSwrInLayout.nb_channels = 0;
    FSwrInRate = r;
    FSwrInFormat = f;
    if (resample)
        FFLog(this, llInfo, "need resample %d channels @ %d Hz to %d channels @ %d Hz", c, r, C, R);
    else
        FFLog(this, llInfo, "need convert %s sample format to %s sample format", SampleFormatName(f),
              SampleFormatName(F));
    return swr;
}

bool TFFDecoder::AddAudioFrame(AVFrame* AFrame) {
    // Empty frames add nothing, not even the block's timestamps.
    if (AFrame->nb_samples <= 0) return true;
    // The first frame with samples times the block: best-effort timestamp, else packet DTS, else
    // PTS.
    if (!FBlockTimed) {
        FBlockTimed = true;
        FBlockDTS = AFrame->pkt_dts;
        FBlockPTS = AFrame->pts;
        FBlockTime = AFrame->best_effort_timestamp != AV_NOPTS_VALUE ? AFrame->best_effort_timestamp
                     : AFrame->pkt_dts != AV_NOPTS_VALUE             ? AFrame->pkt_dts
                                                                     : AFrame->pts;
    }
    const int C = FDesireAudioChannels;
    // Bytes of one channel's sample in the target format; 0 or less for AV_SAMPLE_FMT_NONE.
    const int o = ff::av_get_bytes_per_sample(FDesireAudioSampleFormat);
    if (o <= 0) {
        ReportError(llError, StrFormat("Cannot convert %s sample format to %s sample format",
                                       SampleFormatName(static_cast<AVSampleFormat>(AFrame->format)),
                                       SampleFormatName(FDesireAudioSampleFormat)));
        return false;
    }

    // Already in the desired form: used in place when it is the block's only frame.
    if (AFrame->ch_layout.nb_channels == C && AFrame->sample_rate == FDesireAudioSampleRate &&
        AFrame->format == FDesireAudioSampleFormat) {
        // For example, 1024 samples × 2 channels × 2 bytes = 4096 bytes. data[0] holds all
        // channels because the format is packed.
        const int64_t bytes = int64_t{AFrame->nb_samples} * C * o;
        if (FBlockBytes + bytes > INT_MAX) {
            ReportError(llError, "Buffer sizes too large in DecodeAudio");
            return false;
        }
        // The block's first frame is referenced, not copied; the block points into it until a
        // second frame arrives.
        if (FBlockBytes == 0) {
            if (ff::av_frame_ref(FHeldAudio.get(), AFrame) < 0) {
                ReportError(llError, "Out of memory in DecodeAudio");
                return false;
            }
            FBlockBytes = static_cast<int>(bytes);
            return true;
        }
        // A second frame first moves the held one into the buffer, so both lie contiguously.
        if (!GatherHeldAudio()) return false;
        if (!GrowResampled(FBlockBytes + bytes)) {
            ReportError(llError, "Out of memory in DecodeAudio");
            return false;
        }
        std::memcpy(FResampledAudioBuffer.get() + FBlockBytes, AFrame->data[0], static_cast<size_t>(bytes));
        FBlockBytes += static_cast<int>(bytes);
        return true;
    }

    if (!GatherHeldAudio()) return false;
    SwrContext* swr = AudioConverter(AFrame);
    if (!swr) return false;
    // An upper bound that includes samples the resampler has buffered. For example, 1100 samples ×
    // 2 channels × 2 bytes reserves 4400 bytes.
    const int outMax = ff::swr_get_out_samples(swr, AFrame->nb_samples);
    const int64_t bytes = int64_t{std::max(outMax, 0)} * C * o;
    if (FBlockBytes + bytes > INT_MAX) {
        ReportError(llError, "Buffer sizes too large in DecodeAudio");
        return false;
    }
    if (!GrowResampled(FBlockBytes + bytes)) {
        ReportError(llError, "Out of memory in DecodeAudio");
        return false;
    }
    // Converted straight into the block: no copy after the converter.
    uint8_t* out = FResampledAudioBuffer.get() + FBlockBytes;
    const int n = ff::swr_convert(swr, &out, outMax, const_cast<const uint8_t**>(AFrame->extended_data),
                                  AFrame->nb_samples);
    if (n < 0) {
        ReportError(llError, swr == FAudioReformatter.get()
                                 ? std::string("av_audio_convert() failed")
                                 : ErrorText(StrFormat("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                                       AFrame->ch_layout.nb_channels, AFrame->sample_rate, C,
                                                       FDesireAudioSampleRate),
                                             n));
        return false;
    }
    // Counts the samples actually written, which can be fewer than outMax.
    FBlockBytes += n * C * o;
    return true;
}

// Only the resampler is flushed. A null input with zero samples makes swr_convert emit what it
// still buffers, appended to the block.
bool TFFDecoder::FlushResampler() {
    SwrContext* swr = FAudioResampler.get();
    if (!swr) return true;
    const int C = FDesireAudioChannels;
    const int o = ff::av_get_bytes_per_sample(FDesireAudioSampleFormat);
    const int outMax = ff::swr_get_out_samples(swr, 0);
    if (outMax <= 0 || o <= 0) return true;
    if (!GatherHeldAudio()) return false;
    const int64_t bytes = int64_t{outMax} * C * o;
    if (FBlockBytes + bytes > INT_MAX || !GrowResampled(FBlockBytes + bytes)) {
        ReportError(llError, "Out of memory in DecodeAudio");
        return false;
    }
    uint8_t* out = FResampledAudioBuffer.get() + FBlockBytes;
    const int n = ff::swr_convert(swr, &out, outMax, nullptr, 0);
    if (n > 0) FBlockBytes += n * C * o;
    return true;
}

void TFFDecoder::FinishWave(int AIndex) {
    const AVStream* st = FFileHandle->streams[AIndex];
    const int C = FDesireAudioChannels, R = FDesireAudioSampleRate;
    const int o = ff::av_get_bytes_per_sample(FDesireAudioSampleFormat);
    FWaveInfo.Channels = C;
    FWaveInfo.SampleRate = R;
    FWaveInfo.SampleFormat = FDesireAudioSampleFormat;
    FWaveInfo.BytesPerSample = o;
    FWaveInfo.BytesPerSecond = o * R * C;
    // The block's time, minus the stream's start, rescaled to microseconds. For example, with time
    // base 1/44100, start 0 and t = 88200, PTS is 2000000.
    int64_t t = FBlockTime;
    if (t != AV_NOPTS_VALUE) {
        if (st->start_time != AV_NOPTS_VALUE) t -= st->start_time;
        t = ff::av_rescale_q(t, st->time_base, AVRational{1, AV_TIME_BASE});
        if (DebugLogging()) FFLog(this, llDebug, "decode PTS: %0.3f", t / 1000000.0);
    }
    FWaveInfo.PTS = t;
    FWaveInfo.OriginalDTS = FBlockDTS;
    FWaveInfo.OriginalPTS = FBlockPTS;
    FWaveInfo.StreamIndex = AIndex;
    FWaveInfo.Buffer = FHeldAudio->data[0] ? FHeldAudio->data[0] : FResampledAudioBuffer.get();
    FWaveInfo.Size = FBlockBytes;
    // (1000000 / o) × bytes / (R × C). For example, o = 2, 4096 bytes, R = 44100 and C = 2 give
    // 500000 × 4096 / 88200 = 23219 µs.
    FWaveInfo.Duration = int64_t{R} * C > 0 ? int64_t{1000000 / o} * FBlockBytes / (int64_t{R} * C) : 0;
    FWaveInfo.Ready = true;
    // ReadAudio hands out the whole block from here. The held frame stays referenced, because
    // Buffer may point into it until ResetWave.
    FRemainsAudioSize = FBlockBytes;
    FBlockBytes = 0;
    FBlockTimed = false;
    if (DebugLogging())
        FFLog(this, llDebug, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, samples data size=%d", AIndex,
              FBlockDTS, FBlockPTS, FLastAudioPacketFlags, FWaveInfo.Size);
}

bool TFFDecoder::DecodeAudio(int AStreamIndex) {
    if (!CheckDecodable()) return false;
    const int index = ChooseStream(AStreamIndex, true);
    // The previous block is dropped before any check, so even a failed call leaves WaveInfo not
    // Ready.
    ResetWave();
    if (index < 0) return false;
    // FEOF stays set until Seek clears it; each call reports again.
    if (FEOF) {
        ReportError(llInfo, EofReached);
        return false;
    }
    if (!OpenCodec(index, true)) return false;
    FLastPTS = AV_NOPTS_VALUE;
    FLastPos = -1;

    AVCodecContext* codec = FAudioCodec.get();
    for (;;) {
        // Every frame of the packet sent last makes one block.
        int got;
        // Frames keep being received until the decoder asks for input; every frame from this
        // packet lands in one block.
        while ((got = ff::avcodec_receive_frame(codec, FAudioFrame.get())) >= 0) {
            const bool added = AddAudioFrame(FAudioFrame.get());
            ff::av_frame_unref(FAudioFrame.get());
            if (!added) {
                ResetWave();
                return false;
            }
        }
        if (FBlockBytes > 0) {
            FinishWave(index);
            return true;
        }
        // The decoder is finished, either because it returned EOF or because FeedDecoder already
        // told it to drain.
        if (got == AVERROR_EOF || FAudioDraining) {
            // The decoder is drained: what the resampler still holds is the last block.
            if (!FlushResampler()) {
                ResetWave();
                return false;
            }
            if (FBlockBytes > 0) {
                FinishWave(index);
                return true;
            }
            FAudioDraining = false;
            FEOF = true;
            ReportError(llInfo, EofReached);
            return false;
        }
        // Either a packet of this stream was sent or draining began; the loop then receives again.
        if (FeedDecoder(codec, index, FAudioDraining, &FLastAudioPacketFlags) == fdFailed) return false;
    }
}

int TFFDecoder::ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex) {
    if (!CheckDecodable()) return -1;
    // Another stream asked for by index: its bytes, not the rest of the current block.
    if (AStreamIndex >= 0 && AStreamIndex != FDesireAudioIndex && ChooseStream(AStreamIndex, true) < 0) return -1;
    if (FRemainsAudioSize <= 0 && !DecodeAudio(-1)) return -1;
    // Reading a 4096-byte block with ACount 1000 returns 1000, 1000, 1000, 1000 and then 96. With
    // a null buffer the count is returned and nothing is consumed.
    const int count = std::clamp(ACount, 0, FRemainsAudioSize);
    if (ABuffer && count > 0) {
        // The block is consumed from its start: the offset is Size minus the bytes remaining.
        std::memcpy(ABuffer, FWaveInfo.Buffer + (FWaveInfo.Size - FRemainsAudioSize), static_cast<size_t>(count));
        FRemainsAudioSize -= count;
    }
    return count;
}

}  // namespace vt
