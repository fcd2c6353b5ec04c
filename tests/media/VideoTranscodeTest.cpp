// Video and subtitle encoding end to end with the real libraries: every output is read
// again with ffprobe and decoded with ffmpeg, and its codecs, sizes, rates, frame
// counts, pictures and subtitle times are measured.
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "Fixtures.h"
#include "LogLines.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/transcode/FFmpeg.h"
#include "TranscoderFixture.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

// The hook library's name is appended directly, so VT_HOOK_DIR must end with a path separator.
const std::string kSquareHook = std::string(VT_HOOK_DIR) + "square_hook.so";

using test::Capture;

// "key=value" lines of ffprobe about the streams of a file, one map per stream.
std::vector<std::map<std::string, std::string>> Streams(const std::string& AFile, bool ACountFrames = false) {
    // The default writer with nw=0 puts each stream between "[STREAM]" and "[/STREAM]" lines with
    // one key=value per line; with -count_frames ffprobe decodes the stream to fill
    // nb_read_frames.
    const std::string text =
        Capture("ffprobe -v error " + std::string(ACountFrames ? "-count_frames " : "") +
                "-show_entries stream=index,codec_type,codec_name,width,height,avg_frame_rate,nb_read_frames,"
                "sample_rate,channels -of default=nw=0 " + test::ShellQuote(AFile));
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Each "[STREAM]" opens a new map; lines before the first header and lines without '='
        // (such as "[/STREAM]") are skipped, and the key ends at the first '=', so a value may
        // contain '='.
        if (line == "[STREAM]") streams.emplace_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos && !streams.empty()) streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return streams;
}

std::vector<std::map<std::string, std::string>> OfType(const std::vector<std::map<std::string, std::string>>& AStreams,
                                                       const std::string& AType) {
    std::vector<std::map<std::string, std::string>> r;
    // at() throws std::out_of_range for a stream map that has no codec_type line.
    for (const auto& s : AStreams)
        if (s.at("codec_type") == AType) r.push_back(s);
    return r;
}

double Rate(const std::string& AText) {
    int num = 0, den = 1;
    // "25/1" gives 25.0 and "30000/1001" gives 29.97; text that is not two integers, or a zero
    // denominator as in "0/0", gives 0.
    if (sscanf(AText.c_str(), "%d/%d", &num, &den) != 2 || den == 0) return 0;
    return double(num) / den;
}

double Duration(const std::string& AFile) {
    // atof gives 0 when ffprobe prints nothing or text that is not a number.
    return atof(Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + test::ShellQuote(AFile)).c_str());
}

