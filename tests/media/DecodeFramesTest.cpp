// The decoder's pictures against videos made by the ffmpeg command line whose pictures
// show their own number: seeking, stepping by frame and key frame, the end of the
// stream, still images, bitmaps, deinterlacing and the refusals.
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "DecodingTestSupport.h"
#include "Fixtures.h"
#include "media/base/FFEntryPoints.h"
#include "media/probe/FFDecode.h"

using namespace vt;
using test::PictureNumber;

namespace {

// One frame's length in the decoder's time unit, microseconds: a seek to 1000 * 1000000 is
// reported as 1000.000 seconds. Picture n starts at n * kFrame, so picture 33 starts at 1320000.
constexpr int64_t kFrame = 40000;  // 25 fps

// One generated video: the file name and the ffmpeg encoder options that NumberedFrames is given.
struct TVideoCase {
    const char* Name;
    const char* Codec;
    // The demuxer seeks by an index of key frames; MPEG-TS seeks land on any packet
    // near the time, so only stepping (which searches back) is exact there.
    bool ExactSeek;
};

// Several containers and codecs, with B-frames where the codec has them; MPEG-TS
// starts its clock at 1.4 s. The last one has key frames only.
const TVideoCase kVideos[] = {
    {"dec_frames_h264.mkv", "-c:v libx264 -qp 2 -g 10 -bf 2 -x264-params b-adapt=0:scenecut=0", true},
    {"dec_frames_h264.mp4", "-c:v libx264 -qp 2 -g 10 -bf 2 -x264-params b-adapt=0:scenecut=0", true},
    {"dec_frames_mpeg4.avi", "-c:v mpeg4 -q:v 1 -g 10 -bf 0", true},
    {"dec_frames_mpeg2.ts", "-c:v mpeg2video -q:v 1 -g 10 -bf 2", false},
    {"dec_frames_ffv1.mkv", "-c:v ffv1 -g 1", true},
};

// The numbers of the key frames, from decoding every picture once.
std::vector<int> KeyFrames(const std::string& AFile) {
    // A fresh decoder reads the whole file, so the list does not depend on the decoder under test.
    // A file that fails to load gives an empty list, which callers reject with their size checks.
    TFFDecoder d;
    std::vector<int> keys;
    if (!d.LoadFile(AFile)) return keys;
    while (d.Decode())
        if (d.FrameInfo().IsKeyFrame) keys.push_back(PictureNumber(d));
    return keys;
}

// The keys come out in picture order, ascending, so the first one greater is the next key. Returns
// -1 when none follows.
int KeyAfter(const std::vector<int>& AKeys, int ANumber) {
    for (int k : AKeys)
        if (k > ANumber) return k;
    return -1;
}

// The last key strictly below ANumber. With keys {0, 10, 20}, 14 gives 10 and 0 gives -1; that -1
// ends the walk in ThePreviousKeyFrameIsTheOneBeforeThePicture.
int KeyBefore(const std::vector<int>& AKeys, int ANumber) {
    int before = -1;
    for (int k : AKeys)
        if (k < ANumber) before = k;
    return before;
}

std::string Video(const TVideoCase& ACase) { return test::NumberedFrames(ACase.Name, ACase.Codec); }

// Pictures until the one shown at ATime (the last that starts at or before it).
void DecodeUpTo(TFFDecoder& ADecoder, int64_t ATime) {
    // Decodes at least once, then goes on while the current picture ends at or before ATime. For
    // 1030000, picture 25 spans 1000000 to 1040000, so decoding stops there. A failed assertion
    // returns from this helper only.
    ASSERT_TRUE(ADecoder.Decode()) << ADecoder.LastErrMsg();
    while (ADecoder.FrameInfo().PTS + kFrame <= ATime) ASSERT_TRUE(ADecoder.Decode()) << ADecoder.LastErrMsg();
}

// The picture's number agrees with its time.
void ExpectPicture(const TFFDecoder& ADecoder, int ANumber, const std::string& AWhere) {
    // PictureNumber reads the number drawn in the picture. The time must lie within 1000 µs of
    // number * kFrame, a fortieth of a frame.
    EXPECT_EQ(PictureNumber(ADecoder), ANumber) << AWhere;
    EXPECT_NEAR(double(ADecoder.FrameInfo().PTS), double(ANumber * kFrame), 1000) << AWhere;
}

// Log and Logged, which count the messages below, come from test::TDecodingTest.
struct TFramesTest : test::TDecodingTest {};

}  // namespace

