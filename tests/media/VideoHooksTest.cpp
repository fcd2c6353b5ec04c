// The transcoder's picture hooks on real pictures: a hook's drawing reaches the picture
// (and a picture a decoder still shares is copied first), a hook that asks to stop is
// not called again, a hook that throws leaves the picture as it was with its log line;
// the preview comes at most once per interval, and a closed previewer ends it.
#include <gtest/gtest.h>
#include <stdexcept>

#include "LogLines.h"
#include "media/base/FFEntryPoints.h"
#include "media/base/FFLoad.h"
#include "media/transcode/VideoHooks.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace vt;

namespace {

struct TFrameFree {
    void operator()(AVFrame* f) const { ff::av_frame_free(&f); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;

// A mid-grey YUV 4:2:0 picture.
TFramePtr GreyPicture(int AWidth = 64, int AHeight = 48) {
    TFramePtr f(ff::av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = AWidth;
    f->height = AHeight;
    EXPECT_EQ(ff::av_frame_get_buffer(f.get(), 0), 0);
    for (int y = 0; y < AHeight; ++y) std::fill_n(f->data[0] + y * f->linesize[0], AWidth, 128);
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < AHeight / 2; ++y) std::fill_n(f->data[p] + y * f->linesize[p], AWidth / 2, 128);
    return f;
}

// The luma of a pixel.
int Luma(const AVFrame* AFrame, int AX, int AY) { return AFrame->data[0][AY * AFrame->linesize[0] + AX]; }

// Paints a white square in the top-left quarter of a 24-bit bitmap.
void PaintSquare(TBitmap& ABitmap) {
    for (int y = 0; y < ABitmap.Height / 2; ++y)
        std::fill_n(ABitmap.Pixels.data() + y * ABitmap.Stride, ABitmap.Width / 2 * 3, 255);
}

struct TRecordingPreviewer : TPreviewer {
    std::vector<int64_t> Times;
    bool Open = true;
    bool PaintFrame(const TBitmap& ABitmap, int, int64_t APTS) override {
        EXPECT_EQ(ABitmap.Width, 64);
        Times.push_back(APTS);
        return Open;
    }
};

struct TVideoHooksTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg(); }
};

}  // namespace

TEST_F(TVideoHooksTest, BothSidesHooksDrawIntoThePictureAndStopWhenAsked) {
    for (const bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        TVideoHooks hooks;
        int calls = 0;
        TVideoHookEvent& hook = input ? hooks.OnInput : hooks.OnOutput;
        hook = [&](TCustomFFmpeg*, TBitmap& ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate, bool& AStop) {
            ++calls;
            EXPECT_EQ(ABitmap.BitsPixel, 24);
            EXPECT_EQ(AFrameNumber, calls);
            EXPECT_EQ(APTS, calls * 40000);
            EXPECT_TRUE(AUpdate);
            PaintSquare(ABitmap);
            AStop = calls == 2;
        };
        // A second reference stands for a decoder that still holds the picture.
        TFramePtr picture = GreyPicture();
        TFramePtr shared(ff::av_frame_clone(picture.get()));
        for (int i = 1; i <= 3; ++i) {
            if (input)
                hooks.Input(nullptr, picture.get(), i, i * 40000);
            else
                hooks.Output(nullptr, picture.get(), i, i * 40000);
            EXPECT_GT(Luma(picture.get(), 5, 5), 230) << "the square reached the picture";
            EXPECT_NEAR(Luma(picture.get(), 60, 40), 128, 3) << "the rest stayed grey";
        }
        EXPECT_EQ(calls, 2) << "the hook asked to stop after its second picture";
        EXPECT_FALSE(hook);
        EXPECT_EQ(Luma(shared.get(), 5, 5), 128) << "the decoder's copy was left alone";
    }
}

TEST_F(TVideoHooksTest, AHookThatThrowsLeavesThePictureAndIsCalledAgain) {
    test::TLogLines log;
    TVideoHooks hooks;
    int calls = 0;
    hooks.OnInput = [&](TCustomFFmpeg*, TBitmap& ABitmap, int, int64_t, bool&, bool&) {
        ++calls;
        PaintSquare(ABitmap);
        throw std::runtime_error("no ink");
    };
    TFramePtr picture = GreyPicture();
    hooks.Input(nullptr, picture.get(), 1, 0);
    hooks.Input(nullptr, picture.get(), 2, 40000);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Luma(picture.get(), 5, 5), 128);
    EXPECT_EQ(log.Count("Error occurs VideoHook event: no ink"), 2);
    // A depth the bitmaps cannot have is refused.
    EXPECT_THROW(hooks.SetBitsPixel(12), std::invalid_argument);
}

TEST_F(TVideoHooksTest, PreviewsComeOncePerIntervalAndEndWhenTheWindowCloses) {
    struct TCase {
        const char* What;
        int Hooks;
        bool Bitmaps;  // a bitmap handler is set
        bool CloseAtSecond;
        std::vector<int64_t> Want;
    };
    // 25 pictures a second for one second, a preview every 100 ms of picture time.
    const std::vector<TCase> cases = {
        {"bitmaps", phBitmap, true, false, {0, 120000, 240000, 360000, 480000, 600000, 720000, 840000, 960000}},
        {"painted", phPreview, false, false, {0, 120000, 240000, 360000, 480000, 600000, 720000, 840000, 960000}},
        {"window closed", phPreview, false, true, {0, 120000}},
        {"bitmaps wanted, no handler", phBitmap, false, false, {}},
        {"none", 0, true, false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TVideoHooks hooks;
        TRecordingPreviewer previewer;
        std::vector<int64_t> bitmaps;
        hooks.Previewer = &previewer;
        if (c.Bitmaps)
            hooks.OnPreviewBitmap = [&](TCustomFFmpeg*, const TBitmap& ABitmap, int, int64_t APTS) {
                EXPECT_EQ(ABitmap.Height, 48);
                bitmaps.push_back(APTS);
            };
        hooks.SetPostHooks(c.Hooks);
        TFramePtr picture = GreyPicture();
        for (int i = 0; i < 25; ++i) {
            if (c.CloseAtSecond && previewer.Times.size() == 1) previewer.Open = false;
            hooks.Post(nullptr, picture.get(), i, i * 40000);
        }
        EXPECT_EQ(c.Hooks & phBitmap ? bitmaps : previewer.Times, c.Want);
        if (c.CloseAtSecond) {
            EXPECT_EQ(hooks.PostHooks(), 0) << "a closed window turns the preview off";
        }
    }
}
