// velotune-cli convert and probe, run as processes: exit status, messages, and the
// outputs decoded again.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

#include "AudioCheck.h"
#include "CliTestSupport.h"
#include "JoinedAudio.h"
#include "Fixtures.h"
#include "PictureCheck.h"

using namespace vt;
using namespace vt::test;
namespace fs = std::filesystem;

// Two sources that differ in format, rate and length both come out at the one rate and channel
// count asked for; --jobs 2 lets them convert at the same time.
TEST(ConvertCommand, ConvertsEachFileWithTheChosenSettings) {
    const std::string dir = TestDir();
    const std::string a = test::MakeTone("cli_a.wav", 1000, 2, 44100, 2, "-c:a pcm_s16le");
    const std::string b = test::MakeTone("cli_b.flac", 500, 1, 48000, 2, "-c:a flac");
    const TRun r = Cli(dir, "convert --codec libvorbis --bitrate 48000 --rate 22050 --channels 1 -o out --jobs 2 " +
                                Q(a) + " " + Q(b));
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The paths are printed relative to the run's folder because -o out is relative and Cli runs
    // from dir.
    EXPECT_NE(r.Out.find("out/cli_a.ogg: done"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("out/cli_b.ogg: done"), std::string::npos) << r.Out;
    // Each output keeps its own source's tone and length, as made by MakeTone above.
    for (const auto& [name, freq, seconds] : {std::tuple{"cli_a.ogg", 1000, 2.0}, std::tuple{"cli_b.ogg", 500, 1.0}}) {
        const test::TAudioCheck c = test::CheckAudio(dir + "out/" + name);
        ASSERT_TRUE(c.Ok) << name << ": " << c.Error;
        EXPECT_EQ(c.Codec, "vorbis");
        EXPECT_EQ(c.SampleRate, 22050);
        EXPECT_EQ(c.Channels, 1);
        EXPECT_NEAR(c.Duration, seconds, 0.05);
        EXPECT_NEAR(c.Frequency, freq, 5);
    }
}

TEST(ConvertCommand, VolumeStartAndLengthShapeTheOutput) {
    const std::string dir = TestDir();
    const std::string tone = test::MakeTone("cli_vol.wav", 1000, 3, 44100, 2, "-c:a pcm_s16le");
    // --start 1 with --length 1.5 takes the stretch from 1.0 to 2.5 s of the 3 s tone.
    const TRun r = Cli(dir, "convert --ext .wav --volume 50 --start 1 --length 00:00:01.5 " + Q(tone));
    ASSERT_EQ(r.Status, 0) << r.Err;
    // The input is measured over 0.5 to 1.0 s, a steady stretch of the tone, and the output over
    // its whole length.
    const test::TAudioCheck in = test::CheckAudio(tone, 0.5, 1.0);
    const test::TAudioCheck out = test::CheckAudio(dir + "cli_vol.wav");
    ASSERT_TRUE(out.Ok) << out.Error;
    EXPECT_NEAR(out.Duration, 1.5, 0.03);
    // Half the amplitude is 20 × log10(0.5), about -6.02 dB.
    EXPECT_NEAR(out.RmsDb - in.RmsDb, 20 * std::log10(128.0 / 256), 0.2);  // 50 % is 128 of 256
}

TEST(ConvertCommand, JoinMakesOneFileOfAll) {
    const std::string dir = TestDir();
    const std::string a = test::MakeTone("cli_j1.wav", 440, 1, 44100, 2, "-c:a pcm_s16le");
    const std::string b = test::MakeTone("cli_j2.wav", 880, 2, 44100, 2, "-c:a pcm_s16le");
    // a, b, a gives 1 + 2 + 1 = 4 s, written to Joined.flac in the run's folder.
    const TRun r = Cli(dir, "convert --join --ext .flac " + Q(a) + " " + Q(b) + " " + Q(a));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const test::TAudioCheck c = test::CheckAudio(dir + "Joined.flac");
    ASSERT_TRUE(c.Ok) << c.Error;
    EXPECT_NEAR(c.Duration, 4.0, 0.05);
    // 1.5 to 2.5 s lies within b's 880 Hz stretch, which runs from 1 to 3 s.
    EXPECT_NEAR(test::CheckAudio(dir + "Joined.flac", 1.5, 2.5).Frequency, 880, 5);
}

TEST(ConvertCommand, AVideoFileGivesItsSound) {
    // Into a container that could hold the picture too: only the sound is converted.
    const std::string dir = TestDir();
    // Two seconds of a test picture and a 660 Hz tone, stored as MPEG-4 video and MP3 sound in
    // AVI.
    const std::string clip = test::MakeMedia(
        "cli_video.avi", "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                        "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*660*t):s=44100:d=2\" -c:v mpeg4 -c:a libmp3lame");
    // With no options, the output is Ogg Vorbis, named after the input.
    const TRun r = Cli(dir, "convert " + Q(clip));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const test::TAudioCheck c = test::CheckAudio(dir + "cli_video.ogg", 0.5, 1.5);  // past the MP3's lead-in
    ASSERT_TRUE(c.Ok) << c.Error;
    EXPECT_EQ(c.Codec, "vorbis");
    EXPECT_NEAR(c.Duration, 2.0, 0.1);
    EXPECT_NEAR(c.Frequency, 660, 5);
}

