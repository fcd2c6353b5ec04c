// The transcoder end to end with the real libraries: every output is decoded again and
// its codec, rate, channels, length and signal are measured.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

#include "AudioCheck.h"
#include "Fixtures.h"
#include "LogLines.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/transcode/FFmpeg.h"
#include "TranscoderFixture.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

using TTranscoderTest = test::TTranscoderFixture;

// A signal whose frequency steps at 2 s and 4 s: 440, 880, 1320 Hz.
std::string SteppedTone() {
    // The escaped commas reach the filter parser as \, so the if() arguments are not split as
    // separate filters; the result is 6 s of 16-bit PCM at 44.1 kHz.
    return test::MakeMedia("stepped.wav",
                           "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*if(lt(t\\,2)\\,440\\,if(lt(t\\,4)\\,880\\,1320))*t):"
                           "s=44100:d=6\" -c:a pcm_s16le");
}

// A stereo 1 kHz tone at 0.8 of full scale.
std::string HalfScaleTone() {
    // The two expressions split by | are the left and right channels, each 3 s at 44.1 kHz in
    // 16-bit PCM.
    return test::MakeMedia("loud_1k.wav",
                           "-f lavfi -i \"aevalsrc=0.8*sin(2*PI*1000*t)|0.8*sin(2*PI*1000*t):s=44100:d=3\" "
                           "-c:a pcm_s16le");
}

}  // namespace

// The constructor takes the number of input files and throws outside 1 to 512. A fresh transcoder
// reports volume 256, which the volume test shows is unity gain, a recording time of the largest
// int64, and -1 as the total output duration.
TEST(Transcoder, TheFileCountMustBeOneTo512) {
    EXPECT_THROW(TFFmpeg(0), std::logic_error);
    EXPECT_THROW(TFFmpeg(513), std::logic_error);
    TFFmpeg ok(512);
    EXPECT_EQ(ok.Options().Audio.volume, 256);
    EXPECT_EQ(ok.Options().Timing.recording_time, INT64_MAX);
    EXPECT_EQ(ok.TotalOutputDuration(), -1);
}

TEST_F(TTranscoderTest, ConversionsKeepTheSignalAndGiveTheRequestedFormat) {
    const struct {
        const char* Name;
        std::string Input;
        const char* Output;
        const char* Codec;  // encoder to force, or "" for the container's own
        int Rate, Channels;  // requested, 0 = as the input
        // Decoder is the codec name the output's check must report, and WantRate and WantChannels
        // are what that check must find. In the Opus case 44100 Hz is asked for and 48000 Hz
        // expected, the nearest rate the Opus encoder accepts.
        const char* Decoder; int WantRate, WantChannels;
    } cases[] = {
        {"wav to vorbis", test::MakeTone("c_wav.wav", 1000, 3, 44100, 2, "-c:a pcm_s16le"), "a.ogg", "libvorbis", 0, 0,
         "vorbis", 44100, 2},
        {"mp3 48k mono to vorbis 44.1k stereo", test::MakeTone("c_mp3.mp3", 1000, 3, 48000, 1, "-c:a libmp3lame"),
         "b.ogg", "libvorbis", 44100, 2, "vorbis", 44100, 2},
        {"flac 96k 24-bit to mp3", test::MakeTone("c_hi.flac", 1000, 3, 96000, 2, "-c:a flac -sample_fmt s32"),
         "c.mp3", "libmp3lame", 44100, 0, "mp3float", 44100, 2},
        {"flac 96k to aac in m4a", test::MakeTone("c_hi.flac", 1000, 3, 96000, 2, "-c:a flac -sample_fmt s32"),
         "d.m4a", "", 44100, 0, "aac", 44100, 2},
        {"flac 96k to 16-bit wav", test::MakeTone("c_hi.flac", 1000, 3, 96000, 2, "-c:a flac -sample_fmt s32"),
         "e.wav", "", 48000, 0, "pcm_s16le", 48000, 2},
        {"flac to flac", test::MakeTone("c_hi.flac", 1000, 3, 96000, 2, "-c:a flac -sample_fmt s32"), "f.flac", "",
         0, 1, "flac", 96000, 1},
        {"wav to opus at the closest rate", test::MakeTone("c_wav.wav", 1000, 3, 44100, 2, "-c:a pcm_s16le"),
         "g.opus", "libopus", 44100, 0, "opus", 48000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(c.Input)) << t.LastErrMsg();
        // A zero leaves the value that OpenInputFile took from the input. So the flac-to-flac case
        // keeps 96000 Hz and only goes down to one channel.
        if (c.Rate) t.Options().Audio.sample_rate = c.Rate;
        if (c.Channels) t.Options().Audio.channels = c.Channels;
        // An empty name lets the container choose: m4a gives aac, wav gives pcm_s16le and flac
        // gives flac, as the Decoder column expects.
        t.Options().Audio.codec_name = c.Codec;
        // A bitrate of 128000 is set through the extended options for every case; the lossless
        // cases are still checked only on codec, rate, length and signal.
        t.SetExtOption("ab", "128000");
        const std::string out = Dir + c.Output;
        // OpenOutputFile returns 1 when the output was created; the failure tests below expect -1.
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        EXPECT_FALSE(t.FatalException()) << t.FatalMessage();
        EXPECT_TRUE(t.Finished());
        EXPECT_TRUE(t.Terminated());

        const test::TAudioCheck in = test::CheckAudio(c.Input);
        const test::TAudioCheck o = test::CheckAudio(out);
        ASSERT_TRUE(o.Ok) << o.Error;
        EXPECT_EQ(o.Codec, c.Decoder);
        EXPECT_EQ(o.SampleRate, c.WantRate);
        EXPECT_EQ(o.Channels, c.WantChannels);
        // 0.05 s is about two 1024-sample frames at 44.1 kHz (2 × 1024 / 44100 ≈ 0.046 s).
        EXPECT_NEAR(o.Duration, in.Duration, 0.05);  // within an encoder frame or two
        // The 0.5 to 2.5 s window of the 3 s tone leaves out both ends, so frequency and level
        // come from the steady middle.
        const test::TAudioCheck mid = test::CheckAudio(out, 0.5, 2.5);
        const test::TAudioCheck inMid = test::CheckAudio(c.Input, 0.5, 2.5);
        EXPECT_NEAR(mid.Frequency, 1000, 5);
        EXPECT_NEAR(mid.RmsDb, inMid.RmsDb, 1.0);
    }
}

