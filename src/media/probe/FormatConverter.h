// The picture converter: a decoded picture of any pixel format into a bitmap in plain
// memory and back, through cached scaler contexts (bicubic).
//
// Threads: no lock; one thread at a time uses a converter (its owner's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace vt {

// A picture in plain memory, rows top to bottom, each Stride bytes (a multiple of 4).
// Bytes of a pixel by BitsPixel: 32 blue, green, red, alpha (255); 24 red, green, blue;
// 16 RGB 5:6:5 and 15 RGB 5:5:5, both little-endian words; 8 grey.
struct TBitmap {
    int Width = 0;
    int Height = 0;
    int BitsPixel = 24;
    int Stride = 0;
    std::vector<uint8_t> Pixels;
};

class TFormatConverter {
public:
    TFormatConverter() = default;
    ~TFormatConverter();
    TFormatConverter(const TFormatConverter&) = delete;
    TFormatConverter& operator=(const TFormatConverter&) = delete;

    // 8, 15, 16, 24 (the default) or 32; other values throw std::invalid_argument
    // "Invalid BitsPixel %d".
    int BitsPixel() const { return FBitsPixel; }
    void SetBitsPixel(int AValue);
    // The library's pixel format of a bitmap of that depth.
    static AVPixelFormat BitmapPixelFormat(int ABitsPixel);

    // Converts the picture into ABitmap, whose memory is reused when it is large enough.
    // False leaves the reason in LastErrMsg.
    bool PictureToBitmap(const uint8_t* const AData[4], const int ALinesize[4], AVPixelFormat AFormat, int AWidth,
                         int AHeight, TBitmap& ABitmap);
    // The same into the converter's own bitmap (kept until the next call): its address,
    // or null.
    const TBitmap* PictureToDIB(const uint8_t* const AData[4], const int ALinesize[4], AVPixelFormat AFormat,
                                int AWidth, int AHeight);
    // Converts a bitmap of the converter's depth back into a picture of the format and
    // size (scaled when the sizes differ).
    bool BitmapToPicture(const TBitmap& ABitmap, uint8_t* const AData[4], const int ALinesize[4],
                         AVPixelFormat AFormat, int AWidth, int AHeight);

    const std::string& LastErrMsg() const { return FLastErrMsg; }

private:
    int FBitsPixel = 24;
    SwsContext* FToRGB = nullptr;
    SwsContext* FFromRGB = nullptr;
    TBitmap FBitmap;
    std::string FLastErrMsg;
};

}  // namespace vt
