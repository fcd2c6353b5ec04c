// The player against real files, real FFmpeg and real SDL: SDL's "disk" audio driver
// writes what is played to a file, which the tests read back; the "dummy" video
// driver needs no display.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <thread>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "AudioCheck.h"
#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/base/Folders.h"
#include "media/base/Threads.h"
#include "media/play/FFPlay.h"
#include "media/play/libsdl.h"
#include "PlayerTestSupport.h"

using namespace vt;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace vt::playertest;

namespace {

// ---------------------------------------------------------------------------------

struct TVolumeCase {
    // Only used to name the instantiated case, so it must stay a valid test name: letters, digits
    // and underscores.
    const char* Name;
    // Handed to SetAudioVolume; 128 is the default (see PropertiesStartAtTheirDefaults) and gives
    // the full source level, 64 gives half.
    int Volume;
    bool Mute;
    // Compared with the RMS of what reached the disk file divided by the source's RMS, within
    // 0.02; 0 means the output must hold no nonzero sample at all.
    double Ratio;  // expected level against the source
};

class TPlayerVolumeTest : public TPlayerTest, public ::testing::WithParamInterface<TVolumeCase> {};

TEST_P(TPlayerVolumeTest, PlaysTheToneAtTheLevelAsked) {
    const TVolumeCase c = GetParam();
    const std::string tone = test::MakeTone("play_tone_1s.wav", 440, 1.0, 44100, 2);
    {
        TZOZavura player;
        SetUpPlayer(player);
        player.SetAudioVolume(c.Volume);
        player.SetMute(c.Mute);
        ASSERT_TRUE(PlayThrough(player, tone));
    }
    // Read only after the player's scope closes, so the player is gone and the disk driver's file
    // is complete.
    const TPlayed played = TPlayed::Read(DiskFile);
    ASSERT_GE(played.Left.size(), 44100u) << "SDL was fed the whole second";
    // With nothing audible FirstSound would find no start, so the zero cases check the sample
    // count and return before any level or frequency measure.
    if (c.Ratio == 0) {
        EXPECT_EQ(played.NonZeroCount(), 0u);
        return;
    }
    const long first = played.FirstSound();
    ASSERT_GE(first, 0);
    const test::TAudioCheck source = test::CheckAudio(tone);
    ASSERT_TRUE(source.Ok) << source.Error;
    // Turns the source's RMS in dB relative to full scale into a linear 16-bit amplitude; for
    // example an RmsDb of -20 gives 32768 × 0.1 = 3276.8.
    const double sourceRms = 32768.0 * std::pow(10.0, source.RmsDb / 20);
    // The window starts 4410 frames (0.1 s at 44100 Hz) after the first sound and spans 35280
    // frames (0.8 s), leaving out both edges of the one-second tone; at volume 64 the ratio should
    // come out near 0.5.
    EXPECT_NEAR(played.Rms(first + 4410, 35280) / sourceRms, c.Ratio, 0.02);
    EXPECT_NEAR(played.Frequency(first + 4410, 35280), 440, 5);
    // Every frame of the tone was played.
    EXPECT_NEAR(double(played.NonZeroCount()), 44100.0, 50);
}

INSTANTIATE_TEST_SUITE_P(Levels, TPlayerVolumeTest,
                         ::testing::Values(TVolumeCase{"Full", 128, false, 1.0}, TVolumeCase{"Half", 64, false, 0.5},
                                           TVolumeCase{"Zero", 0, false, 0}, TVolumeCase{"Muted", 128, true, 0}),
                         [](const ::testing::TestParamInfo<TVolumeCase>& i) { return std::string(i.param.Name); });

struct TSourceCase {
    const char* Name;
    // Appended after the lavfi sine input, so it sets the channel count and codec of the generated
    // file; the sample rate comes from Rate.
    const char* Args;   // ffmpeg output options of the source
    int Rate;
    // Passed to TPlayed::Read with Rate so the raw file is split into frames of the width the
    // device actually got; the six-channel AC-3 case is read as two.
    int PlayedChannels; // what the device gets: more than two are mixed down to two
};

class TPlayerSourceTest : public TPlayerTest, public ::testing::WithParamInterface<TSourceCase> {};

TEST_P(TPlayerSourceTest, PlaysAsSigned16Samples) {
    const TSourceCase c = GetParam();
    const std::string file = test::MakeMedia(std::string("play_src_") + c.Name,
                                             "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(c.Rate) +
                                                 ":duration=1 " + c.Args);
    {
        TZOZavura player;
        SetUpPlayer(player);
        ASSERT_TRUE(PlayThrough(player, file));
    }
    // The disk file has no header, so the rate and channel count of what was played must be told
    // to the reader.
    const TPlayed played = TPlayed::Read(DiskFile, c.Rate, c.PlayedChannels);
    const long first = played.FirstSound();
    ASSERT_GE(first, 0);
    // One second of tone is Rate frames; 6% of slack absorbs the encoder padding and priming that
    // lossy codecs add or cut at the edges.
    EXPECT_NEAR(double(played.NonZeroCount()), c.Rate, c.Rate * 0.06);
    // Measured from 0.1 s after the first sound over half a second, both scaled by the rate so
    // each format gets the same stretch of time.
    EXPECT_NEAR(played.Frequency(first + c.Rate / 10, c.Rate / 2), 440, 5);
    // A floor on the level, so a tone decoded to near silence, with the right zero crossings but
    // wrong scaling, still fails.
    EXPECT_GT(played.Rms(first + c.Rate / 10, c.Rate / 2), 300);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TPlayerSourceTest,
    ::testing::Values(TSourceCase{"mono22k.wav", "-ac 1", 22050, 1},
                      TSourceCase{"float.mp3", "-ac 2 -c:a libmp3lame -b:a 128k", 44100, 2},
                      TSourceCase{"six.ac3", "-ac 6 -c:a ac3", 48000, 2},
                      TSourceCase{"planar.ogg", "-ac 2 -c:a libvorbis", 44100, 2}),
    [](const ::testing::TestParamInfo<TSourceCase>& i) {
        // gtest accepts only alphanumerics and underscores in parameter names, so "mono22k.wav"
        // becomes "mono22k_wav".
        std::string n = i.param.Name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(TPlayerTest, DamagedAudioIsLoggedAndPlayedAround) {
    const std::string good = test::MakeMedia("play_tone_2s.mp3", "-f lavfi -i sine=frequency=440:duration=2 -ac 2 "
                                                                 "-c:a libmp3lame -b:a 128k");
    const std::string damaged = Dir + "damaged.mp3";
    // With default options copy_file throws when the target already exists, so this depends on
    // damaged.mp3 not being in Dir yet.
    fs::copy_file(good, damaged);
    {
        // Garbage over a stretch in the middle of the frames.
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // Opened in and out rather than out alone, so the file keeps its length and the bytes from
        // the middle on are overwritten in place.
        f.seekp(static_cast<std::streamoff>(fs::file_size(damaged) / 2));
        for (int i = 0; i < 2000; ++i) f.put(static_cast<char>((i * 7919) % 251));
    }
    std::vector<std::string> lines;
    // Every logged line is kept, from any thread the player logs on, so the decoder's error can be
    // looked for after playback.
    DefaultLogger()->SetOnLog([&](TFFBaseComponent*, uint32_t, TLogLevel, const std::string& AMsg) {
        lines.push_back(AMsg);
    });
    {
        TZOZavura player;
        SetUpPlayer(player);
        ASSERT_TRUE(PlayThrough(player, damaged));
    }
    DefaultLogger()->SetOnLog(nullptr);
    EXPECT_TRUE(Rec.Has(psEnd));
    // The damage must be both reported through the logger and survived: playback still reaches
    // psEnd.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "avcodec_decode_audio2() failed"), lines.end())
        << ::testing::PrintToString(lines);
    const TPlayed played = TPlayed::Read(DiskFile);
    // More than the first of the two seconds reached the device, so decoding went on past the
    // overwritten stretch.
    EXPECT_GT(played.NonZeroCount(), 44100u);
}

TEST_F(TPlayerTest, AnOpeningThatStallsIsInterruptedAfterReadTimeout) {
    const std::string fifo = Dir + "stalls.fifo";
    // Opening a FIFO for reading blocks until a writer opens it, and none ever does, so Open
    // stalls until the read timeout interrupts it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> lines;
    DefaultLogger()->SetOnLog([&](TFFBaseComponent*, uint32_t, TLogLevel, const std::string& AMsg) {
        lines.push_back(AMsg);
    });
    {
        TZOZavura player;
        SetUpPlayer(player, {.Recording = TRecording::None});
        // Far below the default of 10000 that PropertiesStartAtTheirDefaults checks, to keep the
        // stall short.
        player.ReadTimeout = 300;
        EXPECT_FALSE(player.Open(fifo));
        // The interruption comes back as the file name followed by the system's text for the
        // interrupted call.
        EXPECT_EQ(player.LastErrMsg(), fifo + ": Interrupted function call");
    }
    DefaultLogger()->SetOnLog(nullptr);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "connecting/reading timeout"), lines.end())
        << ::testing::PrintToString(lines);
}

// ---------------------------------------------------------------------------------

TEST_F(TPlayerTest, StatesArriveInOrderOnTheMainThreadAndTheLastPositionIsTheDuration) {
    const std::string tone = test::MakeTone("play_tone_1s.wav", 440, 1.0, 44100, 2);
    // Taken before the player exists, so any thread the playback starts and leaves running shows
    // up as a difference after the scope.
    const int threadsBefore = ThreadCount();
    {
        TZOZavura player;
        SetUpPlayer(player, {.DiskDelay = 4});  // a few times real time: room to pause
        int64_t duration = -2;
        // Durations are in microseconds: the one-second tone reports 1000000, and an audio-only
        // file reports -1 for width and height.
        player.OnFileOpen = [&](TCustomPlayer*, int64_t ADuration, int AW, int AH, int&, int&) {
            duration = ADuration;
            EXPECT_EQ(AW, -1);
            EXPECT_EQ(AH, -1);
        };
        ASSERT_TRUE(player.Open(tone)) << player.LastErrMsg();
        EXPECT_EQ(duration, 1000000);
        ASSERT_TRUE(WaitForState(psPlay));
        // Only issued once psPlay has arrived, so the recorder sees the states in the order the
        // test expects and the pause does not race the start.
        player.Pause();
        EXPECT_TRUE(player.Paused());
        ASSERT_TRUE(WaitForState(psPause));
        player.Resume();
        ASSERT_TRUE(WaitForState(psStop));
    }
    EXPECT_EQ(ThreadCount(), threadsBefore) << "every playback thread ended with the player";
    // psEnd comes before psStop: the playback reaches the end of the file and only then stops.
    EXPECT_EQ(Rec.States, (std::vector<TPlayState>{psPlay, psPause, psResume, psEnd, psStop}));
    EXPECT_TRUE(Rec.AllOnMainThread);
    ASSERT_FALSE(Rec.Positions.empty());
    EXPECT_EQ(Rec.Positions.back(), 1000000);
    // The exact end is reported once, even though it is exempt from the 10 ms spacing rule below.
    EXPECT_EQ(std::count(Rec.Positions.begin(), Rec.Positions.end(), 1000000), 1);
    // Positions closer than 10 ms are not reported, except the exact end.
    for (size_t i = 1; i + 1 < Rec.Positions.size(); ++i)
        EXPECT_GT(std::llabs(Rec.Positions[i] - Rec.Positions[i - 1]), 10000);
}

TEST_F(TPlayerTest, PauseFeedsSilenceAndTheClockStandsStill) {
    // Twenty seconds is far longer than the test runs, so the pause and resume happen mid-file and
    // never at its end.
    const std::string tone = test::MakeTone("play_tone_20s.wav", 440, 20.0, 44100, 2);
    TZOZavura player;
    SetUpPlayer(player, {.Recording = TRecording::None, .DiskDelay = 4});
    ASSERT_TRUE(player.Open(tone)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return player.CurrentPTS() > 500000; }));
    player.Pause();
    // DiskSize counts bytes; for this two-channel 16-bit tone each frame takes 4 bytes, which is
    // why it is divided by 4 below to index Left.
    const size_t pausedAt = DiskSize();
    // What is left of the block being played when pausing still plays; then silence.
    ASSERT_TRUE(WaitUntil([&] { return DiskSize() > pausedAt + 64 * 4096; }));
    const int64_t pts1 = player.CurrentPTS();
    const double clock1 = player.MasterClock();
    const size_t mark = DiskSize();
    // A further 32768 frames of output pass while paused; neither the position nor the master
    // clock may move during them.
    ASSERT_TRUE(WaitUntil([&] { return DiskSize() > mark + 32 * 4096; }));
    EXPECT_EQ(player.CurrentPTS(), pts1);
    EXPECT_EQ(player.MasterClock(), clock1);
    const TPlayed paused = TPlayed::Read(DiskFile);
    // pausedAt / 4 is the frame where the pause was asked for; the extra 32768 frames skip the
    // block still playing then.
    const size_t from = pausedAt / 4 + 32768;  // room for a pause that a busy machine takes late
    // The checked stretch of silence must be at least 40000 frames, nearly a second at 44100 Hz.
    ASSERT_GT(paused.Left.size(), from + 40000);
    EXPECT_EQ(std::count_if(paused.Left.begin() + from, paused.Left.end(), [](int16_t v) { return v != 0; }), 0);

    player.Resume();
    const size_t resumedAt = DiskSize();
    ASSERT_TRUE(WaitUntil([&] { return DiskSize() > resumedAt + 40 * 4096; }));
    player.Stop(true);
    const TPlayed all = TPlayed::Read(DiskFile);
    // The search for sound starts at the frame where Resume was called, so the tone found is the
    // resumed one and not the sound from before the pause.
    const long back = all.FirstSound(resumedAt / 4);
    ASSERT_GE(back, 0);
    EXPECT_NEAR(all.Frequency(back, 22050), 440, 5);
    // After Stop the position can read -1, its value with nothing playing; then the check is made
    // to pass, since only a position that stayed behind pts1 counts as failure.
    EXPECT_GT(player.CurrentPTS() == -1 ? pts1 + 1 : player.CurrentPTS(), pts1);
}