TEST_F(TTranscoderTest, StartAndRecordingTimeCutExactlyThatPart) {
    TFFmpeg t(1);
    // Times are in microseconds, so 2000000 is 2 s. The start time is set before the input is
    // opened, and the recording time after it, for the output.
    t.Options().Timing.start_time = 2000000;
    ASSERT_TRUE(t.OpenInputFile(SteppedTone())) << t.LastErrMsg();
    t.Options().Timing.recording_time = 2000000;
    const std::string out = Dir + "cut.wav";
    ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
    ASSERT_TRUE(t.StartConvert(false));
    ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
    const test::TAudioCheck o = test::CheckAudio(out);
    ASSERT_TRUE(o.Ok) << o.Error;
    EXPECT_NEAR(o.Duration, 2.0, 0.001);
    // The cut covers 2 to 4 s of the stepped tone, where it is at 880 Hz; the 0.1 to 1.9 s window
    // keeps away from both steps.
    EXPECT_NEAR(test::CheckAudio(out, 0.1, 1.9).Frequency, 880, 4);
}

TEST_F(TTranscoderTest, VolumeScalesTheLevelAndClips) {
    // 256 is unity gain. 128 scales the amplitude by 0.5, which is 20 log10 0.5 = -6.02 dB, and
    // 512 scales it by 2, which is +6.02 dB.
    const struct {
        int Volume;
        double GainDb;
    } cases[] = {{128, -6.02}, {512, +6.02}, {256, 0}};
    // The input level is measured once, on the same middle window used for each output.
    const test::TAudioCheck in = test::CheckAudio(HalfScaleTone(), 0.5, 2.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Volume);
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(HalfScaleTone())) << t.LastErrMsg();
        t.Options().Audio.volume = c.Volume;
        const std::string out = Dir + "vol" + std::to_string(c.Volume) + ".wav";
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
        const test::TAudioCheck o = test::CheckAudio(out, 0.5, 2.5);
        if (c.Volume == 512) {
            // Doubling a 0.8 sine passes full scale: it is clipped there, not wrapped.
            EXPECT_LE(o.PeakAbs, 1.0);
            EXPECT_GT(o.PeakAbs, 0.99);
            // A clipped sine gains less than the unclipped 6.02 dB, so the rise must land between
            // 2 and 5 dB.
            EXPECT_LT(o.RmsDb - in.RmsDb, 5.0);
            EXPECT_GT(o.RmsDb - in.RmsDb, 2.0);
        } else {
            EXPECT_NEAR(o.RmsDb - in.RmsDb, c.GainDb, 0.1);
        }
    }
}

TEST_F(TTranscoderTest, JoiningThreeInputsOfDifferentFormatsGivesTheirSumInOrder) {
    // The parts differ in rate, channels, codec and pitch, so each can be told apart in the
    // output: 440 Hz for 1 s, 880 Hz for 1.5 s and 1320 Hz for 2 s.
    const std::string a = test::MakeTone("j1.wav", 440, 1.0, 22050, 1, "-c:a pcm_s16le");
    const std::string b = test::MakeTone("j2.flac", 880, 1.5, 48000, 2, "-c:a flac");
    const std::string c = test::MakeTone("j3.mp3", 1320, 2.0, 44100, 2, "-c:a libmp3lame");
    TFFmpeg t(3);
    for (const std::string& f : {a, b, c}) ASSERT_TRUE(t.OpenInputFile(f)) << t.LastErrMsg();
    t.Options().Audio.sample_rate = 44100;
    t.Options().Audio.channels = 2;
    t.Options().Audio.codec_name = "libvorbis";
    const std::string out = Dir + "joined.ogg";
    // The second argument opens the output for joining. SetupJoin then points all three inputs at
    // it, so OutputFile gives the same context for index 0 and index 2.
    ASSERT_EQ(t.OpenOutputFile(out, true), 1) << t.LastErrMsg();
    t.SetupJoin();
    ASSERT_TRUE(t.JoinMode());
    EXPECT_EQ(t.OutputFileCount(), 3);
    EXPECT_EQ(t.OutputFile(0), t.OutputFile(2));
    std::vector<int> fileIndexes;
    t.FOnProgress = [&](TCustomFFmpeg*, int file, int, int, float, float, int64_t, int64_t, int64_t) {
        fileIndexes.push_back(file);
    };
    t.ReportInterval = 0;
    ASSERT_TRUE(t.StartConvert(false));
    ASSERT_FALSE(t.FatalException()) << t.FatalMessage();

    const test::TAudioCheck o = test::CheckAudio(out);
    ASSERT_TRUE(o.Ok) << o.Error;
    const double mp3Length = test::CheckAudio(c).Duration;
    // The MP3 part's length is measured rather than taken as 2.0 s, so any padding its encoding
    // added counts toward the expected total.
    EXPECT_NEAR(o.Duration, 1.0 + 1.5 + mp3Length, 0.1);
    // Each window lies inside one part: 0 to 1 s, 1 to 2.5 s, and from 2.5 s on.
    EXPECT_NEAR(test::CheckAudio(out, 0.2, 0.8).Frequency, 440, 5);
    EXPECT_NEAR(test::CheckAudio(out, 1.3, 2.2).Frequency, 880, 5);
    EXPECT_NEAR(test::CheckAudio(out, 2.8, 4.2).Frequency, 1320, 5);
    ASSERT_FALSE(fileIndexes.empty());
    EXPECT_EQ(fileIndexes.front(), 0);
    EXPECT_EQ(fileIndexes.back(), -1);  // the last report
}