// The picture shown at ASeconds as RGB bytes, row by row.
std::string Picture(const std::string& AFile, double ASeconds) {
    // -ss before -i seeks the input, and one picture is written as raw rgb24 with no header: width
    // * height * 3 bytes.
    return Capture("ffmpeg -v error -ss " + std::to_string(ASeconds) + " -i " + test::ShellQuote(AFile) +
                   " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
}

struct TRgb {
    int r, g, b;
};
TRgb Pixel(const std::string& APicture, int AWidth, int x, int y) {
    // For x = 22, y = 80 in a 320-wide picture the offset is (80 * 320 + 22) * 3 = 76866; an
    // offset past the data gives -1s, which fail any comparison with a real 0..255 value.
    const size_t at = (size_t(y) * AWidth + x) * 3;
    if (at + 2 >= APicture.size()) return {-1, -1, -1};
    return {uint8_t(APicture[at]), uint8_t(APicture[at + 1]), uint8_t(APicture[at + 2])};
}

// The subtitle texts of a file, through the srt writer (with the times as stored:
// the timestamps are not moved to start at zero).
std::string SubtitleText(const std::string& AFile) {
    // -map 0:s:0 takes only the first subtitle stream, and -copyts keeps its stored times instead
    // of starting them at zero.
    return Capture("ffmpeg -v error -copyts -i " + test::ShellQuote(AFile) + " -map 0:s:0 -f srt -");
}

// The cues of the first subtitle stream: start and end in seconds.
std::vector<std::pair<double, double>> SubtitleTimes(const std::string& AFile) {
    std::vector<std::pair<double, double>> times;
    std::istringstream lines(SubtitleText(AFile));
    std::string line;
    while (std::getline(lines, line)) {
        int h1, m1, s1, ms1, h2, m2, s2, ms2;
        // A timing line "00:00:01,500 --> 00:00:02,500" gives the pair (1.5, 2.5); cue numbers and
        // texts do not match all eight fields and are skipped.
        if (sscanf(line.c_str(), "%d:%d:%d,%d --> %d:%d:%d,%d", &h1, &m1, &s1, &ms1, &h2, &m2, &s2, &ms2) == 8)
            times.emplace_back(h1 * 3600 + m1 * 60 + s1 + ms1 / 1000.0, h2 * 3600 + m2 * 60 + s2 + ms2 / 1000.0);
    }
    return times;
}

// Where a file's first video picture is shown: muxers may move every stream on
// together (past an audio encoder's priming samples).
double VideoStart(const std::string& AFile) {
    // The start time is in seconds; atof gives 0 if the file has no video stream.
    return atof(Capture("ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 " +
                        test::ShellQuote(AFile)).c_str());
}

// SMPTE colour bars in H.264 at 30 frames a second, with a stereo PCM track made by
// sox, a mono MP3 track made by lame and SRT subtitles, all in Matroska: 5 seconds.
std::string BarsWithTwoTracksAndSubtitles() {
    // %out stands for the file MakeWith makes from the command.
    const std::string wav = test::MakeWith("vt_tone_a.wav", "sox -n -r 44100 -c 2 %out synth 5 sine 440");
    const std::string mp3 =
        test::MakeWith("vt_tone_b.mp3", "sox -n -r 22050 -c 1 -t wav - synth 5 sine 660 | lame --quiet -b 64 - %out");
    const std::string srt = test::MakeWith(
        "vt_subs.srt", "printf '1\\n00:00:01,500 --> 00:00:02,500\\nFirst line\\n\\n"
                       "2\\n00:00:03,000 --> 00:00:04,000\\nSecond line\\n\\n' > %out");
    // The four -map options keep every stream of the four inputs; -c:a copy keeps the PCM and MP3
    // tracks as they were, and 30 fps for 5 seconds gives 150 pictures.
    return test::MakeMedia("vt_bars30.mkv", "-v error -f lavfi -i smptebars=size=320x240:rate=30:duration=5 -i " +
                                                test::ShellQuote(wav) + " -i " + test::ShellQuote(mp3) + " -i " +
                                                test::ShellQuote(srt) +
                                                " -map 0 -map 1 -map 2 -map 3 -c:v libx264 -pix_fmt yuv420p "
                                                "-c:a copy -c:s srt");
}

using TVideoTranscodeTest = test::TTranscoderFixture;

// The seven bars of the top part, sampled at their centres a third of the way down.
void ExpectSameBars(const std::string& AIn, int AInW, int AInH, const std::string& AOut, int AOutW, int AOutH) {
    // A size other than width * height * 3 means ffmpeg did not return one whole picture.
    ASSERT_EQ(AIn.size(), size_t(AInW) * AInH * 3);
    ASSERT_EQ(AOut.size(), size_t(AOutW) * AOutH * 3);
    for (int bar = 0; bar < 7; ++bar) {
        SCOPED_TRACE("bar " + std::to_string(bar));
        // For a 320x240 picture bar 0 is sampled at x = int(0.5 / 7 * 320) = 22 and bar 6 at x =
        // 297, both at y = 80.
        const double fx = (bar + 0.5) / 7, fy = 1.0 / 3;
        const TRgb a = Pixel(AIn, AInW, int(fx * AInW), int(fy * AInH));
        const TRgb b = Pixel(AOut, AOutW, int(fx * AOutW), int(fy * AOutH));
        // A tolerance of 24 per channel leaves room for lossy coding and scaling.
        EXPECT_NEAR(a.r, b.r, 24);
        EXPECT_NEAR(a.g, b.g, 24);
        EXPECT_NEAR(a.b, b.b, 24);
    }
}

}  // namespace

