// velotune-cli frame and pcm, run as processes: the pictures and samples they write,
// their refusals, and destinations replaced only by complete files.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "Fixtures.h"

using namespace vt;
using test::Cli;
using test::Q;
using test::ReadAll;

namespace fs = std::filesystem;

namespace {

// 100 pictures at 25 fps whose grey level tells their number, key frames every 10.
std::string Numbered(const std::string& AName, const std::string& ACodec) {
    // geq sets the luma of picture N to 16 + 2*N. Over the 100 pictures (4 s at 25 fps) this goes
    // from 16 to 214 and stays inside the limited luma range.
    return test::MakeMedia(AName,
                           "-f lavfi -i \"color=c=black:s=64x48:r=25:d=4,format=yuv420p,"
                           "geq=lum='16+2*N':cb=128:cr=128\" -an " +
                           ACodec);
}

std::string H264() {
    // -qp 2 keeps the grey levels nearly lossless. -g 10 with b-adapt=0 and scenecut=0 fixes key
    // frames at every tenth picture, and -bf 2 puts B-frames in, so decode order differs from
    // display order.
    return Numbered("cli_frames.mkv", "-c:v libx264 -qp 2 -g 10 -bf 2 -x264-params b-adapt=0:scenecut=0");
}

std::string Six() {
    // Six identical channels of a 1 kHz sine at half volume, 3 s at 48 kHz. Whichever channel
    // layout pcm is asked for, its first channel should keep the same pitch and level.
    return test::MakeMedia("cli_six.flac", "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=3 "
                                           "-af \"volume=0.5,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0\" -c:a flac");
}

// The number a written PNG shows (its full-range grey back to the luma it came from).
int PngNumber(const std::string& ADir, const std::string& APng) {
    // Returns -1 when ffmpeg fails or the raw picture is shorter than 64x48.
    const std::string grey = ADir + "grey.raw";
    if (test::Run("ffmpeg -nostdin -loglevel error -y -i " + Q(APng) + " -f rawvideo -pix_fmt gray " + Q(grey)) != 0)
        return -1;
    const std::string bytes = ReadAll(grey);
    if (bytes.size() < 64 * 48) return -1;
    // Reads the centre pixel, row 24 and column 32, clear of any edge effects.
    const double level = static_cast<uint8_t>(bytes[24 * 64 + 32]);
    // Full-range grey is (Y - 16) * 255 / 219. Scaling back gives 2N, and halving gives N.
    // Example: picture 59 has luma 134, grey about 137, and 137 * 219 / 255 / 2 ≈ 58.8, which
    // rounds to 59.
    return static_cast<int>(std::lround(level * 219 / 255 / 2));
}

// True only when the file begins with the eight-byte PNG signature.
bool IsPng(const std::string& AFile) { return ReadAll(AFile).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// Temporary files left in a folder.
int Leftovers(const std::string& ADir) {
    // Same count as in the safety tests: names containing ".part-", hidden ones included.
    int n = 0;
    for (const auto& e : fs::directory_iterator(ADir)) n += e.path().filename().string().find(".part-") != std::string::npos;
    return n;
}

// Decodes only the first channel of each frame by stepping size * AChannels bytes, and scales
// integers into [-1, 1). Any format other than s16 or s32 is read as float. A trailing partial
// frame is not read.
std::vector<double> Samples(const std::string& ABytes, const std::string& AFormat, int AChannels) {
    std::vector<double> first;
    const size_t size = AFormat == "s16" ? 2 : 4;
    for (size_t at = 0; at + size <= ABytes.size(); at += size * AChannels) {
        if (AFormat == "s16") {
            int16_t v;
            std::memcpy(&v, &ABytes[at], 2);
            first.push_back(v / 32768.0);
        } else if (AFormat == "s32") {
            int32_t v;
            std::memcpy(&v, &ABytes[at], 4);
            first.push_back(v / 2147483648.0);
        } else {
            float v;
            std::memcpy(&v, &ABytes[at], 4);
            first.push_back(v);
        }
    }
    return first;
}

double Frequency(const std::vector<double>& ASamples, int ARate) {
    int crossings = 0;
    size_t first = 0, last = 0;
    // Counts rising zero crossings. The first and last half second of samples are skipped, so the
    // edges of the stream do not affect the count.
    for (size_t i = ARate / 2; i < ASamples.size() - ARate / 2; ++i)
        if (ASamples[i - 1] < 0 && ASamples[i] >= 0) {
            if (!crossings) first = i;
            last = i;
            ++crossings;
        }
    // (crossings - 1) full periods span last - first samples. Example: 1000 Hz at 48000 Hz gives a
    // crossing every 48 samples, so the result is 1000. With fewer than two crossings it returns
    // 0.
    return crossings > 1 ? (crossings - 1) * double(ARate) / double(last - first) : 0;
}

double Rms(const std::vector<double>& ASamples) {
    double sum = 0;
    for (double v : ASamples) sum += v * v;
    // Empty input gives 0 rather than dividing by zero.
    return ASamples.empty() ? 0 : std::sqrt(sum / double(ASamples.size()));
}

}  // namespace

TEST(FrameCommand, WritesThePictureShownAtATime) {
    const std::string dir = test::TestDir();
    const std::string ts = Numbered("cli_frames.ts", "-c:v mpeg2video -q:v 1 -g 10 -bf 2");
    const std::string still = test::MakeMedia("cli_still.png", "-f lavfi -i \"color=c=black:s=64x48,format=yuv420p,"
                                                               "geq=lum='16+2*42':cb=128:cr=128\" -frames:v 1");
    // Number is the picture expected at each request. At 25 fps, --at 2.37 falls in picture
    // floor(59.25) = 59. --key steps back to its key frame, 50; --previous steps to 58; both
    // together give the key frame before 50, which is 40.
    const struct {
        std::string File, Args;
        int Number;
    } cases[] = {
        {H264(), "--at 2.37", 59},
        {H264(), "--at 00:00:01.03", 25},
        {H264(), "--at 0", 0},
        {H264(), "--at 3.999", 99},
        {H264(), "--at 2.37 --key", 50},
        {H264(), "--at 2.37 --previous", 58},
        {H264(), "--previous --key --at 2.37", 40},
        {H264(), "--at 2.4 --previous", 59},  // 60 is a key frame: the step crosses it
        {ts, "--at 2.37", 59},               // its seeks land after the time: searched back
        {ts, "--at 1.03 --previous", 24},
        {still, "--at 75", 42},  // its one picture at any time
    };
    // The same out.png is reused. Each case must overwrite it with the picture for its own time.
    for (const auto& c : cases) {
        const std::string out = dir + "out.png";
        const test::TRun r = Cli(dir, "frame " + Q(c.File) + " " + c.Args + " -o " + Q(out));
        EXPECT_EQ(r.Status, 0) << c.Args << ": " << r.Err;
        EXPECT_NE(r.Out.find("out.png: 64x48"), std::string::npos) << r.Out;
        EXPECT_TRUE(IsPng(out)) << c.Args;
        EXPECT_EQ(PngNumber(dir, out), c.Number) << c.File << " " << c.Args;
    }
    EXPECT_EQ(Leftovers(dir), 0);
}

TEST(FrameCommand, RefusesWrongUseAndFailsWithAReason) {
    const std::string dir = test::TestDir();
    const std::string tone = test::MakeTone("cli_frame_tone.wav", 440, 0.5, 44100, 1);
    const std::string garbage = test::MakeWith("cli_garbage.mkv", "head -c 4000 /dev/urandom > %out");
    // Status 2 marks wrong use, which also prints the usage line. Status 1 marks a failure while
    // working. No case may create x.png.
    const struct {
        std::string Args;
        int Status;
        std::string Says;
    } cases[] = {
        {"frame", 2, "no file given"},
        {"frame " + Q(H264()) + " -o x.png", 2, "--at is needed"},
        {"frame " + Q(H264()) + " --at 1", 2, "-o is needed"},
        {"frame " + Q(H264()) + " --at 1.5x -o x.png", 2, "--at takes a time"},
        {"frame " + Q(H264()) + " --at 1:75 -o x.png", 2, "--at takes a time"},
        {"frame " + Q(H264()) + " --at", 2, "--at needs a value"},
        {"frame " + Q(H264()) + " --at 1 --fast -o x.png", 2, "unknown option \"--fast\""},
        {"frame " + Q(H264()) + " " + Q(tone) + " --at 1 -o x.png", 2, "only one file"},
        {"frame " + Q(dir + "none.mkv") + " --at 1 -o x.png", 1, "No such file or directory"},
        {"frame " + Q(tone) + " --at 0 -o x.png", 1, "no video stream."},
        {"frame " + Q(H264()) + " --at 10 -o x.png", 1, "no picture at 00:00:10.000: the video ends at 00:00:04.000"},
        {"frame " + Q(H264()) + " --at 1 -o " + Q(dir + "none/x.png"), 1, "none/x.png: No such file or directory"},
        {"frame " + Q(garbage) + " --at 2 -o x.png", 1, "cli_garbage.mkv: "},
    };
    for (const auto& c : cases) {
        const test::TRun r = Cli(dir, c.Args);
        EXPECT_EQ(r.Status, c.Status) << c.Args << ": " << r.Err;
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << c.Args << ": " << r.Err;
        if (c.Status == 2) {
            EXPECT_NE(r.Err.find("usage: velotune-cli frame FILE --at TIME"), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(dir + "x.png")) << c.Args;
    }
    EXPECT_EQ(Leftovers(dir), 0);
}

TEST(FrameCommand, DamagedVideosGiveAPictureOrAReason) {
    const std::string dir = test::TestDir();
    const std::string big = Numbered("cli_big.mkv", "-c:v libx264 -qp 10 -g 25 -s 320x240");
    // One copy is cut short at 20,000 bytes. The other keeps its full size, with 20,000 random
    // bytes written over it from offset 15,000; conv=notrunc stops dd from truncating it.
    const std::string damaged[] = {
        test::MakeWith("cli_cut.mkv", "head -c 20000 " + Q(big) + " > %out"),
        test::MakeWith("cli_holes.mkv", "cp " + Q(big) + " %out && head -c 20000 /dev/urandom | "
                                        "dd of=%out bs=1 seek=15000 conv=notrunc status=none"),
    };
    for (const std::string& file : damaged)
        for (const char* at : {"0.5", "2", "3.9"}) {
            const test::TRun r = Cli(dir, "frame " + Q(file) + " --at " + at + " --previous -o out.png");
            // Any other status, such as a crash or a usage error, fails the test. A failure must
            // still carry the command's message prefix.
            EXPECT_TRUE(r.Status == 0 || r.Status == 1) << file << " " << at << ": " << r.Status;
            if (r.Status == 0) {
                EXPECT_TRUE(IsPng(dir + "out.png"));
            } else {
                EXPECT_NE(r.Err.find("velotune-cli frame: "), std::string::npos) << r.Err;
            }
        }
    EXPECT_EQ(Leftovers(dir), 0);
}

TEST(FrameCommand, AnExistingFileIsReplacedOnlyByACompleteOne) {
    const std::string dir = test::TestDir();
    const std::string out = dir + "keep.png";
    std::ofstream(out) << "keep";
    // 9 s is past the 4 s video, so the run fails and the existing file has to keep its content.
    test::TRun r = Cli(dir, "frame " + Q(H264()) + " --at 9 -o keep.png");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(ReadAll(out), "keep");
    r = Cli(dir, "frame " + Q(H264()) + " --at 1 -o keep.png");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(IsPng(out));
    EXPECT_EQ(Leftovers(dir), 0);
}

TEST(PcmCommand, WritesTheSamplesInTheFormAskedFor) {
    const std::string dir = test::TestDir();
    // The Says counts are 3 s times the rate: 3 * 44100 = 132300, 3 * 22050 = 66150, 3 * 48000 =
    // 144000.
    const struct {
        std::string Args, Format;
        int Rate, Channels;
        std::string Says;
    } cases[] = {
        {"", "s16", 44100, 2, "132300 samples, 44100 Hz, 2 channels, s16"},
        {"--rate 22050 --channels 1 --format flt", "flt", 22050, 1, "66150 samples, 22050 Hz, 1 channels, flt"},
        {"--format s32 --rate 48000 --channels 6", "s32", 48000, 6, "144000 samples, 48000 Hz, 6 channels, s32"},
    };
    for (const auto& c : cases) {
        const test::TRun r = Cli(dir, "pcm " + Q(Six()) + " " + c.Args + " -o out.raw");
        EXPECT_EQ(r.Status, 0) << c.Args << ": " << r.Err;
        EXPECT_NE(r.Out.find(c.Says), std::string::npos) << r.Out;
        const std::string bytes = ReadAll(dir + "out.raw");
        // Bytes per frame: for example, s32 with 6 channels is 4 * 6 = 24.
        const size_t frame = (c.Format == "s16" ? 2 : 4) * size_t(c.Channels);
        EXPECT_EQ(bytes.size() % frame, 0u);
        // The frame count may differ from 3 s times the rate by up to 32 frames.
        EXPECT_NEAR(double(bytes.size() / frame), 3.0 * c.Rate, 32) << c.Args;
        const std::vector<double> first = Samples(bytes, c.Format, c.Channels);
        EXPECT_NEAR(Frequency(first, c.Rate), 1000, 0.5) << c.Args;
        // The source: a sine of amplitude 1/8 at half volume in every channel.
        EXPECT_NEAR(20 * std::log10(Rms(first)), 20 * std::log10(0.125 * 0.5 / std::sqrt(2.0)), 0.2) << c.Args;
    }
    EXPECT_EQ(Leftovers(dir), 0);
}

TEST(PcmCommand, RefusesWrongUseAndFailsWithAReason) {
    const std::string dir = test::TestDir();
    const std::string video = H264();
    const std::string out = dir + "keep.raw";
    // keep.raw is the -o destination in most cases below. Whether the run is refused or fails, the
    // file must still read "keep".
    std::ofstream(out) << "keep";
    const struct {
        std::string Args;
        int Status;
        std::string Says;
    } cases[] = {
        {"pcm", 2, "no file given"},
        {"pcm " + Q(Six()), 2, "-o is needed"},
        {"pcm " + Q(Six()) + " --rate 100 -o keep.raw", 2, "--rate takes a whole number from 1000 to 768000"},
        {"pcm " + Q(Six()) + " --rate 44.1k -o keep.raw", 2, "--rate takes"},
        {"pcm " + Q(Six()) + " --channels 0 -o keep.raw", 2, "--channels takes a whole number from 1 to 64"},
        {"pcm " + Q(Six()) + " --channels 65 -o keep.raw", 2, "--channels takes"},
        {"pcm " + Q(Six()) + " --format s24 -o keep.raw", 2, "--format takes s16, s32 or flt"},
        {"pcm " + Q(Six()) + " --rate", 2, "--rate needs a value"},
        {"pcm " + Q(Six()) + " --loud -o keep.raw", 2, "unknown option \"--loud\""},
        {"pcm " + Q(dir + "none.flac") + " -o keep.raw", 1, "No such file or directory"},
        {"pcm " + Q(video) + " -o keep.raw", 1, "no audio stream."},
        {"pcm " + Q(Six()) + " -o " + Q(dir + "none/x.raw"), 1, "none/x.raw: No such file or directory"},
        {"pcm " + Q(Six()) + " -o " + Q(dir), 1, "Is a directory"},
    };
    for (const auto& c : cases) {
        const test::TRun r = Cli(dir, c.Args);
        EXPECT_EQ(r.Status, c.Status) << c.Args << ": " << r.Err;
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << c.Args << ": " << r.Err;
        if (c.Status == 2) {
            EXPECT_NE(r.Err.find("usage: velotune-cli pcm FILE"), std::string::npos);
        }
        EXPECT_EQ(ReadAll(out), "keep") << c.Args;
    }
    EXPECT_EQ(Leftovers(dir), 0);
}