TEST_F(TTranscoderTest, TagsReachTheOutput) {
    const std::string in = test::MakeTone("tagged.flac", 440, 1, 44100, 2,
                                          "-metadata title=Song -metadata artist=Band -metadata album=Record -c:a flac");
    // No codec is set, so each output takes its container's own encoder.
    for (const char* name : {"tags.ogg", "tags.mp3"}) {
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in));
        const std::string out = Dir + name;
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
        AVFormatContext* ic = nullptr;
        ASSERT_EQ(ff::avformat_open_input(&ic, out.c_str(), nullptr, nullptr), 0);
        ff::avformat_find_stream_info(ic, nullptr);
        auto tag = [&](const char* key) {
            const AVDictionaryEntry* e = ff::av_dict_get(ic->metadata, key, nullptr, 0);
            // A container may keep tags on the file or on the stream, so both places are searched,
            // the file first.
            if (!e) e = ff::av_dict_get(ic->streams[0]->metadata, key, nullptr, 0);
            return std::string(e ? e->value : "");
        };
        EXPECT_EQ(tag("title"), "Song") << name;
        EXPECT_EQ(tag("artist"), "Band") << name;
        EXPECT_EQ(tag("album"), "Record") << name;
        ff::avformat_close_input(&ic);
    }
}

TEST_F(TTranscoderTest, AStopDuringARunLeavesAPlayableFile) {
    // A 120 s input gives a run long enough to be stopped part way. The stop is tried once while
    // running and once while paused.
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "stopped while paused" : "stopped while running");
        const std::string in = test::MakeTone("long.wav", 1000, 120, 44100, 2, "-c:a pcm_s16le");
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in));
        t.Options().Audio.codec_name = "libvorbis";
        const std::string out = Dir + (paused ? "paused.ogg" : "stopped.ogg");
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        std::atomic<int> terminations{0};
        TEvent progressed;
        t.ReportInterval = 0;
        t.FOnProgress = [&](TCustomFFmpeg*, int, int, int, float, float, int64_t size, int64_t, int64_t) {
            // A report with bytes written shows that the output has real content before the stop.
            if (size > 0) progressed.Set();
        };
        t.FOnTerminate = [&](TCustomFFmpeg*) { ++terminations; };
        // With true the run goes on while StartConvert returns; the fixture's Convert passes false
        // to run to the end on this thread.
        ASSERT_TRUE(t.StartConvert(true));
        ASSERT_TRUE(progressed.WaitFor(std::chrono::seconds(60)));
        if (paused) {
            t.Pause();
            EXPECT_TRUE(t.Paused());
        }
        // The checks that follow read the run's final state at once, so Stop(true) must return
        // only after the run has ended and its one terminate callback has fired.
        t.Stop(true);
        EXPECT_FALSE(t.Converting());
        EXPECT_FALSE(t.Finished());
        EXPECT_FALSE(t.FatalException()) << t.FatalMessage();
        EXPECT_EQ(terminations.load(), 1);
        const test::TAudioCheck o = test::CheckAudio(out);
        ASSERT_TRUE(o.Ok) << o.Error;
        EXPECT_GT(o.Duration, 0.0);
        // Under 119 s shows the stop cut the 120 s input short; a readable, nonzero length shows
        // the file was left playable.
        EXPECT_LT(o.Duration, 119.0);
        EXPECT_FALSE(t.StartConvert(true));  // a transcoder runs once
    }
}

TEST_F(TTranscoderTest, StartingWithoutAnOutputTerminatesWithTheMessage) {
    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(test::MakeTone("c_wav.wav", 1000, 3, 44100, 2, "-c:a pcm_s16le")));
    int terminations = 0;
    t.FOnTerminate = [&](TCustomFFmpeg*) { ++terminations; };
    // With no output the start fails at once, yet the terminate callback still fires once and the
    // reason becomes the fatal message.
    EXPECT_FALSE(t.StartConvert(false));
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(t.FatalException());
    EXPECT_EQ(t.FatalMessage(), "At least one output file must be specified");
}