// ---------------------------------------------------------------------------------
// Seeking and stepping

TEST_F(TFramesTest, SeekingToATimeGivesThePictureShownThen) {
    // MPEG-TS seeks may land near, not on, the time, so that case is left out here.
    for (const TVideoCase& c : kVideos) {
        if (!c.ExactSeek) continue;
        TFFDecoder d;
        ASSERT_TRUE(d.LoadFile(Video(c))) << c.Name << ": " << d.LastErrMsg();
        // In order, backwards and at both ends.
        for (const int64_t t : {int64_t{0}, int64_t{2360000}, int64_t{1030000}, int64_t{3990000}, int64_t{500000},
                                int64_t{-5000000}}) {
            const std::string where = std::string(c.Name) + " at " + std::to_string(t);
            // sfBackward lands on a key frame at or before t, from which DecodeUpTo can reach t.
            // The times go forward, back, to the last picture (3.99 s is picture 99) and below
            // zero.
            ASSERT_TRUE(d.Seek(t, {sfBackward})) << where << ": " << d.LastErrMsg();
            EXPECT_FALSE(d.Eof());
            DecodeUpTo(d, t);
            // Negative times clamp to the first picture; 2360000 / 40000 gives picture 59.
            ExpectPicture(d, static_cast<int>(std::max<int64_t>(t, 0) / kFrame), where);
            // Every numbered video is expected as stream 0, 64x48, yuv420p.
            EXPECT_EQ(d.FrameInfo().StreamIndex, 0);
            EXPECT_EQ(d.FrameInfo().Width, 64);
            EXPECT_EQ(d.FrameInfo().Height, 48);
            EXPECT_EQ(d.FrameInfo().PixFmt, AV_PIX_FMT_YUV420P) << where;
        }
    }
}

// Without sfBackward the seek goes to a key frame at or after the time. Every ffv1 picture here is
// a key frame, so the seek is exact, also backwards from 26 to 3.
TEST_F(TFramesTest, AForwardSeekInAnIntraStreamGivesThatPicture) {
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(Video(kVideos[4])));  // key frames only
    for (const int number : {26, 3, 77}) {
        ASSERT_TRUE(d.Seek(number * kFrame)) << d.LastErrMsg();
        ASSERT_TRUE(d.Decode()) << d.LastErrMsg();
        ExpectPicture(d, number, std::to_string(number));
        EXPECT_TRUE(d.FrameInfo().IsKeyFrame);
        EXPECT_EQ(d.FrameInfo().PictureType, ptI);
    }
}

TEST_F(TFramesTest, TheNextKeyFrameIsAtLeastOneFrameOn) {
    for (const TVideoCase& c : kVideos) {
        const std::vector<int> keys = KeyFrames(Video(c));
        // Two steps from the start and one after the middle need at least three key frames.
        ASSERT_GE(keys.size(), 3u) << c.Name;
        TFFDecoder d;
        ASSERT_TRUE(d.LoadFile(Video(c)));
        // From the first picture, from one between key frames, and from a key frame.
        ASSERT_TRUE(d.Decode());
        // Each DecodeNextKeyFrame must leave the current key frame, not stay on it. With -g 10 the
        // walk is 0, 10, 20; with ffv1 it is 0, 1, 2.
        int from = PictureNumber(d);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(d.DecodeNextKeyFrame()) << c.Name << ": " << d.LastErrMsg();
            ExpectPicture(d, KeyAfter(keys, from), c.Name);
            EXPECT_TRUE(d.FrameInfo().IsKeyFrame) << c.Name;
            from = PictureNumber(d);
        }
        // The picture after a key frame past the middle.
        while (!d.FrameInfo().IsKeyFrame || PictureNumber(d) < 50) ASSERT_TRUE(d.Decode());
        from = PictureNumber(d);
        // One more picture, from + 1, which lies between key frames except in the intra stream.
        ASSERT_TRUE(d.Decode());
        ASSERT_TRUE(d.DecodeNextKeyFrame()) << c.Name << ": " << d.LastErrMsg();
        // The next key frame must come after the current picture from + 1, so it starts at from +
        // 2 or later. From 50 that is 60 with -g 10, or 52 for ffv1.
        EXPECT_GE(d.FrameInfo().PTS, (from + 2) * kFrame) << c.Name;
        ExpectPicture(d, KeyAfter(keys, from + 1), c.Name);
    }
}