TEST(ConvertCommand, WrongUsageIsRefusedWithItsReason) {
    const std::string dir = TestDir();
    const std::string tone = test::MakeTone("cli_usage.wav", 1000, 1, 44100, 1, "-c:a pcm_s16le");
    std::string many;
    // 21 names, one over the limit of 20 that the message states.
    for (int i = 0; i < 21; ++i) many += " " + Q(tone);
    struct TCase {
        std::string Args;
        std::string Message;
    };
    const TCase cases[] = {
        {"convert", "no files to convert"},
        {"convert --bitrate 128k " + Q(tone), "--bitrate takes a whole number from 1000 to 10000000, not \"128k\""},
        {"convert --volume 0 " + Q(tone), "--volume takes a whole number from 1 to 5000, not \"0\""},
        {"convert --volume 5001 " + Q(tone), "--volume takes a whole number from 1 to 5000"},
        {"convert --jobs " + Q(tone), "--jobs takes a whole number"},
        {"convert --start soon " + Q(tone), "--start takes a time such as 75, 1:15 or 00:01:15.5, not \"soon\""},
        {"convert --length 1:75 " + Q(tone), "--length takes a time such as 75, 1:15 or 00:01:15.5, not \"1:75\""},
        {"convert --join --start 1 " + Q(tone), "--start and --length apply to separate conversions only"},
        {"convert --join" + many, "at most 20 files can be joined"},
        {"convert --option ab " + Q(tone), "--option wants NAME=VALUE, not \"ab\""},
        {"convert --ext ogg " + Q(tone), "--ext wants an extension such as .ogg, not \"ogg\""},
        {"convert --loud " + Q(tone), "unknown option \"--loud\""},
        {"convert --rate", "--rate needs a value"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args);
        const TRun r = Cli(dir, c.Args);
        // Usage errors exit with 2, while failed conversions exit with 1, as the later tests show.
        EXPECT_EQ(r.Status, 2);
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    }
    // --help exits 0 and lists every convert option on standard output.
    const TRun help = Cli(dir, "convert --help");
    EXPECT_EQ(help.Status, 0);
    for (const char* option : {"--output-dir", "--ext", "--codec", "--bitrate", "--rate", "--channels", "--volume",
                               "--start", "--length", "--join", "--jobs", "--one-core-per-file", "--chunk-seconds",
                               "--option", "--quiet"})
        EXPECT_NE(help.Out.find(option), std::string::npos) << option;
}

TEST(ConvertCommand, FailuresAreNamedAndTheOthersStillConvert) {
    const std::string dir = TestDir();
    const std::string tone = test::MakeTone("cli_ok.wav", 1000, 1, 44100, 2, "-c:a pcm_s16le");
    // A missing file beside a good one: the run exits 1, but the good file is still converted.
    const TRun r = Cli(dir, "convert " + Q(dir + "missing.wav") + " " + Q(tone));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("velotune-cli: " + dir + "missing.wav: No such file or directory\n"), std::string::npos)
        << r.Err;  // the file named once
    EXPECT_TRUE(test::CheckAudio(dir + "cli_ok.ogg").Ok);

    // An output that would overwrite its own input is refused.
    ASSERT_EQ(test::Run("cp " + Q(dir + "cli_ok.ogg") + " " + Q(dir + "again.ogg")), 0);
    // again.ogg converted with the default .ogg extension would be written onto itself; it is
    // refused, and the file is left intact, as the check below confirms.
    const TRun same = Cli(dir, "convert again.ogg");
    EXPECT_EQ(same.Status, 1);
    EXPECT_NE(same.Err.find("the output would overwrite this input"), std::string::npos) << same.Err;
    EXPECT_TRUE(test::CheckAudio(dir + "again.ogg").Ok);

    // A codec that the container cannot hold fails the run with the transcoder's words.
    const TRun pcm = Cli(dir, "convert --codec pcm_s16le " + Q(tone));
    EXPECT_EQ(pcm.Status, 1);
    EXPECT_NE(pcm.Err.find("Could not write header for output file #0"), std::string::npos) << pcm.Err;
}