TEST_F(TVideoTranscodeTest, MatroskaWithTwoTracksAndSubtitlesConvertsWhole) {
    const std::string in = BarsWithTwoTracksAndSubtitles();
    const struct {
        const char* Name;
        const char* Output;
        const char* VideoCodec;
        const char* Size;
        const char* Rate;
        const char* SubtitleCodec;
        const char* AudioCodec;  // of the first track
        const char* WantVideo;
        int Width, Height;
        double WantRate;
        const char* WantSubtitle;
        const char* WantAudio;
    } cases[] = {
        {"mpeg4 at 160x120, 25 fps, ass", "a.mkv", "mpeg4", "160x120", "25", "ass", "flac", "mpeg4", 160, 120, 25,
         "ass", "flac"},
        {"libx264 at 240x180, 24 fps, subrip", "b.mkv", "libx264", "240x180", "24", "subrip", "flac", "h264", 240,
         180, 24, "subrip", "flac"},
        {"libx264 in mp4 with mov_text", "c.mp4", "libx264", "160x120", "25", "mov_text", "libmp3lame", "h264", 160,
         120, 25, "mov_text", "mp3"},
    };
    // The subtitles' times in the input and where its pictures end; the conversions
    // start a second in.
    const double inStart = VideoStart(in);
    // The input carries the two cues written by BarsWithTwoTracksAndSubtitles.
    auto inTimes = SubtitleTimes(in);
    ASSERT_EQ(inTimes.size(), 2u);
    // 150 pictures at 30 fps last 5 s after the input's video start.
    const double inEnd = inStart + 150 / 30.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFFmpeg t(1);
        // "ss" is set before OpenInputFile so it applies to the input being opened; options set
        // between OpenInputFile and OpenOutputFile go with the output.
        t.SetExtOption("ss", "1");
        ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
        t.SetExtOption("vcodec", c.VideoCodec);
        t.SetExtOption("s", c.Size);
        t.SetExtOption("r", c.Rate);
        t.SetExtOption("vsync", "1");
        t.SetExtOption("acodec", c.AudioCodec);
        t.SetExtOption("scodec", c.SubtitleCodec);
        const std::string out = Dir + c.Output;
        // OpenOutputFile returns 1 when the output is set up.
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        // Options given after the output opens, with "newaudio", add a second audio stream, so the
        // output has two audio tracks.
        t.SetExtOption("acodec", "aac");
        t.SetExtOption("newaudio", "");
        Convert(t);

        const auto streams = Streams(out, true);
        const auto video = OfType(streams, "video");
        const auto audio = OfType(streams, "audio");
        const auto subs = OfType(streams, "subtitle");
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(audio.size(), 2u);
        ASSERT_EQ(subs.size(), 1u);
        EXPECT_EQ(video[0].at("codec_name"), c.WantVideo);
        EXPECT_EQ(atoi(video[0].at("width").c_str()), c.Width);
        EXPECT_EQ(atoi(video[0].at("height").c_str()), c.Height);
        EXPECT_NEAR(Rate(video[0].at("avg_frame_rate")), c.WantRate, 0.05);
        // The pictures from the start position on.
        EXPECT_NEAR(atof(video[0].at("nb_read_frames").c_str()), (inEnd - 1.0) * c.WantRate, 1.0);
        EXPECT_EQ(subs[0].at("codec_name"), c.WantSubtitle);
        // Both tracks, the first keeps its layout, the second takes the last input's.
        EXPECT_EQ(audio[0].at("codec_name"), c.WantAudio);
        EXPECT_EQ(audio[1].at("codec_name"), "aac");
        // Four seconds remain after the first is skipped, within 0.15 s.
        EXPECT_NEAR(Duration(out), inEnd - 1.0, 0.15);

        // The subtitles moved with the start position, a second earlier, and kept
        // their lengths.
        const auto times = SubtitleTimes(out);
        const double outStart = VideoStart(out);
        ASSERT_EQ(times.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            // Times are measured from the output's video start; a cue at 1.5 s in the input must
            // sit at 0.5 s, within 2 ms.
            EXPECT_NEAR(times[i].first - outStart, inTimes[i].first - 1.0, 0.002);
            EXPECT_NEAR(times[i].second - times[i].first, inTimes[i].second - inTimes[i].first, 0.002);
        }
        const std::string text = SubtitleText(out);
        EXPECT_NE(text.find("First line"), std::string::npos) << text;
        EXPECT_NE(text.find("Second line"), std::string::npos) << text;

        // The bars stay where they were, at the new size.
        ExpectSameBars(Picture(in, 2.0), 320, 240, Picture(out, 1.0), c.Width, c.Height);
    }
}

