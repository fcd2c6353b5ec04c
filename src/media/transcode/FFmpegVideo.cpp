// The video and subtitle path: decoded pictures go through the frame hooks and a filter
// graph (deinterlacing, the user's filters, scaling to the encoder's size and pixel
// format), are kept in step with the output frame rate by dropping or repeating them,
// and are encoded with forced key frames, fixed quality, statistics and pass logs.
// Decoded subtitles are re-timed to the output and encoded.
//
// Everything here runs on the thread of the run, except ConfigureVideoEncoder, which
// runs on the caller's thread while the output is opened.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/transcode/FFmpeg.h"

namespace vt {

// One per encoded video or subtitle stream, reached through ost->video. ConfigureVideoEncoder
// creates it; the Prepare steps and FilterVideo create one if it is missing. FilterVideo rebuilds
// its graph, DoVideoOut advances its key-frame index, and ReleaseVideoOutputs destroys it.
struct TVideoOut {
    // The filter graph and what it was made for (it is made again when the decoded
    // pictures change size or format).
    AVFilterGraph* graph = nullptr;
    // Both filters belong to the graph and are freed with it, so they must never outlive it;
    // FreeGraph clears them together with the graph.
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    // The size and format the current graph was built for. FilterVideo compares every decoded
    // frame against them, and a mismatch rebuilds the graph.
    int resample_width = 0, resample_height = 0;
    int resample_pix_fmt = AV_PIX_FMT_NONE;
    TFramePtr filtered;  // the graph's output, reused
    // Forced key frames, in encoder time base units, ascending.
    std::vector<int64_t> forced_kf_pts;
    // The first forced time not yet used. DoVideoOut moves it past every entry at or below the
    // current output tick, so several listed times that fall within one frame force only one key
    // frame.
    size_t forced_kf_index = 0;
    // Two-pass encoding: pass 1 writes the encoder's statistics to logfile; pass 2
    // hands the encoder the file's text (stats_in, ours to free).
    FILE* logfile = nullptr;
    // The same buffer is also handed to the encoder as c->stats_in, so ReleaseVideoOutputs clears
    // the encoder's pointer before this struct frees it.
    char* stats_in = nullptr;

    // The graph goes first, then the pass-1 log is closed, which flushes what fputs wrote, and
    // then the pass-2 text is freed.
    ~TVideoOut() {
        FreeGraph();
        if (logfile) std::fclose(logfile);
        ff::av_free(stats_in);
    }
    // avfilter_graph_free frees every filter in the graph and nulls graph, so only src and sink
    // need clearing by hand.
    void FreeGraph() {
        if (graph) ff::avfilter_graph_free(&graph);
        src = sink = nullptr;
    }
};

// The deleter is defined where TVideoOut is complete, so code that sees only its declaration can
// still hold and destroy it.
void TVideoOutFree::operator()(TVideoOut* p) const { delete p; }

namespace {

// AV_PIX_FMT_NONE and formats the library has no name for print as "none", so log and filter
// strings never receive a null pointer.
const char* PixFmtName(int f) {
    const char* n = f >= 0 ? ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(f)) : nullptr;
    return n ? n : "none";
}

// The list ends at AV_PIX_FMT_NONE, as codec->pix_fmts does; a null list matches nothing.
bool Supports(const AVPixelFormat* list, AVPixelFormat f) {
    for (; list && *list != AV_PIX_FMT_NONE; ++list)
        if (*list == f) return true;
    return false;
}

// Encoders that take quantiser matrices from the codec context.
bool UsesMatrices(AVCodecID id) {
    // Used only to warn that intra_matrix or inter_matrix will be ignored by the chosen encoder.
    switch (id) {
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_MPEG4:
        case AV_CODEC_ID_H263:
        case AV_CODEC_ID_H263P:
        case AV_CODEC_ID_MJPEG:
        case AV_CODEC_ID_MSMPEG4V2:
        case AV_CODEC_ID_MSMPEG4V3:
        case AV_CODEC_ID_WMV1:
        case AV_CODEC_ID_WMV2:
        case AV_CODEC_ID_FLV1:
            return true;
        default: return false;
    }
}

// A copy of a matrix the codec context owns (it frees it).
uint16_t* MatrixCopy(const std::vector<uint16_t>& m) {
    // Always copies exactly 64 entries, so the vector must hold at least 64. The memory comes from
    // av_malloc because the codec context releases it with av_free.
    auto* p = static_cast<uint16_t*>(ff::av_malloc(64 * sizeof(uint16_t)));
    if (!p) throw FFmpegException("av_malloc failed");
    std::memcpy(p, m.data(), 64 * sizeof(uint16_t));
    return p;
}

// "start,end,q/start,end,q...": frame ranges with a fixed quantiser, or with a
// quality factor of -q/100 when q is negative.
void ParseRcOverride(AVCodecContext* c, const std::string& text) {
    // An empty string leaves any rc_override already on the context untouched.
    if (text.empty()) return;
    std::vector<RcOverride> items;
    const char* p = text.c_str();
    for (;;) {
        int start, end, q;
        // Only the three numbers at the start of each segment are read. "0,99,5/100,199,-150"
        // gives frames 0–99 with qscale 5, and frames 100–199 with qscale 0 and quality_factor
        // 1.5.
        if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3) throw FFmpegException("error parsing rc_override");
        RcOverride o{};
        o.start_frame = start;
        o.end_frame = end;
        // A q of zero falls into the else branch, which gives qscale 0 and quality_factor 0.
        if (q > 0) {
            o.qscale = q;
            o.quality_factor = 1.0f;
        } else {
            o.qscale = 0;
            o.quality_factor = -q / 100.0f;
        }
        items.push_back(o);
        // The next segment starts after the next '/'. A trailing '/' makes the following sscanf
        // fail, and the whole string is rejected.
        p = std::strchr(p, '/');
        if (!p) break;
        ++p;
    }
    // The array is built fully before av_freep releases any earlier list, so the count and the
    // pointer always change together.
    auto* list = static_cast<RcOverride*>(ff::av_mallocz(items.size() * sizeof(RcOverride)));
    if (!list) throw FFmpegException("av_malloc failed");
    std::memcpy(list, items.data(), items.size() * sizeof(RcOverride));
    ff::av_freep(&c->rc_override);
    c->rc_override = list;
    c->rc_override_count = static_cast<int>(items.size());
}