TEST(ConvertCommand, CtrlCStopsTheRunAndTheOutputKeepsItsEnd) {
    const std::string dir = TestDir();
    const std::string tone = test::MakeTone("cli_fifo.wav", 1000, 2, 44100, 2, "-c:a pcm_s16le");
    // A FIFO whose writer stays open: the conversion waits for more until it is stopped.
    const int status = StopMidConversion(dir, tone, "--ext .flac");
    const std::string err = ReadAll(dir + "stderr.txt");
    // A run stopped by the user exits with 1.
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("stopped by the user"), std::string::npos) << err;
    EXPECT_NE(err.find("endless.flac: stopped; the partial output is kept"), std::string::npos) << err;
    const test::TAudioCheck c = test::CheckAudio(dir + "endless.flac");
    ASSERT_TRUE(c.Ok) << c.Error;
    EXPECT_GT(c.Duration, 1.5);  // what was read before the stop, all of it normally
    EXPECT_LT(c.Duration, 2.05);
}

TEST(ProbeCommand, PrintsTheInformationOfEachFile) {
    const std::string dir = TestDir();
    const std::string tone = test::MakeTone("cli_probe.wav", 1000, 2, 44100, 1, "-c:a pcm_s16le");
    // A good file and a missing one: the information goes to standard output and the error to
    // standard error, and the run exits 1.
    const TRun r = Cli(dir, "probe " + Q(tone) + " " + Q(dir + "none.wav"));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Out.find(tone + ":"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("44100 Hz"), std::string::npos) << r.Out;
    EXPECT_NE(r.Err.find(dir + "none.wav: "), std::string::npos) << r.Err;
    // The good file alone exits 0, and a probe with no files is a usage error, exiting 2.
    EXPECT_EQ(Cli(dir, "probe " + Q(tone)).Status, 0);
    EXPECT_EQ(Cli(dir, "probe").Status, 2);
}

TEST(ConvertCommand, AProfileGivesTheFormatAndOptionsStillWin) {
    const std::string dir = TestDir();
    const std::string tone = test::MakeTone("cli_profile.wav", 1000, 1, 44100, 2, "-c:a pcm_s16le");
    // Profile 1 of the shipped catalogue is MP3; a given rate wins over the profile's.
    const TRun r = Cli(dir, "convert --profile 1 --rate 32000 " + Q(tone));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const test::TAudioCheck c = test::CheckAudio(dir + "cli_profile.mp3");
    ASSERT_TRUE(c.Ok) << c.Error;
    // mp3float is the name of FFmpeg's MP3 decoder, which is what CheckAudio reports.
    EXPECT_EQ(c.Codec, "mp3float");
    EXPECT_EQ(c.SampleRate, 32000);
    // An unknown profile number is a usage error, exiting 2.
    const TRun none = Cli(dir, "convert --profile 999 " + Q(tone));
    EXPECT_EQ(none.Status, 2);
    EXPECT_NE(none.Err.find("no such profile 999"), std::string::npos) << none.Err;
}

TEST(ConvertCommand, TheBarsOnATerminalShowTheTimeLeftOnceAFewSecondsHavePassed) {
    const std::string dir = TestDir();
    const std::string tone = test::MakeTone("cli_time_left.wav", 1000, 6, 44100, 2, "-c:a pcm_s16le");
    // On a terminal (a pseudo-terminal here), read at the input's own pace ("re"): six
    // seconds of sound take six seconds, so the time left shows for the last three.
    const std::string script =
        "import os, pty, sys\n"
        "sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))\n";
    std::ofstream(dir + "on_terminal.py") << script;
    // --option re=1 makes the tool read the input in real time; the pseudo-terminal's output,
    // merged with errors, goes to tty.txt.
    const int status = test::Run("cd " + Q(dir) + " && python3 on_terminal.py " VT_CLI " convert --ext .flac --option re=1 " +
                                 Q(tone) + " > tty.txt 2>&1 < /dev/null");
    const std::string out = ReadAll(dir + "tty.txt");
    EXPECT_EQ(status, 0) << out;
    // "Time left: " is 11 characters and "00:00:0" 7 more, so the seconds digit is at offset 18.
    const size_t at = out.find("Time left: 00:00:0");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_LE(std::stoi(out.substr(at + 18, 1)), 4) << out.substr(at, 40);
    const test::TAudioCheck c = test::CheckAudio(dir + "cli_time_left.flac");
    ASSERT_TRUE(c.Ok) << c.Error;
}