TEST_F(TVideoTranscodeTest, ConstantRateDropsAndRepeatsFramesAndCountsThem) {
    const struct {
        const char* Name;
        std::string Input;
        const char* Rate;
        int InFrames;
        bool Drops;
    } cases[] = {
        {"30 to 25 fps drops",
         test::MakeMedia("vt_30fps.mkv",
                         "-v error -f lavfi -i testsrc2=size=160x120:rate=30:duration=4 -c:v libx264 -pix_fmt yuv420p"),
         "25", 120, true},
        {"24 to 30 fps repeats",
         test::MakeMedia("vt_24fps.mkv",
                         "-v error -f lavfi -i testsrc2=size=160x120:rate=24:duration=4 -c:v libx264 -pix_fmt yuv420p"),
         "30", 96, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TLogLines log;
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(c.Input)) << t.LastErrMsg();
        // A verbose level of 3 lets the drop and dup lines counted below reach the log.
        t.Options().Diag.verbose = 3;
        t.SetExtOption("vcodec", "mpeg4");
        t.SetExtOption("r", c.Rate);
        t.SetExtOption("vsync", "1");
        const std::string out = Dir + (c.Drops ? "drops.avi" : "dups.avi");
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        Convert(t);

        const auto video = OfType(Streams(out, true), "video");
        ASSERT_EQ(video.size(), 1u);
        const int frames = atoi(video[0].at("nb_read_frames").c_str());
        // Four seconds at the asked rate: 4 * 25 = 100 or 4 * 30 = 120, within one.
        EXPECT_NEAR(frames, 4 * atoi(c.Rate), 1.0);
        const int drops = log.Count("*** drop!");
        int dups = 0;
        {
            // Lines is read under the log's own mutex.
            std::lock_guard<std::mutex> g(log.Lock);
            for (const std::string& l : log.Lines) {
                int n = 0;
                // A line such as "*** 2 dup!" adds 2, since one line may report several repeats.
                if (sscanf(l.c_str(), "*** %d dup!", &n) == 1) dups += n;
            }
        }
        if (c.Drops) {
            EXPECT_EQ(dups, 0);
            // Each dropped picture is one less in the output: 120 - 100 = 20 drops.
            EXPECT_EQ(drops, c.InFrames - frames);
            EXPECT_GT(drops, 15);
        } else {
            EXPECT_EQ(drops, 0);
            // Each repeat adds a picture: 120 - 96 = 24 dups.
            EXPECT_EQ(dups, frames - c.InFrames);
            EXPECT_GT(dups, 15);
        }
        const std::string counts = StrFormat("dup=%d drop=%d", dups, drops);
        // The last progress report names the totals counted above, e.g. "dup=24 drop=0", exactly
        // once.
        EXPECT_EQ(log.Count(counts), 1) << "the last report names " << counts;
    }
}

TEST_F(TVideoTranscodeTest, AFrameHookPaintsEveryPicture) {
    const std::string in = BarsWithTwoTracksAndSubtitles();
    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
    // The hook library is loaded by path; audio and subtitles are turned off, and qscale 2 keeps
    // the colours close enough for the thresholds below.
    t.SetExtOption("vhook", kSquareHook);
    t.SetExtOption("vcodec", "mpeg4");
    t.SetExtOption("qscale", "2");
    t.SetExtOption("an", "1");
    t.SetExtOption("sn", "1");
    const std::string out = Dir + "hooked.mkv";
    ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
    Convert(t);
    // The times cover the start, the middle and nearly the end of the 5-second input.
    for (const double at : {0.0, 2.5, 4.9}) {
        SCOPED_TRACE(at);
        const std::string pic = Picture(out, at);
        ASSERT_EQ(pic.size(), 320u * 240 * 3);
        const TRgb inside = Pixel(pic, 320, 120, 90);
        // A channel sum below 120 counts as dark, and a sum above 360 at the top-left counts as
        // light.
        EXPECT_LT(inside.r + inside.g + inside.b, 3 * 40) << "the square is black";
        const TRgb outside = Pixel(pic, 320, 20, 20);
        EXPECT_GT(outside.r + outside.g + outside.b, 3 * 120) << "the first bar stays light";
    }
}

