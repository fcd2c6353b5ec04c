// The catalogue shipped beside the executable: it loads, its current values are among its
// choices, and every profile converts a real tone into what it promises.
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <set>

#include "app/Profiles.h"
#include "AudioCheck.h"
#include "Fixtures.h"
#include "media/base/FFEntryPoints.h"
#include "media/base/FFLoad.h"
#include "media/base/Folders.h"
#include "media/transcode/FFEncode.h"

#include "QtPrinters.h"
using namespace vt;

namespace {

// Reads the catalogue from ProfilesFileName(). A failed read is only a non-fatal failure that
// carries the reader's message, and whatever the vector holds is still returned, possibly nothing,
// so the callers check its size before indexing it.
std::vector<TProfile> Shipped() {
    std::vector<TProfile> result;
    QString error;
    EXPECT_TRUE(ReadCatalogueFile(ProfilesFileName(), result, &error)) << error.toStdString();
    return result;
}

// Converts to std::string for gtest messages, SCOPED_TRACE and the encoder's std::string options.
std::string S(const QString& AText) { return AText.toStdString(); }

}  // namespace

TEST(ShippedProfiles, LoadWithOggVorbisFirstAndCurrentValuesAmongTheChoices) {
    // The catalogue sits at a fixed place under the executable's folder, so a catalogue that is
    // not installed beside the build's binaries fails here first.
    EXPECT_EQ(ProfilesFileName(), QString::fromStdString(ExeFolder()) + "velotune-profiles/formats.dat");
    const std::vector<TProfile> profiles = Shipped();
    // A fatal check, so a short catalogue stops before profiles[0] is read; six is the number of
    // extensions required below.
    ASSERT_GE(profiles.size(), 6u);
    EXPECT_EQ(profiles[0].FormatExt, ".ogg");
    EXPECT_EQ(profiles[0].AudioCodecName, "libvorbis");
    std::set<QString> titles, extensions;
    for (const TProfile& p : profiles) {
        SCOPED_TRACE(S(p.Title));
        EXPECT_FALSE(p.Title.isEmpty());
        // std::set::insert gives false in .second for a title already seen, so a duplicate fails
        // on its second occurrence.
        EXPECT_TRUE(titles.insert(p.Title).second) << "titles are unique";
        extensions.insert(p.FormatExt);
        EXPECT_TRUE(p.FormatExt.startsWith('.'));
        // Members are references, so each pair points into p without copying the strings; p
        // outlives this loop body, which keeps them valid.
        const struct {
            const QString& List;
            const QString& Current;
        } pairs[] = {{p.SampleRates, p.SampleRate},
                     {p.Channels, p.Channel},
                     {p.AudioCodecs, p.AudioCodecName},
                     {p.AudioBitRates, p.AudioBitRate}};
        for (const auto& pair : pairs) {
            QStringList values, labels;
            // SplitChoiceList fills one value and one label per item; unequal sizes mean some item
            // lacks its separator.
            SplitChoiceList(pair.List, values, labels);
            EXPECT_EQ(values.size(), labels.size()) << S(pair.List);  // every item has its '$'
            // For example, the profile's SampleRate must be one of the values listed in its
            // SampleRates, or the window could show a current value that cannot be chosen.
            EXPECT_TRUE(values.contains(pair.Current)) << S(pair.Current) << " in " << S(pair.List);
        }
    }
    // The catalogue may hold more profiles, or several for one extension; it only has to cover
    // these six.
    for (const char* ext : {".ogg", ".mp3", ".m4a", ".flac", ".wav", ".opus"})
        EXPECT_TRUE(extensions.count(QString::fromLatin1(ext))) << ext;
    QString ext, codec, error;
    int rate = 0, bitRate = 0, channels = 0;
    // Indexes start at 0, so size() is one past the last profile; ProfileOptions must refuse it
    // and name that index in its error.
    EXPECT_FALSE(ProfileOptions(static_cast<int>(profiles.size()), ext, codec, rate, bitRate, channels, &error));
    EXPECT_EQ(error, QStringLiteral("no such profile %1").arg(profiles.size()));
}

