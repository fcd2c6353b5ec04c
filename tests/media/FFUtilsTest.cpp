#include <fstream>
#include <gtest/gtest.h>

#include "FFEntryPoints.h"
#include "FFLoad.h"
#include "FFUtils.h"
#include "Fixtures.h"

using namespace vt;

TEST(ErrorText, EveryKindOfCodeHasItsWords) {
    const struct {
        int Code;
        const char* Reason;
    } cases[] = {
        // the libraries' tagged errors
        {-1481985528, "Muxer not found"},
        {-1381258232, "Stream not found"},
        {-1330794744, "Protocol not found"},
        {-1296385272, "Demuxer not found"},
        {-1279870712, "Filter not found"},
        {-1179861752, "Bitstream filter not found"},
        {-1163346256, "Not yet implemented in FFmpeg"},
        {-1129203192, "Encoder not found"},
        {-1128613112, "Decoder not found"},
        // today's tagged codes keep the words of the system numbers they replaced
        {AVERROR_EOF, "End of file"},
        {AVERROR_INVALIDDATA, "Invalid argument / Invalid data found when processing input"},
        {AVERROR_EXIT, "Interrupted function call"},
        {AVERROR_BUG, "Internal bug, should not have happened"},
        {AVERROR_OPTION_NOT_FOUND, "Option not found"},
        // system numbers, with the particular forms
        {-1, "Operation not permitted"},
        {-2, "No such file or directory"},
        {-4, "Interrupted function call"},
        {-5, "I/O error"},
        {-9, "Bad file number"},
        {-11, "Resource temporarily unavailable / Try again"},
        {-12, "Not enough space / Out of memory"},
        {-13, "Permission denied"},
        {-22, "Invalid argument / Invalid data found when processing input"},
        {-23, "Too many open files in system / File table overflow"},
        {-25, "Inappropriate I/O control operation / Not a typewriter"},
        {-28, "No space left on device"},
        {-32, "End of file"},
        {-33, "Number syntax expected in filename"},
        {-38, "Function not implemented"},
        {-42, "Unknown format"},
        {-104, "Connection reset by peer"},
        {-111, "Connection refused"},
        // numbers Linux does not use, and beyond the table
        {-41, "Error number -41 occurred"},
        {-58, "Error number -58 occurred"},
        {-99999, "Error number -99999 occurred"},
        {0, "Error number 0 occurred"},
        // socket errors of the old builds
        {-10004, "Interrupted function call"},
        {-10054, "Connection reset by peer"},
        {-10060, "Connection timed out"},
        {-10061, "Connection refused"},
        {-10065, "No route to host"},
        {-10035, "WSAEWOULDBLOCK"},
        {-10067, "WSAEPROCLIM"},
        {-10091, "WSASYSNOTREADY"},
        {-11001, "WSAHOST_NOT_FOUND"},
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