TEST_F(TTranscoderTest, BadInputsEndWithTheirMessages) {
    std::ofstream(Dir + "empty.mp3");
    {
        std::ofstream f(Dir + "noise.mp3", std::ios::binary);
        // A fixed seed gives the same 20000 random bytes on every run.
        std::mt19937 gen(7);
        for (int i = 0; i < 20000; ++i) f.put(static_cast<char>(gen() & 0xFF));
    }
    // A folder whose name looks like an MP3 file.
    fs::create_directories(Dir + "folder.mp3");
    const struct {
        std::string File;
        std::string Message;
    } cases[] = {
        {Dir + "empty.mp3", Dir + "empty.mp3: Invalid argument / Invalid data found when processing input"},
        {Dir + "noise.mp3", ""},  // any clear message; never a crash
        {Dir + "folder.mp3", ""},
        {Dir + "missing.mp3", Dir + "missing.mp3: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TFFmpeg t(1);
        // Random bytes or a folder may or may not get past the demuxer's probe, so both outcomes
        // are allowed; a failed open must still carry a message.
        const bool opened = t.OpenInputFile(c.File);
        if (!opened) {
            EXPECT_FALSE(t.LastErrMsg().empty());
            if (!c.Message.empty()) {
                EXPECT_EQ(t.LastErrMsg(), c.Message);
            }
            continue;
        }
        // Opened (the demuxer found something): the run must end cleanly.
        const int o = t.OpenOutputFile(Dir + "bad_out.ogg");
        // Only a created output is run, and the run must end terminated, whatever its result.
        if (o > 0) {
            t.StartConvert(false);
            EXPECT_TRUE(t.Terminated());
        }
    }
}

// One encoder runs through all joined parts: the joined audio is as long as its parts
// (to the sample where the codec keeps exact lengths), its timestamps run forward,
// and the container states the whole length.
TEST_F(TTranscoderTest, JoinedPartsRunOnWithoutASeam) {
    // Three rates, one level (mono would come out louder than the stereo parts).
    const std::string a = test::MakeTone("seam1_stereo.wav", 440, 1.0, 22050, 2, "-c:a pcm_s16le");
    // At 440 Hz the three parts hold 440, 660 and 880 whole cycles.
    const std::string b = test::MakeTone("seam2.flac", 440, 1.5, 48000, 2, "-c:a flac");
    const std::string c = test::MakeTone("seam3.wav", 440, 2.0, 44100, 2, "-c:a pcm_s16le");
    // Together the parts last 1.0 + 1.5 + 2.0 = 4.5 s. AAC is allowed one 1024-sample frame, about
    // 0.023 s at 44.1 kHz; the other codecs get 0.0001 s, under five samples.
    const struct {
        const char* Codec;
        const char* Ext;
        double Tolerance;   // seconds
    } cases[] = {{"libvorbis", ".ogg", 0.0001}, {"flac", ".flac", 0.0001}, {"libmp3lame", ".mp3", 0.0001},
                 {"aac", ".m4a", 1024.0 / 44100}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Codec);
        TFFmpeg t(3);
        for (const std::string& f : {a, b, c}) ASSERT_TRUE(t.OpenInputFile(f)) << t.LastErrMsg();
        t.Options().Audio.sample_rate = 44100;
        t.Options().Audio.channels = 2;
        t.Options().Audio.codec_name = k.Codec;
        const std::string out = Dir + "seamless" + k.Ext;
        // The output is opened for joining and then set up by SetupJoin, so one encoder takes all
        // three parts.
        ASSERT_EQ(t.OpenOutputFile(out, true), 1) << t.LastErrMsg();
        t.SetupJoin();
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
        const test::TAudioCheck o = test::CheckAudio(out);
        ASSERT_TRUE(o.Ok) << o.Error;
        EXPECT_NEAR(o.Duration, 4.5, k.Tolerance);
        EXPECT_TRUE(o.MonotonicDts);
        EXPECT_NEAR(o.ContainerDuration, 4.5, 0.05);
        // Each part holds whole cycles, so the tone runs on across the joints. A gap there
        // would step by up to the tone's height, 16 times its own largest step at this
        // pitch and rate; what a joint may show is the resampler's edge (a part's last
        // converted sample has no neighbour after it), under twice the tone's own step.
        const double own = test::CheckAudio(out, 0.5, 0.9).MaxStep;
        // The joints lie where a part ends: at 1.0 s, and at 1.0 + 1.5 = 2.5 s.
        for (const auto& [at, joint] : {std::pair{1.0, "first"}, std::pair{2.5, "second"}}) {
            const test::TAudioCheck j = test::CheckAudio(out, at - 0.1, at + 0.1);
            EXPECT_NEAR(j.Frequency, 440, 5) << "across the " << joint << " joint";
            EXPECT_LT(j.MaxStep, own * 2) << "across the " << joint << " joint (" << own << " elsewhere)";
        }
    }
}

// Two MP3s of different rates joined byte-wise: the rate changes inside one input.
TEST_F(TTranscoderTest, ARateChangeInsideAnInputIsResampled) {
    const std::string first = test::MakeTone("rate_44k.mp3", 440, 2.0, 44100, 2, "-c:a libmp3lame");
    const std::string second = test::MakeTone("rate_22k.mp3", 440, 2.0, 22050, 2, "-c:a libmp3lame");
    // MakeWith runs the shell command with %out as the output path; the two MP3 files are simply
    // laid end to end.
    const std::string both =
        test::MakeWith("rates.mp3", "cat " + test::ShellQuote(first) + " " + test::ShellQuote(second) + " > %out");
    // The measured lengths are summed, so any padding in either MP3 counts toward the expected
    // length.
    const double length = test::CheckAudio(first).Duration + test::CheckAudio(second).Duration;
    for (const auto& [codec, ext] : {std::pair{"libvorbis", ".ogg"}, std::pair{"libmp3lame", ".mp3"},
                                     std::pair{"aac", ".m4a"}, std::pair{"flac", ".flac"}}) {
        SCOPED_TRACE(codec);
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(both)) << t.LastErrMsg();
        t.Options().Audio.codec_name = codec;
        // Every output is asked for 44100 Hz, so the 22050 Hz half must be resampled during the
        // run.
        t.Options().Audio.sample_rate = 44100;
        const std::string out = Dir + "rates_out" + ext;
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
        const test::TAudioCheck o = test::CheckAudio(out);
        ASSERT_TRUE(o.Ok) << o.Error;
        EXPECT_EQ(o.SampleRate, 44100);
        EXPECT_NEAR(o.Duration, length, 0.1);
        EXPECT_NEAR(test::CheckAudio(out, 0.5, 1.5).Frequency, 440, 5) << "the first part";
        // The second file begins near 2 s, so 2.7 to 3.7 s lies inside it with room to spare.
        EXPECT_NEAR(test::CheckAudio(out, 2.7, 3.7).Frequency, 440, 5) << "the second part";
    }
}

