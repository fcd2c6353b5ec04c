// A task's files described by records and by option texts, applied in order to a real
// transcoder; outputs are decoded again.
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "AudioCheck.h"
#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "media/transcode/FFmpeg.h"

using namespace vt;

namespace {

using TLines = std::vector<std::pair<std::string, std::string>>;

// Each test gets the media libraries loaded, a temporary folder named after the test, and a PCM
// WAV tone at 1000 Hz, the frequency the decode checks look for. A failed load in SetUp is fatal,
// so the test body is skipped.
struct TOptionRecords : ::testing::Test {
    std::string Dir;
    std::string Tone;
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        Dir = test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        Tone = test::MakeTone("rec_tone.wav", 1000, 2, 44100, 2, "-c:a pcm_s16le");
    }
    // Converts the tone into Dir + AName as the output record says.
    void Convert(const std::string& AName, TOutputOptions& AOutput, TInputOptions* AInput = nullptr) {
        // These ASSERTs end only this helper, not the calling test, so a caller that then inspects
        // the output fails on a missing or broken file. SetOutput reports success as 1. A
        // conversion can return yet hold a fatal error, hence the FatalException check after
        // StartConvert.
        TFFmpeg t(2);
        ASSERT_TRUE(t.AddInput(Tone, AInput)) << t.LastErrMsg();
        ASSERT_EQ(t.SetOutput(Dir + AName, &AOutput), 1) << t.LastErrMsg();
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
    }
};

// Reads the bit rate left in the audio codec defaults, where both the record's AudioBitrate and a
// target's own rate show up.
int64_t AudioBitRateDefault(const TFFmpeg& t) { return t.Options().generic.CodecDefaults(AVMEDIA_TYPE_AUDIO)->bit_rate; }

// The codec names of a file's streams, in order.
std::vector<std::string> StreamCodecs(const std::string& AFile) {
    // Opens the file afresh and names each stream's codec from its id. A file that cannot be
    // opened yields the single entry "(cannot open)", so the comparison fails with a readable
    // value.
    AVFormatContext* ic = nullptr;
    std::vector<std::string> names;
    if (ff::avformat_open_input(&ic, AFile.c_str(), nullptr, nullptr) < 0) return {"(cannot open)"};
    ff::avformat_find_stream_info(ic, nullptr);
    for (unsigned i = 0; i < ic->nb_streams; ++i) names.push_back(ff::avcodec_get_name(ic->streams[i]->codecpar->codec_id));
    ff::avformat_close_input(&ic);
    return names;
}

std::string FileTag(const std::string& AFile, const char* AKey) {
    AVFormatContext* ic = nullptr;
    if (ff::avformat_open_input(&ic, AFile.c_str(), nullptr, nullptr) < 0) return "(cannot open)";
    ff::avformat_find_stream_info(ic, nullptr);
    const AVDictionaryEntry* e = ff::av_dict_get(ic->metadata, AKey, nullptr, 0);
    // Container tags are searched first, then the first stream's tags, since a format may keep its
    // tags on the stream. "(none)" marks a key found in neither.
    if (!e && ic->nb_streams) e = ff::av_dict_get(ic->streams[0]->metadata, AKey, nullptr, 0);
    const std::string value = e ? e->value : "(none)";
    ff::avformat_close_input(&ic);
    return value;
}

}  // namespace