// ---- Video and subtitles ----

namespace {

// The streams of a file as "type,codec" items, in order, video ones with
// ",WxH,rate".
std::string StreamList(const std::string& AFile) {
    // If ffprobe cannot be started, the result is empty, and comparisons against it fail.
    std::string text;
    if (FILE* p = popen(("ffprobe -v error -show_entries stream=codec_name,codec_type,width,height,avg_frame_rate "
                         "-of csv=p=0 " + Q(AFile)).c_str(), "r")) {
        char line[512], codec[64], type[64], rate[64];
        int w = 0, h = 0;
        // ffprobe prints one CSV line per stream; a video line such as "h264,video,320,240,30/1"
        // becomes "video,h264,320x240,30/1", and any other line gives "type,codec" from its first
        // two fields.
        while (fgets(line, sizeof line, p)) {
            if (!text.empty()) text += " ";
            // The widths of 63 keep each field within its 64-byte buffer.
            if (sscanf(line, "%63[^,],video,%d,%d,%63s", codec, &w, &h, rate) == 4)
                text += "video," + std::string(codec) + "," + std::to_string(w) + "x" + std::to_string(h) + "," + rate;
            else if (sscanf(line, "%63[^,],%63[^,\n]", codec, type) == 2)
                text += std::string(type) + "," + codec;
        }
        pclose(p);
    }
    return text;
}

// Colour bars in H.264 at 30 frames a second, with a tone from sox, a tone through lame
// and SRT subtitles, in Matroska: 3 seconds.
std::string ClipWithEverything() {
    // MakeWith runs the command, which writes the file named by %out.
    const std::string wav = test::MakeWith("cli_v_a.wav", "sox -n -r 44100 -c 2 %out synth 3 sine 440");
    const std::string mp3 =
        test::MakeWith("cli_v_b.mp3", "sox -n -r 22050 -c 1 -t wav - synth 3 sine 660 | lame --quiet -b 64 - %out");
    const std::string srt =
        test::MakeWith("cli_v.srt", "printf '1\\n00:00:00,500 --> 00:00:01,500\\nHello\\n\\n' > %out");
    // All four inputs are mapped; both sounds are copied as they are, and the subtitles are stored
    // as SRT, so the clip holds one video stream, two audio streams and one subtitle stream.
    return test::MakeMedia("cli_v_all.mkv", "-v error -f lavfi -i smptebars=size=320x240:rate=30:duration=3 -i " +
                                                Q(wav) + " -i " + Q(mp3) + " -i " + Q(srt) +
                                                " -map 0 -map 1 -map 2 -map 3 -c:v libx264 -pix_fmt yuv420p "
                                                "-c:a copy -c:s srt");
}

}  // namespace