// The samples an encoder's delay covers (Opus pre-skip, the MP3 encoder delay) are
// dropped by the decoder: the output holds every sample the decoder gives, no fewer.
TEST_F(TTranscoderTest, EncoderDelayIsNotCutTwice) {
    const std::string wav = test::MakeTone("delay_src.wav", 440, 3.0, 48000, 2, "-c:a pcm_s16le");
    // The sources come from the opusenc and lame command-line tools, made from a 3 s, 48 kHz
    // stereo tone.
    const std::string sources[] = {test::MakeWith("delay.opus", "opusenc --quiet " + test::ShellQuote(wav) + " %out"),
                                   test::MakeWith("delay_lame.mp3", "lame --quiet " + test::ShellQuote(wav) + " %out")};
    // An MP3 output states its own encoder's delay in its header; a source's encoder tag
    // ("opusenc ...", "LAME...") must not take that place, or readers keep the delay.
    for (const std::string& source : sources)
        for (const char* codec : {"flac", "libmp3lame"}) {
            SCOPED_TRACE(source + " to " + codec);
            const test::TAudioCheck in = test::CheckAudio(source);
            ASSERT_TRUE(in.Ok) << in.Error;
            TFFmpeg t(1);
            ASSERT_TRUE(t.OpenInputFile(source)) << t.LastErrMsg();
            t.Options().Audio.codec_name = codec;
            // The name is built from the source's stem and the output codec, for example
            // delay.flac or delay_lame.mp3.
            const std::string out =
                Dir + fs::path(source).stem().string() + (std::string(codec) == "flac" ? ".flac" : ".mp3");
            ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
            ASSERT_TRUE(t.StartConvert(false));
            ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
            const test::TAudioCheck o = test::CheckAudio(out);
            ASSERT_TRUE(o.Ok) << o.Error;
            // Lengths are compared as sample counts (duration times rate, rounded), so even one
            // missing sample shows.
            EXPECT_EQ(std::llround(o.Duration * o.SampleRate), std::llround(in.Duration * in.SampleRate));
        }
}

TEST_F(TTranscoderTest, ATruncatedMp3ConvertsWhatIsThere) {
    const std::string full = test::MakeTone("trunc_src.mp3", 1000, 4, 44100, 2, "-c:a libmp3lame");
    const std::string cut = Dir + "truncated.mp3";
    // The copy is cut to half its bytes, leaving roughly 2 s of the 4 s tone. The 0.3 s tolerance
    // allows for bytes not mapping exactly onto time.
    fs::copy_file(full, cut);
    fs::resize_file(cut, fs::file_size(full) / 2);
    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(cut)) << t.LastErrMsg();
    ASSERT_EQ(t.OpenOutputFile(Dir + "from_truncated.wav"), 1);
    ASSERT_TRUE(t.StartConvert(false));
    // Running out of data part way must end the run normally, not with a fatal error.
    EXPECT_FALSE(t.FatalException()) << t.FatalMessage();
    const test::TAudioCheck o = test::CheckAudio(Dir + "from_truncated.wav");
    ASSERT_TRUE(o.Ok);
    EXPECT_NEAR(o.Duration, 2.0, 0.3);
}

// Speech from espeak-ng: irregular frames that made the input's clock step back.
std::string SpeechWav() {
    return test::MakeWith("speech.wav",
                          "espeak-ng -w %out 'The quick brown fox jumps over the lazy dog while the rain keeps "
                          "falling on the old town square, and nobody notices the small grey cat that watches "
                          "everything from the window of the bakery.'");
}

TEST_F(TTranscoderTest, SpeechInOggVorbisConvertsWhole) {
    // The spoken text is encoded as 44.1 kHz mono Vorbis at 64 kbit/s.
    const std::string speech = test::MakeMedia(
        "speech.ogg", "-i " + test::ShellQuote(SpeechWav()) + " -ar 44100 -ac 1 -c:a libvorbis -b:a 64k");
    const double length = test::CheckAudio(speech).Duration;
    // Over 8 s ensures the speech gives an input long enough for the check.
    ASSERT_GT(length, 8.0);
    for (const std::string codec : {"libvorbis", "flac"}) {
        SCOPED_TRACE(codec);
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(speech)) << t.LastErrMsg();
        t.Options().Audio.codec_name = codec;
        const std::string out = Dir + "speech_" + codec + (codec == "flac" ? ".flac" : ".ogg");
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
        const test::TAudioCheck o = test::CheckAudio(out);
        ASSERT_TRUE(o.Ok) << o.Error;
        // Within 0.01 s, so no stretch of the speech may be lost or repeated.
        EXPECT_NEAR(o.Duration, length, 0.01);
    }
}