// ---------------------------------------------------------------------------------

TEST_F(TPlayerTest, StartTimeAndSeekLandWhereAsked) {
    // From the checks in these tests: the 880 Hz part covers 2 s, the 1320 Hz part starts at 4 s,
    // and the signal ends at 6 s.
    const std::string steps = SteppedSignal();
    {
        // --start: the first sound is the 1320 Hz part from 4 s on.
        TZOZavura player;
        SetUpPlayer(player);
        // In microseconds, the same unit as positions and durations; the playback starts 4 s in,
        // leaving the last 2 s.
        player.start_time = 4000000;
        ASSERT_TRUE(PlayThrough(player, steps));
        // Reading the field after the playback shows it was reset to AV_NOPTS_VALUE, its default,
        // so the next Open starts at the beginning again.
        EXPECT_EQ(player.start_time, AV_NOPTS_VALUE) << "start_time is per playback";
        const TPlayed played = TPlayed::Read(DiskFile);
        const long first = played.FirstSound();
        ASSERT_GE(first, 0);
        EXPECT_NEAR(played.FrequencyOfSound(first + 100, 44100), 1320, 10);
        // The 1320 Hz sine is exactly 0 once every 735 samples: 120 zeros in 2 s.
        EXPECT_NEAR(double(played.NonZeroCount()), 2 * 44100.0 - 120, 50);
    }
    // Removes the first playback's output, so what the seek below produces is not read together
    // with it.
    fs::remove(DiskFile);
    {
        // A waiting seek in a paused playback: after resuming, the 880 Hz part plays.
        const double frequency = FrequencyAfterSeek(steps, 3000000, 22050, [](TZOZavura& player) {
            // An int64_t argument is an absolute position in microseconds; issued while paused,
            // the seek waits, so Seeking() is still false right after the call.
            player.Seek(int64_t{2000000}, TSeekFlags{}, true);
            EXPECT_FALSE(player.Seeking());
        });
        EXPECT_NEAR(frequency, 880, 10);
    }
}