// The expected splits show the rules: "\r\n", a lone "\r", "\n" and the literal text "<CRLF>" all
// end a line, and empty lines vanish. Each line splits at its first '=' only, so "c=x=y" gives c
// and "x=y", and a bare "a" gets an empty value. Blanks around the whole text go, but a name
// inside keeps its leading blank, as " ab" shows.
TEST(OptionText, LinesSplitAtBreaksAndTheFirstEquals) {
    struct TCase {
        const char* Text;
        TLines Lines;
    };
    const TCase cases[] = {
        {"  ab=96000<CRLF>ar=22050  ", {{"ab", "96000"}, {"ar", "22050"}}},
        {"a\r\nb=1\rc=x=y\nd=", {{"a", ""}, {"b", "1"}, {"c", "x=y"}, {"d", ""}}},
        {"x=1\n ab=2", {{"x", "1"}, {" ab", "2"}}},  // names keep their blanks
        {"x=1\n\n\ny=2", {{"x", "1"}, {"y", "2"}}},
        {"", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(OptionLines(c.Text), c.Lines);
    }
}

// Field names match without regard to case, and flags accept "yes", "1" and "0". A value that does
// not parse keeps the default: "soon" leaves kNoTime and "deep" leaves 24. A name that is no
// field, such as "ab", is passed on in ExtOptions as one line with a trailing newline.
TEST(OptionText, TextFormsFillTheNamedFields) {
    const TOutputOptions o = OutputOptionsFromText(
        "join=yes\naudiohook=0\nVideoInputHook=1\nVIDEOHOOKBITSPIXEL=32\nTimeStart=1500000\nTimeLength=soon\nab=1");
    EXPECT_TRUE(o.Join);
    EXPECT_FALSE(o.AudioHook);
    EXPECT_TRUE(o.VideoInputHook);
    EXPECT_EQ(o.VideoHookBitsPixel, 32);
    EXPECT_EQ(o.TimeStart, 1500000);
    EXPECT_EQ(o.TimeLength, kNoTime);
    EXPECT_EQ(o.ExtOptions, "ab=1\n");
    EXPECT_EQ(o.FileName, "");
    EXPECT_EQ(o.AudioVolume, -1);  // untouched fields keep their defaults
    EXPECT_FALSE(OutputOptionsFromText("Join=0").Join);
    EXPECT_EQ(OutputOptionsFromText("VideoHookBitsPixel=deep").VideoHookBitsPixel, 24);

    // Input records follow the same rules: "timestart=x" keeps kNoTime, and the literal "<CRLF>"
    // comes out as "\n" in ExtOptions.
    const TInputOptions i = InputOptionsFromText("timestart=x\nacodec=mp3float<CRLF>f=mp3");
    EXPECT_EQ(i.TimeStart, kNoTime);
    EXPECT_EQ(i.ExtOptions, "acodec=mp3float\nf=mp3\n");
    EXPECT_EQ(InputOptionsFromText("TimeStart=250").TimeStart, 250);

    // InitOutputOptions puts a used record back to its defaults, including the nested Info time
    // stamp and the PAL norm.
    TOutputOptions reset = o;
    InitOutputOptions(reset);
    EXPECT_FALSE(reset.Join);
    EXPECT_EQ(reset.ExtOptions, "");
    EXPECT_EQ(reset.Info.TimeStamp, -1.0);
    EXPECT_EQ(reset.NormDefault, ntPAL);
}

// TimeStampToUnix reads its day count as a local date, so the test switches TZ, calling tzset so
// the C library rereads it. At the end it restores or unsets the caller's value so later tests
// keep their zone. A stamp of 0 gives the current time, hence the 2 s margin.
TEST(OptionText, TimeStampsAreLocalDates) {
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(TimeStampToUnix(25569.5), 43200);  // 1970-01-01 12:00
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    EXPECT_EQ(TimeStampToUnix(44013.5), 1593597600);  // 2020-07-01 12:00 summer time = 10:00 UTC
    EXPECT_EQ(TimeStampToUnix(43831.5), 1577876400);  // 2020-01-01 12:00 winter time = 11:00 UTC
    EXPECT_NEAR(double(TimeStampToUnix(0)), double(time(nullptr)), 2);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// With ttIgnore the record's 128000 reaches the codec defaults unchanged, while ttDVD replaces it
// with 448000. In both cases the stored copy, OutputOptions(0), still holds 128000, and the
// caller's record gets FileName from the path passed in.
TEST_F(TOptionRecords, FieldsApplyWhenSetAndTargetsKeepTheirBitRates) {
    struct TCase {
        const char* Name;
        TOptionTargetType Target;
        int Bitrate;
        int64_t Want;
    };
    for (const TCase& c : {TCase{"ignore", ttIgnore, 128000, 128000}, TCase{"dvd", ttDVD, 128000, 448000}}) {
        SCOPED_TRACE(c.Name);
        TFFmpeg t(1);
        ASSERT_TRUE(t.AddInput(Tone, nullptr));
        TOutputOptions o;
        o.TargetType = c.Target;
        o.NormType = ntPAL;
        o.AudioBitrate = c.Bitrate;
        ASSERT_EQ(t.SetOutput(Dir + c.Name + ".mpg", &o), 1) << t.LastErrMsg();
        EXPECT_EQ(AudioBitRateDefault(t), c.Want);
        EXPECT_EQ(o.FileName, Dir + c.Name + ".mpg");  // filled from the call
        ASSERT_NE(t.OutputOptions(0), nullptr);
        EXPECT_EQ(t.OutputOptions(0)->AudioBitrate, c.Bitrate);
    }
    struct TVolume {
        int Volume;
        int Want;
    };
    // AudioVolume -1 leaves the volume field at 256, while 0 and 512 are taken as given.
    for (const TVolume& v : {TVolume{0, 0}, TVolume{-1, 256}, TVolume{512, 512}}) {
        TFFmpeg t(1);
        ASSERT_TRUE(t.AddInput(Tone, nullptr));
        TOutputOptions o;
        o.AudioVolume = v.Volume;
        o.AudioTag = "";
        ASSERT_EQ(t.SetOutput(Dir + "vol.wav", &o), 1) << t.LastErrMsg();
        EXPECT_EQ(t.Options().Audio.volume, v.Want) << v.Volume;
    }
}

// The "<CRLF>" separators split one string into three options, and "AB" is accepted in capitals.
// The decode check shows that all three took effect and that the tone survived.
TEST_F(TOptionRecords, ExtOptionsJoinedOnOneLineAllApply) {
    TOutputOptions o;
    o.ExtOptions = "AB=64000<CRLF>ar=22050<CRLF>ac=1";
    o.AudioCodec = "libvorbis";
    Convert("joined.ogg", o);
    const test::TAudioCheck c = test::CheckAudio(Dir + "joined.ogg");
    ASSERT_TRUE(c.Ok) << c.Error;
    EXPECT_EQ(c.Codec, "vorbis");
    EXPECT_EQ(c.SampleRate, 22050);
    EXPECT_EQ(c.Channels, 1);
    EXPECT_NEAR(c.Frequency, 1000, 5);

    // With HaltOnInvalidOption set, an unknown name throws instead of being logged. The blank that
    // the line splitter keeps in " ab" makes the name unknown.
    TFFmpeg t(1);
    t.HaltOnInvalidOption = true;
    ASSERT_TRUE(t.AddInput(Tone, nullptr));
    TOutputOptions spaced;
    spaced.ExtOptions = "ar=22050\n ab=64000";  // a spaced name is no option of ours
    try {
        t.SetOutput(Dir + "spaced.ogg", &spaced);
        ADD_FAILURE() << "no exception";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Unrecognized option \" ab\"");
    }
}

// The "an=1" line disables audio, and a false DisableAudio field does not turn it back on, so the
// output has no streams at all.
TEST_F(TOptionRecords, DisableFlagsOnlyEverSet) {
    TFFmpeg t(1);
    ASSERT_TRUE(t.AddInput(Tone, nullptr));
    TOutputOptions o;
    o.ExtOptions = "an=1";
    o.DisableAudio = false;  // does not undo the line
    ASSERT_EQ(t.SetOutput(Dir + "silent.mka", &o), 1) << t.LastErrMsg();
    EXPECT_EQ(t.OutputFile(0)->nb_streams, 0u);
}

// On an input, "acodec" names a decoder, which is stored in the input codec map, and the codec
// name field is empty again once the file is open. An encoder name is refused and leaves no stored
// record. On an output the same line names the encoder.
TEST_F(TOptionRecords, CodecLinesPickDecodersOnInputsAndEncodersOnOutputs) {
    const std::string mp3 = test::MakeTone("rec_tone.mp3", 1000, 2, 44100, 2, "-c:a libmp3lame -b:a 128k");
    {
        TFFmpeg t(1);
        TInputOptions in;
        in.ExtOptions = "acodec=mp3float";
        ASSERT_TRUE(t.AddInput(mp3, &in)) << t.LastErrMsg();
        ASSERT_EQ(t.Options().Maps.input_codecs.size(), 1u);
        ASSERT_NE(t.Options().Maps.input_codecs[0], nullptr);
        EXPECT_STREQ(t.Options().Maps.input_codecs[0]->name, "mp3float");
        EXPECT_EQ(t.Options().Audio.codec_name, "");  // consumed by the open
        ASSERT_NE(t.InputOptions(0), nullptr);
        EXPECT_EQ(t.InputOptions(0)->FileName, mp3);
    }
    {
        TFFmpeg t(1);
        TInputOptions in;
        in.ExtOptions = "acodec=libmp3lame";  // an encoder is no decoder
        EXPECT_FALSE(t.AddInput(mp3, &in));
        EXPECT_EQ(t.LastErrMsg(), "Unknown decoder 'libmp3lame'");
        EXPECT_EQ(t.InputOptions(0), nullptr);
    }
    TOutputOptions o;
    o.ExtOptions = "acodec=flac";
    Convert("picked.mka", o);
    EXPECT_EQ(StreamCodecs(Dir + "picked.mka"), (std::vector<std::string>{"flac"}));
}

// The AudioCodec field, or failing that the first "acodec" line, sets the first stream's codec,
// and each "newaudio" adds a stream with the next queued line. Traced for "two lines": flac is
// both the default and first in the queue, so the one new stream is flac and libopus goes unused.
// A second "newaudio" takes libopus.
TEST_F(TOptionRecords, NewAudioAddsAStreamWithTheNextQueuedCodec) {
    struct TCase {
        const char* Name;
        const char* AudioCodec;
        const char* ExtOptions;
        std::vector<std::string> Codecs;
    };
    const TCase cases[] = {
        {"field then line", "flac", "acodec=libvorbis\nnewaudio=", {"flac", "vorbis"}},
        {"line for both", "", "acodec=libvorbis\nnewaudio=", {"vorbis", "vorbis"}},
        // The first line is both the default and the first in the queue.
        {"two lines", "", "acodec=flac\nacodec=libopus\nnewaudio=", {"flac", "flac"}},
        {"two new streams", "", "acodec=flac\nacodec=libopus\nnewaudio=\nnewaudio=", {"flac", "flac", "opus"}},
        {"defaults", "", "newaudio=", {"vorbis", "vorbis"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TOutputOptions o;
        o.AudioCodec = c.AudioCodec;
        o.ExtOptions = c.ExtOptions;
        const std::string name = std::string(c.Name) + ".mka";
        Convert(name, o);
        EXPECT_EQ(StreamCodecs(Dir + name), c.Codecs);
    }
    // The file with only default streams is decoded too, to show it carries the tone.
    const test::TAudioCheck check = test::CheckAudio(Dir + "defaults.mka");
    ASSERT_TRUE(check.Ok) << check.Error;
    EXPECT_NEAR(check.Frequency, 1000, 5);
}

// Title, album and year become file tags, and a TimeStamp of 0 sets the recording time stamp to
// now, within 2 s.
TEST_F(TOptionRecords, InfoBecomesTagsAndTheTimeStamp) {
    TOutputOptions o;
    o.Info.Title = "Morning";
    o.Info.Album = "Days";
    o.Info.Year = 2020;
    o.Info.TimeStamp = 0;
    {
        TFFmpeg t(1);
        ASSERT_TRUE(t.AddInput(Tone, nullptr));
        ASSERT_EQ(t.SetOutput(Dir + "tagged.ogg", &o), 1) << t.LastErrMsg();
        EXPECT_NEAR(double(t.Options().Timing.recording_timestamp), double(time(nullptr)), 2);
        ASSERT_TRUE(t.StartConvert(false));
        ASSERT_FALSE(t.FatalException()) << t.FatalMessage();
    }
    EXPECT_EQ(FileTag(Dir + "tagged.ogg", "title"), "Morning");
    EXPECT_EQ(FileTag(Dir + "tagged.ogg", "album"), "Days");
    EXPECT_EQ(FileTag(Dir + "tagged.ogg", "year"), "2020");

    TFFmpeg t(1);
    ASSERT_TRUE(t.AddInput(Tone, nullptr));
    TOutputOptions plain;
    ASSERT_EQ(t.SetOutput(Dir + "plain.ogg", &plain), 1);
    EXPECT_EQ(t.Options().Timing.recording_timestamp, 0);  // no time stamp unless asked
}

// TimeLength is in microseconds, so 1000000 cuts the output to one second, give or take 0.03 s.
TEST_F(TOptionRecords, TimesOfTheOutputRecordCutTheConversion) {
    TOutputOptions o = OutputOptionsFromText("TimeLength=1000000\nacodec=pcm_s16le");
    Convert("cut.wav", o);
    const test::TAudioCheck c = test::CheckAudio(Dir + "cut.wav");
    ASSERT_TRUE(c.Ok) << c.Error;
    EXPECT_NEAR(c.Duration, 1.0, 0.03);
}

// An unknown encoder makes SetOutput return a negative value with the stream creation's message,
// and the record is not kept, so OutputOptions(0) stays null.
TEST_F(TOptionRecords, AFailedOutputLeavesNoStoredRecord) {
    TFFmpeg t(1);
    ASSERT_TRUE(t.AddInput(Tone, nullptr));
    TOutputOptions o;
    o.AudioCodec = "no_such_encoder";
    EXPECT_LT(t.SetOutput(Dir + "never.ogg", &o), 0);
    EXPECT_EQ(t.LastErrMsg(), "new_audio_stream fail: Unknown encoder 'no_such_encoder'");
    EXPECT_EQ(t.OutputOptions(0), nullptr);
}