TEST_F(TFramesTest, ThePreviousFrameIsExactlyOneBack) {
    for (const TVideoCase& c : kVideos) {
        TFFDecoder d;
        ASSERT_TRUE(d.LoadFile(Video(c)));
        // From the last picture, across several key frames.
        ASSERT_TRUE(d.DecodePreviousKeyFrame()) << c.Name << ": " << d.LastErrMsg();
        while (PictureNumber(d) < 99) ASSERT_TRUE(d.Decode()) << c.Name;
        // Twenty-nine steps back, crossing the key frames at 90, 80 and 70 in the -g 10 videos.
        for (int expected = 98; expected >= 70; --expected) {
            ASSERT_TRUE(d.DecodePreviousFrame()) << c.Name << " to " << expected << ": " << d.LastErrMsg();
            ExpectPicture(d, expected, std::string(c.Name) + " to " + std::to_string(expected));
        }
    }
}

TEST_F(TFramesTest, ThePreviousFrameOfTheFirstOnesGoesBackToTheStart) {
    for (const TVideoCase& c : kVideos) {
        TFFDecoder d;
        ASSERT_TRUE(d.LoadFile(Video(c)));
        ASSERT_TRUE(d.Decode());
        // Fourteen decodes in all, counting the one above, reach picture 13.
        for (int i = 0; i < 13; ++i) ASSERT_TRUE(d.Decode());
        ExpectPicture(d, 13, c.Name);
        for (int expected = 12; expected >= 0; --expected) {
            ASSERT_TRUE(d.DecodePreviousFrame()) << c.Name << " to " << expected << ": " << d.LastErrMsg();
            ExpectPicture(d, expected, std::string(c.Name) + " to " + std::to_string(expected));
        }
        // The first picture has none before it: it stays.
        ASSERT_TRUE(d.DecodePreviousFrame()) << d.LastErrMsg();
        ExpectPicture(d, 0, c.Name);
    }
}

TEST_F(TFramesTest, ThePreviousKeyFrameIsTheOneBeforeThePicture) {
    for (const TVideoCase& c : kVideos) {
        const std::vector<int> keys = KeyFrames(Video(c));
        ASSERT_FALSE(keys.empty()) << c.Name;
        TFFDecoder d;
        ASSERT_TRUE(d.LoadFile(Video(c)));
        // With nothing decoded, the last key frame of the file.
        ASSERT_TRUE(d.DecodePreviousKeyFrame()) << c.Name << ": " << d.LastErrMsg();
        // The last entry of the ascending list is the file's last key frame.
        ExpectPicture(d, keys.back(), c.Name);
        // Then each one before, down to the first picture, which stays.
        for (int expected = KeyBefore(keys, keys.back()); expected >= 0; expected = KeyBefore(keys, expected)) {
            ASSERT_TRUE(d.DecodePreviousKeyFrame()) << c.Name << ": " << d.LastErrMsg();
            ExpectPicture(d, expected, c.Name);
            EXPECT_TRUE(d.FrameInfo().IsKeyFrame);
        }
        // At picture 0, the first key frame, the call succeeds and stays.
        ASSERT_TRUE(d.DecodePreviousKeyFrame()) << d.LastErrMsg();
        ExpectPicture(d, 0, c.Name);
        // From a picture between key frames.
        for (int i = 0; i < 14; ++i) ASSERT_TRUE(d.Decode());
        ASSERT_TRUE(d.DecodePreviousKeyFrame()) << c.Name << ": " << d.LastErrMsg();
        // For 14 the expected picture is 10 with -g 10, or 13 in the intra stream.
        ExpectPicture(d, KeyBefore(keys, 14), c.Name);
    }
}

