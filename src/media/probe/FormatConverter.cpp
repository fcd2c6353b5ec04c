/*
 * Converts decoded pictures of any pixel format to a packed bitmap and back, using the library's
 * scaler with one cached context for each direction. The bitmap's depth picks the packed format
 * through BitmapPixelFormat, and SetBitsPixel rejects any depth that maps to none. PictureToBitmap
 * sizes the target and scales straight into it, and PictureToDIB does the same into the
 * converter's own bitmap. BitmapToPicture scales back, resizing when the sizes differ. On failure
 * these return false or null and leave the reason in FLastErrMsg.
 */
#include "media/probe/FormatConverter.h"

#include <stdexcept>

#include "media/base/FFEntryPoints.h"
#include "media/base/FFUtils.h"

namespace vt {

namespace {

const char* const ToRGBFailed = "Cannot initialize the toRGB conversion context";
const char* const FromRGBFailed = "Cannot initialize the fromRGB conversion context";

// Rounds up to whole bytes: 15 bits gives 2 and 24 gives 3.
int BytesPerPixel(int ABitsPixel) { return (ABitsPixel + 7) / 8; }

// Sizes the bitmap for a picture, keeping its memory when the size stays.
void SizeBitmap(TBitmap& ABitmap, int AWidth, int AHeight, int ABitsPixel) {
    ABitmap.Width = AWidth;
    ABitmap.Height = AHeight;
    ABitmap.BitsPixel = ABitsPixel;
    // Rows are padded to a multiple of 4 bytes: 10 pixels at 24 bits is 30 bytes, and (30 + 3) &
    // ~3 gives 32.
    ABitmap.Stride = (AWidth * BytesPerPixel(ABitsPixel) + 3) & ~3;
    // The size_t casts keep Stride × Height from overflowing int.
    ABitmap.Pixels.resize(static_cast<size_t>(ABitmap.Stride) * static_cast<size_t>(AHeight));
}

}  // namespace

TFormatConverter::~TFormatConverter() {
    if (FToRGB) ff::sws_freeContext(FToRGB);
    if (FFromRGB) ff::sws_freeContext(FFromRGB);
}

void TFormatConverter::SetBitsPixel(int AValue) {
    if (BitmapPixelFormat(AValue) == AV_PIX_FMT_NONE)
        throw std::invalid_argument(StrFormat("Invalid BitsPixel %d", AValue));
    FBitsPixel = AValue;
}

AVPixelFormat TFormatConverter::BitmapPixelFormat(int ABitsPixel) {
    switch (ABitsPixel) {
        case 8: return AV_PIX_FMT_GRAY8;
        case 15: return AV_PIX_FMT_RGB555LE;
        case 16: return AV_PIX_FMT_RGB565LE;
        case 24: return AV_PIX_FMT_RGB24;
        case 32: return AV_PIX_FMT_BGRA;
        default: return AV_PIX_FMT_NONE;
    }
}

bool TFormatConverter::PictureToBitmap(const uint8_t* const AData[4], const int ALinesize[4], AVPixelFormat AFormat,
                                       int AWidth, int AHeight, TBitmap& ABitmap) {
    // FBitsPixel only takes depths that SetBitsPixel accepted, so this is a real format.
    const AVPixelFormat rgb = BitmapPixelFormat(FBitsPixel);
    // A size the library cannot take leaves the cached context as it is (the library
    // frees the one it is given only when it makes another).
    if (AWidth > 0 && AHeight > 0)
        FToRGB = ff::sws_getCachedContext(FToRGB, AWidth, AHeight, AFormat, AWidth, AHeight, rgb, SWS_BICUBIC,
                                          nullptr, nullptr, nullptr);
    // The size test is repeated because a context cached from an earlier call may be non-null even
    // when this size is invalid.
    if (!FToRGB || AWidth <= 0 || AHeight <= 0) {
        FLastErrMsg = ToRGBFailed;
        return false;
    }
    // Converted straight into the caller's memory: no copy after the scaler.
    SizeBitmap(ABitmap, AWidth, AHeight, FBitsPixel);
    uint8_t* dst[4] = {ABitmap.Pixels.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {ABitmap.Stride, 0, 0, 0};
    // sws_scale returns the height of the slice it wrote, so zero or less means failure.
    if (ff::sws_scale(FToRGB, AData, ALinesize, 0, AHeight, dst, dstStride) <= 0) {
        FLastErrMsg = ToRGBFailed;
        return false;
    }
    return true;
}

const TBitmap* TFormatConverter::PictureToDIB(const uint8_t* const AData[4], const int ALinesize[4],
                                              AVPixelFormat AFormat, int AWidth, int AHeight) {
    return PictureToBitmap(AData, ALinesize, AFormat, AWidth, AHeight, FBitmap) ? &FBitmap : nullptr;
}

bool TFormatConverter::BitmapToPicture(const TBitmap& ABitmap, uint8_t* const AData[4], const int ALinesize[4],
                                       AVPixelFormat AFormat, int AWidth, int AHeight) {
    const AVPixelFormat rgb = BitmapPixelFormat(ABitmap.BitsPixel);
    // The depth comes from the bitmap, not from FBitsPixel. The buffer must hold Stride × Height
    // bytes: for example, 10 × 4 pixels at 24 bits needs 32 × 4 = 128.
    const bool fits = rgb != AV_PIX_FMT_NONE && ABitmap.Width > 0 && ABitmap.Height > 0 && AWidth > 0 &&
                      AHeight > 0 &&
                      ABitmap.Pixels.size() >= static_cast<size_t>(ABitmap.Stride) * static_cast<size_t>(ABitmap.Height);
    if (fits)
        FFromRGB = ff::sws_getCachedContext(FFromRGB, ABitmap.Width, ABitmap.Height, rgb, AWidth, AHeight, AFormat,
                                            SWS_BICUBIC, nullptr, nullptr, nullptr);
    // As in PictureToBitmap, a stale cached context must not be used when the input does not fit.
    if (!FFromRGB || !fits) {
        FLastErrMsg = FromRGBFailed;
        return false;
    }
    const uint8_t* src[4] = {ABitmap.Pixels.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {ABitmap.Stride, 0, 0, 0};
    if (ff::sws_scale(FFromRGB, src, srcStride, 0, ABitmap.Height, AData, ALinesize) <= 0) {
        FLastErrMsg = FromRGBFailed;
        return false;
    }
    return true;
}

}  // namespace vt