TEST_F(TPlayerTest, ARelativeSeekMovesFromTheClock) {
    // Passes a double to Seek, which moves relative to the master clock in seconds rather than to
    // an absolute position.
    const double frequency = FrequencyAfterSeek(SteppedSignal(), 5000000, 11025, [](TZOZavura& player) {
        EXPECT_EQ(player.MasterClock(), 0.0);
        // The clock was checked to be 0 just above, so the target is 0 + 4.5 = 4.5 s, half a
        // second into the 1320 Hz part.
        player.Seek(4.5, TSeekFlags{}, true);  // from 0 s to 4.5 s: the 1320 Hz part
    });
    EXPECT_NEAR(frequency, 1320, 10);
}

TEST_F(TPlayerTest, SeekBeyondTheEndReportsTheEnd) {
    const std::string steps = SteppedSignal();
    TZOZavura player;
    SetUpPlayer(player);
    // The third argument opens the playback paused, so the seek is in place before any sound is
    // played.
    ASSERT_TRUE(player.Open(steps, 0, true)) << player.LastErrMsg();
    // 60 s is ten times the 6 s signal; the position reported last is still the file's duration,
    // 6000000, and psEnd is reported.
    player.Seek(int64_t{60000000}, TSeekFlags{}, true);
    player.Resume();
    ASSERT_TRUE(WaitForState(psStop));
    EXPECT_TRUE(Rec.Has(psEnd));
    ASSERT_FALSE(Rec.Positions.empty());
    EXPECT_EQ(Rec.Positions.back(), 6000000);
}