TEST_F(TFramesTest, AfterTheLastPictureDecodeReportsTheEndUntilASeek) {
    for (const TVideoCase& c : kVideos) {
        TFFDecoder d;
        ASSERT_TRUE(d.LoadFile(Video(c)));
        // Every picture once, in order, the ones a reordering decoder holds back included.
        int count = 0;
        // Decode returns false only once the last held-back picture has been delivered.
        while (d.Decode()) {
            EXPECT_EQ(PictureNumber(d), count) << c.Name;
            ++count;
        }
        EXPECT_EQ(count, 100) << c.Name;
        EXPECT_TRUE(d.Eof());
        // Cleared so Logged counts only the three calls that follow.
        Log.clear();
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(d.Decode());
            // Each call past the end repeats the message and logs it at info level, three times in
            // all, and leaves no picture ready.
            EXPECT_EQ(d.LastErrMsg(), "stream eof reached.");
            EXPECT_FALSE(d.FrameInfo().Ready);
        }
        EXPECT_EQ(Logged(llInfo, "stream eof reached."), 3);
        // Seeking clears the end state, and decoding restarts at picture 0.
        ASSERT_TRUE(d.Seek(0)) << d.LastErrMsg();
        EXPECT_FALSE(d.Eof());
        ASSERT_TRUE(d.Decode()) << d.LastErrMsg();
        ExpectPicture(d, 0, c.Name);
    }
}

TEST_F(TFramesTest, SeekingPastTheEndFailsWithItsReason) {
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(Video(kVideos[1])));  // MP4: no key frame after the time
    // 1000 seconds is far past the four-second video.
    EXPECT_FALSE(d.Seek(1000 * 1000000LL));
    EXPECT_EQ(d.LastErrMsg(), "could not seek to position 1000.000 seconds");
    EXPECT_EQ(Logged(llError, "could not seek to position 1000.000 seconds"), 1);
    // Times past what the stream's units hold fail the same way, without overflowing.
    EXPECT_FALSE(d.Seek(INT64_MAX));
    // No key frame after the last one.
    ASSERT_TRUE(d.Seek(95 * kFrame, {sfBackward}));
    DecodeUpTo(d, 95 * kFrame);
    EXPECT_FALSE(d.DecodeNextKeyFrame());
    // The time in the message is 96 * 0.04 = 3.840 s, one frame after the current picture 95.
    EXPECT_EQ(d.LastErrMsg(), "could not seek to position 3.840 seconds");
    // A byte seek to the start works where the format allows it.
    TFFDecoder ts;
    // MPEG-TS, whose clock starts at 1.4 s.
    ASSERT_TRUE(ts.LoadFile(Video(kVideos[3])));
    ASSERT_TRUE(ts.Seek(0, {sfByte})) << ts.LastErrMsg();
    ASSERT_TRUE(ts.Decode()) << ts.LastErrMsg();
    // Position 0 in bytes gives picture 0, and its time checks as near 0, so times are expected
    // relative to the stream's start.
    ExpectPicture(ts, 0, "byte seek");
}

// ---------------------------------------------------------------------------------
// Still images