// Three MPEG-TS segments joined byte-wise: 15 s of one stream, 10 s with a second stream
// on a new PID (which appears only after the probing window), then 5 s of one stream.
std::string TsWithALateStream() {
    // Each segment is 440 Hz MPEG audio layer II in MPEG-TS; the first lasts 15 s.
    const std::string a = test::MakeMedia("late_1.ts", "-f lavfi -i sine=frequency=440:duration=15 -c:a mp2");
    // Two inputs are mapped to one stream each, with stream ids 256 and 300 as their PIDs; the 880
    // Hz stream exists only in this middle part.
    const std::string b = test::MakeMedia(
        "late_2.ts", "-f lavfi -i sine=frequency=440:duration=10 -f lavfi -i sine=frequency=880:duration=10 "
                     "-map 0 -map 1 -c:a mp2 -streamid 0:256 -streamid 1:300");
    const std::string c = test::MakeMedia("late_3.ts", "-f lavfi -i sine=frequency=440:duration=5 -c:a mp2");
    // The shell concatenates the segments into one file of 15 + 10 + 5 = 30 s.
    return test::MakeWith("late_stream.ts", "cat " + test::ShellQuote(a) + " " + test::ShellQuote(b) + " " +
                                                test::ShellQuote(c) + " > %out");
}

TEST_F(TTranscoderTest, AStreamThatAppearsWhileReadingIsLeftOut) {
    const std::string late = TsWithALateStream();
    const std::string tail = test::MakeTone("late_tail.wav", 440, 1.0, 44100, 1, "-c:a pcm_s16le");
    for (const bool join : {false, true}) {
        SCOPED_TRACE(join ? "joined with a second input" : "alone");
        TFFmpeg t(2);
        ASSERT_TRUE(t.OpenInputFile(late)) << t.LastErrMsg();
        if (join) {
            ASSERT_TRUE(t.OpenInputFile(tail)) << t.LastErrMsg();
        }
        const std::string out = Dir + (join ? "late_joined.flac" : "late.flac");
        // The join flag is true only when the second input was opened, and SetupJoin is called
        // only then.
        ASSERT_EQ(t.OpenOutputFile(out, join), 1) << t.LastErrMsg();
        if (join) t.SetupJoin();
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
        const test::TAudioCheck o = test::CheckAudio(out);
        ASSERT_TRUE(o.Ok) << o.Error;
        // 30 s from the first stream, plus 1 s from the tail when joined.
        EXPECT_NEAR(o.Duration, join ? 31.0 : 30.0, 0.2);
        // 20 to 21 s lies in the middle segment, where the 880 Hz stream is present; 440 Hz there
        // shows the output kept the first stream.
        EXPECT_NEAR(test::CheckAudio(out, 20, 21).Frequency, 440, 5) << "the first stream goes on";
    }
}

TEST_F(TTranscoderTest, AStreamWhoseParametersComeAfterTheProbeIsLeftOut) {
    // The second stream's first packet comes 9 s in, after the probe's 5 s: it opens
    // with no channels and no rate, and the first stream sets the output.
    const std::string ts = test::MakeMedia(
        "late_second_audio.ts", "-f lavfi -i sine=frequency=440:duration=14 -itsoffset 9 -f lavfi -i "
                                "sine=frequency=880:duration=3 -map 0 -map 1 -c:a libmp3lame -ac 2 -f mpegts");
    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(ts)) << t.LastErrMsg();
    // OpenInputFile fills the options from the first stream: stereo from -ac 2 and 44100 Hz from
    // the sine source.
    EXPECT_EQ(t.Options().Audio.channels, 2);
    EXPECT_EQ(t.Options().Audio.sample_rate, 44100);
    ASSERT_EQ(t.OpenOutputFile(Dir + "first_stream.flac"), 1) << t.LastErrMsg();
    ASSERT_TRUE(t.StartConvert(false));
    ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
    const test::TAudioCheck o = test::CheckAudio(Dir + "first_stream.flac");
    ASSERT_TRUE(o.Ok) << o.Error;
    // 14 s is the first stream's length; the second stream would end at 9 + 3 = 12 s.
    EXPECT_NEAR(o.Duration, 14.0, 0.2);
    // 10 to 11 s falls while the 880 Hz stream plays; 440 Hz there shows it did not reach the
    // output.
    EXPECT_NEAR(test::CheckAudio(Dir + "first_stream.flac", 10, 11).Frequency, 440, 5);
}

TEST_F(TTranscoderTest, AnOutputWhoseFolderIsRemovedWhileWrittenFailsTheTask) {
    // 60 s of input gives time for the folder to be removed while the output is still being
    // written.
    const std::string in = test::MakeTone("long_tone.flac", 440, 60, 44100, 2, "-c:a flac");
    const std::string folder = Dir + "going/";
    fs::create_directories(folder);
    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
    ASSERT_EQ(t.OpenOutputFile(folder + "gone.wav"), 1) << t.LastErrMsg();
    t.ReportInterval = 0;
    bool removed = false;
    t.FOnProgress = [&](TCustomFFmpeg*, int, int, int, float, float, int64_t, int64_t, int64_t) {
        // Removes the folder at the first report only. remove_all returns how many entries it
        // deleted, so removed turns true once anything went.
        if (!removed) removed = fs::remove_all(folder) > 0;
    };
    // StartConvert still returns true; the failure shows as a fatal exception with its message.
    ASSERT_TRUE(t.StartConvert(false));
    ASSERT_TRUE(removed);
    EXPECT_TRUE(t.FatalException());
    EXPECT_FALSE(t.Finished());
    EXPECT_EQ(t.FatalMessage(),
              "Could not write " + folder + "gone.wav: the file or its folder was removed while it was written");
}

