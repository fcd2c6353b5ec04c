// What the decoding tests share: the loaded libraries, the decoder's log lines, and
// videos whose pictures tell their own number.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "media/base/FFEntryPoints.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/probe/FFDecode.h"

namespace vt::test {

struct TLogLine {
    TLogLevel Level;
    std::string Text;
};

struct TDecodingTest : ::testing::Test {
    std::vector<TLogLine> Log;

    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        DefaultLogger()->SetOnLog([this](TFFBaseComponent*, uint32_t, TLogLevel level, const std::string& msg) {
            Log.push_back({level, msg});
        });
    }
    void TearDown() override {
        DefaultLogger()->SetOnLog(nullptr);
        FFLoader().Unload(AllLibraries);
    }
    // How many lines with the text the decoder logged at the level.
    int Logged(TLogLevel ALevel, const std::string& AText) const {
        int n = 0;
        for (const TLogLine& l : Log) n += l.Level == ALevel && l.Text.find(AText) != std::string::npos;
        return n;
    }
};

// 100 pictures at 25 fps (4 s), 64x48, flat grey whose luma is 16 + 2 × the picture's
// number, so every picture says which one it is. ACodec: the encoder and its options.
inline std::string NumberedFrames(const std::string& AName, const std::string& ACodec) {
    return MakeMedia(AName,
                     "-f lavfi -i \"color=c=black:s=64x48:r=25:d=4,format=yuv420p,"
                     "geq=lum='16+2*N':cb=128:cr=128\" -an " +
                     ACodec);
}

// The number of the decoder's current picture, from its luma (-1 without a picture).
inline int PictureNumber(const TFFDecoder& ADecoder) {
    const TFrameInfo& f = ADecoder.FrameInfo();
    if (!f.Ready || !f.Picture.data[0]) return -1;
    const uint8_t y = f.Picture.data[0][(f.Height / 2) * f.Picture.linesize[0] + f.Width / 2];
    return (y - 16 + 1) / 2;
}

}  // namespace vt::test