TEST_F(TFramesTest, AStillImageDecodesOnceAndRefusesToSeek) {
    // An empty Format leaves the container to detection; the last case names image2 outright.
    const struct {
        std::string File;
        std::string Format;
    } cases[] = {
        {test::MakeMedia("dec_still.png", "-f lavfi -i testsrc=size=40x30 -frames:v 1"), ""},
        {test::MakeMedia("dec_still.jpg", "-f lavfi -i testsrc=size=40x30 -frames:v 1"), ""},
        {test::MakeMedia("dec_still.bmp", "-f lavfi -i testsrc=size=40x30 -frames:v 1"), ""},
        {test::MakeMedia("dec_still.png", "-f lavfi -i testsrc=size=40x30 -frames:v 1"), "image2"},
    };
    for (const auto& c : cases) {
        TFFDecoder d;
        ASSERT_TRUE(d.LoadFile(c.File, c.Format)) << c.File << ": " << d.LastErrMsg();
        ASSERT_TRUE(d.Decode()) << c.File << ": " << d.LastErrMsg();
        EXPECT_EQ(d.FrameInfo().Width, 40);
        EXPECT_EQ(d.FrameInfo().Height, 30);
        // The buffer address of the first picture, to show that later calls keep it.
        const uint8_t* picture = d.FrameInfo().Buffer;
        // A second Decode still succeeds, but it must hand back the same buffer, not a new
        // picture.
        ASSERT_TRUE(d.Decode());
        EXPECT_EQ(d.FrameInfo().Buffer, picture) << "decoded again: " << c.File;
        Log.clear();
        // Each case, whether PNG, JPEG or BMP, is refused with the same image2 message, logged
        // once at info level.
        EXPECT_FALSE(d.Seek(0));
        EXPECT_EQ(d.LastErrMsg(), "\"image2\" format cannot to be seeked.");
        EXPECT_EQ(Logged(llInfo, "\"image2\" format cannot to be seeked."), 1);
        EXPECT_FALSE(d.DecodeNextKeyFrame());
        // Still there, and still the only picture.
        ASSERT_TRUE(d.DecodePreviousFrame()) << d.LastErrMsg();
        EXPECT_EQ(d.FrameInfo().Buffer, picture);
        TBitmap bitmap;
        EXPECT_TRUE(d.CopyToBitmap(bitmap)) << d.LastErrMsg();
    }
}

// ---------------------------------------------------------------------------------
// Bitmaps

TEST_F(TFramesTest, BitmapsHoldThePictureAtEveryDepth) {
    // RGB 0x3366CC, stored without loss.
    const std::string file = test::MakeMedia(
        "dec_blue.png", "-f lavfi -i color=s=30x20 -vf format=rgb24,geq=r=0x33:g=0x66:b=0xCC -frames:v 1");
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(file));
    TBitmap bitmap;
    // Before any Decode, copying fails with a message, and the decoder has no bitmap of its own.
    EXPECT_FALSE(d.CopyToBitmap(bitmap));
    EXPECT_EQ(d.LastErrMsg(), "picture not ready, please decode first");
    EXPECT_EQ(d.GetBitmapPtr(), nullptr);
    ASSERT_TRUE(d.Decode());
    // The default depth is 24 bits.
    EXPECT_EQ(d.BitmapBitsPixel(), 24);

    // Each depth's first and last pixel, read back as 8-bit red, green and blue (grey
    // for 8 bits), within one step of the depth's own precision.
    const struct {
        int Bits;
        int Bytes;
        int Tolerance;
    } depths[] = {{32, 4, 1}, {24, 3, 0}, {16, 2, 8}, {15, 2, 8}, {8, 1, 3}};
    // Reads the pixel at a byte offset into 8-bit values. 32 bits are stored B, G, R, A and
    // returned as R, G, B, A. 24 bits are stored R, G, B. 15 and 16 bits form a little-endian
    // word.
    auto rgb = [](const TBitmap& b, size_t at) -> std::vector<int> {
        const uint8_t* p = b.Pixels.data() + at;
        const int word = p[0] | (b.BitsPixel <= 16 && b.BitsPixel > 8 ? p[1] << 8 : 0);
        switch (b.BitsPixel) {
            case 32: return {p[2], p[1], p[0], p[3]};
            case 24: return {p[0], p[1], p[2]};
            // 5-6-5 fields scaled to 8 bits. A red field of 6 reads as 6 * 255 / 31 = 49, against
            // 0x33 = 51.
            case 16: return {(word >> 11) * 255 / 31, ((word >> 5) & 63) * 255 / 63, (word & 31) * 255 / 31};
            case 15: return {(word >> 10) * 255 / 31, ((word >> 5) & 31) * 255 / 31, (word & 31) * 255 / 31};
            // 8 bits: one grey byte.
            default: return {p[0]};
        }
    };
    for (const auto& depth : depths) {
        // Only the depth changes; the same decoded picture is converted again.
        d.SetBitmapBitsPixel(depth.Bits);
        ASSERT_TRUE(d.CopyToBitmap(bitmap)) << depth.Bits << ": " << d.LastErrMsg();
        EXPECT_EQ(bitmap.Width, 30);
        EXPECT_EQ(bitmap.Height, 20);
        EXPECT_EQ(bitmap.BitsPixel, depth.Bits);
        // Rows are padded to 4 bytes, so 30 pixels at 24 bits (90 bytes) need a stride of at least
        // 92.
        EXPECT_EQ(bitmap.Stride % 4, 0);
        EXPECT_GE(bitmap.Stride, 30 * depth.Bytes);
        const std::vector<int> expected = depth.Bits == 32   ? std::vector<int>{0x33, 0x66, 0xCC, 0xFF}
                                          : depth.Bits == 8 ? std::vector<int>{98}  // BT.601 luma
                                                            : std::vector<int>{0x33, 0x66, 0xCC};
        // Offset 0 is the first pixel; 19 * Stride + 29 * Bytes is the last pixel, at row 19 and
        // column 29.
        for (const size_t at : {size_t(0), size_t(19) * bitmap.Stride + 29 * depth.Bytes}) {
            const std::vector<int> got = rgb(bitmap, at);
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_NEAR(got[i], expected[i], depth.Tolerance) << depth.Bits << " bits, component " << i;
        }
        // The converter's own bitmap holds the same pixels as the caller's copy.
        const TBitmap* own = d.GetBitmapPtr();
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->Pixels, bitmap.Pixels);
    }
    // The caller's bitmap and the converter's own are reused, not made anew.
    const uint8_t* mine = bitmap.Pixels.data();
    const TBitmap* own = d.GetBitmapPtr();
    ASSERT_TRUE(d.CopyToBitmap(bitmap));
    EXPECT_EQ(bitmap.Pixels.data(), mine);
    EXPECT_EQ(d.GetBitmapPtr(), own);

    // Unsupported depths throw std::invalid_argument and leave the depth as it was, 8.
    for (const int bad : {0, 12, 64}) {
        try {
            d.SetBitmapBitsPixel(bad);
            ADD_FAILURE() << bad << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid BitsPixel " + std::to_string(bad));
        }
    }
    EXPECT_EQ(d.BitmapBitsPixel(), 8);
}