// A single letter for each picture type in the vstats file. The SI, SP and BI variants print in
// lower case, and anything else prints '?'.
char PictureTypeChar(int t) {
    switch (t) {
        case AV_PICTURE_TYPE_I: return 'I';
        case AV_PICTURE_TYPE_P: return 'P';
        case AV_PICTURE_TYPE_B: return 'B';
        case AV_PICTURE_TYPE_S: return 'S';
        case AV_PICTURE_TYPE_SI: return 'i';
        case AV_PICTURE_TYPE_SP: return 'p';
        case AV_PICTURE_TYPE_BI: return 'b';
        default: return '?';
    }
}

// The encoder's quality figures of a packet: quantiser (lambda), picture type and the
// first plane's squared error when PSNR is computed.
struct TQualityStats {
    int quality = 0;
    int pict_type = 0;
    // -1 means the encoder reported no error value for the packet.
    int64_t error = -1;
};
// Reads libavcodec's quality side data: a 32-bit quality at offset 0, the picture type at byte 4,
// the error count at byte 5, and 64-bit errors from byte 8. Values are copied in native byte
// order, and if several such entries exist the last one wins.
TQualityStats QualityOf(const AVPacket* pkt) {
    TQualityStats s;
    for (int i = 0; i < pkt->side_data_elems; ++i) {
        const AVPacketSideData& d = pkt->side_data[i];
        // Entries too short to hold the quality and the picture type are skipped.
        if (d.type != AV_PKT_DATA_QUALITY_STATS || d.size < 5) continue;
        std::memcpy(&s.quality, d.data, 4);
        s.pict_type = d.data[4];
        // The first error is read only when the entry says it has one and is long enough to hold
        // it.
        if (d.size >= 16 && d.data[5] > 0) std::memcpy(&s.error, d.data + 8, 8);
    }
    return s;
}

}  // namespace

// ---- Stream set-up ----

// new_video_stream's encoder settings: rate, size, aspect, pixel format, quality,
// matrices, rate control, passes and the forced key frames.
void TCustomFFmpeg::ConfigureVideoEncoder(TAVOutputStream* ost, const AVCodec* codec) {
    // Called while the output is opened, before any input is decoded. Any earlier TVideoOut of the
    // stream is replaced, and the size and pixel format may stay unset for PrepareVideoEncoding to
    // fill.
    AVCodecContext* c = ost->enc.get();
    ost->video.reset(new TVideoOut);
    TVideoOut& v = *ost->video;

    // An unset or malformed rate becomes 25/1. An encoder with a fixed list then gets the nearest
    // listed rate unless force_fps is set; for example, 30/1 becomes 30000/1001 when that is the
    // closest entry.
    AVRational rate =
        FOpt.Video.frame_rate.num > 0 && FOpt.Video.frame_rate.den > 0 ? FOpt.Video.frame_rate : AVRational{25, 1};
    if (codec && codec->supported_framerates && !FOpt.Video.force_fps)
        rate = codec->supported_framerates[ff::av_find_nearest_q_idx(rate, codec->supported_framerates)];
    c->framerate = rate;
    // One time-base tick equals one frame, which is what DoVideoOut needs when it counts sync_opts
    // in frames.
    c->time_base = av_inv_q(rate);
    c->width = FOpt.Video.frame_width;
    c->height = FOpt.Video.frame_height;
    // The sample aspect is taken from the display aspect as aspect × height / width: 16/9 at
    // 720x576 gives 1.4222, which av_d2q turns into 64/45.
    if (FOpt.Video.frame_aspect_ratio > 0 && c->width > 0 && c->height > 0)
        c->sample_aspect_ratio = ff::av_d2q(double(FOpt.Video.frame_aspect_ratio) * c->height / c->width, 255);
    c->pix_fmt = FOpt.Video.frame_pix_fmt;
    // A format the encoder cannot take is replaced by the closest one it lists. AV_PIX_FMT_NONE is
    // left as it is, so PrepareVideoEncoding can take the input's format.
    if (codec && codec->pix_fmts && c->pix_fmt != AV_PIX_FMT_NONE && !Supports(codec->pix_fmts, c->pix_fmt)) {
        const AVPixelFormat best = ff::avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, c->pix_fmt, 0, nullptr);
        FFLog(nullptr, llWarning, "Incompatible pixel format '%s' for codec '%s', auto-selecting format '%s'",
              PixFmtName(c->pix_fmt), codec->name, PixFmtName(best));
        c->pix_fmt = best;
    }
    // A GOP size of 0 makes every picture intra.
    if (FOpt.Video.intra_only) c->gop_size = 0;
    if (FOpt.Video.qscale > 0) {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        // The quantiser becomes a lambda through FF_QP2LAMBDA (118), so qscale 4 gives
        // global_quality 472.
        c->global_quality = static_cast<int>(FF_QP2LAMBDA * FOpt.Video.qscale);
    }
    if (!FOpt.Video.intra_matrix.empty()) c->intra_matrix = MatrixCopy(FOpt.Video.intra_matrix);
    if (!FOpt.Video.inter_matrix.empty()) c->inter_matrix = MatrixCopy(FOpt.Video.inter_matrix);
    ParseRcOverride(c, FOpt.Video.rc_override_string);
    // When a maximum rate is set without a buffer size, the buffer becomes three quarters of that
    // rate: a maxrate of 8000000 gives 6000000.
    if (!c->rc_buffer_size && c->rc_max_rate) c->rc_buffer_size = static_cast<int>(c->rc_max_rate * 3 / 4);
    // The option counts bits from 8 upward, while the context stores the excess over 8: 8 gives 0
    // and 10 gives 2.
    c->intra_dc_precision = FOpt.Video.intra_dc_precision - 8;
    if (FOpt.Video.do_psnr) c->flags |= AV_CODEC_FLAG_PSNR;
    if (FOpt.Video.do_pass == 1) c->flags |= AV_CODEC_FLAG_PASS1;
    if (FOpt.Video.do_pass == 2) c->flags |= AV_CODEC_FLAG_PASS2;

    // "force_key_frames": comma-separated times, used up by this stream even when wrong.
    const std::string list = std::move(FOpt.Video.forced_key_frames);
    FOpt.Video.forced_key_frames.clear();
    size_t start = 0;
    // The loop runs until start passes the end, so a trailing comma yields a final empty item.
    // "1,2.5" yields "1" and "2.5"; at 25 fps they become ticks 25 and 63, because 62.5 rounds to
    // the nearest tick, away from zero.
    while (!list.empty() && start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(start, comma - start);
        start = comma + 1;
        const int64_t us = ParseOptionTime("force_key_frames", item, true);
        v.forced_kf_pts.push_back(ff::av_rescale_q(us, AV_TIME_BASE_Q, c->time_base));
    }
    // DoVideoOut only ever looks at the entry at forced_kf_index, so the times must be in
    // ascending order.
    std::sort(v.forced_kf_pts.begin(), v.forced_kf_pts.end());
}