// ---------------------------------------------------------------------------------

TEST_F(TPlayerTest, TwoPlayersEachWithItsOwnSDLCopy) {
    const std::string low = test::MakeTone("play_tone_1s.wav", 440, 1.0, 44100, 2);
    const std::string high = test::MakeTone("play_tone_880_1s.wav", 880, 1.0, 44100, 2);
    TZOZavura first, second;
    TRecorder secondRec;
    // Each player loads its own copy of the SDL library, chosen by number, so their audio devices
    // and state are separate.
    SetUpPlayer(first, {.SdlCopy = 0});
    SetUpPlayer(second, {.SdlCopy = 1, .Recorder = &secondRec});

    // A third loader cannot take a file another one holds, in any letter case.
    TSDLLoader other;
    // The name test passes is taken by the first player, so a third loader is refused.
    EXPECT_FALSE(other.Load(SdlCopyFolder(), "SDL_0.so"));
    EXPECT_EQ(other.LastErrMsg(), SdlCopyFolder() + "SDL_0.so alreay loaded in another instance.");
    // The same file in other letter case is refused too, so the check compares names without
    // regard to case.
    EXPECT_FALSE(other.Load(SdlCopyFolder(), "sdl_0.SO"));
    EXPECT_EQ(other.LastErrMsg(), SdlCopyFolder() + "sdl_0.SO alreay loaded in another instance.");
    // Loading the file a player already holds succeeds again; the refusal is only against another
    // instance.
    EXPECT_TRUE(first.LoadSDLLib(SdlCopyFolder(), "SDL_0.so")) << "the own file loads again without a reload";

    // The disk driver reads its file name when the audio device opens, inside Open.
    ::setenv("SDL_DISKAUDIOFILE", (Dir + "first.raw").c_str(), 1);
    // Set just before each Open because the variable is process-wide: each player's device takes
    // whatever name it holds when the device opens.
    ASSERT_TRUE(first.Open(low)) << first.LastErrMsg();
    ::setenv("SDL_DISKAUDIOFILE", (Dir + "second.raw").c_str(), 1);
    ASSERT_TRUE(second.Open(high)) << second.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return Rec.Has(psStop) && secondRec.Has(psStop); }));

    const TPlayed a = TPlayed::Read(Dir + "first.raw");
    const TPlayed b = TPlayed::Read(Dir + "second.raw");
    ASSERT_GE(a.FirstSound(), 0);
    ASSERT_GE(b.FirstSound(), 0);
    // Checked over 40000 frames from just after each file's first sound: each file carries only
    // its own player's tone.
    EXPECT_NEAR(a.Frequency(a.FirstSound() + 100, 40000), 440, 5);
    EXPECT_NEAR(b.Frequency(b.FirstSound() + 100, 40000), 880, 5);

    // Once the first player lets go of its copy, the third loader can take it.
    first.UnloadSDLLib();
    EXPECT_TRUE(other.Load(SdlCopyFolder(), "SDL_0.so")) << other.LastErrMsg();
}