TEST_F(TFramesTest, ABitmapConvertsBackIntoAPicture) {
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(Video(kVideos[0])));
    // Picture 33 of the H.264 MKV.
    ASSERT_TRUE(d.Seek(33 * kFrame, {sfBackward}));
    DecodeUpTo(d, 33 * kFrame);
    d.SetBitmapBitsPixel(32);
    TBitmap bitmap;
    ASSERT_TRUE(d.CopyToBitmap(bitmap));
    // A separate converter, given the same 32-bit layout as the bitmap it reads.
    TFormatConverter back;
    back.SetBitsPixel(32);
    // yuv420p planes for 64x48, with chroma halved each way. Each line size equals the plane
    // width, and the unused fourth plane is null with size 0.
    uint8_t y[64 * 48], u[32 * 24], v[32 * 24];
    uint8_t* planes[4] = {y, u, v, nullptr};
    const int lines[4] = {64, 32, 32, 0};
    ASSERT_TRUE(back.BitmapToPicture(bitmap, planes, lines, AV_PIX_FMT_YUV420P, 64, 48)) << back.LastErrMsg();
    // The centre luma is expected at 16 + 2 * 33 = 82, with neutral chroma at 128, after the round
    // trip through 32-bit RGB.
    EXPECT_NEAR(y[24 * 64 + 32], 16 + 2 * 33, 1);
    EXPECT_NEAR(u[12 * 32 + 16], 128, 1);
    // A bitmap of no size cannot be converted.
    EXPECT_FALSE(back.BitmapToPicture(TBitmap{}, planes, lines, AV_PIX_FMT_YUV420P, 64, 48));
    EXPECT_EQ(back.LastErrMsg(), "Cannot initialize the fromRGB conversion context");
}

// ---------------------------------------------------------------------------------
// Deinterlacing