TEST(ConvertCommand, VideoAndSubtitlesAreKeptWhenAskedFor) {
    const std::string clip = ClipWithEverything();
    // From top to bottom: by default only the first sound is kept; with --video-codec the picture
    // is kept, resized and retimed, with subtitles converted to ASS; --streams all keeps every
    // stream in its order; WebM gets VP8 and Opus.
    const struct {
        const char* Args;
        const char* Output;
        const char* Want;
    } cases[] = {
        {"--ext .mkv --codec flac", "cli_v_all.mkv", "audio,flac"},
        {"--ext .mkv --codec flac --video-codec mpeg4 --size 160x120 --fps 25 --subtitles ass", "cli_v_all.mkv",
         "video,mpeg4,160x120,25/1 audio,flac subtitle,ass"},
        {"--ext .mkv --codec flac --video-codec libx264 --streams all", "cli_v_all.mkv",
         "video,h264,320x240,30/1 audio,flac subtitle,subrip audio,flac"},
        {"--ext .webm --codec libopus --video-codec libvpx --size 160x120", "cli_v_all.webm",
         "video,vp8,160x120,30/1 audio,opus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args);
        // Each case gets a fresh folder, so an earlier output cannot be read by a later case.
        const std::string dir = TestDir();
        const TRun r = Cli(dir, "convert " + std::string(c.Args) + " " + Q(clip));
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(StreamList(dir + c.Output), c.Want);
    }
}

// x.mkv does not exist; each case must be refused, with status 2, before any file is opened.
TEST(ConvertCommand, VideoOptionsAreCheckedBeforeAnything) {
    const std::string dir = TestDir();
    const struct {
        const char* Args;
        const char* Message;
    } cases[] = {
        {"--size 160x120 x.mkv", "--size, --fps and --preview need --video-codec"},
        {"--preview shots x.mkv", "--size, --fps and --preview need --video-codec"},
        {"--video-codec mpeg4 --size 160 x.mkv", "--size wants WIDTHxHEIGHT such as 640x360, not \"160\""},
        {"--video-codec mpeg4 --fps 0 x.mkv", "--fps wants a rate such as 25 or 30000/1001, not \"0\""},
        {"--streams some x.mkv", "--streams takes \"all\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args);
        const TRun r = Cli(dir, std::string("convert ") + c.Args);
        EXPECT_EQ(r.Status, 2);
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    }
}

// --preview writes at most a picture per tenth of a second of the video, the first at
// or after a tenth of a second past the last, at the output's size, named so that the
// files sort in their order; each is the output's picture of its time. A writer that
// falls behind (a loaded machine) drops pictures and says how many.
TEST(ConvertCommand, PreviewPicturesAreWrittenAsPng) {
    const std::string dir = TestDir();
    const std::string clip =
        test::MakeMedia("cli_preview_clip.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v libx264");
    const TRun r = Cli(dir, "convert --ext .mkv --video-codec mpeg4 --size 160x120 --preview shots " + Q(clip));
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::vector<std::string> shots;
    for (const auto& e : std::filesystem::directory_iterator(dir + "shots")) shots.push_back(e.path().filename());
    std::sort(shots.begin(), shots.end());
    // 0, 120, ... 960 ms: nine, each written or counted as dropped.
    size_t dropped = 0;
    // The number of dropped pictures is the word just before " of 9 preview pictures dropped",
    // found by searching back for the space that precedes it.
    if (const size_t at = r.Err.find(" of 9 preview pictures dropped"); at != std::string::npos)
        dropped = std::stoul(r.Err.substr(r.Err.rfind(' ', at - 1) + 1));
    ASSERT_EQ(shots.size() + dropped, 9u) << ::testing::PrintToString(shots) << r.Err;
    ASSERT_FALSE(shots.empty());
    // The last picture must be a PNG of the output's size, 160x120.
    EXPECT_EQ(StreamList(dir + "shots/" + shots.back()), "video,png,160x120,25/1");

    std::string error;
    const std::vector<TBitmap> pictures = test::DecodePictures(dir + "cli_preview_clip.mkv", error);
    ASSERT_EQ(pictures.size(), 25u) << error;
    for (const std::string& name : shots) {
        SCOPED_TRACE(name);
        long long ms = -1;
        // Each name carries its time in milliseconds, which places the file in order and
        // identifies its frame.
        ASSERT_EQ(std::sscanf(name.c_str(), "cli_preview_clip-%10lld.png", &ms), 1);
        ASSERT_EQ(ms % 120, 0);  // every third picture of 40 ms
        const std::vector<TBitmap> shot = test::DecodePictures(dir + "shots/" + name, error, 1);
        ASSERT_EQ(shot.size(), 1u) << error;
        // The frame at ms / 40; 480 ms, for example, is frame 12.
        const size_t at = size_t(ms / 40);
        const double own = test::MeanDifference(shot[0], pictures[at]);
        EXPECT_LT(own, 8);  // the output's encoding apart
        // The picture must be closer to its own frame than to one five frames (200 ms) away, so a
        // wrong time would show.
        EXPECT_LT(own, test::MeanDifference(shot[0], pictures[at < 5 ? at + 5 : at - 5]));
    }
}

// ---- A library in one run ----

// An earlier output: replaced by a whole new file (the default), skipped, or kept beside
// a new "NAME (2).EXT"; the counts end the run.
TEST(ConvertCommand, ExistingOutputsAreReplacedSkippedOrKeptBeside) {
    const std::string dir = TestDir();
    const std::string tone = test::MakeTone("cli_exist.wav", 440, 0.5, 44100, 2, "-c:a pcm_s16le");
    const struct {
        const char* Option;
        bool Replaced;
        const char* Beside;  // "" for none
        const char* Totals;
    } cases[] = {
        {"", true, "", "1 of 1 files converted, 0 failed, 0 skipped, in 0:0"},
        {"--existing replace", true, "", "1 of 1 files converted, 0 failed, 0 skipped, in 0:0"},
        {"--existing skip", false, "", "0 of 1 files converted, 0 failed, 1 skipped, in 0:0"},
        {"--existing rename", false, "cli_exist (2).ogg", "1 of 1 files converted, 0 failed, 0 skipped, in 0:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Option);
        fs::remove_all(dir + "out");
        fs::create_directories(dir + "out");
        // A plain text file stands in place of an earlier output, so whether it was replaced can
        // be told from its content.
        std::ofstream(dir + "out/cli_exist.ogg") << "an earlier conversion";
        const TRun r = Cli(dir, std::string("convert -o out ") + c.Option + " " + Q(tone));
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_NE(r.Out.find(c.Totals), std::string::npos) << r.Out;
        // The file counts as replaced exactly when its text has changed.
        EXPECT_EQ(ReadAll(dir + "out/cli_exist.ogg") != "an earlier conversion", c.Replaced);
        if (c.Replaced) {
            EXPECT_TRUE(test::CheckAudio(dir + "out/cli_exist.ogg").Ok);
        }
        if (*c.Beside) {
            EXPECT_TRUE(test::CheckAudio(dir + "out/" + c.Beside).Ok) << r.Out;
        }
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir + "out")) ++files;
        // Besides the kept or replaced file, only the "(2)" file may be there, and only for
        // rename.
        EXPECT_EQ(files, *c.Beside ? 2u : 1u);  // nothing half-written is left
    }
    // Two files of one name and an earlier output: each new one gets a number of its own.
    fs::remove_all(dir + "out");
    fs::create_directories(dir + "out");
    fs::create_directories(dir + "again");
    std::ofstream(dir + "out/cli_exist.ogg") << "an earlier conversion";
    ASSERT_EQ(test::Run("cp " + Q(tone) + " " + Q(dir + "again/cli_exist.wav")), 0);
    // Both inputs are named cli_exist and out/cli_exist.ogg already exists, so the two new files
    // take (2) and (3); which input gets which is not checked.
    const TRun twice = Cli(dir, "convert -o out --existing rename " + Q(tone) + " again/cli_exist.wav");
    EXPECT_EQ(twice.Status, 0) << twice.Err;
    EXPECT_EQ(ReadAll(dir + "out/cli_exist.ogg"), "an earlier conversion");
    for (const char* made : {"out/cli_exist (2).ogg", "out/cli_exist (3).ogg"})
        EXPECT_TRUE(test::CheckAudio(dir + made).Ok) << made << "\n" << twice.Out;

    // An unknown --existing value is a usage error, exiting 2.
    const TRun wrong = Cli(dir, "convert --existing maybe " + Q(tone));
    EXPECT_EQ(wrong.Status, 2);
    EXPECT_NE(wrong.Err.find("--existing takes replace, skip or rename, not \"maybe\""), std::string::npos) << wrong.Err;
}

// Folders give their media files (by extension, and by probing a file without one);
// pictures and texts are passed over; --keep-folders keeps album folders.
TEST(ConvertCommand, FoldersGiveTheirMediaFilesAndCanKeepTheirStructure) {
    const std::string dir = TestDir();
    const std::string music = dir + "Music/";
    fs::create_directories(music + "Album A");
    fs::create_directories(music + "Album B");
    const std::string wav = test::MakeTone("cli_folder.wav", 440, 0.5, 44100, 2, "-c:a pcm_s16le");
    ASSERT_EQ(test::Run("lame --quiet " + Q(wav) + " " + Q(music + "Album A/01 one.mp3")), 0);
    ASSERT_EQ(test::Run("opusenc --quiet " + Q(wav) + " " + Q(music + "Album B/voice")), 0);  // found by probing
    std::ofstream(music + "Album A/cover.jpg") << "no picture";
    std::ofstream(music + "Album B/notes") << "no sound, no extension";
    // --keep-folders recreates Music/Album A and Music/Album B under out.
    const TRun kept = Cli(dir, "convert --keep-folders --ext .flac -o out Music");
    EXPECT_EQ(kept.Status, 0) << kept.Err;
    EXPECT_NE(kept.Out.find("2 of 2 files converted, 0 failed, 0 skipped"), std::string::npos) << kept.Out;
    for (const char* made : {"out/Music/Album A/01 one.flac", "out/Music/Album B/voice.flac"})
        EXPECT_TRUE(test::CheckAudio(dir + made).Ok) << made;
    // flac -t decodes and verifies the file with the reference tool, beyond what CheckAudio
    // checks.
    EXPECT_EQ(test::Run("flac -t -s " + Q(dir + "out/Music/Album A/01 one.flac")), 0);

    // Without --keep-folders, every output lands directly in flat.
    const TRun flat = Cli(dir, "convert --ext .flac -o flat Music");
    EXPECT_EQ(flat.Status, 0) << flat.Err;
    EXPECT_TRUE(fs::exists(dir + "flat/01 one.flac") && fs::exists(dir + "flat/voice.flac"));

    fs::create_directories(dir + "nothing");
    std::ofstream(dir + "nothing/readme.txt") << "text";
    // A folder with no media files fails the run with status 1.
    const TRun none = Cli(dir, "convert nothing");
    EXPECT_EQ(none.Status, 1);
    EXPECT_NE(none.Err.find("nothing: the folder holds no media files"), std::string::npos) << none.Err;
}

// On a terminal, the run's total weighs each file by its length: it never goes back
// when a file starts, and the line for all counts only the files the run took.
TEST(ConvertCommand, TheRunsTotalOnATerminalNeverGoesBack) {
    const std::string dir = TestDir();
    // A 1 s and a 4 s file: 5 s in all, of which the short file is a fifth.
    const std::string shortOne = test::MakeTone("cli_total_short.wav", 440, 1, 44100, 2, "-c:a pcm_s16le");
    const std::string longOne = test::MakeTone("cli_total_long.wav", 660, 4, 44100, 2, "-c:a pcm_s16le");
    std::ofstream(dir + "on_terminal.py") << "import os, pty, sys\n"
                                              "sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))\n";
    const int status = test::Run("cd " + Q(dir) + " && python3 on_terminal.py " VT_CLI
                                 " convert --jobs 1 --ext .flac --option re=1 " + Q(shortOne) + " " + Q(longOne) +
                                 " > tty.txt 2>&1 < /dev/null");
    const std::string out = ReadAll(dir + "tty.txt");
    EXPECT_EQ(status, 0) << out;
    std::vector<int> totals;
    // Each " of 2 files" ends a progress line of the whole run; the three characters before the
    // nearest preceding '%' give its percentage, so " 20% ... of 2 files" yields 20 (stoi skips
    // the leading space).
    for (size_t at = out.find(" of 2 files"); at != std::string::npos; at = out.find(" of 2 files", at + 1)) {
        const size_t percent = out.rfind('%', at);
        // The percent >= 3 guard keeps substr from starting before the beginning of the output.
        if (percent != std::string::npos && percent >= 3) totals.push_back(std::stoi(out.substr(percent - 3, 3)));
    }
    // At least four readings are needed for the ordering check to mean anything.
    ASSERT_GE(totals.size(), 4u) << out;
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end())) << out;
    // The short file is a fifth of the run: once it is done, the total is near 20 %, not half.
    const size_t done = out.find("cli_total_short.flac: done");
    ASSERT_NE(done, std::string::npos) << out;
    const size_t next = out.find(" of 2 files", done);
    ASSERT_NE(next, std::string::npos) << out;
    const int after = std::stoi(out.substr(out.rfind('%', next) - 3, 3));
    EXPECT_GE(after, 15) << out;
    EXPECT_LE(after, 30) << out;
}