TEST(ShippedProfiles, PicturesLieBesideTheCatalogue) {
    // absolutePath() has no trailing separator, hence the added "/".
    const QString folder = QFileInfo(ProfilesFileName()).absolutePath() + "/";
    const struct {
        const char* Name;
        int Width, Height;
    } pictures[] = {{"gs.bmp", 400, 260}, {"logo.bmp", 96, 96}};
    for (const auto& p : pictures) {
        QFile f(folder + p.Name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << p.Name;
        // 26 bytes reach the end of the height field: a 14-byte file header, then the info
        // header's 4-byte size, the width at offset 18 and the height at offset 22.
        const QByteArray head = f.read(26);
        ASSERT_EQ(head.size(), 26) << p.Name;
        EXPECT_TRUE(head.startsWith("BM")) << p.Name;
        // Each byte is cast to uint8_t before widening so bytes of 0x80 and above do not
        // sign-extend; a width of 400 is stored as 0x90 0x01 0 0, giving 144 | 256 = 400.
        auto le32 = [&](int AAt) {
            return int(uint8_t(head[AAt])) | int(uint8_t(head[AAt + 1])) << 8 | int(uint8_t(head[AAt + 2])) << 16 |
                   int(uint8_t(head[AAt + 3])) << 24;
        };
        EXPECT_EQ(le32(18), p.Width) << p.Name;
        // A negative height marks a top-down bitmap, so only the magnitude is compared.
        EXPECT_EQ(std::abs(le32(22)), p.Height) << p.Name;
    }
}

TEST(ShippedProfiles, EveryProfileConvertsARealTone) {
    // The FFmpeg entry points used by the encoder and by avcodec_find_encoder_by_name below exist
    // only after this load, so a failure stops the test.
    ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
    const std::string dir = test::MakeTempDir("ShippedProfilesConvert");
    // A 1000 Hz tone lasting 1 second, at 44100 Hz in 2 channels, as 16-bit PCM; the frequency and
    // duration checks below rest on these values.
    const std::string tone = test::MakeTone("profiles_tone.wav", 1000, 1, 44100, 2, "-c:a pcm_s16le");
    const std::vector<TProfile> profiles = Shipped();
    for (size_t i = 0; i < profiles.size(); ++i) {
        const TProfile& p = profiles[i];
        SCOPED_TRACE(S(p.Title));
        QString ext, codec, error;
        int rate = 0, bitRate = 0, channels = 0;
        // The profile's options are looked up by index, exactly as the application does, rather
        // than read from the TProfile fields, so the lookup itself is tested for every entry.
        ASSERT_TRUE(ProfileOptions(static_cast<int>(i), ext, codec, rate, bitRate, channels, &error)) << S(error);
        TFFEncoder encoder;
        std::vector<TTerminateInfo> ends;
        // The check right after Start relies on Start having reported the task's end by the time
        // it returns.
        encoder.SetOnTerminate([&](TCustomEncoder*, const TTerminateInfo& AInfo) { ends.push_back(AInfo); });
        TOutputOptions o;
        // Defaults come first, then the profile's four audio settings override them.
        InitOutputOptions(o);
        o.AudioCodec = S(codec);
        o.AudioSampleRate = rate;
        o.AudioBitrate = bitRate;
        o.AudioChannels = channels;
        const std::string out = dir + "profile" + std::to_string(i) + S(ext);
        // AddTask gives the new task's index, 0 for the first, and SetOutputFile and Start address
        // the task by that index.
        ASSERT_EQ(encoder.AddTask(tone), 0) << encoder.LastErrMsg();
        ASSERT_TRUE(encoder.SetOutputFile(0, out, &o)) << encoder.LastErrMsg();
        encoder.Start(0);
        ASSERT_FALSE(ends.empty());
        EXPECT_TRUE(ends.front().Finished) << ends.front().ExceptionMsg;
        const test::TAudioCheck c = test::CheckAudio(out, 0.2, 0.8);  // clear of encoder delay and padding
        ASSERT_TRUE(c.Ok) << c.Error;
        // The decoder's name is compared rather than the encoder's, because CheckAudio reports the
        // codec that decodes the file; the encoder is looked up by name and the decoder by the
        // encoder's codec id.
        const AVCodec* encoderCodec = ff::avcodec_find_encoder_by_name(S(codec).c_str());
        ASSERT_NE(encoderCodec, nullptr) << S(codec);
        EXPECT_EQ(c.Codec, ff::avcodec_find_decoder(encoderCodec->id)->name);
        EXPECT_EQ(c.SampleRate, rate);
        EXPECT_EQ(c.Channels, channels);
        // Measured over the whole file, not the 0.2 to 0.8 s window, with ±0.1 s allowed for added
        // delay and padding.
        EXPECT_NEAR(test::CheckAudio(out).Duration, 1.0, 0.1);
        EXPECT_NEAR(c.Frequency, 1000, 10);
    }
}

// Why the Opus profile offers 48000 Hz only: libopus has no 44100, and for a rate it lacks
// the transcoder takes the closest one it offers, so the conversion still succeeds.
TEST(ShippedProfiles, OpusTakesTheClosestRateItOffers) {
    ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
    const std::string dir = test::MakeTempDir("OpusRate");
    const std::string tone = test::MakeTone("profiles_tone.wav", 1000, 1, 44100, 2, "-c:a pcm_s16le");
    TFFEncoder encoder;
    TOutputOptions o;
    InitOutputOptions(o);
    o.AudioCodec = "libopus";
    // 44100 Hz is requested on purpose; the file must nevertheless come out at 48000 Hz, as
    // checked below.
    o.AudioSampleRate = 44100;
    ASSERT_EQ(encoder.AddTask(tone), 0) << encoder.LastErrMsg();
    ASSERT_TRUE(encoder.SetOutputFile(0, dir + "rate.opus", &o)) << encoder.LastErrMsg();
    encoder.Start(0);
    const test::TAudioCheck c = test::CheckAudio(dir + "rate.opus");
    ASSERT_TRUE(c.Ok) << c.Error;
    EXPECT_EQ(c.SampleRate, 48000);
}
