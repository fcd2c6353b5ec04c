// The player where no sound device can be opened. With PlayWithoutSoundDevice it plays
// on silently at a device's pace, so the positions, the end and the pictures come as
// with sound; without it the sound is left out, and a file with nothing else to play
// fails with words the user can act on. Real FFmpeg and SDL, and the device is missing
// for real: SDL is asked for an audio driver it does not have, or for its "disk" device
// in a folder that does not exist.
#include <atomic>
#include <chrono>
#include <mutex>

#include "media/base/FFLog.h"
#include "PlayerTestSupport.h"

using namespace vt;
using namespace vt::playertest;

namespace {

const char* const kNoDevice = "No sound device could be opened (";

struct TNoDeviceCase {
    const char* Name;
    const char* Driver;  // SDL_AUDIODRIVER
    bool Video;          // a small video with its sound, else a tone
};

class TNoSoundDeviceTest : public TPlayerTest, public ::testing::WithParamInterface<TNoDeviceCase> {
protected:
    void SetUp() override {
        TPlayerTest::SetUp();
        ::setenv("SDL_AUDIODRIVER", GetParam().Driver, 1);
        ::setenv("SDL_DISKAUDIOFILE", (Dir + "no/such/folder/played.raw").c_str(), 1);
    }
    // One second of a 440 Hz tone, alone or under ten pictures.
    static std::string Fixture(bool AVideo) {
        if (!AVideo) return test::MakeTone("nodevice_tone_1s.wav", 440, 1.0, 44100, 2);
        return test::MakeMedia("nodevice_video_1s.mkv",
                               "-f lavfi -i testsrc=duration=1:size=160x120:rate=10 -f lavfi -i "
                               "sine=frequency=440:duration=1 -c:v mpeg4 -c:a pcm_s16le -ac 2");
    }
};

// What reaches the callback, as the hook sees it: the first channel.
struct THeard {
    std::mutex Lock;  // guards Sound (the audio thread adds, the test reads)
    TPlayed Sound;
    void Attach(TCustomPlayer& APlayer) {
        APlayer.AudioHook = true;
        APlayer.OnAudioHook = [this](TCustomPlayer*, int64_t, uint8_t* ASample, int ASize, int, int AChannels) {
            std::lock_guard<std::mutex> g(Lock);
            const auto* s = reinterpret_cast<const int16_t*>(ASample);
            for (int i = 0; i + AChannels <= ASize / 2; i += AChannels) Sound.Left.push_back(s[i]);
        };
    }
};

TEST_P(TNoSoundDeviceTest, PlaysOnSilentlyAtADevicesPaceToTheEnd) {
    const bool video = GetParam().Video;
    const std::string file = Fixture(video);
    std::vector<std::string> lines;
    DefaultLogger()->SetOnLog([&](TFFBaseComponent*, uint32_t, TLogLevel, const std::string& AMsg) {
        lines.push_back(AMsg);
    });
    THeard heard;
    std::atomic<int> pictures{0};
    std::chrono::steady_clock::duration took{};
    {
        TZOZavura player;
        SetUpPlayer(player, {.Display = true});
        player.PlayWithoutSoundDevice = true;
        heard.Attach(player);
        player.VideoHook = true;
        player.OnVideoHook = [&](TCustomPlayer*, TPlayerBitmap&, int64_t, bool&) { ++pictures; };
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(player.Open(file)) << player.LastErrMsg();
        EXPECT_TRUE(player.PlayingWithoutSound());
        EXPECT_EQ(player.SoundDeviceError().rfind(kNoDevice, 0), 0u) << player.SoundDeviceError();
        EXPECT_GE(player.AudioStreamIndex(), 0);
        EXPECT_EQ(player.VideoStreamIndex() >= 0, video);
        ASSERT_TRUE(WaitForState(psStop));
        took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(player.PlayingWithoutSound()) << "nothing plays any more";
    }
    DefaultLogger()->SetOnLog(nullptr);
    EXPECT_TRUE(Rec.Has(psEnd));
    ASSERT_GE(Rec.Positions.size(), 10u);
    EXPECT_TRUE(std::is_sorted(Rec.Positions.begin(), Rec.Positions.end()));
    if (video) {
        EXPECT_GE(Rec.Positions.back(), 900000);
        EXPECT_GE(pictures.load(), 8);
    } else {
        EXPECT_EQ(Rec.Positions.back(), 1000000);
    }
    // The whole sound went through, at the pace a device takes it.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    {
        std::lock_guard<std::mutex> g(heard.Lock);
        EXPECT_NEAR(double(heard.Sound.Left.size()), 44100, 2048);
        EXPECT_NEAR(heard.Sound.Frequency(0, 44100), 440, 5);
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(kNoDevice) != std::string::npos; }),
              1)
        << ::testing::PrintToString(lines);
}

TEST_P(TNoSoundDeviceTest, WithoutTheOptionTheSoundIsLeftOut) {
    const bool video = GetParam().Video;
    TZOZavura player;
    SetUpPlayer(player, {.Display = true, .Recording = TRecording::None});
    const bool opened = player.Open(Fixture(video));
    EXPECT_FALSE(player.PlayingWithoutSound());
    EXPECT_EQ(player.SoundDeviceError().rfind(kNoDevice, 0), 0u) << player.SoundDeviceError();
    if (video) {
        // The pictures play without their sound.
        ASSERT_TRUE(opened) << player.LastErrMsg();
        EXPECT_EQ(player.AudioStreamIndex(), -1);
        EXPECT_GE(player.VideoStreamIndex(), 0);
        player.Stop(true);
    } else {
        EXPECT_FALSE(opened);
        EXPECT_EQ(player.LastErrMsg(), player.SoundDeviceError());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TNoSoundDeviceTest,
    ::testing::Values(TNoDeviceCase{"NoDriverTone", "dsp", false}, TNoDeviceCase{"NoDriverVideo", "dsp", true},
                      TNoDeviceCase{"DeviceFailsTone", "disk", false},
                      TNoDeviceCase{"DeviceFailsVideo", "disk", true}),
    [](const ::testing::TestParamInfo<TNoDeviceCase>& i) { return std::string(i.param.Name); });

// A device that opens is used, the option notwithstanding.
TEST_F(TPlayerTest, WithADeviceTheOptionChangesNothing) {
    const std::string tone = test::MakeTone("nodevice_tone_1s.wav", 440, 1.0, 44100, 2);
    TZOZavura player;
    SetUpPlayer(player);
    player.PlayWithoutSoundDevice = true;
    ASSERT_TRUE(player.Open(tone)) << player.LastErrMsg();
    EXPECT_FALSE(player.PlayingWithoutSound());
    EXPECT_EQ(player.SoundDeviceError(), "");
    ASSERT_TRUE(WaitForState(psStop));
    const TPlayed played = TPlayed::Read(DiskFile);
    const long first = played.FirstSound();
    ASSERT_GE(first, 0);
    EXPECT_NEAR(played.FrequencyOfSound(first, 22050), 440, 5);
}

}  // namespace
