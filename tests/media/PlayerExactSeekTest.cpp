// Seeks in a video whose key frames lie far apart land on the time asked for, not on the
// key frame before it: the first picture, the first sound and the positions after the
// seek are those of the target, whether the player plays (seeking back) or is paused
// (seeking forward). A seek past the last picture shows it and ends cleanly. Real FFmpeg
// and SDL ("disk" audio, "dummy" video).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "media/base/FFUtils.h"
#include "media/play/FFPlay.h"
#include "PlayerTestSupport.h"

using namespace vt;
using namespace vt::playertest;

namespace {

// 10 s at 25 pictures a second with one key frame at the start. Each picture tells its
// time: the gray of its left half the second (16 + 20 per second), of its right half the
// picture within the second (16 + 8 per picture). The sound's pitch tells the second:
// 200 Hz in the first, 100 Hz more in each next one (600 Hz from 4 s on).
constexpr const char* kTimedPicture =
    "color=c=black:s=160x120:r=25:d=10,geq=lum='if(lt(X,W/2),16+20*floor(T),16+8*mod(N,25))':cb=128:cr=128";
constexpr const char* kTimedSound = "aevalsrc=0.5*sin(2*PI*(200+100*floor(t))*t):s=44100:d=10";
constexpr const char* kMpeg4Pcm = "-c:v mpeg4 -g 250 -sc_threshold 1000000000 -q:v 2 -c:a pcm_s16le";
constexpr const char* kH264Aac = "-c:v libx264 -x264-params keyint=250:scenecut=0 -bf 2 -crf 12 -c:a aac";
constexpr int64_t kTarget = 4000000;
constexpr int64_t kPicture = 40000;  // µs

struct TExactSeekCase {
    const char* Name;
    const char* File;
    const char* Codecs;  // ffmpeg output options
    bool Paused;         // seek while paused (opened paused), else while playing
};

std::string MakeTimedVideo(const char* AFile, const char* ACodecs) {
    return test::MakeMedia(AFile, StrFormat("-f lavfi -i \"%s\" -f lavfi -i \"%s\" -ac 2 %s", kTimedPicture,
                                            kTimedSound, ACodecs));
}

// The time a picture shows, in seconds: its second and its picture within the second.
double PictureTime(const TPlayerBitmap& ABitmap) {
    auto level = [&](int AX, double AStep) {
        const int red = ABitmap.Pixels[static_cast<size_t>(ABitmap.Stride) * 60 + AX * ABitmap.BitsPixel / 8];
        return std::lround(red * 219.0 / 255.0 / AStep);  // RGB back to the gray it was made of
    };
    return level(40, 20) + level(120, 8) / 25.0;
}

// What the hooks saw, in the order it was decoded (hooks run on the video and audio threads).
struct TSeen {
    struct TPicture {
        int64_t PTS;
        double Shows;
    };
    struct TBlock {
        int64_t PTS;
        int64_t Length;  // µs
        std::vector<int16_t> Left;
    };
    std::mutex Lock;  // guards both lists
    std::vector<TPicture> Pictures;
    std::vector<TBlock> Blocks;