// The encoder takes what was left open from its source; the pass log is opened; a
// filter text is tried on the stream's stated picture, so a wrong one fails here.
void TCustomFFmpeg::PrepareVideoEncoding(TAVOutputStream* ost, TAVInputStream* ist, int n) {
    // Runs once per output stream fed by a decoded input, after ConfigureVideoEncoder and before
    // the encoder is opened.
    AVCodecContext* c = ost->enc.get();
    const AVCodecParameters* ipar = ist->st->codecpar;
    if (!ost->video) ost->video.reset(new TVideoOut);
    ist->decoding_needed = 1;
    ost->encoding_needed = 1;
    // A joined part after the first marks the streams for decoding and encoding but skips the
    // pass-log and filter set-up, because the first part's encoder is shared.
    if (!ost->enc_owner) return;  // a later joined part: the first configured the encoder
    const AVCodec* codec = c->codec;
    // A size or pixel format left unset by the options is taken from the input stream, with the
    // format moved to the nearest one the encoder supports.
    if (c->width <= 0 || c->height <= 0) {
        c->width = ipar->width;
        c->height = ipar->height;
    }
    if (c->pix_fmt == AV_PIX_FMT_NONE) {
        const AVPixelFormat in = static_cast<AVPixelFormat>(ipar->format);
        if (!codec || !codec->pix_fmts || Supports(codec->pix_fmts, in))
            c->pix_fmt = in;
        else
            c->pix_fmt = ff::avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, in, 0, nullptr);
    }
    if (c->pix_fmt == AV_PIX_FMT_NONE || !ff::av_pix_fmt_desc_get(c->pix_fmt))
        throw FFmpegException("Video pixel format is unknown, stream cannot be encoded");
    if (c->width <= 0 || c->height <= 0) throw FFmpegException("Video frame size is unknown, stream cannot be encoded");
    // The picture keeps its shape: the sample aspect follows the change of size.
    if (c->sample_aspect_ratio.num == 0) {
        // The stream's own sample aspect is preferred over the one in the codec parameters.
        const AVRational sar =
            ist->st->sample_aspect_ratio.num ? ist->st->sample_aspect_ratio : ipar->sample_aspect_ratio;
        if (sar.num > 0 && sar.den > 0 && ipar->width > 0 && ipar->height > 0) {
            int num, den;
            // out_sar = in_sar × in_w × out_h ⁄ (in_h × out_w). For 720x576 at 64/45 scaled to
            // 1024x576 this gives 46080/46080, which is 1/1: square pixels with the same 16:9
            // picture.
            ff::av_reduce(&num, &den, int64_t(sar.num) * ipar->width * c->height,
                          int64_t(sar.den) * ipar->height * c->width, 255);
            c->sample_aspect_ratio = AVRational{num, den};
        }
    }
    // The muxer learns the aspect and the rate from the stream, not from the encoder.
    ost->st->sample_aspect_ratio = c->sample_aspect_ratio;
    ost->st->avg_frame_rate = c->framerate;

    if (c->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
        // The name is built from the prefix and the stream number: with no prefix, stream 0 uses
        // "ffmpeg2pass-0.log".
        const std::string name = StrFormat(
            "%s-%d.log",
            FOpt.Video.pass_logfilename_prefix.empty() ? "ffmpeg2pass" : FOpt.Video.pass_logfilename_prefix.c_str(), n);
        if (name.size() > 1023) throw FFmpegException("Pass log file name too long: " + name);
        TVideoOut& v = *ost->video;
        // Encoders that keep their own statistics file (x264) are told its name.
        const bool ownFile = c->priv_data && ff::av_opt_find(c->priv_data, "stats", nullptr, 0, 0);
        if (ownFile) ff::av_opt_set(c->priv_data, "stats", name.c_str(), 0);
        // Pass 1 opens the log file now, truncating it, so that SendVideoFrame can append the
        // encoder's stats_out lines to it.
        if ((c->flags & AV_CODEC_FLAG_PASS1) && !ownFile) {
            v.logfile = std::fopen(name.c_str(), "wb");
            if (!v.logfile)
                throw FFmpegException(StrFormat("Cannot write log file %s for pass-1 encoding", name.c_str()));
        }
        if (c->flags & AV_CODEC_FLAG_PASS2) {
            FILE* f = std::fopen(name.c_str(), "rb");
            if (!f)
                throw FFmpegException(
                    StrFormat("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
            std::fseek(f, 0, SEEK_END);
            const long size = std::ftell(f);
            std::fseek(f, 0, SEEK_SET);
            // A negative ftell is treated as a failed allocation; one extra byte holds the
            // terminating NUL.
            char* text = size >= 0 ? static_cast<char*>(ff::av_malloc(size_t(size) + 1)) : nullptr;
            if (!text) {
                std::fclose(f);
                throw FFmpegException(StrFormat(
                    "Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
            }
            const size_t got = std::fread(text, 1, size_t(size), f);
            std::fclose(f);
            text[got] = 0;
            // A short read rejects the file rather than handing the encoder partial statistics.
            if (got != size_t(size)) {
                ff::av_free(text);
                throw FFmpegException(
                    StrFormat("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
            }
            // The encoder reads its own file, so the text was loaded only to check that the file
            // can be read.
            if (ownFile) {
                ff::av_free(text);
            } else {
                // One buffer serves both the encoder and TVideoOut; TVideoOut frees it, and
                // ReleaseVideoOutputs first clears the encoder's pointer to it.
                v.stats_in = text;
                c->stats_in = text;
            }
        }
    }
    // A trial graph is built from the stated input picture so that a bad filter text fails while
    // the output is set up. FilterVideo reuses this graph while the decoded frames match it.
    if (!FOpt.Video.vfilters.empty() && ipar->width > 0 && ipar->height > 0 && ipar->format >= 0) {
        AVRational sar = ipar->sample_aspect_ratio;
        ConfigureVideoFilters(ost, ist, ipar->width, ipar->height, ipar->format, sar);
    }
}

void TCustomFFmpeg::PrepareSubtitleEncoding(TAVOutputStream* ost, TAVInputStream* ist) {
    // Text becomes text and pictures pictures: an encoder cannot draw or read them.
    const AVCodecDescriptor* from = ff::avcodec_descriptor_get(ist->st->codecpar->codec_id);
    const AVCodecDescriptor* to = ff::avcodec_descriptor_get(ost->enc->codec_id);
    if (from && to) {
        auto kind = [](const AVCodecDescriptor* d) {
            // An empty kind (neither flag set) also skips the check.
            return (d->props & AV_CODEC_PROP_TEXT_SUB) ? "text" : (d->props & AV_CODEC_PROP_BITMAP_SUB) ? "bitmap" : "";
        };
        if (*kind(from) && *kind(to) && std::strcmp(kind(from), kind(to)) != 0)
            throw FFmpegException(StrFormat("Subtitle encoding from %s to %s is not possible: %s subtitles cannot "
                                            "become %s subtitles",
                                            from->name, to->name, kind(from), kind(to)));
    }
    if (!ost->video) ost->video.reset(new TVideoOut);
    ist->decoding_needed = 1;
    ost->encoding_needed = 1;
    // Only the stream that owns the encoder sets it up. The microsecond time base matches the pts
    // that DoSubtitleOut hands over, and an unset canvas size is taken from the input.
    if (ost->enc_owner) {
        ost->enc->time_base = AV_TIME_BASE_Q;
        const AVCodecParameters* ipar = ist->st->codecpar;
        if (!ost->enc->width) {
            ost->enc->width = ipar->width;
            ost->enc->height = ipar->height;
        }
    }
}

// Video options a run cannot use say so.
void TCustomFFmpeg::WarnIdleVideoOptions() {
    // Run after the streams are prepared. Matrix warnings are given per encoding video stream,
    // while the warnings for video-only options appear only when no video stream is encoded.
    bool anyVideo = false;
    for (TAVOutputStream* ost : FMux.streams) {
        // Only streams that own their encoder are counted, so a joined part does not warn twice.
        if (!ost->encoding_needed || ost->enc->codec_type != AVMEDIA_TYPE_VIDEO || !ost->enc_owner) continue;
        anyVideo = true;
        const char* name = ost->enc->codec ? ost->enc->codec->name : "video";
        if (!UsesMatrices(ost->enc->codec_id)) {
            if (!FOpt.Video.intra_matrix.empty())
                FFLog(nullptr, llWarning, "Option intra_matrix has no effect on the %s encoder", name);
            if (!FOpt.Video.inter_matrix.empty())
                FFLog(nullptr, llWarning, "Option inter_matrix has no effect on the %s encoder", name);
        }
    }
    const struct {
        bool Set;
        const char* Name;
    } videoOnly[] = {
        {!FOpt.Video.vfilters.empty(), "vf"},
        {FOpt.Video.do_deinterlace, "deinterlace"},
        {FOpt.Video.using_vhook, "vhook"},
        {FOpt.Video.qscale > 0, "qscale"},
        {FOpt.Video.do_pass != 0, "pass"},
        {!FOpt.Video.vstats_filename.empty(), "vstats"},
        {FOpt.Video.sync_method != -1, "vsync"},
        {FOpt.Video.top_field_first != -1, "top"},
        {FOpt.Video.same_quality, "sameq"},
        {FOpt.Video.force_fps, "force_fps"},
    };
    if (!anyVideo)
        for (const auto& o : videoOnly)
            if (o.Set) FFLog(nullptr, llWarning, "Option %s has no effect: no video stream is encoded", o.Name);
    if (anyVideo && FOpt.Video.me_threshold)
        FFLog(nullptr, llWarning, "Option me_threshold has no effect: the encoders no longer have it");
    if (anyVideo && FOpt.Video.qp_hist)
        FFLog(nullptr, llWarning, "Option qphist has no effect: the encoders no longer report it");
    if (anyVideo && FOpt.Video.same_quality)
        FFLog(nullptr, llWarning, "Option sameq has no effect: the decoders no longer give their quality");
}

// ---- Decoding ----

void TCustomFFmpeg::DecodeVideo(TAVInputStream* ist, AVPacket* pkt, bool& failed) {
    // One frame is allocated per run and reused for every picture and every video input.
    if (!FDecode.frame) FDecode.frame = NewFrame();
    if (!FDecode.frame) throw FFmpegException("Out of memory while decoding");
    AVFrame* frame = FDecode.frame.get();
    AVCodecContext* dec = ist->dec.get();
    const AVRational tb = ist->st->time_base;
    // The stream's index across all inputs, which is the number an output's source_index holds.
    const int ist_index = FDemux.file_first_stream[ist->file_index] + ist->index;
    // A decoder that is full (EAGAIN) takes the packet again once its pictures are out.
    for (;;) {
        // A null pkt flushes the decoder; after the flush send_packet returns EOF, which is not an
        // error here.
        const int sent = ff::avcodec_send_packet(dec, pkt);
        if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR(EAGAIN)) {
            failed = true;
            return;
        }
        int r;
        while ((r = ff::avcodec_receive_frame(dec, frame)) >= 0) {
            ++ist->frame_number;
            const int64_t ts = frame->best_effort_timestamp;
            // The stream time is kept in microseconds. A picture with no timestamp gets the time
            // predicted after the previous one.
            if (ts != AV_NOPTS_VALUE)
                ist->pts = ff::av_rescale_q(ts, tb, AV_TIME_BASE_Q);
            else if (ist->next_pts != AV_NOPTS_VALUE)
                ist->pts = ist->next_pts;
            frame->pts = ts != AV_NOPTS_VALUE ? ts : ff::av_rescale_q(ist->pts, AV_TIME_BASE_Q, tb);
            // The next picture is expected one packet duration later, or else one frame later at
            // the average rate (or the real base rate when no average is known); 25 fps gives
            // 40000 µs.
            const AVRational rate = ist->st->avg_frame_rate.num ? ist->st->avg_frame_rate : ist->st->r_frame_rate;
            if (frame->pkt_duration > 0)
                ist->next_pts = ist->pts + ff::av_rescale_q(frame->pkt_duration, tb, AV_TIME_BASE_Q);
            else if (rate.num > 0 && rate.den > 0)
                ist->next_pts = ist->pts + ff::av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q);
            if (FOpt.first_hook) {
                // The hooks paint into the picture itself; a picture the decoder still
                // refers to is copied first.
                if (ff::av_frame_make_writable(frame) < 0) {
                    FFLog(nullptr, llError, "hook buf malloc error.");
                } else {
                    TFrameHookPicture pict{};
                    for (int p = 0; p < 4; ++p) {
                        pict.data[p] = frame->data[p];
                        pict.linesize[p] = frame->linesize[p];
                    }
                    FrameHookProcess(FOpt.first_hook, &pict, frame->format, frame->width, frame->height, ist->pts);
                }
            }
            FVideoHooks.Input(this, frame, ist->frame_number, ist->pts);
            // Pictures before the start time are decoded only to keep the decoder's state, and are
            // not filtered.
            if (FOpt.Timing.start_time == 0 || ist->pts >= FOpt.Timing.start_time)
                for (TAVOutputStream* ost : FMux.streams)
                    if (ost->source_index == ist_index && ost->encoding_needed &&
                        (!FMux.join || ost->file_index == ist->file_index))
                        FilterVideo(ost, ist, frame);
            ff::av_frame_unref(frame);
        }
        // EAGAIN means the decoder needs more input, and EOF means it has been drained; anything
        // else marks the packet as failed.
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
            failed = true;
            return;
        }
        // Only a packet the decoder refused with EAGAIN is sent again, after its pictures have
        // been taken out.
        if (sent != AVERROR(EAGAIN)) return;
    }
}

// ---- Filtering ----

void TCustomFFmpeg::FilterVideo(TAVOutputStream* ost, TAVInputStream* ist, AVFrame* frame) {
    if (!ost->video) ost->video.reset(new TVideoOut);
    TVideoOut& v = *ost->video;
    if (!v.graph || frame->width != v.resample_width || frame->height != v.resample_height ||
        frame->format != v.resample_pix_fmt) {
        // Changing the input size or format rebuilds the graph, after flushing the old one so that
        // its pending pictures still reach the encoder.
        if (v.graph) {
            FFLog(nullptr, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s", ist->file_index,
                  ist->index, frame->width, frame->height, PixFmtName(frame->format));
            // What the old graph holds belongs before the change.
            if (ff::av_buffersrc_add_frame_flags(v.src, nullptr, 0) >= 0) PullFilteredVideo(ost, ist);
        }
        // The first frame of a stream also lands here, because no graph exists yet.
        ConfigureVideoFilters(ost, ist, frame->width, frame->height, frame->format, frame->sample_aspect_ratio);
    }
    // KEEP_REF leaves the frame intact, so DecodeVideo can pass the same picture to other outputs
    // of this input and unref it afterwards.
    const int r = ff::av_buffersrc_add_frame_flags(v.src, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (r < 0) throw FFmpegException(ErrorText("Error while filtering video", r));
    PullFilteredVideo(ost, ist);
}

// buffer -> [yadif] -> the user's filters -> scale to the encoder's size -> the
// encoder's pixel format -> buffersink.
void TCustomFFmpeg::ConfigureVideoFilters(TAVOutputStream* ost, TAVInputStream* ist, int w, int h, int fmt,
                                          AVRational sar) {
    // Always builds a new graph, even when the parameters are unchanged, and records them only
    // after it succeeds.
    TVideoOut& v = *ost->video;
    const AVCodecContext* enc = ost->enc.get();
    v.FreeGraph();
    v.graph = ff::avfilter_graph_alloc();
    if (!v.graph) throw FFmpegException("Error opening filters!");
    // As many threads as the codecs get ("threads", one by default): conversions run
    // side by side, one a core, rather than each spreading over all of them.
    v.graph->nb_threads = FOpt.Diag.thread_count;
    if (!v.filtered) v.filtered = NewFrame();
    if (!v.filtered) throw FFmpegException("Error opening filters!");
    const AVRational tb = ist->st->time_base;
    // A negative aspect numerator becomes 0 and a non-positive denominator becomes 1, so an
    // unknown aspect is described to the buffer filter as 0/1.
    const std::string args = StrFormat("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", w, h, fmt,
                                       tb.num, tb.den, std::max(sar.num, 0), sar.den > 0 ? sar.den : 1);
    int r = ff::avfilter_graph_create_filter(&v.src, ff::avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                             v.graph);
    if (r >= 0)
        r = ff::avfilter_graph_create_filter(&v.sink, ff::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                             v.graph);
    if (r >= 0) {
        // A sws_flags value in the generic scaler options overrides the video option; the scale
        // filters that the graph inserts pick it up from scale_sws_opts.
        int64_t swsFlags = FOpt.Video.sws_flags;
        if (FOpt.generic.sws_opts) ff::av_opt_get_int(FOpt.generic.sws_opts, "sws_flags", 0, &swsFlags);
        v.graph->scale_sws_opts = ff::av_strdup(StrFormat("flags=0x%X", unsigned(swsFlags)).c_str());
        std::string desc;
        // With deinterlacing and vf "hflip" at 640x360 yuv420p, the text becomes
        // "yadif,hflip,scale=640:360,format=pix_fmts=yuv420p".
        if (FOpt.Video.do_deinterlace) desc += "yadif,";
        if (!FOpt.Video.vfilters.empty()) desc += FOpt.Video.vfilters + ",";
        desc += StrFormat("scale=%d:%d,format=pix_fmts=%s", enc->width, enc->height, PixFmtName(enc->pix_fmt));
        // The graph text's open input is labelled "in" and is tied to the buffer source, and its
        // open output is labelled "out" and is tied to the sink.
        AVFilterInOut* outputs = ff::avfilter_inout_alloc();
        AVFilterInOut* inputs = ff::avfilter_inout_alloc();
        if (!outputs || !inputs) {
            r = AVERROR(ENOMEM);
        } else {
            outputs->name = ff::av_strdup("in");
            outputs->filter_ctx = v.src;
            inputs->name = ff::av_strdup("out");
            inputs->filter_ctx = v.sink;
            r = ff::avfilter_graph_parse_ptr(v.graph, desc.c_str(), &inputs, &outputs, nullptr);
        }
        // Whatever the parser left in the lists is freed on success and on failure alike.
        ff::avfilter_inout_free(&inputs);
        ff::avfilter_inout_free(&outputs);
        if (r >= 0) r = ff::avfilter_graph_config(v.graph, nullptr);
    }
    // On failure the half-built graph is freed, so the next frame tries to build a new one.
    if (r < 0) {
        v.FreeGraph();
        throw FFmpegException(ErrorText("Error opening filters", r));
    }
    v.resample_width = w;
    v.resample_height = h;
    v.resample_pix_fmt = fmt;
}

// Pulls every picture the graph can give now. EAGAIN means it needs more input, and EOF comes
// after a flush.
void TCustomFFmpeg::PullFilteredVideo(TAVOutputStream* ost, TAVInputStream* ist) {
    TVideoOut& v = *ost->video;
    AVFrame* out = v.filtered.get();
    int r;
    while ((r = ff::av_buffersink_get_frame(v.sink, out)) >= 0) {
        DoVideoOut(ost, ist, out);
        ff::av_frame_unref(out);
    }
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) throw FFmpegException(ErrorText("Error while filtering video", r));
}

// ---- Frame-rate synchronisation and encoding ----

void TCustomFFmpeg::DoVideoOut(TAVOutputStream* ost, [[maybe_unused]] TAVInputStream* ist, AVFrame* frame) {
    // Maps each filtered picture onto the output's frame clock. ost->sync_opts is the next output
    // tick, and each picture is written zero, one or several times.
    AVCodecContext* enc = ost->enc.get();
    TVideoOut& v = *ost->video;
    // The time in microseconds; a picture without a pts takes the current time of the stream the
    // output is synchronised to.
    const int64_t t = frame->pts != AV_NOPTS_VALUE
                          ? ff::av_rescale_q(frame->pts, ff::av_buffersink_get_time_base(v.sink), AV_TIME_BASE_Q)
                          : ost->sync_ist->pts;
    // The time in encoder ticks from the start position: 2 s at 1/25 from a start of 0 gives 50.
    const double ipts = double(t - FOpt.Timing.start_time) / AV_TIME_BASE / av_q2d(enc->time_base);
    // Pictures decoded only to reach the start position (a seek lands on the key frame
    // before it) are no part of the output.
    if (ipts < -0.5) return;
    int64_t nb_frames = 1;
    if (FOpt.Video.sync_method == 0) {
        // Times passed through as they come; one that rounds onto a time already
        // written (a rate below the input's) cannot be written again.
        const int64_t pts = std::llround(ipts);
        if (ost->frame_number > 0 && pts < ost->sync_opts)
            nb_frames = 0;
        else
            ost->sync_opts = pts;
    } else {
        // With sync_opts at 50, ipts 53.2 writes the picture 3 times (ticks 50 to 52) at a
        // constant rate, ipts 49.5 writes it once, and ipts 48.8 drops it.
        const double vdelta = ipts - double(ost->sync_opts);
        // sync_method -1 chooses by the output format, treating it as variable-rate when the
        // format declares AVFMT_VARIABLE_FPS.
        const bool vfr = FOpt.Video.sync_method == 2 ||
                         (FOpt.Video.sync_method == -1 && (OutputOf(ost).ctx->oformat->flags & AVFMT_VARIABLE_FPS));
        if (vdelta < -1.1)
            nb_frames = 0;
        else if (vfr) {
            // At a variable rate, gaps are skipped by moving the clock forward instead of
            // repeating pictures.
            if (vdelta <= -0.6)
                nb_frames = 0;
            else if (vdelta > 0.6)
                ost->sync_opts = std::llround(ipts);
        } else if (vdelta > 1.1) {
            nb_frames = std::llround(vdelta);
        }
    }
    // No more pictures are written than the video frame limit still allows; once the limit is
    // reached, every later picture counts as dropped.
    nb_frames = std::min<int64_t>(nb_frames,
                                  std::max<int64_t>(FOpt.Timing.max_frames[AVMEDIA_TYPE_VIDEO] - ost->frame_number, 0));
    if (nb_frames == 0) {
        ++FEncode.frames_drop;
        FEncode.show_dup_or_drop = true;
        if (FOpt.Diag.verbose > 2) FFLog(nullptr, llVerbose, "*** drop!");
        return;
    }
    if (nb_frames > 1) {
        FEncode.frames_dup += nb_frames - 1;
        FEncode.show_dup_or_drop = true;
        if (FOpt.Diag.verbose > 2) FFLog(nullptr, llVerbose, "*** %d dup!", int(nb_frames - 1));
    }
    // The output hook and the previews see each picture once, at its output time.
    const int64_t outTime = ff::av_rescale_q(ost->sync_opts, enc->time_base, AV_TIME_BASE_Q);
    FVideoHooks.Output(this, frame, ost->frame_number, outTime);
    FVideoHooks.Post(this, frame, ost->frame_number, outTime);
    // A stop request ends the repeats early.
    for (int64_t i = 0; i < nb_frames && !FRun.broken; ++i) {
        frame->pts = ost->sync_opts;
        if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) {
            frame->interlaced_frame = 1;
            if (FOpt.Video.top_field_first >= 0) frame->top_field_first = FOpt.Video.top_field_first;
        }
        if (enc->flags & AV_CODEC_FLAG_QSCALE) frame->quality = enc->global_quality;
        // The decoder's picture type is cleared so that the encoder chooses its own, except where
        // a key frame is forced.
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        frame->key_frame = 0;
        // Only the first copy at or past a forced time becomes a key frame.
        if (v.forced_kf_index < v.forced_kf_pts.size() && ost->sync_opts >= v.forced_kf_pts[v.forced_kf_index]) {
            frame->pict_type = AV_PICTURE_TYPE_I;
            frame->key_frame = 1;
            while (v.forced_kf_index < v.forced_kf_pts.size() && ost->sync_opts >= v.forced_kf_pts[v.forced_kf_index])
                ++v.forced_kf_index;
        }
        SendVideoFrame(ost, frame);
        ++ost->sync_opts;
        ++ost->frame_number;
    }
}

// Hands a picture (null: the end) to the encoder and writes what it gives.
void TCustomFFmpeg::SendVideoFrame(TAVOutputStream* ost, AVFrame* frame) {
    // Every packet the encoder has ready is written before this returns.
    AVCodecContext* enc = ost->enc.get();
    int r = ff::avcodec_send_frame(enc, frame);
    // EOF means the encoder has already been flushed, and is not treated as an error.
    if (r < 0 && r != AVERROR_EOF) throw FFmpegException(ErrorText("Video encoding failed", r));
    if (!FEncode.packet) FEncode.packet = NewPacket();
    if (!FEncode.packet) throw FFmpegException("Out of memory while encoding");
    AVPacket* pkt = FEncode.packet.get();
    FILE* log = ost->video ? ost->video->logfile : nullptr;
    while ((r = ff::avcodec_receive_packet(enc, pkt)) >= 0) {
        FMux.video_size += pkt->size;
        if (!FOpt.Video.vstats_filename.empty()) WriteVideoStats(ost, pkt);
        if (log && enc->stats_out) std::fputs(enc->stats_out, log);
        // A packet without a duration is given one tick, which is one frame at the encoder's time
        // base.
        if (pkt->duration <= 0) pkt->duration = 1;
        pkt->stream_index = ost->index;
        // Packet times move from the encoder's frame ticks to the output stream's time base before
        // they are written.
        ff::av_packet_rescale_ts(pkt, enc->time_base, ost->st->time_base);
        WriteFrame(OutputOf(ost), ost, pkt);
    }
    // EAGAIN means the encoder wants more pictures, and EOF comes after the flush; anything else
    // stops the run with an error.
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) throw FFmpegException(ErrorText("Video encoding failed", r));
    // The encoder's summary comes with its last packet.
    if (!frame && log && enc->stats_out) std::fputs(enc->stats_out, log);
}

