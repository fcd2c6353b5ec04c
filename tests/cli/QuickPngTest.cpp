// The preview writer's PNG encoder, checked by tools no one here wrote: pngcheck reads
// every chunk's CRC and inflates the picture data (checking its Adler-32), and the ffmpeg
// command line decodes each file back to the very pixels it was made from.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "cli/PreviewWriter.h"
#include "cli/QuickPng.h"

using namespace vt;
using namespace vt::cli;

namespace {

struct TPicture {
    std::string Name;
    int Width, Height;
    int Padding;  // bytes at the end of each row that are no pixels
    std::function<void(int AX, int AY, uint8_t* ARgb)> Pixel;
};

struct TPixels {
    std::vector<uint8_t> Rows;   // as handed to the encoder, padding and all
    std::vector<uint8_t> Tight;  // the pixels alone, as ffmpeg gives them back
    int Stride;
};

TPixels Make(const TPicture& APicture) {
    TPixels p;
    p.Stride = APicture.Width * 3 + APicture.Padding;
    p.Rows.assign(static_cast<size_t>(p.Stride) * APicture.Height, 0xEE);
    for (int y = 0; y < APicture.Height; ++y)
        for (int x = 0; x < APicture.Width; ++x) {
            uint8_t* rgb = &p.Rows[static_cast<size_t>(y) * p.Stride + x * 3];
            APicture.Pixel(x, y, rgb);
            p.Tight.insert(p.Tight.end(), rgb, rgb + 3);
        }
    return p;
}

std::string ReadAll(const std::string& APath) {
    std::ifstream f(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::string TestDir() {
    return test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

}  // namespace

TEST(QuickPng, EveryKindOfPictureDecodesToItsOwnPixels) {
    std::mt19937 random(7);
    auto noise = [&random](int, int, uint8_t* ARgb) {
        for (int c = 0; c < 3; ++c) ARgb[c] = static_cast<uint8_t>(random());
    };
    const std::vector<TPicture> pictures = {
        {"one_pixel", 1, 1, 0, [](int, int, uint8_t* p) { p[0] = 10, p[1] = 200, p[2] = 30; }},
        // Runs longer than deflate's longest (258 bytes) on every row.
        {"flat_wide", 1500, 4, 0, [](int, int, uint8_t* p) { p[0] = 40, p[1] = 40, p[2] = 90; }},
        {"odd_size_padded_rows", 7, 5, 5,
         [](int x, int y, uint8_t* p) { p[0] = x * 37 + y * 11, p[1] = x * y, p[2] = 255 - x; }},
        {"colour_bars", 640, 360, 0,
         [](int x, int, uint8_t* p) { p[0] = (x / 91) & 1 ? 255 : 0, p[1] = (x / 91) & 2 ? 255 : 0, p[2] = (x / 91) & 4 ? 255 : 0; }},
        {"gradient", 333, 200, 3, [](int x, int y, uint8_t* p) { p[0] = x, p[1] = y, p[2] = (x + y) / 3; }},
        // Far more symbols than one deflate block holds.
        {"noise", 400, 400, 0, noise},
        {"noise_beside_flat", 300, 300, 1,
         [&noise](int x, int y, uint8_t* p) {
             if (x < 150) return noise(x, y, p);
             p[0] = p[1] = p[2] = 128;
         }},
        // Runs that end one byte into a pixel: only the first channel repeats.
        {"first_channel_steady", 97, 9, 2, [](int x, int y, uint8_t* p) { p[0] = 9, p[1] = x * 7 + y, p[2] = x % 5; }},
    };
    const std::string dir = TestDir();
    TQuickPng png;  // one encoder for every picture, as the preview writer keeps it
    for (const TPicture& picture : pictures) {
        SCOPED_TRACE(picture.Name);
        const TPixels pixels = Make(picture);
        const std::string_view bytes = png.Encode(pixels.Rows.data(), picture.Width, picture.Height, pixels.Stride);
        ASSERT_FALSE(bytes.empty());
        const std::string file = dir + picture.Name + ".png";
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(test::Run("pngcheck -q " + test::ShellQuote(file)), 0);
        ASSERT_EQ(test::Run("ffmpeg -nostdin -v error -y -i " + test::ShellQuote(file) +
                            " -f rawvideo -pix_fmt rgb24 " + test::ShellQuote(file + ".rgb")),
                  0);
        const std::string decoded = ReadAll(file + ".rgb");
        EXPECT_TRUE(decoded == std::string(pixels.Tight.begin(), pixels.Tight.end()));

        // Fast rather than small, yet still compressed: flat parts cost next to
        // nothing, and noise, which no one can squeeze, grows by little.
        const size_t raw = pixels.Tight.size();
        if (picture.Name == "flat_wide" || picture.Name == "colour_bars") {
            EXPECT_LT(bytes.size(), 2000u);
        } else if (picture.Name == "noise") {
            EXPECT_LT(bytes.size(), raw + raw / 100 + 1024);
        } else if (picture.Name == "noise_beside_flat") {
            EXPECT_LT(bytes.size(), raw * 6 / 10);
        }
    }
}

// What is no picture, or too large for the encoder, gives no bytes, and the preview
// writer says so rather than writing a broken file.
TEST(QuickPng, WhatCannotBeAPictureIsRefused) {
    TQuickPng png;
    const std::vector<uint8_t> few(64, 1);
    struct TCase {
        int Width, Height, Stride;
    };
    for (const TCase c : {TCase{0, 4, 12}, TCase{4, 0, 12}, TCase{4, 2, 11}, TCase{-1, 2, 12}, TCase{100000, 100000, 300000}})
        EXPECT_TRUE(png.Encode(few.data(), c.Width, c.Height, c.Stride).empty()) << c.Width << "x" << c.Height;
    EXPECT_TRUE(png.Encode(nullptr, 4, 2, 12).empty());

    const std::string dir = TestDir();
    const TPreviewWriter::TWrite write = PreviewPngWriter();
    TBitmap bitmap;
    bitmap.Width = 4;
    bitmap.Height = 2;
    bitmap.BitsPixel = 32;
    bitmap.Stride = 16;
    bitmap.Pixels.assign(32, 0);
    std::string error;
    EXPECT_FALSE(write(bitmap, dir + "a.png", error));
    EXPECT_EQ(error, dir + "a.png: a 4x2 picture of 32 bits a pixel cannot be written as PNG");
    bitmap.BitsPixel = 24;
    bitmap.Stride = 12;
    bitmap.Pixels.resize(24);
    EXPECT_TRUE(write(bitmap, dir + "b.png", error)) << error;
    EXPECT_EQ(test::Run("pngcheck -q " + test::ShellQuote(dir + "b.png")), 0);
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(dir + "a.png", ec));
}