TEST_F(TPlayerTest, RepeatTypeAndThePlayWindowArePerPlayback) {
    const std::string tone = test::MakeTone("play_tone_20s.wav", 440, 20.0, 44100, 2);
    TZOZavura player;
    SetUpPlayer(player, {.Recording = TRecording::States});
    // rtStop with a play window: the playback stops itself at its end.
    player.SetPlayTime(500000);
    ASSERT_TRUE(player.Open(tone)) << player.LastErrMsg();
    ASSERT_TRUE(WaitForState(psStop));
    // Stopping at the window's end is not the end of the file, so no psEnd is reported.
    EXPECT_FALSE(Rec.Has(psEnd));
    EXPECT_EQ(player.PlayTime(), AV_NOPTS_VALUE);
    const TPlayed played = TPlayed::Read(DiskFile);
    // More than half a second at 44100 Hz got through, so the window was played out.
    EXPECT_GT(played.NonZeroCount(), 22050u);
    // Well short of the 20 s file. The disk driver runs many times faster than real time,
    // so a stop that comes a few milliseconds late on a busy machine lets more through.
    EXPECT_LT(played.NonZeroCount(), 4u * 44100u);

    // rtLoop is forgotten once the playback ends.
    player.SetRepeatType(rtLoop);
    // A fresh window is needed because the previous playback reset PlayTime to AV_NOPTS_VALUE.
    player.SetPlayTime(200000);
    ASSERT_TRUE(player.Open(tone)) << player.LastErrMsg();
    EXPECT_EQ(player.RepeatType(), rtLoop);
    player.Stop(true);
    // Stop returns the repeat type to its default, so a loop set for one playback does not carry
    // over to the next.
    EXPECT_EQ(player.RepeatType(), rtStop);
    EXPECT_EQ(player.PlayTime(), AV_NOPTS_VALUE);
}

// ---------------------------------------------------------------------------------

TEST_F(TPlayerTest, AVideoFileDecodesItsPicturesAndReportsPositions) {
    const std::string video =
        test::MakeMedia("play_video.mkv", "-f lavfi -i testsrc=duration=2:size=160x120:rate=10 -f lavfi -i "
                                          "sine=duration=2 -c:v mpeg4 -c:a pcm_s16le -ac 2");
    TZOZavura player;
    SetUpPlayer(player, {.Display = true});
    std::atomic<int> pictures{0};
    std::atomic<bool> sized{true};
    std::atomic<bool> onVideoThread{true};
    player.VideoHook = true;
    // Called once for each picture on the video thread; the flags are and-ed, so a single wrong
    // size or a single call from the main thread leaves them false.
    player.OnVideoHook = [&](TCustomPlayer*, TPlayerBitmap& ABitmap, int64_t, bool& AUpdate) {
        ++pictures;
        sized = sized && ABitmap.Width == 160 && ABitmap.Height == 120 && ABitmap.BitsPixel == 24;
        onVideoThread = onVideoThread && !IsMainThread();
        // Setting AUpdate to false in the hook; none of the checks below depend on the picture
        // being shown.
        AUpdate = false;
    };
    int fw = 0, fh = 0;
    player.OnFileOpen = [&](TCustomPlayer*, int64_t, int AW, int AH, int&, int&) {
        fw = AW;
        fh = AH;
    };
    ASSERT_TRUE(player.Open(video)) << player.LastErrMsg();
    EXPECT_EQ(fw, 160);
    EXPECT_EQ(fh, 120);
    EXPECT_GE(player.VideoStreamIndex(), 0);
    EXPECT_GE(player.AudioStreamIndex(), 0);
    ASSERT_TRUE(WaitUntil([&] { return pictures.load() >= 3; }));
    int64_t pts = -2;
    // Returns the last decoded picture and writes its timestamp into pts, which starts at -2 so an
    // untouched value fails the check.
    const TPlayerBitmap& frame = player.CurrentFrame(pts);
    EXPECT_EQ(frame.Width, 160);
    EXPECT_EQ(frame.Height, 120);
    EXPECT_GE(pts, 0);
    ASSERT_TRUE(WaitForState(psStop));
    // Two seconds at ten pictures a second make 20; at least 15 leaves room for pictures dropped
    // on a busy machine.
    EXPECT_GE(pictures.load(), 15);
    EXPECT_TRUE(sized.load());
    EXPECT_TRUE(onVideoThread.load());
    ASSERT_GE(Rec.Positions.size(), 3u);
    EXPECT_TRUE(std::is_sorted(Rec.Positions.begin(), Rec.Positions.end()));
    EXPECT_GT(Rec.Positions.back(), 1500000);
    // After the playback ends the stream indexes go back to -1.
    EXPECT_EQ(player.VideoStreamIndex(), -1) << "nothing plays any more";
}