TEST_F(TTranscoderTest, OutputProblemsEndWithTheirMessages) {
    const std::string in = test::MakeTone("c_wav.wav", 1000, 3, 44100, 2, "-c:a pcm_s16le");
    {
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in));
        t.Options().Audio.codec_name = "no_such_codec";
        // An unknown encoder fails the open with -1 before any file is made.
        EXPECT_EQ(t.OpenOutputFile(Dir + "x.ogg"), -1);
        EXPECT_EQ(t.LastErrMsg(), "new_audio_stream fail: Unknown encoder 'no_such_codec'");
        EXPECT_FALSE(fs::exists(Dir + "x.ogg"));
    }
    {
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in));
        // An extension that no muxer claims leaves no format to write with.
        EXPECT_EQ(t.OpenOutputFile(Dir + "x.unknownext"), -1);
        EXPECT_EQ(t.LastErrMsg(), "Unable to find a suitable output format for '" + Dir + "x.unknownext'");
    }
    if (::geteuid() != 0) {  // root writes everywhere
        // 0500 gives the owner read and search rights but no write, so no output can be created
        // inside.
        fs::create_directories(Dir + "readonly");
        ::chmod((Dir + "readonly").c_str(), 0500);
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in));
        EXPECT_EQ(t.OpenOutputFile(Dir + "readonly/x.ogg"), -1);
        EXPECT_EQ(t.LastErrMsg(), Dir + "readonly/x.ogg: Permission denied");
    }
    {
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in));
        EXPECT_EQ(t.OpenOutputFile(Dir + "no/such/folder/x.ogg"), -1);
        EXPECT_EQ(t.LastErrMsg(), Dir + "no/such/folder/x.ogg: No such file or directory");
    }
    {
        TFFmpeg t(1);
        // Set before the input is opened, the codec name is taken as the decoder to use, so an
        // unknown name fails the open.
        t.Options().Audio.codec_name = "no_such_decoder";
        EXPECT_FALSE(t.OpenInputFile(in));
        EXPECT_EQ(t.LastErrMsg(), "Unknown decoder 'no_such_decoder'");
    }
}

TEST_F(TTranscoderTest, AFailedOutputLeavesNoEncoderChoiceForTheNext) {
    // The first output names an encoder and then cannot be created; the second takes
    // its container's own encoder, not the failed one's.
    const std::string in = test::MakeTone("choice.wav", 1000, 1, 44100, 2, "-c:a pcm_s16le");
    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
    t.Options().Audio.codec_name = "libmp3lame";
    // The missing folder makes this open fail after the codec name has already been set.
    EXPECT_EQ(t.OpenOutputFile(Dir + "no/such/folder/x.mp3"), -1);
    ASSERT_EQ(t.OpenOutputFile(Dir + "ok.flac"), 1) << t.LastErrMsg();
    ASSERT_TRUE(t.StartConvert(false));
    ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
    const test::TAudioCheck c = test::CheckAudio(Dir + "ok.flac");
    ASSERT_TRUE(c.Ok) << c.Error;
    // flac is the container's own encoder, so the earlier libmp3lame choice did not carry over.
    EXPECT_EQ(c.Codec, "flac");
    EXPECT_NEAR(c.Duration, 1.0, 0.001);
}

TEST_F(TTranscoderTest, BitstreamFiltersHandOnWhatTheyHoldAtTheEnd) {
    // The rechunking filter gathers 1024 samples a packet; 10000 samples leave 784 in it
    // at the end, which only its flush gives out (padded to a whole packet).
    const std::string in = test::MakeMedia("rechunk.wav", "-f lavfi -i \"sine=f=500:r=44100\" -af atrim=end_sample=10000 "
                                                          "-ac 1 -c:a pcm_s16le");
    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
    // pcm_rechunk is added as an audio bitstream filter on the output.
    t.SetExtOption("absf", "pcm_rechunk");
    ASSERT_EQ(t.OpenOutputFile(Dir + "rechunked.wav"), 1) << t.LastErrMsg();
    ASSERT_TRUE(t.StartConvert(false));
    ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
    const test::TAudioCheck c = test::CheckAudio(Dir + "rechunked.wav");
    ASSERT_TRUE(c.Ok) << c.Error;
    // Nine full packets take 9216 samples, and the flushed tenth is padded to 1024, giving 10240
    // samples, about 0.232 s at 44.1 kHz.
    EXPECT_NEAR(c.Duration * 44100, 10240, 0.5);
}

TEST_F(TTranscoderTest, TimingOptionsTakeEffectOnEncodedAudio) {
    const std::string in = test::MakeTone("opts_1s.wav", 440, 1, 44100, 2, "-c:a pcm_s16le");
    {
        // "aframes": exactly that many encoded frames (an MP3 frame holds 1152 samples).
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in));
        // 1 s at 44100 Hz is about 38 MP3 frames (44100 / 1152), so a limit of 10 really cuts the
        // output short.
        t.SetExtOption("aframes", "10");
        ASSERT_EQ(t.OpenOutputFile(Dir + "ten_frames.mp3"), 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
        AVFormatContext* ic = nullptr;
        ASSERT_EQ(ff::avformat_open_input(&ic, (Dir + "ten_frames.mp3").c_str(), nullptr, nullptr), 0);
        AVPacket* pkt = ff::av_packet_alloc();
        int packets = 0;
        // Counts every packet read from the output until the demuxer reports its end.
        while (ff::av_read_frame(ic, pkt) >= 0) {
            ++packets;
            ff::av_packet_unref(pkt);
        }
        ff::av_packet_free(&pkt);
        ff::avformat_close_input(&ic);
        EXPECT_EQ(packets, 10);
    }
    {
        // "loop_input": the input runs again and again until the recording time, the
        // tone going on without a step.
        TFFmpeg t(1);
        // loop_input is set before the input is opened and t after it, so the 1 s input plays two
        // and a half times to reach 2.5 s.
        t.SetExtOption("loop_input", "1");
        ASSERT_TRUE(t.OpenInputFile(in));
        t.SetExtOption("t", "2.5");
        ASSERT_EQ(t.OpenOutputFile(Dir + "looped.flac"), 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
        const test::TAudioCheck c = test::CheckAudio(Dir + "looped.flac");
        ASSERT_TRUE(c.Ok) << c.Error;
        EXPECT_NEAR(c.Duration, 2.5, 0.001);
        EXPECT_TRUE(c.MonotonicDts);
        const test::TAudioCheck late = test::CheckAudio(Dir + "looped.flac", 1.5, 2.4);
        // 1.5 to 2.4 s lies in the third pass. Each second holds 440 whole cycles, so every
        // restart joins on without a step.
        EXPECT_NEAR(late.Frequency, 440, 2);
    }
    {
        // "re": the input is read at its own pace, so a second of audio takes a second.
        TFFmpeg t(1);
        t.SetExtOption("re", "1");
        ASSERT_TRUE(t.OpenInputFile(in));
        ASSERT_EQ(t.OpenOutputFile(Dir + "paced.flac"), 1) << t.LastErrMsg();
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(t.StartConvert(false));
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
        // At least 0.9 s for 1 s of audio, leaving 0.1 s of slack for timing.
        EXPECT_GE(took, std::chrono::milliseconds(900));
    }
}

