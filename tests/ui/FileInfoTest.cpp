// The file information values: one audio stream's texts, and a real file's values
// through the probing decoder (the last audio stream wins; a file without audio keeps
// the previous values).
#include <gtest/gtest.h>

#include "app/FileInfo.h"
#include "Fixtures.h"
#include "media/base/FFLoad.h"

#include "../app/QtPrinters.h"
using namespace vt;

TEST(FileInfoTexts, OneAudioStream) {
    struct TCase {
        int Channels, SampleRate, BitRate;
        const char *ChannelsText, *RateText, *BitRateText;
    };
    // The bit rate is shown in whole Kb by truncation, so 127999 gives 127. Zero and negative
    // rates both give the unset text. The channel text stays singular for any count.
    const TCase cases[] = {
        {1, 44100, 128000, "1 channel", "44100 Hz", "128 Kb"},
        {2, 48000, 127999, "2 channel", "48000 Hz", "127 Kb"},
        {6, 22050, 0, "6 channel", "22050 Hz", "is not preseted"},
        {1, 8000, -1, "1 channel", "8000 Hz", "is not preseted"},
    };
    for (const TCase& c : cases) {
        TAudioStreamInfo info;
        info.Channels = c.Channels;
        info.SampleRate = c.SampleRate;
        info.BitRate = c.BitRate;
        TFileInfoTexts texts;
        SetAudioStreamTexts(info, texts);
        EXPECT_EQ(texts.Channels, c.ChannelsText);
        EXPECT_EQ(texts.SampleRate, c.RateText);
        EXPECT_EQ(texts.BitRate, c.BitRateText);
    }
}

TEST(FileInfoTexts, RealFilesLastAudioStreamWinsAndVideoOnlyKeepsTheRest) {
    // The media libraries must be loaded before the decoder can open files.
    ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
    // Two sine inputs are mapped as two audio streams: the first is mono at 22050 Hz and the
    // second stereo at 48000 Hz.
    const std::string two = test::MakeMedia(
        "info_two_streams.mka", "-f lavfi -i sine=f=440:d=2:sample_rate=22050 -f lavfi -i sine=f=880:d=2:sample_rate=48000 "
                                "-map 0:a -map 1:a -ac:a:0 1 -ac:a:1 2 -c:a pcm_s16le");
    const std::string video =
        test::MakeMedia("info_video_only.mkv", "-f lavfi -i color=c=blue:size=64x48:rate=5:duration=3 -c:v mpeg4");
    TFFDecoder decoder;
    TFileInfoTexts texts;
    ASSERT_TRUE(decoder.LoadFile(two)) << decoder.LastErrMsg();
    // Only the second, later stream's values remain, so the texts show 2 channels at 48000 Hz.
    SetFileInfoTexts(decoder, QString::fromStdString(two), texts);
    EXPECT_EQ(texts.FileName, "info_two_streams.mka");
    EXPECT_EQ(texts.MediaLength, "00:00:02");
    EXPECT_EQ(texts.Channels, "2 channel");
    EXPECT_EQ(texts.SampleRate, "48000 Hz");
    EXPECT_EQ(texts.BitRate, "1536 Kb");  // 48000 × 2 × 16 bits
    // The decoder is closed before it is reused for the next file.
    decoder.CloseFile();

    ASSERT_TRUE(decoder.LoadFile(video)) << decoder.LastErrMsg();
    // The file has no audio stream, so only the name and length are rewritten, and the audio texts
    // left from the previous file stay.
    SetFileInfoTexts(decoder, QString::fromStdString(video), texts);
    EXPECT_EQ(texts.FileName, "info_video_only.mkv");
    EXPECT_EQ(texts.MediaLength, "00:00:03");
    EXPECT_EQ(texts.SampleRate, "48000 Hz");  // the previous file's
}