// The end of the stream: what the filters hold, then what the encoder holds.
void TCustomFFmpeg::DrainVideoEncoder(TAVOutputStream* ost, TAVInputStream* ist) {
    // Streams without an encoder have nothing to drain.
    if (!ost->enc) return;
    TVideoOut* v = ost->video.get();
    // Sending a null frame tells the buffer source the stream has ended, so the graph gives up the
    // pictures it was holding.
    if (v && v->graph && ff::av_buffersrc_add_frame_flags(v->src, nullptr, 0) >= 0) PullFilteredVideo(ost, ist);
    SendVideoFrame(ost, nullptr);
    // The flush puts pass-1 statistics on disk before the log is closed.
    if (v && v->logfile) std::fflush(v->logfile);
}

void TCustomFFmpeg::WriteVideoStats(TAVOutputStream* ost, const AVPacket* pkt) {
    // The file is opened, and truncated, by the first packet that is written, and is shared by all
    // video streams.
    if (!FEncode.vstats_file) {
        FEncode.vstats_file = std::fopen(FOpt.Video.vstats_filename.c_str(), "w");
        if (!FEncode.vstats_file) throw FFmpegException("fopen fail: " + FOpt.Video.vstats_filename);
    }
    const AVCodecContext* enc = ost->enc.get();
    const TQualityStats q = QualityOf(pkt);
    // The lambda is turned back into a quantiser: 472 prints as 4.0.
    std::fprintf(FEncode.vstats_file, "frame= %5d q= %2.1f ", int(ost->frame_number), q.quality / double(FF_QP2LAMBDA));
    if ((enc->flags & AV_CODEC_FLAG_PSNR) && q.error >= 0) {
        // The squared error per pixel, scaled to 255². A zero error would give an infinite PSNR,
        // so it is printed as 99.99.
        const double err = double(q.error) / (double(enc->width) * enc->height * 255.0 * 255.0);
        std::fprintf(FEncode.vstats_file, "PSNR= %6.2f ", err > 0 ? -10.0 * std::log10(err) : 99.99);
    }
    std::fprintf(FEncode.vstats_file, "f_size= %6d ", pkt->size);
    // The stream time is kept at least 0.01 s, so the average rate never divides by zero.
    double ti1 = double(ost->sync_opts) * av_q2d(enc->time_base);
    if (ti1 < 0.01) ti1 = 0.01;
    // The packet's size taken as one frame's share: 5000 bytes at 25 fps gives 1000 kbit/s.
    const double bitrate = pkt->size * 8 / av_q2d(enc->time_base) / 1000.0;
    const double avg = double(FMux.video_size) * 8 / ti1 / 1000.0;
    std::fprintf(FEncode.vstats_file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 double(FMux.video_size) / 1024, ti1, bitrate, avg);
    std::fprintf(FEncode.vstats_file, "type= %c\n", PictureTypeChar(q.pict_type));
}