    void Attach(TCustomPlayer& APlayer) {
        APlayer.VideoHook = true;
        APlayer.OnVideoHook = [this](TCustomPlayer*, TPlayerBitmap& ABitmap, int64_t APTS, bool& AUpdate) {
            AUpdate = false;
            std::lock_guard<std::mutex> g(Lock);
            Pictures.push_back({APTS, PictureTime(ABitmap)});
        };
        APlayer.AudioHook = true;
        APlayer.OnAudioHook = [this](TCustomPlayer*, int64_t APTS, uint8_t* ASamples, int ASize, int ARate,
                                     int AChannels) {
            TBlock b{APTS, int64_t(ASize) / (2 * AChannels) * 1000000 / ARate, {}};
            const auto* s = reinterpret_cast<const int16_t*>(ASamples);
            for (int i = 0; i < ASize / 2; i += AChannels) b.Left.push_back(s[i]);
            std::lock_guard<std::mutex> g(Lock);
            Blocks.push_back(std::move(b));
        };
    }
    size_t PictureCount() {
        std::lock_guard<std::mutex> g(Lock);
        return Pictures.size();
    }
    size_t BlockCount() {
        std::lock_guard<std::mutex> g(Lock);
        return Blocks.size();
    }
    // The first picture from AFrom on that does not follow the one before it.
    std::optional<TPicture> PictureAfterJump(size_t AFrom) {
        std::lock_guard<std::mutex> g(Lock);
        for (size_t i = AFrom; i < Pictures.size(); ++i)
            if (i == 0 || std::llabs(Pictures[i].PTS - Pictures[i - 1].PTS - kPicture) > 1000) return Pictures[i];
        return std::nullopt;
    }
    // The index of the first sound block from AFrom on that does not follow the one before it.
    long BlockAfterJump(size_t AFrom) {
        std::lock_guard<std::mutex> g(Lock);
        for (size_t i = AFrom; i < Blocks.size(); ++i)
            if (i == 0 || std::llabs(Blocks[i].PTS - Blocks[i - 1].PTS - Blocks[i - 1].Length) > 1000)
                return static_cast<long>(i);
        return -1;
    }
    // How many samples came from the first block after a jump from AFrom on.
    size_t SamplesAfterJump(size_t AFrom) {
        const long jump = BlockAfterJump(AFrom);
        std::lock_guard<std::mutex> g(Lock);
        size_t n = 0;
        for (size_t i = jump < 0 ? Blocks.size() : size_t(jump); i < Blocks.size(); ++i) n += Blocks[i].Left.size();
        return n;
    }
    // The pitch of the first ACount samples from block AIndex on.
    double PitchFrom(size_t AIndex, size_t ACount) {
        TPlayed sound;
        std::lock_guard<std::mutex> g(Lock);
        for (size_t i = AIndex; i < Blocks.size() && sound.Left.size() < ACount; ++i)
            sound.Left.insert(sound.Left.end(), Blocks[i].Left.begin(), Blocks[i].Left.end());
        return sound.Frequency(0, ACount);
    }
};

class TPlayerExactSeekTest : public TPlayerTest, public ::testing::WithParamInterface<TExactSeekCase> {};

TEST_P(TPlayerExactSeekTest, ASeekLandsOnTheTimeAskedNotOnTheKeyFrameBefore) {
    const TExactSeekCase c = GetParam();
    const std::string file = MakeTimedVideo(c.File, c.Codecs);
    TZOZavura player;
    SetUpPlayer(player, {.Display = true, .Recording = TRecording::States});
    TSeen seen;
    seen.Attach(player);
    ASSERT_TRUE(player.Open(file, 0, c.Paused)) << player.LastErrMsg();
    if (c.Paused)
        ASSERT_TRUE(WaitForState(psPause));
    else  // from past 6 s back to 4 s: the key frame before 4 s is the first picture, at time 0
        ASSERT_TRUE(WaitUntil([&] { return player.CurrentPTS() > 6000000; }));
    const size_t picturesBefore = seen.PictureCount(), blocksBefore = seen.BlockCount();
    player.Seek(kTarget, TSeekFlags{}, true);
    const size_t reported = Rec.Positions.size();

    // A waiting seek returns with the target's picture queued, paused or not.
    const std::optional<TSeen::TPicture> first = seen.PictureAfterJump(picturesBefore);
    ASSERT_TRUE(first.has_value()) << "the pictures after the seek go on from those before it";
    EXPECT_NEAR(first->Shows, 4.0, 0.001) << "the picture at 4 s, not one before";
    EXPECT_NEAR(double(first->PTS), double(kTarget), 1000);
    if (c.Paused) {
        ASSERT_TRUE(WaitUntil([&] { return !Rec.Positions.empty() && Rec.Positions.back() >= kTarget - kPicture; }));
        EXPECT_EQ(Rec.Positions.back(), kTarget) << "a paused player stands at the target";
        player.Resume();
    }
    ASSERT_TRUE(WaitUntil([&] { return seen.SamplesAfterJump(blocksBefore) >= 8820; }));
    ASSERT_TRUE(WaitUntil([&] { return Rec.Positions.size() > reported; }));
    player.Stop(true);

    // The sound starts at the target, to the sample, with the target's pitch.
    const long jump = seen.BlockAfterJump(blocksBefore);
    ASSERT_GE(jump, 0);
    EXPECT_NEAR(double(seen.Blocks[size_t(jump)].PTS), double(kTarget), 100);
    EXPECT_NEAR(seen.PitchFrom(size_t(jump), 8820), 600, 15) << "the sound of 4 s";
    // Every position after the seek is the target's or later.
    ASSERT_GT(Rec.Positions.size(), reported);
    for (size_t i = reported; i < Rec.Positions.size(); ++i)
        EXPECT_GE(Rec.Positions[i], kTarget - kPicture) << "report " << i - reported << " after the seek";
}

INSTANTIATE_TEST_SUITE_P(
    Videos, TPlayerExactSeekTest,
    ::testing::Values(
        TExactSeekCase{"Mpeg4PcmPlaying", "play_timed_mpeg4.mkv", kMpeg4Pcm, false},
        TExactSeekCase{"Mpeg4PcmPaused", "play_timed_mpeg4.mkv", kMpeg4Pcm, true},
        TExactSeekCase{"H264AacPlaying", "play_timed_h264.mp4", kH264Aac, false},
        TExactSeekCase{"H264AacPaused", "play_timed_h264.mp4", kH264Aac, true}),
    [](const ::testing::TestParamInfo<TExactSeekCase>& i) { return std::string(i.param.Name); });

TEST_F(TPlayerTest, ASeekPastTheLastPictureShowsItAndEnds) {
    const std::string file = MakeTimedVideo("play_timed_mpeg4.mkv", kMpeg4Pcm);
    TZOZavura player;
    SetUpPlayer(player, {.Display = true});
    TSeen seen;
    seen.Attach(player);
    ASSERT_TRUE(player.Open(file, 0, true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitForState(psPause));
    const size_t picturesBefore = seen.PictureCount();
    player.Seek(int64_t{60000000}, TSeekFlags{}, true);  // to the end: 10 s
    EXPECT_FALSE(player.Seeking());
    const std::optional<TSeen::TPicture> last = seen.PictureAfterJump(picturesBefore);
    ASSERT_TRUE(last.has_value()) << "the last picture shows";
    EXPECT_NEAR(last->Shows, 9.96, 0.001);
    player.Resume();
    ASSERT_TRUE(WaitForState(psStop));
    EXPECT_TRUE(Rec.Has(psEnd));
    ASSERT_FALSE(Rec.Positions.empty());
    EXPECT_GE(Rec.Positions.back(), 9960000);
}

}  // namespace
