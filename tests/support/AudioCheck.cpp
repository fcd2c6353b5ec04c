/*
 * Opens a file with the media libraries loaded through FFLoader, decodes its best audio stream to
 * the end and keeps the first channel as doubles at full scale 1.0. While reading, it also checks
 * that the stream's packet dts keep rising. Level, peak, largest step and frequency are then
 * measured over the requested window. Any failure returns Ok false with Error set.
 */
#include "AudioCheck.h"

#include <cmath>
#include <vector>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFLoad.h"

namespace vt::test {

TAudioCheck CheckAudio(const std::string& AFile, double AFrom, double ATo) {
    TAudioCheck c;
    if (!FFLoader().Load(MediaLibraries)) {
        c.Error = TFFLoader::LastErrMsg();
        return c;
    }
    AVFormatContext* ic = nullptr;
    if (ff::avformat_open_input(&ic, AFile.c_str(), nullptr, nullptr) < 0) {
        c.Error = "cannot open " + AFile;
        return c;
    }
    ff::avformat_find_stream_info(ic, nullptr);
    const int si = ff::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (si < 0) {
        c.Error = "no audio stream";
        ff::avformat_close_input(&ic);
        return c;
    }
    const AVCodec* codec = ff::avcodec_find_decoder(ic->streams[si]->codecpar->codec_id);
    AVCodecContext* dec = ff::avcodec_alloc_context3(codec);
    ff::avcodec_parameters_to_context(dec, ic->streams[si]->codecpar);
    ff::avcodec_open2(dec, codec, nullptr);
    c.Codec = codec->name;
    if (ic->duration != AV_NOPTS_VALUE) c.ContainerDuration = double(ic->duration) / AV_TIME_BASE;
    c.SampleRate = dec->sample_rate;
    c.Channels = dec->ch_layout.nb_channels;

    std::vector<double> samples;  // first channel
    AVPacket* pkt = ff::av_packet_alloc();
    AVFrame* frame = ff::av_frame_alloc();
    // Drains every frame the decoder has ready and reads only plane 0. For planar formats that
    // plane is the first channel, so step is 1. For packed formats the channels are interleaved,
    // so step skips the others. Mapping to the packed format lets one switch cover both. Unlisted
    // formats record 0.
    auto take = [&] {
        while (ff::avcodec_receive_frame(dec, frame) >= 0) {
            const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame->format);
            const bool planar = ff::av_sample_fmt_is_planar(fmt);
            const int step = planar ? 1 : frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i) {
                const uint8_t* p = frame->extended_data[0];
                double v = 0;
                switch (ff::av_get_packed_sample_fmt(fmt)) {
                    // Integers are scaled to full scale 1.0, so the S16 value -32768 becomes -1.0.
                    case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(p)[i * step] / 32768.0; break;
                    case AV_SAMPLE_FMT_S32: v = reinterpret_cast<const int32_t*>(p)[i * step] / 2147483648.0; break;
                    case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(p)[i * step]; break;
                    case AV_SAMPLE_FMT_DBL: v = reinterpret_cast<const double*>(p)[i * step]; break;
                    // U8 is unsigned around 128, so 0 becomes -1.0 and 128 becomes 0.
                    case AV_SAMPLE_FMT_U8: v = (p[i * step] - 128) / 128.0; break;
                    default: break;
                }
                samples.push_back(v);
            }
            ff::av_frame_unref(frame);
        }
    };
    int64_t lastDts = AV_NOPTS_VALUE;
    while (ff::av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == si && pkt->dts != AV_NOPTS_VALUE) {
            // An equal dts also counts as out of order.
            if (lastDts != AV_NOPTS_VALUE && pkt->dts <= lastDts) c.MonotonicDts = false;
            lastDts = pkt->dts;
        }
        if (pkt->stream_index == si && ff::avcodec_send_packet(dec, pkt) >= 0) take();
        ff::av_packet_unref(pkt);
    }
    // A null packet puts the decoder into draining, so the frames it still holds come out in this
    // last take.
    ff::avcodec_send_packet(dec, nullptr);
    take();
    ff::av_frame_free(&frame);
    ff::av_packet_free(&pkt);
    ff::avcodec_free_context(&dec);
    ff::avformat_close_input(&ic);

    c.Duration = double(samples.size()) / c.SampleRate;
    // For example, AFrom 0.5 at 48000 Hz starts at sample 24000.
    size_t from = static_cast<size_t>(std::max(0.0, AFrom) * c.SampleRate);
    size_t to = ATo < 0 ? samples.size() : std::min(samples.size(), static_cast<size_t>(ATo * c.SampleRate));
    // At least three samples must lie in the window.
    if (to <= from + 2) {
        c.Error = "too few samples";
        return c;
    }
    double sum = 0;
    long crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from; i < to; ++i) {
        sum += samples[i] * samples[i];
        c.PeakAbs = std::max(c.PeakAbs, std::fabs(samples[i]));
        if (i > from) c.MaxStep = std::max(c.MaxStep, std::fabs(samples[i] - samples[i - 1]));
        // Counts only rising crossings, from negative to zero or above, which gives one per
        // period.
        if (i > from && samples[i - 1] < 0 && samples[i] >= 0) {
            if (!crossings) first = i;
            last = i;
            ++crossings;
        }
    }
    // The 1e-30 keeps the log finite, so pure silence gives -300 dB.
    c.RmsDb = 10 * std::log10(sum / double(to - from) + 1e-30);
    // Spans crossings-1 whole periods, for example 11 crossings from sample 100 to 4900 at 48000
    // Hz give 10 * 48000 / 4800 = 100 Hz.
    if (crossings > 1) c.Frequency = double(crossings - 1) * c.SampleRate / double(last - first);
    c.Ok = true;
    return c;
}

}  // namespace vt::test