// ---- Subtitles ----

void TCustomFFmpeg::DecodeSubtitle(TAVInputStream* ist, AVPacket* pkt, bool& failed) {
    // A flush (null pkt) has nothing to give.
    if (!pkt) return;  // subtitle decoders hold nothing back
    AVSubtitle sub{};
    int got = 0;
    if (ff::avcodec_decode_subtitle2(ist->dec.get(), &sub, &got, pkt) < 0) {
        failed = true;
        return;
    }
    if (!got) return;
    // From here on, the decoded subtitle is freed on every return and on every exception.
    struct TFree {
        AVSubtitle* s;
        ~TFree() { ff::avsubtitle_free(s); }
    } freeSub{&sub};
    // Subtitles before the start time are dropped, judged by the input stream's current time.
    if (FOpt.Timing.start_time != 0 && ist->pts < FOpt.Timing.start_time) return;
    const int ist_index = FDemux.file_first_stream[ist->file_index] + ist->index;
    for (TAVOutputStream* ost : FMux.streams)
        if (ost->source_index == ist_index && ost->encoding_needed &&
            (!FMux.join || ost->file_index == ist->file_index))
            DoSubtitleOut(ost, ist, &sub);
}

void TCustomFFmpeg::DoSubtitleOut(TAVOutputStream* ost, [[maybe_unused]] TAVInputStream* ist, AVSubtitle* sub) {
    // Without a pts a subtitle cannot be placed; it is an error only when exit_on_error is set,
    // and is skipped otherwise.
    if (sub->pts == AV_NOPTS_VALUE) {
        if (FOpt.Diag.exit_on_error) throw FFmpegException("Subtitle packets must have a pts");
        FFLog(nullptr, llError, "Subtitle packets must have a pts");
        return;
    }
    // Once the subtitle limit is reached, further subtitles are skipped.
    if (ost->frame_number >= FOpt.Timing.max_frames[AVMEDIA_TYPE_SUBTITLE]) return;
    // One 1 MiB encode buffer is allocated once and shared by all subtitle streams.
    constexpr int SubtitleOutSize = 1024 * 1024;
    if (!FEncode.subtitle_out) FEncode.subtitle_out.reset(static_cast<uint8_t*>(ff::av_malloc(SubtitleOutSize)));
    if (!FEncode.subtitle_out) throw FFmpegException("av_malloc failed");
    AVCodecContext* enc = ost->enc.get();
    const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // The subtitle's own time on the output's clock; it shows from its pts on.
    const int64_t pts = sub->pts + int64_t(sub->start_display_time) * 1000 - FOpt.Timing.start_time;
    const uint32_t duration = sub->end_display_time - sub->start_display_time;
    // The duration is in milliseconds, as end minus start display time; a subtitle that ends
    // before the output starts is skipped.
    if (pts + int64_t(duration) * 1000 < 0) return;  // over before the output starts
    const unsigned rects = sub->num_rects;
    // The encoder is given display times measured from the new pts, in place; num_rects is
    // restored before leaving, so the caller's guard frees every rectangle.
    sub->end_display_time = duration;
    sub->start_display_time = 0;
    sub->pts = pts;
    if (!FEncode.packet) FEncode.packet = NewPacket();
    if (!FEncode.packet) throw FFmpegException("Out of memory while encoding");
    AVPacket* pkt = FEncode.packet.get();
    const AVRational ms{1, 1000};
    // DVB subtitles are shown by one packet and cleared by a second, empty one.
    for (int i = 0; i < (dvb ? 2 : 1); ++i) {
        // The second DVB pass encodes no rectangles, which clears the screen.
        sub->num_rects = i == 0 ? rects : 0;
        const int size = ff::avcodec_encode_subtitle(enc, FEncode.subtitle_out.get(), SubtitleOutSize, sub);
        if (size < 0) {
            // The count is restored before throwing so that the caller's guard frees every
            // rectangle.
            sub->num_rects = rects;
            throw FFmpegException("Subtitle encoding failed");
        }
        if (ff::av_new_packet(pkt, size) < 0) {
            sub->num_rects = rects;
            throw FFmpegException("Out of memory while encoding");
        }
        std::memcpy(pkt->data, FEncode.subtitle_out.get(), size_t(size));
        const AVRational tb = ost->st->time_base;
        pkt->pts = ff::av_rescale_q(pts, AV_TIME_BASE_Q, tb);
        // For DVB, the first packet is placed at pts, since the start display time is now 0, and
        // the clearing one at pts plus the duration.
        if (dvb) pkt->pts += ff::av_rescale_q(i == 0 ? sub->start_display_time : sub->end_display_time, ms, tb);
        pkt->dts = pkt->pts;
        // A DVB packet has duration 0 because the clearing packet ends it; other subtitles carry
        // their duration.
        pkt->duration = dvb ? 0 : ff::av_rescale_q(duration, ms, tb);
        pkt->stream_index = ost->index;
        WriteFrame(OutputOf(ost), ost, pkt);
        // The packet is reused, so its data is released after each write.
        ff::av_packet_unref(pkt);
    }
    sub->num_rects = rects;
    ++ost->frame_number;
}

// Run clean-up: the graphs, pass logs and pass-2 statistics (the encoder no longer
// points at them), the statistics file and the subtitle buffer.
void TCustomFFmpeg::ReleaseVideoOutputs() {
    // Runs at the end of a run. Streams without a TVideoOut have nothing to release.
    for (TAVOutputStream* ost : FMux.streams) {
        if (!ost->video) continue;
        // The encoder's pointer is cleared only when it points at the buffer this TVideoOut owns,
        // so the encoder never holds it once it is freed.
        if (ost->enc && ost->enc->stats_in == ost->video->stats_in) ost->enc->stats_in = nullptr;
        ost->video.reset();
    }
    if (FEncode.vstats_file) {
        std::fclose(FEncode.vstats_file);
        FEncode.vstats_file = nullptr;
    }
    // The subtitle buffer is allocated again by the first subtitle of the next run.
    FEncode.subtitle_out.reset();
}

}  // namespace vt