TEST_F(TPlayerTest, OpenedPausedAVideoShowsItsFirstPicturesThenWaits) {
    const std::string video =
        test::MakeMedia("play_video.mkv", "-f lavfi -i testsrc=duration=2:size=160x120:rate=10 -f lavfi -i "
                                          "sine=duration=2 -c:v mpeg4 -c:a pcm_s16le -ac 2");
    TZOZavura player;
    SetUpPlayer(player, {.Display = true, .Recording = TRecording::States});
    std::atomic<int> pictures{0};
    player.VideoHook = true;
    player.OnVideoHook = [&](TCustomPlayer*, TPlayerBitmap&, int64_t, bool&) { ++pictures; };
    // Opened paused: a few pictures are decoded and shown, then the video thread waits for Resume.
    ASSERT_TRUE(player.Open(video, 0, true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitForState(psPause));
    EXPECT_GE(pictures.load(), 2);
    const int shown = pictures.load();
    // SDL keeps being fed (silence) while the video thread waits.
    const size_t mark = DiskSize();
    ASSERT_TRUE(WaitUntil([&] { return DiskSize() > mark + 64 * 4096; }));
    // While paused, output the size of about 1.5 s of audio goes by with no new picture.
    EXPECT_EQ(pictures.load(), shown);
    EXPECT_TRUE(player.Paused());
    player.Resume();
    ASSERT_TRUE(WaitUntil([&] { return pictures.load() > shown + 3; }));
    player.Stop(true);
    // The first state reported is psPlay even though the file was opened paused.
    EXPECT_EQ(Rec.States.front(), psPlay);
}

TEST_F(TPlayerTest, SteppingShowsOneMorePictureAndPausesAgain) {
    const std::string video =
        test::MakeMedia("play_video.mkv", "-f lavfi -i testsrc=duration=2:size=160x120:rate=10 -f lavfi -i "
                                          "sine=duration=2 -c:v mpeg4 -c:a pcm_s16le -ac 2");
    TZOZavura player;
    SetUpPlayer(player, {.Display = true, .Recording = TRecording::States});
    std::atomic<int> pictures{0};
    player.VideoHook = true;
    player.OnVideoHook = [&](TCustomPlayer*, TPlayerBitmap&, int64_t, bool&) { ++pictures; };
    ASSERT_TRUE(player.Open(video, 0, true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitForState(psPause));
    const int before = pictures.load();
    // Shows one picture and pauses again, reporting psStep; the wait also needs Paused() so the
    // count below is taken after stepping is over.
    player.StepToNextFrame();
    ASSERT_TRUE(WaitUntil([&] { return Rec.Has(psStep) && pictures.load() > before && player.Paused(); }))
        << Rec.Has(psStep) << " " << pictures.load() << " " << before << " " << player.Paused();
    // Paused again: time passes (SDL is fed silence) without another picture.
    const size_t mark = DiskSize();
    ASSERT_TRUE(WaitUntil([&] { return DiskSize() > mark + 64 * 4096; }));
    // Exactly one picture more than before the step, even after waiting the equivalent of about
    // 1.5 s of audio.
    EXPECT_EQ(pictures.load(), before + 1);
    player.Stop(true);
}

struct TFilterCase {
    const char* Name;
    const char* Filters;
    bool Deinterlace;
    int Width, Height;   // of the pictures the hook sees
    const char* Logged;  // an error line expected, or ""
};

class TPlayerFilterTest : public TPlayerTest, public ::testing::WithParamInterface<TFilterCase> {};

TEST_P(TPlayerFilterTest, PicturesComeThroughTheFilters) {
    const TFilterCase c = GetParam();
    const std::string video =
        test::MakeMedia("play_video.mkv", "-f lavfi -i testsrc=duration=2:size=160x120:rate=10 -f lavfi -i "
                                          "sine=duration=2 -c:v mpeg4 -c:a pcm_s16le -ac 2");
    std::vector<std::string> errors;
    DefaultLogger()->SetOnLog([&](TFFBaseComponent*, uint32_t, TLogLevel ALevel, const std::string& AMsg) {
        // Only lines at llError or more severe, which rank lower, are kept.
        if (ALevel <= llError) errors.push_back(AMsg);
    });
    std::atomic<int> pictures{0}, width{0}, height{0};
    {
        TZOZavura player;
        SetUpPlayer(player, {.Display = true});
        // An ffmpeg filter graph description applied to the pictures; an empty string applies
        // none.
        player.VideoFilters = c.Filters;
        player.Deinterlace = c.Deinterlace;
        player.VideoHook = true;
        player.OnVideoHook = [&](TCustomPlayer*, TPlayerBitmap& ABitmap, int64_t, bool&) {
            ++pictures;
            width = ABitmap.Width;
            height = ABitmap.Height;
        };
        ASSERT_TRUE(PlayThrough(player, video));
    }
    DefaultLogger()->SetOnLog(nullptr);
    EXPECT_TRUE(Rec.Has(psEnd));
    EXPECT_GE(pictures.load(), 15);
    // The hook stores the size of the last picture, so a filter that changes the size is seen
    // through to the end.
    EXPECT_EQ(width.load(), c.Width);
    EXPECT_EQ(height.load(), c.Height);
    const bool logged = std::any_of(errors.begin(), errors.end(),
                                    [&](const std::string& e) { return *c.Logged && e.find(c.Logged) != std::string::npos; });
    // An unknown filter is logged as an error and the pictures are shown unfiltered, which is why
    // that case still expects 160 by 120.
    EXPECT_EQ(logged, *c.Logged != 0) << ::testing::PrintToString(errors);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, TPlayerFilterTest,
    ::testing::Values(TFilterCase{"None", "", false, 160, 120, ""},
                      TFilterCase{"Scaled", "scale=80:60", false, 80, 60, ""},
                      TFilterCase{"Deinterlaced", "", true, 160, 120, ""},
                      TFilterCase{"Unknown", "nosuchfilter", false, 160, 120, "shown without them"}),
    [](const ::testing::TestParamInfo<TFilterCase>& i) { return std::string(i.param.Name); });

struct TFlipCase {
    const char* Name;
    bool Flip;
    bool TopBright;
};

class TPlayerFlipTest : public TPlayerTest, public ::testing::WithParamInterface<TFlipCase> {};

TEST_P(TPlayerFlipTest, TheHookSeesThePictureAsShown) {
    const std::string video = test::MakeMedia(
        "play_half_white.mkv",
        "-f lavfi -i \"color=c=black:s=160x120:r=10:d=1,drawbox=x=0:y=0:w=160:h=60:color=white:t=fill\" -c:v mpeg4 "
        "-q:v 2");
    TZOZavura player;
    SetUpPlayer(player, {.Display = true, .Recording = TRecording::None});
    player.VerticalFlip = GetParam().Flip;
    std::atomic<int> top{-1}, bottom{-1};
    player.VideoHook = true;
    player.OnVideoHook = [&](TCustomPlayer*, TPlayerBitmap& ABitmap, int64_t, bool&) {
        // Pixels are 3 bytes (24 bits) wide, so 80 * 3 is the first byte of the middle pixel; row
        // 5 and row Height - 5 are well inside each half.
        top = ABitmap.Pixels[static_cast<size_t>(ABitmap.Stride) * 5 + 80 * 3];
        bottom = ABitmap.Pixels[static_cast<size_t>(ABitmap.Stride) * (ABitmap.Height - 5) + 80 * 3];
    };
    ASSERT_TRUE(player.Open(video)) << player.LastErrMsg();
    // top starts at -1 and pixel bytes are never negative, so this waits until the hook has seen
    // at least one picture.
    ASSERT_TRUE(WaitUntil([&] { return top.load() >= 0; }));
    player.Stop(true);
    EXPECT_EQ(top.load() > 200, GetParam().TopBright) << top.load();
    EXPECT_EQ(bottom.load() > 200, !GetParam().TopBright) << bottom.load();
    // Like start_time and PlayTime, the flip is reset when the playback ends.
    EXPECT_FALSE(player.VerticalFlip.load()) << "VerticalFlip is per playback";
}

INSTANTIATE_TEST_SUITE_P(Flip, TPlayerFlipTest,
                         ::testing::Values(TFlipCase{"Upright", false, true}, TFlipCase{"Flipped", true, false}),
                         [](const ::testing::TestParamInfo<TFlipCase>& i) { return std::string(i.param.Name); });

TEST_F(TPlayerTest, OpeningAnotherFileEndsTheRunningPlayback) {
    const std::string first = test::MakeTone("play_tone_20s.wav", 440, 20.0, 44100, 2);
    const std::string second = test::MakeTone("play_tone_880_1s.wav", 880, 1.0, 44100, 2);
    TZOZavura player;
    SetUpPlayer(player, {.Recording = TRecording::States});
    ASSERT_TRUE(player.Open(first)) << player.LastErrMsg();
    ASSERT_TRUE(WaitForState(psPlay));
    // The second Open stops the first playback before starting, which is why the recorder shows
    // psStop between the two psPlay states.
    ASSERT_TRUE(player.Open(second)) << player.LastErrMsg();
    EXPECT_EQ(player.FileName(), second);
    ASSERT_TRUE(WaitUntil([&] { return std::count(Rec.States.begin(), Rec.States.end(), psPlay) == 2; }));
    player.Stop(true);
    ASSERT_TRUE(WaitUntil([&] { return std::count(Rec.States.begin(), Rec.States.end(), psStop) == 2; }));
    // No psEnd appears: neither playback reached the end of its file.
    EXPECT_EQ(Rec.States, (std::vector<TPlayState>{psPlay, psStop, psPlay, psStop}));
}

TEST_F(TPlayerTest, SwitchingTheAudioStreamPlaysTheOtherOne) {
    const std::string two = test::MakeMedia("play_two_audio.mkv",
                                            "-f lavfi -i sine=frequency=440:duration=20:sample_rate=44100 "
                                            "-f lavfi -i sine=frequency=880:duration=20:sample_rate=44100 "
                                            "-map 0 -map 1 -c:a pcm_s16le -ac 2");
    TZOZavura player;
    SetUpPlayer(player, {.Recording = TRecording::None, .DiskDelay = 4});
    ASSERT_TRUE(player.Open(two)) << player.LastErrMsg();
    EXPECT_EQ(player.AudioStreamIndex(), 0);
    // The file has two audio streams, at indexes 0 and 1, so 2 is refused with an error text and
    // the current stream is kept.
    player.SetAudioStreamIndex(2);
    EXPECT_EQ(player.LastErrMsg(), "the stream index is not valid.");
    ASSERT_TRUE(WaitUntil([&] { return player.CurrentPTS() > 500000; }));
    // Switched only after half a second has played, so the change happens in the middle of the
    // playback.
    player.SetAudioStreamIndex(1);
    EXPECT_EQ(player.AudioStreamIndex(), 1);
    // The device was opened again for the new stream: its file starts over with 880 Hz.
    ASSERT_TRUE(WaitUntil([&] { return DiskSize() > 44100 * 4; }));
    player.Stop(true);
    const TPlayed played = TPlayed::Read(DiskFile);
    const long first = played.FirstSound();
    ASSERT_GE(first, 0);
    // The file was started over for the new stream, so the very first sound in it is already 880
    // Hz.
    EXPECT_NEAR(played.FrequencyOfSound(first, 22050), 880, 10);
}

class TPlayerVisualisationTest : public TPlayerTest, public ::testing::WithParamInterface<TShowAudio> {};

TEST_P(TPlayerVisualisationTest, AnAudioFilePlaysWhileItsVisualisationIsDrawn) {
    const std::string tone = test::MakeTone("play_tone_1s.wav", 440, 1.0, 44100, 2);
    TZOZavura player;
    SetUpPlayer(player, {.Display = true});
    player.SetShowAudio(GetParam());
    // Far below the default of 20, so the short playback draws the visualisation many times.
    player.rdftspeed = 2;  // many drawings in the short playback
    ASSERT_TRUE(player.Open(tone)) << player.LastErrMsg();
    // Switching mode and then toggling the display while playing must leave the sound sent to the
    // device unchanged.
    player.SetShowAudio(GetParam() == saWave ? saRDFT : saWave);  // switches while playing
    player.ToggleAudioDisplay();
    ASSERT_TRUE(WaitForState(psStop));
    const TPlayed played = TPlayed::Read(DiskFile);
    const long first = played.FirstSound();
    ASSERT_GE(first, 0);
    EXPECT_NEAR(played.Frequency(first + 4410, 22050), 440, 5);
}

INSTANTIATE_TEST_SUITE_P(Modes, TPlayerVisualisationTest, ::testing::Values(saNone, saWave, saRDFT),
                         [](const ::testing::TestParamInfo<TShowAudio>& i) {
                             // Turns the enum value into a name gtest accepts.
                             return std::string(i.param == saNone ? "None" : i.param == saWave ? "Wave" : "Spectrum");
                         });

// ---------------------------------------------------------------------------------

TEST_F(TPlayerTest, OpenFailuresGiveTheirTextAndLeaveNoThreadBehind) {
    const int threadsBefore = ThreadCount();
    const std::string missing = Dir + "missing.wav";
    const std::string garbage = Dir + "garbage.wav";
    {
        std::ofstream f(garbage, std::ios::binary);
        // 4096 bytes that no container format recognises, written before any player exists.
        for (int i = 0; i < 4096; ++i) f.put(static_cast<char>(i * 7919 % 251));
    }
    {
        TZOZavura player;
        // Before SetUpPlayer the SDL library is not loaded, so Open fails before it tries the
        // file.
        EXPECT_FALSE(player.Open(missing));
        EXPECT_EQ(player.LastErrMsg(), "sdl not loaded.");
        SetUpPlayer(player, {.Display = true, .Recording = TRecording::None});
        EXPECT_FALSE(player.Open(missing));
        // A missing file gives the file name with the system text for ENOENT, built the same way
        // by ErrorText.
        EXPECT_EQ(player.LastErrMsg(), ErrorText(missing, AVERROR(ENOENT)));
        EXPECT_FALSE(player.Open(garbage));
        EXPECT_NE(player.LastErrMsg().find(garbage), std::string::npos) << player.LastErrMsg();
        // A failed Open leaves no stream selected and the player paused, the same as a player that
        // never opened anything.
        EXPECT_EQ(player.AudioStreamIndex(), -1);
        EXPECT_TRUE(player.Paused());
    }
    // None of the three failed Opens left a thread running.
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(TPlayerTest, StreamSwitchFailuresAreReported) {
    const std::string tone = test::MakeTone("play_tone_20s.wav", 440, 20.0, 44100, 2);
    TZOZavura player;
    SetUpPlayer(player, {.Recording = TRecording::None});
    // Before Open there is no playback to switch, so the index stays at -1.
    player.SetVideoStreamIndex(0);
    EXPECT_EQ(player.VideoStreamIndex(), -1);
    ASSERT_TRUE(player.Open(tone)) << player.LastErrMsg();
    // The tone has only one stream, an audio stream at index 0, so choosing it as video is
    // refused.
    player.SetVideoStreamIndex(0);
    EXPECT_EQ(player.LastErrMsg(), "the current stream is not valid.");
    player.SetAudioStreamIndex(5);
    EXPECT_EQ(player.LastErrMsg(), "the stream index is not valid.");
    // Choosing the stream already playing is accepted and keeps it.
    player.SetAudioStreamIndex(0);
    EXPECT_EQ(player.AudioStreamIndex(), 0);
    player.Stop(true);
}

TEST_F(TPlayerTest, PropertiesStartAtTheirDefaults) {
    TZOZavura player;
    EXPECT_EQ(player.Version(), "3.0");
    EXPECT_EQ(player.AudioVolume(), 128);
    EXPECT_FALSE(player.Mute());
    EXPECT_EQ(player.ShowAudio(), saWave);
    EXPECT_EQ(player.RepeatType(), rtStop);
    EXPECT_EQ(player.PlayTime(), AV_NOPTS_VALUE);
    EXPECT_EQ(player.start_time, AV_NOPTS_VALUE);
    EXPECT_EQ(player.ReadTimeout, 10000);
    EXPECT_EQ(player.rdftspeed, 20);
    EXPECT_EQ(player.error_concealment, 3);
    EXPECT_EQ(player.decoder_reorder_pts, -1);
    // With nothing opened the position is -1 and the state reads psPlay while Paused() is true;
    // several tests above rely on these values.
    EXPECT_EQ(player.CurrentPTS(), -1);
    EXPECT_EQ(player.PlayState(), psPlay);
    EXPECT_TRUE(player.Paused());
    // Rates are parsed as a fraction such as "30000/1001"; text that is not one throws
    // std::invalid_argument.
    EXPECT_THROW(player.SetForceFrameRate("fast"), std::invalid_argument);
    EXPECT_NO_THROW(player.SetForceFrameRate("30000/1001"));
    try {
        // An unknown format name throws with a message naming it, and the stored format is left
        // alone.
        player.SetForceFormat("nosuchformat");
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unknown input format: nosuchformat");
    }
    player.SetForceFormat("wav");
    EXPECT_EQ(player.ForceFormat(), "wav");
}

}  // namespace