TEST_F(TFramesTest, DeinterlacingSmoothsTheCombOfTheSecondField) {
    // Even lines bright, odd lines dark: a comb.
    const std::string comb = test::MakeMedia(
        "dec_comb.mkv", "-f lavfi -i \"color=c=black:s=32x24:r=25:d=0.2,format=yuv420p,"
                        "geq=lum='if(mod(Y,2),50,200)':cb=128:cr=128\" -c:v ffv1");
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(comb));
    ASSERT_TRUE(d.Decode());
    // A reference to the decoder's frame info, read after each Decode.
    const TFrameInfo& f = d.FrameInfo();
    // Before deinterlacing, odd row 1 holds the dark value 50.
    EXPECT_EQ(f.Picture.data[0][1 * f.Picture.linesize[0] + 5], 50);
    d.SetDeinterlace(true);
    // Only pictures decoded after SetDeinterlace are processed, so the second picture is read.
    ASSERT_TRUE(d.Decode());
    EXPECT_TRUE(d.Deinterlace());
    // Every row, odd rows included, is expected at the bright value 200.
    for (int row : {0, 1, 2, 11, 22, 23})
        EXPECT_EQ(f.Picture.data[0][row * f.Picture.linesize[0] + 5], 200) << "row " << row;
    // Chroma stays neutral.
    EXPECT_EQ(f.Picture.data[1][5 * f.Picture.linesize[1] + 3], 128);

    // Pictures of other formats are left as they are, and deinterlacing goes off.
    const std::string rgb =
        test::MakeMedia("dec_rgb.png", "-f lavfi -i color=c=red:s=16x8 -frames:v 1 -pix_fmt rgb24");
    // The same decoder, with deinterlacing still on, now loads an RGB picture.
    ASSERT_TRUE(d.LoadFile(rgb));
    Log.clear();
    // Decoding still succeeds. The failure is logged once at error level, deinterlacing turns off,
    // and the picture stays RGB24.
    ASSERT_TRUE(d.Decode()) << d.LastErrMsg();
    EXPECT_FALSE(d.Deinterlace());
    EXPECT_EQ(Logged(llError, "deinterlacing failed."), 1);
    EXPECT_EQ(d.FrameInfo().PixFmt, AV_PIX_FMT_RGB24);
}

// ---------------------------------------------------------------------------------
// Refusals and stream choice

TEST_F(TFramesTest, WithoutAFileEveryOperationWarns) {
    TFFDecoder d;
    TBitmap bitmap;
    uint8_t buffer[16];
    // Each of the ten calls below logs the warning once, so the count is 10.
    Log.clear();
    EXPECT_FALSE(d.Seek(0));
    EXPECT_FALSE(d.Decode());
    EXPECT_FALSE(d.DecodeNextKeyFrame());
    EXPECT_FALSE(d.DecodePreviousFrame());
    EXPECT_FALSE(d.DecodePreviousKeyFrame());
    EXPECT_FALSE(d.CopyToBitmap(bitmap));
    EXPECT_EQ(d.GetBitmapPtr(), nullptr);
    EXPECT_FALSE(d.DecodeAudio());
    // ReadAudio and Position give -1 instead of false.
    EXPECT_EQ(d.ReadAudio(buffer, 16), -1);
    EXPECT_EQ(d.Position(), -1);
    EXPECT_EQ(Logged(llWarning, "file not loaded."), 10);
    EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
}

