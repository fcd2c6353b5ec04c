#include <fstream>
#include <vector>
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "media/base/FFEntryPoints.h"
#include "media/base/FFLoad.h"
#include "media/base/FFUtils.h"

using namespace vt;

// What the user reads when the libraries fail for real: each failure met through them,
// said in words with the file's name.
TEST(ErrorText, RealFailuresAreSaidInWords) {
    ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
    const std::string dir = test::MakeTempDir("errortext");
    std::ofstream(dir + "notes.mp3") << "plain text, not audio\n";
    const auto open = [](const std::string& APath) {
        AVFormatContext* ic = nullptr;
        const int r = ff::avformat_open_input(&ic, APath.c_str(), nullptr, nullptr);
        ff::avformat_close_input(&ic);
        return r;
    };
    EXPECT_EQ(ErrorText(dir + "missing.wav", open(dir + "missing.wav")), dir + "missing.wav: No such file or directory");
    EXPECT_EQ(ErrorText("notes.mp3", open(dir + "notes.mp3")),
              "notes.mp3: Invalid argument / Invalid data found when processing input");

    // A full disk: /dev/full refuses every byte.
    AVIOContext* pb = nullptr;
    ASSERT_GE(ff::avio_open2(&pb, "/dev/full", AVIO_FLAG_WRITE, nullptr, nullptr), 0);
    const std::vector<uint8_t> block(1 << 16, 0);
    ff::avio_write(pb, block.data(), static_cast<int>(block.size()));
    ff::avio_flush(pb);
    EXPECT_EQ(ErrorText("out.ogg", pb->error), "out.ogg: No space left on device");
    ff::avio_closep(&pb);
}

// One code of each kind the words come from: a library's tagged error, a tagged code
// that replaced a system number, a system number with a form of its own, one Linux does
// not use, and a socket error of the old builds.
TEST(ErrorText, EachKindOfCodeHasItsWords) {
    const struct {
        int Code;
        const char* Reason;
    } cases[] = {
        {-1129203192, "Encoder not found"},
        {AVERROR_EOF, "End of file"},
        {-11, "Resource temporarily unavailable / Try again"},
        {-41, "Error number -41 occurred"},
        {-10054, "Connection reset by peer"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorText("a/b.mp3", c.Code), std::string("a/b.mp3: ") + c.Reason) << c.Code;
}

TEST(ErrorText, TheUsualSystemWordsFillTheRestOfTheTable) {
    for (int code = -131; code <= -1; ++code) {
        if (code == -41 || code == -58) continue;
        const std::string text = ErrorText("x", code);
        EXPECT_EQ(text.find("Error number"), std::string::npos) << code << ": " << text;
    }
}

TEST(FFUtils, MediaTypeNames) {
    const char* names[] = {"Video", "Audio", "Data", "Subtitle", "Attachment", "Unknown"};
    for (int t = 0; t < 6; ++t) EXPECT_EQ(MediaTypeName(t), names[t]);
    EXPECT_EQ(MediaTypeName(-1), "Unknown");
}

TEST(FFUtils, TimeText) {
    EXPECT_EQ(TimeToText(AV_NOPTS_VALUE), "N/A");
    EXPECT_EQ(TimeToText(0), "00:00:00.000");
    EXPECT_EQ(TimeToText(3723456789LL), "01:02:03.456");
    EXPECT_EQ(TimeToText(100LL * 3600 * 1000000), "100:00:00.000");
}

TEST(FFUtils, FrameDuration) {
    EXPECT_EQ(FrameDuration(25, 1), 40000);
    EXPECT_EQ(FrameDuration(30000, 1001), 33366);
    EXPECT_EQ(FrameDuration(0, 1), 40000);  // unknown rate: a 25 fps frame
}

TEST(FFUtils, ReadFileToBuffer) {
    const std::string dir = test::MakeTempDir("readfile");
    std::ofstream(dir + "a.bin", std::ios::binary) << std::string("abc\0def", 7);
    std::vector<uint8_t> buf;
    EXPECT_EQ(ReadFileToBuffer(dir + "a.bin", buf), 0);
    EXPECT_EQ(buf.size(), 7u);
    EXPECT_EQ(buf[4], 'd');
    std::ofstream(dir + "empty.bin");
    EXPECT_EQ(ReadFileToBuffer(dir + "empty.bin", buf), 0);
    EXPECT_TRUE(buf.empty());
    EXPECT_EQ(ReadFileToBuffer(dir + "missing.bin", buf), -1);
}

TEST(FFUtils, TimestampGuessPrefersTheLessFaultyClock) {
    TTimestampGuess g;
    EXPECT_EQ(g.Guess(100, 90), 100);                  // pts known, no faults yet
    EXPECT_EQ(g.Guess(AV_NOPTS_VALUE, 95), 95);        // no pts: the dts
    EXPECT_EQ(g.Guess(50, 120), 120);                  // pts went back: pts now faultier
    EXPECT_EQ(g.Guess(200, AV_NOPTS_VALUE), 200);      // no dts: the pts however faulty
    EXPECT_EQ(g.Guess(300, 130), 130);                 // both known: the dts, less faulty
    g.Reset();
    EXPECT_EQ(g.Guess(AV_NOPTS_VALUE, AV_NOPTS_VALUE), AV_NOPTS_VALUE);
}

TEST(FFUtils, CodecDescriptionAndMetadataFromARealFile) {
    ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
    const std::string file = test::MakeTone("utils_tone.flac", 440, 0.5, 44100, 1, "-metadata title=Tone -c:a flac");
    AVFormatContext* ic = nullptr;
    ASSERT_EQ(ff::avformat_open_input(&ic, file.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(ff::avformat_find_stream_info(ic, nullptr), 0);
    EXPECT_EQ(CodecDescription(ic->streams[0]->codecpar), "flac(FLAC (Free Lossless Audio Codec))");
    EXPECT_EQ(GetMetadata(ic->metadata, "title", "none"), "Tone");
    EXPECT_EQ(GetMetadata(ic->metadata, "artist", "none"), "none");
    ff::avformat_close_input(&ic);

    AVCodecParameters* par = ff::avcodec_parameters_alloc();
    par->codec_id = AV_CODEC_ID_NONE;
    par->codec_tag = MKTAG('a', 'b', 'c', 'd');
    EXPECT_EQ(CodecDescription(par), "abcd");
    par->codec_tag = 0x12;
    EXPECT_EQ(CodecDescription(par), "0x0012");
    par->codec_id = AV_CODEC_ID_MPEG2TS;
    EXPECT_EQ(CodecDescription(par), "mpeg2ts");
    ff::avcodec_parameters_free(&par);
}