TEST_F(TVideoTranscodeTest, TwoPassesWriteAndReadTheLogFile) {
    const std::string in = test::MakeMedia(
        "vt_2pass.mkv", "-v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v libx264 -pix_fmt yuv420p");
    for (const char* codec : {"mpeg4", "libx264"}) {
        SCOPED_TRACE(codec);
        const std::string prefix = Dir + codec + "-stats";
        // The log file takes the given prefix followed by "-0.log".
        const std::string logFile = prefix + "-0.log";
        for (const int pass : {1, 2}) {
            SCOPED_TRACE(pass);
            TFFmpeg t(1);
            ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
            t.SetExtOption("vcodec", codec);
            t.SetExtOption("b", "150000");
            t.SetExtOption("pass", std::to_string(pass));
            t.SetExtOption("passlogfile", prefix);
            const std::string out = Dir + codec + "-pass" + std::to_string(pass) + ".mkv";
            ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
            Convert(t);
            ASSERT_TRUE(fs::exists(logFile));
            EXPECT_GT(fs::file_size(logFile), 100u);
            const auto video = OfType(Streams(out, true), "video");
            ASSERT_EQ(video.size(), 1u);
            // 4 s at 25 fps gives 100 pictures in both passes.
            EXPECT_EQ(atoi(video[0].at("nb_read_frames").c_str()), 100);
        }
        // The second pass keeps close to the bit rate asked for.
        const double kbps = double(fs::file_size(Dir + codec + "-pass2.mkv")) * 8 / 4 / 1000;
        EXPECT_NEAR(kbps, 150, 60);
    }
    // A second pass without its first names the log file it could not read.
    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
    t.SetExtOption("vcodec", "mpeg4");
    t.SetExtOption("pass", "2");
    t.SetExtOption("passlogfile", Dir + "none");
    ASSERT_EQ(t.OpenOutputFile(Dir + "nolog.mkv"), 1) << t.LastErrMsg();
    // StartConvert returns true even though the run fails; the failure shows through
    // FatalException and FatalMessage, and no output file is left behind.
    ASSERT_TRUE(t.StartConvert(false));
    EXPECT_TRUE(t.FatalException());
    EXPECT_EQ(t.FatalMessage(),
              "Cannot read file: Error reading log file \"" + Dir + "none-0.log\" for pass-2 encoding");
    EXPECT_FALSE(fs::exists(Dir + "nolog.mkv"));
}

TEST_F(TVideoTranscodeTest, APictureSizeChangeInsideAnInputRebuildsTheFilters) {
    // Two pieces of colour bars at different sizes, one after the other in one stream.
    const std::string big = test::MakeMedia(
        "vt_seg_big.ts", "-v error -f lavfi -i smptebars=size=320x240:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p");
    const std::string small =
        test::MakeMedia("vt_seg_small.ts", "-v error -f lavfi -i smptebars=size=160x120:rate=25:duration=2 "
                                           "-c:v libx264 -pix_fmt yuv420p -output_ts_offset 2");
    // The second piece's timestamps start at 2 s, so the two MPEG-TS files joined byte by byte
    // play on as one stream.
    const std::string joined =
        test::MakeWith("vt_sizes.ts", "cat " + test::ShellQuote(big) + " " + test::ShellQuote(small) + " > %out");
    test::TLogLines log;
    TFFmpeg t(1);
    ASSERT_TRUE(t.OpenInputFile(joined)) << t.LastErrMsg();
    t.SetExtOption("vcodec", "mpeg4");
    t.SetExtOption("qscale", "2");
    const std::string out = Dir + "sizes.mkv";
    ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
    Convert(t);
    // The size change is logged once, for the one switch from 320x240 to 160x120.
    EXPECT_EQ(log.Count("Input Stream #0.0 frame size changed to 160x120, yuv420p"), 1);
    const auto video = OfType(Streams(out, true), "video");
    ASSERT_EQ(video.size(), 1u);
    // The output keeps the first size; 4 s at 25 fps gives 100 pictures.
    EXPECT_EQ(video[0].at("width"), "320");
    EXPECT_NEAR(atoi(video[0].at("nb_read_frames").c_str()), 100, 1);
    // The small pictures are scaled up to the output's size.
    ExpectSameBars(Picture(small, 0.0), 160, 120, Picture(out, 3.0), 320, 240);
}