TEST_F(TTranscoderTest, OptionsAnOutputCannotUseSaySo) {
    const std::string in = test::MakeTone("idle_opts.wav", 440, 1, 44100, 2, "-c:a pcm_s16le");
    const struct {
        const char* Name;
        const char* Value;
        bool BeforeInput;
        // The warning that must appear in the log, exactly once.
        const char* Warning;
    } cases[] = {
        {"loop_output", "0", false, "Option loop_output has no effect on ogg output"},
        {"muxpreload", "0.3", false, "Option muxpreload has no effect on ogg output"},
        {"copytb", "1", false, "Option copytb has no effect: no stream is copied"},
        {"vc", "2", true, "Option vc has no effect on wav input"},
    };
    for (const auto& k : cases) {
        test::TLogLines log;
        TFFmpeg t(1);
        // vc is set before the input so it applies to the input; the other options are set after
        // it, for the output.
        if (k.BeforeInput) t.SetExtOption(k.Name, k.Value);
        ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
        if (!k.BeforeInput) t.SetExtOption(k.Name, k.Value);
        ASSERT_EQ(t.OpenOutputFile(Dir + k.Name + ".ogg"), 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        EXPECT_FALSE(t.FatalException()) << t.FatalMessage();
        EXPECT_EQ(log.Count(k.Warning), 1) << k.Name;
    }
    // Where the muxer has them, they are taken without a word.
    test::TLogLines log;
    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(in));
    t.SetExtOption("muxpreload", "0.3");
    // mp2 is given as the encoder for the MPEG output.
    t.SetExtOption("acodec", "mp2");
    ASSERT_EQ(t.OpenOutputFile(Dir + "preload.mpg"), 1) << t.LastErrMsg();
    int64_t preload = 0;
    // The mpeg muxer's private preload option holds microseconds, so 0.3 s becomes 300000.
    ASSERT_GE(ff::av_opt_get_int(t.OutputFile(0)->priv_data, "preload", 0, &preload), 0);
    EXPECT_EQ(preload, 300000);
    EXPECT_EQ(log.Count("has no effect"), 0);
}

namespace {
std::string FileText(const std::string& APath) {
    std::ifstream f(APath, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(f), {});
}
// Files a run left in a folder under a temporary name.
int TemporaryFiles(const std::string& ADir) {
    int n = 0;
    // Each name containing .part- adds one, since the comparison yields 0 or 1.
    for (const auto& e : fs::directory_iterator(ADir)) n += e.path().filename().string().find(".part-") != std::string::npos;
    return n;
}
}  // namespace

TEST_F(TTranscoderTest, AnExistingFileIsReplacedOnlyByAWholeNewOne) {
    const std::string in = test::MakeTone("replace_src.wav", 440, 2, 44100, 2, "-c:a pcm_s16le");
    const std::string out = Dir + "existing.ogg";
    {
        // Opening the output leaves the file there as it is; the finished run replaces it.
        std::ofstream(out) << "an older file";
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in));
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        // Only opening the output must leave the older file's content as it was.
        EXPECT_EQ(FileText(out), "an older file");
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
        const test::TAudioCheck o = test::CheckAudio(out);
        ASSERT_TRUE(o.Ok) << o.Error;
        EXPECT_NEAR(o.Duration, 2.0, 0.001);
        // No file with .part- in its name may be left in the folder after a finished run.
        EXPECT_EQ(TemporaryFiles(Dir), 0);
    }
    {
        // A run that fails part way (a damaged input, errors fatal) leaves the older file
        // and nothing else.
        const std::string mp3 = test::MakeTone("replace_src.mp3", 440, 6, 44100, 2, "-c:a libmp3lame");
        std::string bytes = FileText(mp3);
        // Overwrites up to 20000 bytes from the middle of the 6 s MP3, stopping at its end if the
        // file is shorter.
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 20000 && i < bytes.size(); ++i) bytes[i] = char(0x5a);
        const std::string damaged = Dir + "damaged.mp3";
        std::ofstream(damaged, std::ios::binary) << bytes;
        std::ofstream(out) << "an older file";
        TFFmpeg t(1);
        // xerror makes decoding errors fatal, so the damage ends the run part way.
        t.SetExtOption("xerror", "1");
        ASSERT_TRUE(t.OpenInputFile(damaged));
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        // The start itself succeeds; the failure shows as the fatal exception checked next.
        ASSERT_TRUE(t.StartConvert(false));
        EXPECT_TRUE(t.FatalException());
        EXPECT_EQ(FileText(out), "an older file");
        EXPECT_EQ(TemporaryFiles(Dir), 0);
    }
}
