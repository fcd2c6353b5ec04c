// The decoder's video half: seeking, pictures one at a time, stepping by frame and key
// frame, and bitmaps of the current picture.
//
// Threads: none of its own; the one thread that uses the decoder runs all of this.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFUtils.h"
#include "media/probe/FFDecode.h"

namespace vt {

namespace {

const char* const EofReached = "stream eof reached.";
const AVRational Microseconds{1, AV_TIME_BASE};

// The per-picture debug lines are formatted only when someone will see them.
bool DebugLogging() { return ff::av_log_get_level() >= AV_LOG_DEBUG; }

int64_t SaturatingAdd(int64_t A, int64_t B) {
    int64_t r;
    if (__builtin_add_overflow(A, B, &r)) return B > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

int64_t SaturatingMul(int64_t A, int64_t B) {
    int64_t r;
    if (__builtin_mul_overflow(A, B, &r)) return (A < 0) != (B < 0) ? INT64_MIN : INT64_MAX;
    return r;
}

// Planar 8-bit formats (grey and YUV with or without alpha) are the ones deinterlaced.
bool CanDeinterlace(const AVPixFmtDescriptor* ADesc) {
    if (!ADesc || (ADesc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                                   AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_RGB)))
        return false;
    if (ADesc->nb_components > 1 && !(ADesc->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
    for (int i = 0; i < ADesc->nb_components; ++i) {
        const AVComponentDescriptor& c = ADesc->comp[i];
        if (c.plane != i || c.depth != 8 || c.step != 1 || c.shift != 0 || c.offset != 0) return false;
    }
    return true;
}

// Keeps the even lines and rebuilds each odd one from its neighbours with the
// (-1 4 2 4 -1) / 8 vertical filter: one picture at a time, no look-ahead.
void DeinterlacePlane(const uint8_t* ASrc, int ASrcStride, uint8_t* ADst, int ADstStride, int AWidth, int AHeight) {
    // Lines past an edge are mirrored at it, which keeps them in the same field.
    auto line = [&](int y) {
        if (y < 0) y = -y;
        if (y >= AHeight) y = 2 * (AHeight - 1) - y;
        return ASrc + static_cast<ptrdiff_t>(std::clamp(y, 0, AHeight - 1)) * ASrcStride;
    };
    for (int y = 0; y < AHeight; ++y) {
        uint8_t* out = ADst + static_cast<ptrdiff_t>(y) * ADstStride;
        if ((y & 1) == 0) {
            std::memcpy(out, line(y), static_cast<size_t>(AWidth));
            continue;
        }
        const uint8_t *m2 = line(y - 2), *m1 = line(y - 1), *c = line(y), *p1 = line(y + 1), *p2 = line(y + 2);
        for (int x = 0; x < AWidth; ++x) {
            const int v = (-m2[x] + 4 * m1[x] + 2 * c[x] + 4 * p1[x] - p2[x] + 4) >> 3;
            out[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

void FillBlack(TBitmap& ABitmap, int AWidth, int AHeight, int ABitsPixel) {
    ABitmap.Width = AWidth;
    ABitmap.Height = AHeight;
    ABitmap.BitsPixel = ABitsPixel;
    ABitmap.Stride = (AWidth * ((ABitsPixel + 7) / 8) + 3) & ~3;
    ABitmap.Pixels.assign(static_cast<size_t>(ABitmap.Stride) * static_cast<size_t>(AHeight), 0);
    if (ABitsPixel == 32)  // opaque black
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x) ABitmap.Pixels[static_cast<size_t>(y) * ABitmap.Stride + x * 4 + 3] = 255;
}

}  // namespace

void TFFDecoder::ResetPicture() {
    if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
    if (FPicture.Position != -1) FLastPos = FPicture.Position;
    FPicture = TFrameInfo{};
    if (FFrame) ff::av_frame_unref(FFrame.get());
}

int64_t TFFDecoder::FrameStep(int AIndex) const {
    const AVStream* st = FFileHandle->streams[AIndex];
    const AVRational r =
        st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (r.num == 0 || r.den == 0) return 40000;
    const int64_t step = int64_t{1000000} * r.den / r.num;
    // A damaged header's negative or zero rate would make the steps go nowhere.
    return step > 0 ? step : 40000;
}

bool TFFDecoder::Seek(int64_t APTS, TSeekFlags ASeekFlags) {
    if (!CheckDecodable()) return false;
    if (IsStillImage()) {
        ReportError(llInfo, "\"image2\" format cannot to be seeked.");
        return false;
    }
    if (FFileHandle->pb) ReportError(llDebug, StrFormat("current position %" PRId64 " bytes", IOPosition()));

    const bool byByte = ASeekFlags.Contains(sfByte);
    int64_t target = std::max<int64_t>(APTS, 0);
    if (!byByte) {
        if (FSeekIndex >= 0) {
            const AVRational tb = FFileHandle->streams[FSeekIndex]->time_base;
            // Past what the stream's units hold the library gives the no-value marker.
            target = tb.num > 0 && tb.den > 0 ? ff::av_rescale_q_rnd(target, Microseconds, tb,
                                                                     AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX))
                                              : target;
            if (target == AV_NOPTS_VALUE) target = INT64_MAX;
        }
        if (FStartTime > 0) target = SaturatingAdd(target, FStartTime);
    }

    if (FCodec) ff::avcodec_flush_buffers(FCodec.get());
    if (FAudioCodec) ff::avcodec_flush_buffers(FAudioCodec.get());
    // Samples a resampler holds from before the seek would play after it.
    if (FAudioResampler) ff::swr_init(FAudioResampler.get());
    FEOF = FInputEnded = FVideoDraining = FAudioDraining = false;
    ResetPicture();
    ResetWave();

    const int flags = ASeekFlags.Bits;
    int r;
    if (APTS > 0) {
        r = ff::av_seek_frame(FFileHandle, FSeekIndex, target, flags);
    } else {
        r = ff::av_seek_frame(FFileHandle, FSeekIndex, 0, flags | AVSEEK_FLAG_BACKWARD);
        if (r < 0) r = ff::av_seek_frame(FFileHandle, FSeekIndex, APTS, flags & ~AVSEEK_FLAG_BACKWARD);
    }
    if (r < 0) {
        ReportError(llError, byByte ? StrFormat("could not seek to position %" PRId64 " bytes", APTS)
                                    : StrFormat("could not seek to position %0.3f seconds", APTS / 1000000.0));
        return false;
    }
    if (FFileHandle->pb) {
        ReportError(llDebug, StrFormat("seek to position %" PRId64 " bytes", IOPosition()));
        if (ff::avio_feof(FFileHandle->pb)) {
            ReportError(llInfo, EofReached);
            FEOF = true;
            return false;
        }
    }
    return true;
}

bool TFFDecoder::Decode(int AStreamIndex) {
    if (!CheckDecodable()) return false;
    const int index = ChooseStream(AStreamIndex, false);
    if (index < 0) {
        ResetPicture();
        return false;
    }
    // A still image is decoded once.
    if (FPicture.Ready && IsStillImage()) return true;
    ResetPicture();
    if (FEOF) {
        ReportError(llInfo, EofReached);
        return false;
    }
    if (!OpenCodec(index, false)) return false;

    const int64_t position = IOPosition();
    AVCodecContext* codec = FCodec.get();
    for (;;) {
        // Pictures the decoder already has come first (a packet may give several, and a
        // decoder that reorders gives its last ones only when drained).
        const int got = ff::avcodec_receive_frame(codec, FFrame.get());
        if (got >= 0) {
            StorePicture(index, position);
            return true;
        }
        if (got == AVERROR_EOF || FVideoDraining) {
            FVideoDraining = false;
            FEOF = true;
            ReportError(llInfo, EofReached);
            return false;
        }
        if (FeedDecoder(codec, index, FVideoDraining) == fdFailed) return false;
    }
}

TFFDecoder::TFeed TFFDecoder::FeedDecoder(AVCodecContext* ACodec, int AIndex, bool& ADraining, int* APacketFlags) {
    if (!FInputEnded) {
        const int r = ff::av_read_frame(FFileHandle, FPacket.get());
        if (r >= 0) {
            // A packet the decoder refuses (damaged data) is dropped; the next one follows.
            if (FPacket->stream_index == AIndex) {
                if (APacketFlags) *APacketFlags = FPacket->flags;
                ff::avcodec_send_packet(ACodec, FPacket.get());
            }
            ff::av_packet_unref(FPacket.get());
            return fdPacket;
        }
        if (!ReadEnded(r)) return fdFailed;
        FInputEnded = true;
    }
    ff::avcodec_send_packet(ACodec, nullptr);
    ADraining = true;
    return fdDrain;
}

void TFFDecoder::StorePicture(int AIndex, int64_t APosition) {
    AVFrame* f = FFrame.get();
    const AVStream* st = FFileHandle->streams[AIndex];
    if (DebugLogging())
        FFLog(this, llDebug, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, pict_type=%d", AIndex,
              f->pkt_dts, f->pts, f->key_frame ? AV_PKT_FLAG_KEY : 0, static_cast<int>(f->pict_type));

    TAVPicture picture;
    for (int i = 0; i < 4; ++i) {
        picture.data[i] = f->data[i];
        picture.linesize[i] = f->linesize[i];
    }
    int size = 0;
    for (const AVBufferRef* b : f->buf)
        if (b) size += static_cast<int>(std::min<size_t>(b->size, INT32_MAX - size));
    if (FDeinterlace) {
        if (DeinterlacePicture(picture))
            size = FDeintSize;
        else
            FDeinterlace = false;
    }

    FPicture.PixFmt = static_cast<AVPixelFormat>(f->format);
    FPicture.Width = f->width;
    FPicture.Height = f->height;
    FPicture.IsKeyFrame = f->key_frame != 0;
    FPicture.PictureType = f->pict_type >= 0 && f->pict_type <= 7 ? static_cast<TPictureType>(f->pict_type) : ptUnknown;
    // The library's guess between the reordered presentation time and the decoding
    // time, which holds when either is missing or wrong.
    int64_t t = f->best_effort_timestamp;
    if (t == AV_NOPTS_VALUE) t = f->pkt_dts != AV_NOPTS_VALUE ? f->pkt_dts : f->pts;
    if (t != AV_NOPTS_VALUE) {
        if (st->start_time != AV_NOPTS_VALUE) t -= st->start_time;
        t = ff::av_rescale_q(t, st->time_base, Microseconds);
        if (DebugLogging()) FFLog(this, llDebug, "decode PTS: %0.3f", t / 1000000.0);
    }
    FPicture.PTS = t;
    FPicture.OriginalDTS = f->pkt_dts;
    FPicture.OriginalPTS = f->pts;
    FPicture.StreamIndex = AIndex;
    FPicture.Position = APosition;
    FPicture.Picture = picture;
    FPicture.Buffer = picture.data[0];
    FPicture.Size = size;
    FPicture.Ready = true;
}

bool TFFDecoder::DeinterlacePicture(TAVPicture& APicture) {
    const AVFrame* f = FFrame.get();
    const AVPixelFormat format = static_cast<AVPixelFormat>(f->format);
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(format);
    const int size = CanDeinterlace(desc) ? ff::av_image_get_buffer_size(format, f->width, f->height, 1) : -1;
    if (size <= 0) {
        FFLog(this, llError, "deinterlacing failed.");
        return false;
    }
    if (size > FDeintSize) {
        FDeintBuf.reset(static_cast<uint8_t*>(ff::av_malloc(static_cast<size_t>(size))));
        FDeintSize = FDeintBuf ? size : 0;
        if (!FDeintBuf) {
            FFLog(this, llError, "deinterlace buffer malloc error.");
            return false;
        }
    }
    TAVPicture out;
    if (ff::av_image_fill_arrays(out.data, out.linesize, FDeintBuf.get(), format, f->width, f->height, 1) < 0) {
        FFLog(this, llError, "deinterlacing failed.");
        return false;
    }
    for (int p = 0; p < desc->nb_components; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int w = chroma ? AV_CEIL_RSHIFT(f->width, desc->log2_chroma_w) : f->width;
        const int h = chroma ? AV_CEIL_RSHIFT(f->height, desc->log2_chroma_h) : f->height;
        DeinterlacePlane(f->data[p], f->linesize[p], out.data[p], out.linesize[p], w, h);
    }
    APicture = out;
    return true;
}

bool TFFDecoder::DecodeNextKeyFrame(int AStreamIndex) {
    if (!CheckDecodable()) return false;
    const int index = ChooseStream(AStreamIndex, false);
    if (index < 0) return false;
    int64_t target = FrameStep(index);
    if (FPicture.PTS != AV_NOPTS_VALUE && FPicture.PTS > 0) target = SaturatingAdd(target, FPicture.PTS);
    return Seek(target) && Decode(index);
}

bool TFFDecoder::DecodePreviousKeyFrame(int AStreamIndex) {
    if (!CheckDecodable()) return false;
    const int index = ChooseStream(AStreamIndex, false);
    if (index < 0) return false;
    const int64_t step = FrameStep(index);
    // With nothing decoded yet the search starts from the end of the file.
    int64_t reference = 0;
    if (FPicture.PTS != AV_NOPTS_VALUE)
        reference = FPicture.PTS;
    else if (FLastPTS != AV_NOPTS_VALUE)
        reference = FLastPTS;
    else if (FFileHandle->duration != AV_NOPTS_VALUE)
        reference = FFileHandle->duration;

    // One step further back each time; past a hundred the steps grow, so a stream whose
    // seeks keep missing cannot hold the caller for long.
    for (int64_t n = 1;; n = n < 100 ? n + 1 : SaturatingMul(n, 2)) {
        const int64_t back = SaturatingMul(n, step);
        // Whether an earlier target remains to be tried after this one: once the target
        // is the file's start, going further back finds nothing new.
        const bool more = reference >= back;
        // Only the picture's time tells whether the seek went back far enough: after a
        // seek, the input's read position says nothing in formats that move it only on
        // the next read (MP4 among them).
        Seek(SaturatingAdd(reference, -back), {sfBackward});
        const bool decoded = Decode(index);
        if (decoded && (FPicture.PTS < reference || FPicture.PTS <= 0)) return true;
        if (!more) {
            FLastErrMsg = "Could not seek to the previous key-frame. " +
                          (decoded ? StrFormat("no key frame before %0.3f seconds.", reference / 1000000.0)
                                   : FLastErrMsg);
            return false;
        }
    }
}

bool TFFDecoder::DecodePreviousFrame(int AStreamIndex) {
    if (!CheckDecodable()) return false;
    const int index = ChooseStream(AStreamIndex, false);
    if (index < 0) return false;
    int64_t current = 0;
    if (FPicture.PTS != AV_NOPTS_VALUE)
        current = FPicture.PTS;
    else if (FLastPTS != AV_NOPTS_VALUE)
        current = FLastPTS;
    const int64_t target = SaturatingAdd(current, -SaturatingMul(2, FrameStep(index)));
    if (!DecodePreviousKeyFrame(index)) return false;
    // The key frame may already be the picture wanted. A picture without a time (a still
    // image's) cannot be stepped from.
    while (FPicture.PTS != AV_NOPTS_VALUE && FPicture.PTS <= target && !IsStillImage())
        if (!Decode(index)) return false;
    return true;
}

bool TFFDecoder::CopyToBitmap(TBitmap& ABitmap) {
    if (!CheckDecodable()) return false;
    if (!FPicture.Ready) {
        ReportError(llError, "picture not ready, please decode first");
        return false;
    }
    if (FFormatConv.PictureToBitmap(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.PixFmt,
                                    FPicture.Width, FPicture.Height, ABitmap))
        return true;
    FillBlack(ABitmap, FPicture.Width, FPicture.Height, FFormatConv.BitsPixel());
    ReportError(llError, FFormatConv.LastErrMsg());
    return false;
}

const TBitmap* TFFDecoder::GetBitmapPtr() {
    if (!CheckDecodable()) return nullptr;
    if (!FPicture.Ready) {
        ReportError(llError, "picture not ready, please decode first");
        return nullptr;
    }
    const TBitmap* bitmap = FFormatConv.PictureToDIB(FPicture.Picture.data, FPicture.Picture.linesize,
                                                     FPicture.PixFmt, FPicture.Width, FPicture.Height);
    if (!bitmap) ReportError(llError, FFormatConv.LastErrMsg());
    return bitmap;
}

}  // namespace vt