TEST_F(TVideoTranscodeTest, VideoOptionsTakeEffect) {
    const std::string in = BarsWithTwoTracksAndSubtitles();
    using TCheck = std::function<void(const std::string& AOut, test::TLogLines& ALog)>;
    const std::string vstats = Dir + "vstats.log";
    const struct {
        const char* Name;
        std::vector<std::pair<const char*, std::string>> Options;
        TCheck Check;
    } cases[] = {
        {"vf mirrors the picture", {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"vf", "hflip"}},
         [&](const std::string& out, test::TLogLines&) {
             // hflip mirrors the bars: input bar k must match output bar 6 - k at y = 80, the
             // channel sums within 40.
             const std::string a = Picture(in, 2.0), b = Picture(out, 2.0);
             for (int bar = 0; bar < 7; ++bar) {
                 const TRgb x = Pixel(a, 320, int((bar + 0.5) / 7 * 320), 80);
                 const TRgb y = Pixel(b, 320, int((6 - bar + 0.5) / 7 * 320), 80);
                 EXPECT_NEAR(x.r + x.g + x.b, y.r + y.g + y.b, 40) << "bar " << bar;
             }
         }},
        {"deinterlacing keeps every picture", {{"vcodec", "mpeg4"}, {"deinterlace", "1"}},
         [](const std::string& out, test::TLogLines&) {
             const auto video = OfType(Streams(out, true), "video");
             ASSERT_EQ(video.size(), 1u);
             // 5 s at 30 fps is 150 pictures, so deinterlacing gives one picture per input
             // picture.
             EXPECT_EQ(video[0].at("nb_read_frames"), "150");
         }},
        {"a pixel format the encoder lacks", {{"vcodec", "mpeg4"}, {"pix_fmt", "yuv444p"}},
         [](const std::string& out, test::TLogLines& log) {
             // mpeg4 lacks yuv444p, so the warning is given once and the output is yuv420p.
             EXPECT_EQ(log.Count("Incompatible pixel format 'yuv444p' for codec 'mpeg4', auto-selecting format "
                                 "'yuv420p'"),
                       1);
             EXPECT_NE(Capture("ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 " + test::ShellQuote(out))
                           .find("yuv420p"),
                       std::string::npos);
         }},
        {"forced key frames", {{"vcodec", "libx264"}, {"g", "1000"}, {"force_key_frames", "1,2.5"}},
         [](const std::string& out, test::TLogLines&) {
             // Each packet line reads like "1.000000,K__"; the "K" marks a key frame, and a GOP of
             // 1000 keeps libx264 from adding its own within 5 s.
             const std::string text = Capture("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags "
                                              "-of csv=p=0 " + test::ShellQuote(out));
             std::vector<double> keys;
             std::istringstream lines(text);
             std::string line;
             while (std::getline(lines, line))
                 if (line.find(",K") != std::string::npos) keys.push_back(atof(line.c_str()));
             // The first picture, then the two asked for on the output's clock.
             ASSERT_EQ(keys.size(), 3u) << text;
             EXPECT_NEAR(keys[1], 1.0, 0.02);
             EXPECT_NEAR(keys[2], 2.5, 0.02);
         }},
        {"a rate the encoder lacks becomes its nearest", {{"vcodec", "mpeg2video"}, {"r", "26"}},
         [](const std::string& out, test::TLogLines&) {
             const auto video = OfType(Streams(out, true), "video");
             ASSERT_EQ(video.size(), 1u);
             // mpeg2video takes only certain rates, so 26 becomes 25/1; 5 s at 25 fps gives 125
             // pictures, within two.
             EXPECT_EQ(video[0].at("avg_frame_rate"), "25/1");
             EXPECT_NEAR(atoi(video[0].at("nb_read_frames").c_str()), 125, 2);
         }},
        {"a display aspect", {{"vcodec", "mpeg4"}, {"aspect", "16:9"}},
         [](const std::string& out, test::TLogLines&) {
             // ffprobe prints the ratio followed by a newline.
             EXPECT_EQ(Capture("ffprobe -v error -show_entries stream=display_aspect_ratio -of csv=p=0 " +
                               test::ShellQuote(out)),
                       "16:9\n");
         }},
        {"vstats and qscale", {{"vcodec", "mpeg4"}, {"qscale", "4"}, {"vstats_file", vstats}},
         [&](const std::string&, test::TLogLines&) {
             std::ifstream f(vstats);
             std::string line;
             int lines = 0, withQ = 0, typed = 0;
             while (std::getline(f, line)) {
                 ++lines;
                 withQ += line.rfind("frame= ", 0) == 0 && line.find("q= 4.0 ") != std::string::npos;
                 typed += line.find("type= I") != std::string::npos || line.find("type= P") != std::string::npos;
             }
             EXPECT_EQ(lines, 150);
             EXPECT_EQ(withQ, 150);
             EXPECT_EQ(typed, 150);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TLogLines log;
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
        t.SetExtOption("an", "1");
        t.SetExtOption("sn", "1");
        for (const auto& [name, value] : c.Options) t.SetExtOption(name, value);
        const std::string out = Dir + "options.mkv";
        ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
        Convert(t);
        c.Check(out, log);
    }
}

TEST_F(TVideoTranscodeTest, VideoSettingsThatCannotWorkSaySo) {
    const std::string in = BarsWithTwoTracksAndSubtitles();
    std::string matrix;
    // The matrix has 64 comma-separated entries, from 16 to 79.
    for (int i = 0; i < 64; ++i) matrix += (i ? "," : "") + std::to_string(16 + i);
    const struct {
        const char* Name;
        std::vector<std::pair<const char*, std::string>> Options;
        const char* OpenError;  // OpenOutputFile's, or null
        const char* RunError;   // the run's, or null: it converts
        const char* Warning;    // a log line the run gives, or null
    } cases[] = {
        {"an unknown filter", {{"vcodec", "mpeg4"}, {"vf", "nosuchfilter"}}, nullptr,
         "Error opening filters: ", nullptr},
        {"a copied video with a frame hook", {{"vcodec", "copy"}, {"vhook", kSquareHook}}, nullptr,
         "-vcodec copy and -vhook are incompatible (frames are not decoded)", nullptr},
        {"a bad key frame time", {{"vcodec", "mpeg4"}, {"force_key_frames", "1,soon"}},
         "new_video_stream fail: Invalid duration for force_key_frames: soon", nullptr, nullptr},
        {"text subtitles to pictures", {{"vcodec", "mpeg4"}, {"sn", "0"}, {"scodec", "dvbsub"}}, nullptr,
         "Subtitle encoding from subrip to dvb_subtitle is not possible: text subtitles cannot become bitmap "
         "subtitles",
         nullptr},
        {"video options without video", {{"vn", "1"}, {"vf", "hflip"}, {"qscale", "3"}}, nullptr, nullptr,
         "Option vf has no effect: no video stream is encoded"},
        {"a matrix for an encoder without them", {{"vcodec", "libx264"}, {"intra_matrix", matrix}}, nullptr, nullptr,
         "Option intra_matrix has no effect on the libx264 encoder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TLogLines log;
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
        // Subtitles are off for every case; the text-subtitle case turns them back on because its
        // options are applied afterwards.
        t.SetExtOption("sn", "1");
        for (const auto& [name, value] : c.Options) t.SetExtOption(name, value);
        const std::string out = Dir + "refused.mkv";
        const int r = t.OpenOutputFile(out);
        if (c.OpenError) {
            // A refusal at open returns -1 with the exact message, and the case ends without a
            // run.
            EXPECT_EQ(r, -1);
            EXPECT_EQ(t.LastErrMsg(), c.OpenError);
            continue;
        }
        ASSERT_EQ(r, 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        if (c.RunError) {
            EXPECT_TRUE(t.FatalException());
            // rfind at position 0 tests for a prefix: the filter error ends with further details.
            EXPECT_EQ(t.FatalMessage().rfind(c.RunError, 0), 0u) << t.FatalMessage();
            // A failed run leaves no output file.
            EXPECT_FALSE(fs::exists(out));
        } else {
            EXPECT_FALSE(t.FatalException()) << t.FatalMessage();
            EXPECT_TRUE(fs::exists(out));
        }
        if (c.Warning) {
            // The warning is given exactly once and the run still converts.
            EXPECT_EQ(log.Count(c.Warning), 1);
        }
    }
}

TEST_F(TVideoTranscodeTest, JoinedInputsOfOtherSizesAndRatesGiveOneVideo) {
    const std::string a = test::MakeMedia("vt_join_bars_a.mkv",
                                          "-v error -f lavfi -i smptebars=size=320x240:rate=25:duration=2 -f lavfi "
                                          "-i sine=d=2 -c:v libx264 -pix_fmt yuv420p -c:a flac");
    const std::string b = test::MakeMedia("vt_join_bars_b.mkv",
                                          "-v error -f lavfi -i smptebars=size=160x120:rate=30:duration=2 -f lavfi "
                                          "-i sine=d=2:f=880 -c:v libx264 -pix_fmt yuv420p -c:a flac");
    TFFmpeg t(2);
    ASSERT_TRUE(t.OpenInputFile(a)) << t.LastErrMsg();
    ASSERT_TRUE(t.OpenInputFile(b)) << t.LastErrMsg();
    t.SetExtOption("vcodec", "mpeg4");
    t.SetExtOption("qscale", "2");
    t.SetExtOption("r", "25");
    t.SetExtOption("s", "320x240");
    const std::string out = Dir + "joined.mkv";
    // The output is opened with true and SetupJoin is called, so the two inputs play one after the
    // other; both are brought to 320x240 at 25 fps.
    ASSERT_EQ(t.OpenOutputFile(out, true), 1) << t.LastErrMsg();
    t.SetupJoin();
    Convert(t);
    const auto streams = Streams(out, true);
    const auto video = OfType(streams, "video");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(OfType(streams, "audio").size(), 1u);
    // 2 s + 2 s at 25 fps gives 100 pictures in one video and one audio stream.
    EXPECT_NEAR(atoi(video[0].at("nb_read_frames").c_str()), 100, 1);
    EXPECT_NEAR(Duration(out), 4.0, 0.1);
    ExpectSameBars(Picture(a, 1.0), 320, 240, Picture(out, 1.0), 320, 240);
    // The second input's 160x120 bars, scaled up, fill the output at 3.0 s.
    ExpectSameBars(Picture(b, 1.0), 160, 120, Picture(out, 3.0), 320, 240);
}

TEST_F(TVideoTranscodeTest, DamagedVideoConvertsWhatCanBeRead) {
    const std::string bars = BarsWithTwoTracksAndSubtitles();
    const std::string ts = test::MakeMedia(
        "vt_seg_big.ts", "-v error -f lavfi -i smptebars=size=320x240:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p");
    const struct {
        const char* Name;
        std::string Input;
    } cases[] = {
        {"Matroska cut short", test::MakeWith("vt_cut_900k.mkv", "head -c 900000 " + test::ShellQuote(bars) + " > %out")},
        {"MPEG-TS with zeros in the middle",
         test::MakeWith("vt_zeroed.ts", "cp " + test::ShellQuote(ts) + " %out && dd if=/dev/zero of=%out bs=1 "
                                                                       "seek=20000 count=3000 conv=notrunc 2>/dev/null")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // What the libraries' own tool reads of it.
        const int readable = atoi(OfType(Streams(c.Input, true), "video").at(0).at("nb_read_frames").c_str());
        ASSERT_GT(readable, 10);
        for (const char* vsync : {"0", "1", "2"}) {
            SCOPED_TRACE(vsync);
            TFFmpeg t(1);
            ASSERT_TRUE(t.OpenInputFile(c.Input)) << t.LastErrMsg();
            t.SetExtOption("vcodec", "mpeg4");
            t.SetExtOption("r", "24");
            t.SetExtOption("vsync", vsync);
            const std::string out = Dir + "damaged.mkv";
            ASSERT_EQ(t.OpenOutputFile(out), 1) << t.LastErrMsg();
            Convert(t);
            const auto video = OfType(Streams(out, true), "video");
            ASSERT_EQ(video.size(), 1u);
            // Each vsync mode must keep at least seven tenths of that count: with 50 readable
            // pictures, 50 * 7 / 10 = 35.
            EXPECT_GE(atoi(video[0].at("nb_read_frames").c_str()), readable * 7 / 10);
        }
    }
}

TEST_F(TVideoTranscodeTest, ACopiedMatroskaVideoWithBFramesGetsItsDecodingTimes) {
    // Matroska keeps no decoding times: a copy makes them from the packets' durations and
    // the reorder delay, as the muxers need (most .mkv files have H.264 with B-frames).
    const std::string in = test::MakeMedia(
        "bframes.mkv", "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=duration=3 "
                       "-c:v libx264 -bf 2 -c:a libvorbis");
    for (const char* out : {"copy.mkv", "copy.mp4"}) {
        SCOPED_TRACE(out);
        TFFmpeg t(1);
        ASSERT_TRUE(t.OpenInputFile(in)) << t.LastErrMsg();
        t.SetExtOption("vcodec", "copy");
        // The audio is encoded again, with AAC for MP4 and FLAC for Matroska.
        t.SetExtOption("acodec", std::string(out).ends_with(".mp4") ? "aac" : "flac");
        ASSERT_EQ(t.OpenOutputFile(Dir + out), 1) << t.LastErrMsg();
        Convert(t);
        const auto video = OfType(Streams(Dir + out, true), "video");
        ASSERT_EQ(video.size(), 1u);
        EXPECT_EQ(video[0].at("codec_name"), "h264");
        // 3 s at 25 fps gives 75 pictures.
        EXPECT_EQ(video[0].at("nb_read_frames"), "75");
        // Decoding the copy to the null muxer, with its error output captured, must print nothing.
        EXPECT_EQ(Capture("ffmpeg -v error -i " + test::ShellQuote(Dir + out) + " -f null - 2>&1"), "");
        EXPECT_NEAR(Duration(Dir + out), 3.0, 0.1);
    }
}
