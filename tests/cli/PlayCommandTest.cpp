// velotune-cli play, run as a process with SDL's disk audio driver: exit status,
// messages and what was played.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "Fixtures.h"

using namespace vt;

namespace {

// Status stays -1 unless test::Run stores the command's exit status; Err is the whole of standard
// error, and Left keeps one channel's samples.
struct TRun {
    int Status = -1;
    std::string Err;
    std::vector<int16_t> Left;  // first channel of what was played
};

// Runs the tool with SDL's disk driver, so what it plays lands in played.raw in a fresh folder
// named after the current test. DISPLAY is unset, standard input is /dev/null, standard output is
// dropped and standard error goes to stderr.txt. SDL_DISKAUDIODELAY=1 makes the device run far
// faster than real time.
TRun Play(const std::string& AArgs) {
    const std::string dir = test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const std::string out = dir + "played.raw", err = dir + "stderr.txt";
    const std::string cmd = "env -u DISPLAY SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=1 SDL_DISKAUDIOFILE=" +
                            test::ShellQuote(out) + " TMPDIR=" + test::ShellQuote(dir) + " " VT_CLI " " + AArgs +
                            " </dev/null >/dev/null 2>" + test::ShellQuote(err);
    TRun r;
    r.Status = test::Run(cmd);
    std::ifstream e(err);
    r.Err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    std::ifstream f(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The raw file is read as 4-byte frames, each holding two 16-bit channels, and only the first
    // 2 bytes of each are kept, in host byte order. A trailing piece shorter than 4 bytes is
    // skipped, so 10 bytes give 2 samples.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        r.Left.push_back(v);
    }
    return r;
}

// Frequency from the rising zero crossings of the first ACount sounding frames.
double FirstFrequency(const std::vector<int16_t>& ALeft, size_t ACount) {
    // Leading zeros are the silence before playback began and are skipped. If fewer than ACount
    // samples follow, the result is 0, so the frequency check fails instead of measuring a short
    // tail.
    size_t i = 0;
    while (i < ALeft.size() && ALeft[i] == 0) ++i;
    if (i + ACount > ALeft.size()) return 0;
    // Only sounding frames count: a short starved stretch at the fast test pace is silence.
    std::vector<int16_t> sound;
    for (size_t k = i; k < i + ACount; ++k)
        if (ALeft[k] != 0) sound.push_back(ALeft[k]);
    int crossings = 0;
    // Each step from a negative sample to a non-negative one is one rising crossing, that is one
    // period. The frequency is crossings × 44100 / sounding samples. For example, 22050 samples of
    // a 440 Hz tone hold about 220 crossings, and 220 × 44100 / 22050 = 440.
    for (size_t k = 1; k < sound.size(); ++k) crossings += sound[k - 1] < 0 && sound[k] >= 0;
    // With no sounding sample the result is 0 rather than a division by zero.
    return sound.empty() ? 0 : crossings * 44100.0 / sound.size();
}

TEST(PlayCommand, PlaysAFileToItsEnd) {
    const std::string tone = test::MakeTone("cli_tone.wav", 440, 1.0, 44100, 2);
    const TRun r = Play("play " + test::ShellQuote(tone));
    EXPECT_EQ(r.Status, 0) << r.Err;
    // Only the first half second is measured, and a 5 Hz tolerance absorbs a crossing miscounted
    // at either end.
    EXPECT_NEAR(FirstFrequency(r.Left, 22050), 440, 5);
    size_t sounding = 0;
    for (int16_t v : r.Left) sounding += v != 0;
    // One second at 44100 Hz is 44100 sounding samples; the ±500 margin shows the file played to
    // its end, with no more than a few samples lost or added.
    EXPECT_NEAR(double(sounding), 44100, 500);
}

TEST(PlayCommand, StartsWhereAskedAndMutes) {
    // The sine's frequency is 440 × (1 + floor(t/2)): 440 Hz up to 2 s, 880 Hz up to 4 s and 1320
    // Hz up to 6 s. Starting at 4.5 s must therefore give 1320 Hz.
    const std::string steps = test::MakeMedia(
        "play_steps.wav", "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*(1+floor(t/2))*t):s=44100:d=6\" -ac 2");
    TRun r = Play("play " + test::ShellQuote(steps) + " --start 4.5");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NEAR(FirstFrequency(r.Left, 22050), 1320, 10);
    // Options may come before or after the file, and --start also takes hh:mm:ss. From 5 s, about
    // one second (44100 frames) remains. More than 40000 frames must arrive, all zero: the device
    // still runs while muted.
    r = Play("play --mute " + test::ShellQuote(steps) + " --volume 100 --start 00:00:05");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_GT(r.Left.size(), 40000u);
    EXPECT_EQ(std::count_if(r.Left.begin(), r.Left.end(), [](int16_t v) { return v != 0; }), 0);
}

TEST(PlayCommand, AFileThatCannotBeOpenedFails) {
    const TRun r = Play("play /nonexistent/file.wav");
    EXPECT_EQ(r.Status, 1);
    // The exit status is 1 and the message is the path followed by the system's reason.
    EXPECT_NE(r.Err.find("/nonexistent/file.wav: No such file or directory"), std::string::npos) << r.Err;
}

// An empty Said means nothing is expected on standard error; the test checks that with *c.Said.
struct TNoDeviceCase {
    const char* Name;
    const char* Option;
    int Status;
    const char* Said;  // on standard error
};

class PlayCommandNoDevice : public ::testing::TestWithParam<TNoDeviceCase> {};

// No sound device (SDL has no "dsp" driver): muted, the file plays to its end at a
// device's pace with its position on the terminal; with sound asked for, the missing
// device is said as such.
TEST_P(PlayCommandNoDevice, PlaysMutedAndFailsWithSound) {
    const TNoDeviceCase c = GetParam();
    const std::string dir = test::MakeTempDir(std::string("cli_play_nodevice_") + c.Name);
    const std::string tone = test::MakeTone("cli_play_nodevice.wav", 440, 1, 44100, 2, "-c:a pcm_s16le");
    // The position is shown only on a terminal: script(1) gives the tool one.
    const std::string play = "env -u DISPLAY SDL_AUDIODRIVER=dsp " VT_CLI " play " + std::string(c.Option) + " " +
                             test::ShellQuote(tone) + " 2>" + test::ShellQuote(dir + "stderr.txt");
    const auto start = std::chrono::steady_clock::now();
    // script -q -e -c runs the command on a pseudo-terminal and returns its exit status. The
    // typescript goes to /dev/null, and what the terminal showed is redirected to terminal.txt.
    // Standard error was already sent to stderr.txt, so it stays out of the terminal text.
    const int status = test::Run("script -qec " + test::ShellQuote(play) + " /dev/null </dev/null >" +
                                 test::ShellQuote(dir + "terminal.txt"));
    const auto took = std::chrono::steady_clock::now() - start;
    auto read = [&](const char* AName) {
        std::ifstream f(dir + AName);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    const std::string err = read("stderr.txt"), terminal = read("terminal.txt");
    EXPECT_EQ(status, c.Status) << err;
    if (*c.Said) {
        EXPECT_NE(err.find(c.Said), std::string::npos) << err;
        // The refusal must name the device and not report a codec failure, so the missing device
        // is the only cause.
        EXPECT_EQ(err.find("could not open codecs"), std::string::npos) << err;
    } else {
        EXPECT_EQ(err, "");
        // The position line must reach the file's length, 00:00:01 of 00:00:01.
        EXPECT_NE(terminal.find("00:00:01 / 00:00:01"), std::string::npos) << terminal;
        // Taking at least 900 ms shows that, with no device, the second was still paced rather
        // than rushed through.
        EXPECT_GE(took, std::chrono::milliseconds(900)) << "the whole second plays";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayCommandNoDevice,
                         ::testing::Values(TNoDeviceCase{"Muted", "--mute", 0, ""},
                                           TNoDeviceCase{"WithSound", "", 1, "No sound device could be opened"}),
                         [](const ::testing::TestParamInfo<TNoDeviceCase>& i) { return std::string(i.param.Name); });

TEST(PlayCommand, CtrlCStopsThePlayback) {
    const std::string tone = test::MakeTone("cli_tone_20s.wav", 440, 20.0, 44100, 2);
    const std::string dir = test::MakeTempDir("cli_interrupt");
    // Real-time pace: the playback is still running when the interrupt comes.
    const std::string cmd = "env -u DISPLAY SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=23 SDL_DISKAUDIOFILE=" +
                            test::ShellQuote(dir + "played.raw") + " " VT_CLI " play " + test::ShellQuote(tone) +
                            " </dev/null >/dev/null 2>&1 & pid=$!; sleep 1; kill -INT $pid; wait $pid";
    // The tool is started in the background, sent SIGINT after one second and waited for. bash
    // reports 130 (128 + 2) whether the tool died of the signal or exited with that status itself.
    EXPECT_EQ(test::Run("bash -c " + test::ShellQuote(cmd)), 130);
}

struct TUsageCase {
    const char* Name;
    const char* Args;
    const char* Words;
};

class PlayCommandUsage : public ::testing::TestWithParam<TUsageCase> {};

TEST_P(PlayCommandUsage, WrongUsageExitsWithTwo) {
    const TRun r = Play(GetParam().Args);
    // Status 2, not the 1 of a file that cannot be opened, is expected even where a.wav does not
    // exist. The options are therefore judged before any file is opened.
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find(GetParam().Words), std::string::npos) << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayCommandUsage,
                         ::testing::Values(TUsageCase{"NoCommand", "", "usage: velotune-cli"},
                                           TUsageCase{"UnknownCommand", "nosuchcommand", "unknown command"},
                                           TUsageCase{"NoFile", "play", "no file given"},
                                           TUsageCase{"LoudVolume", "play a.wav --volume 129", "--volume takes"},
                                           TUsageCase{"VolumeWithoutValue", "play a.wav --volume", "--volume needs a value"},
                                           TUsageCase{"StartNotATime", "play a.wav --start soon", "--start takes"},
                                           TUsageCase{"UnknownOption", "play a.wav --loud", "unknown option \"--loud\""},
                                           TUsageCase{"TwoFiles", "play a.wav b.wav", "only one file"}),
                         [](const ::testing::TestParamInfo<TUsageCase>& i) { return std::string(i.param.Name); });

}  // namespace