TEST_F(TFramesTest, AnAdoptedContextIsNeverReadByTheDecoder) {
    AVFormatContext* ctx = nullptr;
    const std::string file = Video(kVideos[0]);
    // The caller opens and probes the context itself.
    ASSERT_EQ(ff::avformat_open_input(&ctx, file.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(ff::avformat_find_stream_info(ctx, nullptr), 0);
    {
        TFFDecoder d;
        // The decoder is handed a context that it may not read from.
        d.SetFileHandle(ctx);
        // Position is allowed on it.
        EXPECT_GE(d.Position(), 0);  // a property, not an operation: allowed
        uint8_t buffer[4];
        TBitmap bitmap;
        // Each of these nine operations must throw std::runtime_error and log the warning once, 9
        // in all.
        const std::function<void()> operations[] = {
            [&] { d.Seek(0); },
            [&] { d.Decode(); },
            [&] { d.DecodeNextKeyFrame(); },
            [&] { d.DecodePreviousFrame(); },
            [&] { d.DecodePreviousKeyFrame(); },
            [&] { d.CopyToBitmap(bitmap); },
            [&] { d.GetBitmapPtr(); },
            [&] { d.DecodeAudio(); },
            [&] { d.ReadAudio(buffer, 4); },
        };
        Log.clear();
        for (const auto& operation : operations) {
            try {
                operation();
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "file cannot be seeked, handle is readonly.");
            }
        }
        EXPECT_EQ(Logged(llWarning, "file cannot be seeked, handle is readonly."), 9);
        // The handle is set back to null before d goes out of scope; the caller still uses ctx and
        // closes it.
        d.SetFileHandle(nullptr);
    }
    // The owner's context is where it was.
    AVPacket* packet = ff::av_packet_alloc();
    // A packet can still be read, so the context is usable after the decoder.
    EXPECT_EQ(ff::av_read_frame(ctx, packet), 0);
    ff::av_packet_free(&packet);
    ff::avformat_close_input(&ctx);
}

TEST_F(TFramesTest, StreamsAreChosenByKindAndIndex) {
    // Video 0, audio 1, video 2 (the second video shows other numbers).
    const std::string two = test::MakeMedia(
        "dec_two_videos.mkv",
        "-f lavfi -i \"color=c=black:s=64x48:r=25:d=1,format=yuv420p,geq=lum='16+2*N':cb=128:cr=128\" "
        "-f lavfi -i sine=duration=1 "
        "-f lavfi -i \"color=c=black:s=32x24:r=25:d=1,format=yuv420p,geq=lum='116+2*N':cb=128:cr=128\" "
        "-map 0 -map 1 -map 2 -c:v ffv1 -c:a flac");
    // A half-second mono tone, with no video stream.
    const std::string audioOnly = test::MakeTone("dec_frames_tone.wav", 440, 0.5, 44100, 1);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(two));
    // Index 1 is audio and is refused. 3 and 99 are out of range. Negative indices take the stream
    // used last, so -5 after 0 decodes stream 0 again.
    const struct {
        int Index;
        bool Ok;
        const char* Message;
    } cases[] = {
        {1, false, "stream #1 is not video stream."},
        {3, false, "stream index #3 is invalid."},
        {99, false, "stream index #99 is invalid."},
        {2, true, ""},
        {-1, true, ""},  // the stream used last
        {0, true, ""},
        {-5, true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.Decode(c.Index), c.Ok) << c.Index;
        if (!c.Ok) {
            EXPECT_EQ(d.LastErrMsg(), c.Message);
            EXPECT_EQ(Logged(llError, c.Message), 1);
        }
    }
    EXPECT_EQ(d.FrameInfo().StreamIndex, 0);
    EXPECT_EQ(d.FrameInfo().Width, 64);
    // The second video's luma starts 100 higher, 50 steps of 2, so its numbers start at 50.
    EXPECT_LT(PictureNumber(d), 50);
    ASSERT_TRUE(d.Decode(2));
    EXPECT_EQ(d.FrameInfo().StreamIndex, 2);
    EXPECT_EQ(d.FrameInfo().Width, 32);
    EXPECT_GE(PictureNumber(d), 50);

    // An audio-only file: both Decode and DecodeNextKeyFrame refuse with the same message.
    ASSERT_TRUE(d.LoadFile(audioOnly));
    EXPECT_FALSE(d.Decode());
    EXPECT_EQ(d.LastErrMsg(), "no video stream.");
    EXPECT_FALSE(d.DecodeNextKeyFrame());
    EXPECT_EQ(d.LastErrMsg(), "no video stream.");
}

TEST_F(TFramesTest, PicturesKnowWhereTheyWereRead) {
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(Video(kVideos[0])));
    // Position can be read before anything is decoded.
    EXPECT_GE(d.Position(), 0);  // readable before decoding
    ASSERT_TRUE(d.Decode());
    // The byte position where the first picture was read.
    const int64_t first = d.FrameInfo().Position;
    EXPECT_GE(first, 0);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(d.Decode());
    // Thirty pictures later, the reading position lies further into the file.
    EXPECT_GT(d.FrameInfo().Position, first);
    // The reader has gone at least as far as the packet of the current picture.
    EXPECT_GE(d.Position(), d.FrameInfo().Position);
    EXPECT_NE(d.FrameInfo().OriginalPTS, AV_NOPTS_VALUE);
    // The picture's size is more than one byte per pixel.
    EXPECT_GT(d.FrameInfo().Size, 64 * 48);
}