// ---- Help and the end of the options ----

// Every command prints its usage for --help and exits 0; "--" ends the options, so a
// file whose name starts with "-" can be named.
TEST(CliHelp, EveryCommandHasItsHelpAndDoubleDashEndsTheOptions) {
    const std::string dir = TestDir();
    const struct {
        const char* Args;
        const char* Says;
    } cases[] = {
        {"--help", "usage: velotune-cli <command>"},
        {"-h", "usage: velotune-cli <command>"},
        {"help convert", "--existing replace|skip|rename"},
        {"probe --help", "usage: velotune-cli probe FILE..."},
        {"convert --help", "usage: velotune-cli convert"},
        {"profiles --help", "profiles"},
        {"play --help", "usage: velotune-cli play FILE"},
        {"frame --help", "frame"},
        {"pcm --help", "pcm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args);
        const TRun r = Cli(dir, c.Args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_NE(r.Out.find(c.Says), std::string::npos) << r.Out;
        EXPECT_TRUE(r.Err.empty()) << r.Err;
    }
    // The tone is copied under a name that starts with '-', so only "--" lets the commands below
    // name it.
    ASSERT_EQ(test::Run("cp " + Q(test::MakeTone("cli_dash.wav", 440, 0.5, 44100, 2, "-c:a pcm_s16le")) + " " +
                        Q(dir + "-dash.wav")), 0);
    const TRun probe = Cli(dir, "probe -- -dash.wav");
    EXPECT_EQ(probe.Status, 0) << probe.Err;
    EXPECT_NE(probe.Out.find("44100"), std::string::npos) << probe.Out;
    const TRun pcm = Cli(dir, "pcm -o dash.raw -- -dash.wav");
    EXPECT_EQ(pcm.Status, 0) << pcm.Err;
    // 0.5 s at 44100 Hz is 22050 frames, at 4 bytes each for two 16-bit channels.
    EXPECT_EQ(fs::file_size(dir + "dash.raw"), 22050u * 4);
    const TRun convert = Cli(dir, "convert --ext .flac -- -dash.wav");
    EXPECT_EQ(convert.Status, 0) << convert.Err;
    EXPECT_TRUE(test::CheckAudio(dir + "-dash.flac").Ok);
    // An unknown option is a usage error, exiting 2, while a missing file below is a failure,
    // exiting 1.
    const TRun unknown = Cli(dir, "probe --verbose x.wav");
    EXPECT_EQ(unknown.Status, 2);
    EXPECT_NE(unknown.Err.find("unknown option \"--verbose\""), std::string::npos) << unknown.Err;
    const TRun missing = Cli(dir, "probe missing.mp3");
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find("velotune-cli: missing.mp3: No such file or directory"), std::string::npos) << missing.Err;
}

// With more jobs than files, one file's audio is encoded on the idle cores: for every
// joined codec the output passes its validator, is as long as with
// --one-core-per-file, and sounds the same; FLAC's is the same file. Without the
// option the split shows (a lossy stream's bytes differ from the one-core stream's).
TEST(ConvertCommand, OneFileUsesTheIdleCores) {
    const std::string dir = TestDir();
    // Every codec in JoinedCodecs is converted twice, with the file split across the cores and
    // with one core, from the same source.
    for (const test::TJoinedCodec& codec : test::JoinedCodecs()) {
        SCOPED_TRACE(codec.Name);
        const std::string source = test::MakeBusySound(codec.Rate);
        // --chunk-seconds 4 sets the length of the pieces that the split is made of, and -q quiets
        // the progress output.
        const std::string common = std::string(" --codec ") + codec.Name + " --ext " + codec.Ext + " --rate " +
                                   std::to_string(codec.Rate) + " --chunk-seconds 4 -q " + Q(source);
        // Two jobs and a single file leave one core idle, so this run splits the file; the next
        // keeps it on one core.
        ASSERT_EQ(Cli(dir, "convert --jobs 2 -o split" + common).Status, 0);
        ASSERT_EQ(Cli(dir, "convert --jobs 2 --one-core-per-file -o one" + common).Status, 0);
        const std::string name = "busy_" + std::to_string(codec.Rate) + codec.Ext;
        const std::string split = dir + "split/" + name, one = dir + "one/" + name;
        EXPECT_EQ(test::ValidatorComplaint(codec, split), "");
        const std::vector<int16_t> a = test::DecodedSamples(one), b = test::DecodedSamples(split);
        // The two lengths, counted in decoded samples, may differ by no more than the codec's
        // LengthSlack.
        EXPECT_NEAR(double(b.size()), double(a.size()), codec.LengthSlack);
        // SoundsTheSame gives an empty string when both outputs match the source, and otherwise
        // gives the reason.
        EXPECT_EQ(test::SoundsTheSame(test::DecodedSamples(source), a, b), "");
        // FLAC is lossless, so the split file is byte for byte the one-core file; for a lossy
        // codec, differing bytes show that the split took place.
        if (std::string(codec.Name) == "flac")
            EXPECT_TRUE(ReadAll(split) == ReadAll(one));
        else
            EXPECT_FALSE(ReadAll(split) == ReadAll(one));
    }
}
