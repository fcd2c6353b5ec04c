// The probing decoder against real files made by the ffmpeg command line: opening,
// adopting, the counts and their -1 rules, the stream records, the information text
// and the failure messages.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "DecodingTestSupport.h"
#include "Fixtures.h"
#include "media/base/FFEntryPoints.h"
#include "media/base/FFLoad.h"
#include "media/base/FFLog.h"
#include "media/base/FFUtils.h"
#include "media/base/Threads.h"
#include "media/base/UnicodeProtocol.h"
#include "media/probe/FFDecode.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

// Passes a fixed 440 and 1.0 to test::MakeTone together with the given name, codec options, rate
// and channel count. Rate and channels default to 44100 and 2, the values most cases below expect.
std::string Tone(const char* AName, const char* ACodec, int ARate = 44100, int AChannels = 2) {
    return test::MakeTone(AName, 440, 1.0, ARate, AChannels, ACodec);
}

// Video (mpeg4 160x120, 10 fps) and one audio stream in Matroska, with container tags.
std::string VideoFile() {
    // Video comes from the first input and audio from the second, so the tests below find video at
    // stream 0 and audio at stream 1. The creation_time tag feeds the Time Stamp checks, and TPE1
    // feeds the key-table check, where it shows as "artist".
    return test::MakeMedia("dec_video.mkv",
                           "-f lavfi -i testsrc=duration=1:size=160x120:rate=10 -f lavfi -i sine=duration=1 "
                           "-c:v mpeg4 -c:a aac -metadata creation_time=2011-05-01T12:00:00Z "
                           "-metadata TPE1=Someone -metadata title=Moving");
}

// Two audio streams, the second tagged French.
std::string TwoAudioFile() {
    // Both inputs are mapped, so stream 0 is the 44100 Hz tone and stream 1 the 22050 Hz one. The
    // tests tell the two streams apart by rate. Only the second audio stream (s:a:1) carries a
    // language tag.
    return test::MakeMedia("dec_two_audio.mkv",
                           "-f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 "
                           "-f lavfi -i sine=frequency=880:duration=1:sample_rate=22050 "
                           "-map 0 -map 1 -c:a flac -metadata:s:a:1 language=fra");
}

std::string TaggedMp3() {
    // Every tag here is read back by TheFileRecordReadsTheTags. The track value "3/12" is expected
    // to come back as Track 3, and the date as Year 2011.
    return test::MakeMedia("dec_tagged.mp3",
                           "-f lavfi -i sine=duration=1 -c:a libmp3lame -b:a 128k "
                           "-metadata title=Tune -metadata author=Writer -metadata copyright=Corvane "
                           "-metadata comment=Nice -metadata album=Record -metadata genre=Jazz "
                           "-metadata date=2011 -metadata track=3/12");
}

// The decoder's tests keep what it logs (see DecodingTestSupport.h).
using TDecoderTest = test::TDecodingTest;

// Splits on CR LF pairs only. A trailing piece with no CR LF gets "<no CR LF>" appended, so a
// missing terminator makes any exact comparison on that line fail visibly. Example: "a\r\nb" gives
// {"a", "b<no CR LF>"}, "a\r\n" gives {"a"}, and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& AText) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < AText.size()) {
        const size_t end = AText.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(AText.substr(pos) + "<no CR LF>");
            break;
        }
        lines.push_back(AText.substr(pos, end - pos));
        // Skipping two characters steps over both CR and LF. A text that ends exactly on CR LF
        // therefore stops the loop with no empty last entry.
        pos = end + 2;
    }
    return lines;
}

// Whole-line, exact match anywhere in the list; the order of lines is not checked.
bool HasLine(const std::vector<std::string>& ALines, const std::string& ALine) {
    return std::find(ALines.begin(), ALines.end(), ALine) != ALines.end();
}

// A test-only view of the decoding state the probing sets up.
struct TDecoderView : TFFDecoder {
    // These accessors reach FSeekIndex and FStartTime through derivation; the view adds no state
    // of its own.
    int SeekIndex() const { return FSeekIndex; }
    int64_t StartTime() const { return FStartTime; }
};

// The state a decoder shows before any load, after CloseFile and after any failed load. There is
// no handle, every count and first index is -1, and there is no forced format.
void ExpectClosed(const TCustomDecoder& d) {
    EXPECT_EQ(d.FileHandle(), nullptr);
    EXPECT_EQ(d.FileSize(), -1);
    EXPECT_EQ(d.StreamCount(), -1);
    EXPECT_EQ(d.ProgramCount(), -1);
    EXPECT_EQ(d.AudioStreamCount(), -1);
    EXPECT_EQ(d.VideoStreamCount(), -1);
    EXPECT_EQ(d.SubtitleStreamCount(), -1);
    EXPECT_EQ(d.FirstAudioStreamIndex(), -1);
    EXPECT_EQ(d.FirstVideoStreamIndex(), -1);
    EXPECT_EQ(d.FirstSubtitleStreamIndex(), -1);
    // Before a load, FileSize and the counts are -1 rather than 0. A loaded file without streams
    // counts 0 (see AFileWithoutStreamsCountsZero).
    EXPECT_EQ(d.ForceFormat(), "");
}

// The values a failing or mismatched audio query writes into its record: empty strings and -1 in
// every numeric field.
void ExpectAudioUnset(const TAudioStreamInfo& a) {
    EXPECT_EQ(a.Language, "");
    EXPECT_EQ(a.CodecName, "");
    EXPECT_EQ(a.StartTime, -1);
    EXPECT_EQ(a.StartTimeScaled, -1);
    EXPECT_EQ(a.Duration, -1);
    EXPECT_EQ(a.DurationScaled, -1);
    EXPECT_EQ(a.BitRate, -1);
    EXPECT_EQ(a.Channels, -1);
    EXPECT_EQ(a.SampleRate, -1);
    EXPECT_EQ(a.SampleFormat, -1);
}

// The same reset for video records. Here AspectRatio is -1.0f, and both parts of the frame rate
// are -1 rather than a 0/0 rational.
void ExpectVideoUnset(const TVideoStreamInfo& v) {
    EXPECT_EQ(v.Language, "");
    EXPECT_EQ(v.CodecName, "");
    EXPECT_EQ(v.StartTime, -1);
    EXPECT_EQ(v.StartTimeScaled, -1);
    EXPECT_EQ(v.Duration, -1);
    EXPECT_EQ(v.DurationScaled, -1);
    EXPECT_EQ(v.BitRate, -1);
    EXPECT_EQ(v.Height, -1);
    EXPECT_EQ(v.Width, -1);
    EXPECT_EQ(v.AspectRatio, -1.0f);
    EXPECT_EQ(v.PixFmt, -1);
    EXPECT_EQ(v.FrameRate.num, -1);
    EXPECT_EQ(v.FrameRate.den, -1);
}

// Opens a file as its owner would, for adoption through FileHandle.
struct TOwnedInput {
    // Null until opened. avformat_open_input leaves it null on failure, which is why callers
    // assert it is non-null before use.
    AVFormatContext* Ctx = nullptr;
    // Opens and probes stream info the way an outside owner would, so that a decoder can adopt the
    // finished context.
    explicit TOwnedInput(const std::string& AName) {
        if (ff::avformat_open_input(&Ctx, AName.c_str(), nullptr, nullptr) == 0)
            ff::avformat_find_stream_info(Ctx, nullptr);
    }
    // The owner, not the decoder, frees the context. The adoption tests rely on this to show the
    // decoder never closes what it adopted.
    ~TOwnedInput() { ff::avformat_close_input(&Ctx); }
    // Proves the context is still alive and usable.
    bool ReadsAPacket() {
        // Reads one packet. This works only if the context was not closed or freed by a decoder
        // that held it, and each call advances the read position.
        AVPacket* pkt = ff::av_packet_alloc();
        const int r = ff::av_read_frame(Ctx, pkt);
        ff::av_packet_free(&pkt);
        return r == 0;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------
// Opening, closing, counts

TEST_F(TDecoderTest, EveryCountReadsMinusOneWithoutAFile) {
    // Covers three cases: a fresh decoder, one closed after a successful load, and a second close
    // on an already closed decoder.
    TCustomDecoder d;
    ExpectClosed(d);
    ASSERT_TRUE(d.LoadFile(Tone("dec_tone.wav", "-c:a pcm_s16le")));
    d.CloseFile();
    ExpectClosed(d);
    d.CloseFile();  // closing twice is harmless
    ExpectClosed(d);
}

TEST_F(TDecoderTest, AudioFilesGiveTheirCountsAndRecords) {
    const struct {
        std::string File;
        const char* FormatName;
        const char* CodecName;
        int Channels;
        int SampleRate;
        AVSampleFormat SampleFormat;
        int64_t DurationUs;  // of the stream, to within 60 ms (encoder padding)
    } cases[] = {
        {Tone("dec_tone.wav", "-c:a pcm_s16le"), "wav", "pcm_s16le(PCM signed 16-bit little-endian)", 2, 44100,
         AV_SAMPLE_FMT_S16, 1000000},
        {Tone("dec_tone.mp3", "-c:a libmp3lame -b:a 128k", 44100, 1), "mp3", "mp3float(MP3 (MPEG audio layer 3))", 1,
         44100, AV_SAMPLE_FMT_FLTP, 1000000},
        {Tone("dec_tone.flac", "-c:a flac", 22050, 1), "flac", "flac(FLAC (Free Lossless Audio Codec))", 1, 22050,
         AV_SAMPLE_FMT_S16, 1000000},
        {Tone("dec_tone.ogg", "-c:a libvorbis", 48000, 2), "ogg", "vorbis(Vorbis)", 2, 48000, AV_SAMPLE_FMT_FLTP,
         1000000},
    };
    // Each container is checked for the same single-audio-stream layout, with codec details taken
    // from the table above.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TCustomDecoder d;
        // Printing LastErrMsg on failure shows the library's reason for the refusal.
        ASSERT_TRUE(d.LoadFile(c.File)) << d.LastErrMsg();
        EXPECT_NE(d.FileHandle(), nullptr);
        EXPECT_EQ(d.FileName(), c.File);
        EXPECT_EQ(d.FormatName(), c.FormatName);
        EXPECT_FALSE(d.FormatLongName().empty());
        // FileSize is the size on disk in bytes, compared with std::filesystem's value.
        EXPECT_EQ(d.FileSize(), static_cast<int64_t>(fs::file_size(c.File)));
        EXPECT_EQ(d.StreamCount(), 1);
        // These containers have no programs, so ProgramCount is 0 rather than the closed-state -1.
        EXPECT_EQ(d.ProgramCount(), 0);
        EXPECT_EQ(d.AudioStreamCount(), 1);
        EXPECT_EQ(d.VideoStreamCount(), 0);
        EXPECT_EQ(d.SubtitleStreamCount(), 0);
        EXPECT_EQ(d.FirstAudioStreamIndex(), 0);
        EXPECT_EQ(d.FirstVideoStreamIndex(), -1);
        EXPECT_EQ(d.FirstSubtitleStreamIndex(), -1);
        EXPECT_TRUE(d.IsAudioStream(0));
        EXPECT_FALSE(d.IsVideoStream(0));
        EXPECT_FALSE(d.IsSubtitleStream(0));

        const TAudioStreamInfo a = d.FirstAudioStreamInfo();
        EXPECT_EQ(a.CodecName, c.CodecName);
        EXPECT_EQ(a.Channels, c.Channels);
        EXPECT_EQ(a.SampleRate, c.SampleRate);
        EXPECT_EQ(a.SampleFormat, c.SampleFormat);
        EXPECT_EQ(a.Language, "");
        // The record's raw times are compared with the stream's own fields, in the stream's time
        // base.
        const AVStream* st = d.FileHandle()->streams[0];
        EXPECT_EQ(a.StartTime, st->start_time);
        EXPECT_EQ(a.Duration, st->duration);
        ASSERT_NE(a.Duration, AV_NOPTS_VALUE);
        // The scaled duration is the stream duration rescaled to microseconds. For the wave case,
        // 44100 ticks at 1/44100 give 1000000.
        EXPECT_EQ(a.DurationScaled, ff::av_rescale_q(a.Duration, st->time_base, AVRational{1, 1000000}));
        EXPECT_NEAR(static_cast<double>(a.DurationScaled), static_cast<double>(c.DurationUs), 60000.0);
        // A known start is rescaled the same way. An unknown start keeps AV_NOPTS_VALUE in
        // StartTime, while the scaled copy is -1.
        if (a.StartTime != AV_NOPTS_VALUE) {
            EXPECT_EQ(a.StartTimeScaled, ff::av_rescale_q(a.StartTime, st->time_base, AVRational{1, 1000000}));
        } else {
            EXPECT_EQ(a.StartTimeScaled, -1);
        }
        // BitRate is the codec parameters' 64-bit bit_rate narrowed to int.
        EXPECT_EQ(a.BitRate, static_cast<int>(st->codecpar->bit_rate));

        // The same stream by its index, and the other kinds refused.
        TAudioStreamInfo byIndex;
        // Asking by index 0 must give the same record as FirstAudioStreamInfo.
        d.GetAudioStreamInfo(0, byIndex);
        EXPECT_EQ(byIndex.CodecName, a.CodecName);
        EXPECT_EQ(byIndex.DurationScaled, a.DurationScaled);
        // A video query on an audio-only file returns an unset record and leaves the message "no
        // video stream.".
        ExpectVideoUnset(d.FirstVideoStreamInfo());
        EXPECT_EQ(d.LastErrMsg(), "no video stream.");
    }
}

TEST_F(TDecoderTest, APcmWaveHasItsExactBitRateAndTimes) {
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(Tone("dec_tone.wav", "-c:a pcm_s16le")));
    const TAudioStreamInfo a = d.FirstAudioStreamInfo();
    // 44100 samples per second times 2 channels times 16 bits gives 1411200 bits per second.
    EXPECT_EQ(a.BitRate, 44100 * 2 * 16);
    // The wave reader knows no start time: the marker stays, its twin -1.
    EXPECT_EQ(a.StartTime, AV_NOPTS_VALUE);
    EXPECT_EQ(a.StartTimeScaled, -1);
    EXPECT_EQ(a.Duration, 44100);  // time base 1/44100
    // 44100 ticks at 1/44100 is one second, which is 1000000 µs.
    EXPECT_EQ(a.DurationScaled, 1000000);
    const TFileStreamInfo f = d.FileStreamInfo();
    // The file record is already in microseconds. Its start reads -1 here even though the file
    // loaded.
    EXPECT_EQ(f.Duration, 1000000);
    EXPECT_EQ(f.StartTime, -1);
    // The container's rate counts the header bytes too.
    EXPECT_EQ(f.BitRate, static_cast<int>(fs::file_size(Tone("dec_tone.wav", "-c:a pcm_s16le")) * 8));
}

TEST_F(TDecoderTest, AVideoFileGivesTheVideoRecord) {
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(VideoFile())) << d.LastErrMsg();
    EXPECT_EQ(d.StreamCount(), 2);
    EXPECT_EQ(d.VideoStreamCount(), 1);
    EXPECT_EQ(d.AudioStreamCount(), 1);
    // The video stream's index comes from the mapping order in VideoFile, not from the kind of
    // stream.
    EXPECT_EQ(d.FirstVideoStreamIndex(), 0);
    EXPECT_EQ(d.FirstAudioStreamIndex(), 1);
    EXPECT_TRUE(d.IsVideoStream(0));
    EXPECT_TRUE(d.IsAudioStream(1));

    const TVideoStreamInfo v = d.FirstVideoStreamInfo();
    EXPECT_EQ(v.CodecName, "mpeg4(MPEG-4 part 2)");
    EXPECT_EQ(v.Width, 160);
    EXPECT_EQ(v.Height, 120);
    EXPECT_FLOAT_EQ(v.AspectRatio, 160.0f / 120.0f);  // square pixels
    EXPECT_EQ(v.PixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(v.FrameRate.num, 10);
    EXPECT_EQ(v.FrameRate.den, 1);
    // Matroska counts in milliseconds; the stream starts after the audio's priming.
    EXPECT_EQ(d.FileHandle()->streams[0]->time_base.den, 1000);
    // 23 ticks at 1/1000 give 23 × 1000 = 23000 µs when rescaled.
    EXPECT_EQ(v.StartTime, 23);
    EXPECT_EQ(v.StartTimeScaled, 23000);
    // Matroska gives streams no duration of their own.
    EXPECT_EQ(v.Duration, AV_NOPTS_VALUE);
    // With no duration to rescale, the scaled copy is -1 while the raw field keeps the marker.
    EXPECT_EQ(v.DurationScaled, -1);

    const TAudioStreamInfo a = d.FirstAudioStreamInfo();
    EXPECT_EQ(a.CodecName, "aac(AAC (Advanced Audio Coding))");
    EXPECT_EQ(a.Channels, 1);
    EXPECT_EQ(a.SampleRate, 44100);

    // The lambda is invoked at once, so the record filled by a wrong-kind query can be passed
    // straight to the checker.
    ExpectAudioUnset([&] {
        TAudioStreamInfo x;
        d.GetAudioStreamInfo(0, x);
        return x;
    }());
    EXPECT_EQ(d.LastErrMsg(), "stream #0 is not audio stream.");
    // With no subtitle stream, the record stays empty and the message names the missing kind.
    TSubtitleStreamInfo s = d.FirstSubtitleStreamInfo();
    EXPECT_EQ(s.CodecName, "");
    EXPECT_EQ(d.LastErrMsg(), "no subtitle stream.");
}

TEST_F(TDecoderTest, TwoAudioStreamsAreFoundByIndex) {
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(TwoAudioFile())) << d.LastErrMsg();
    EXPECT_EQ(d.StreamCount(), 2);
    EXPECT_EQ(d.AudioStreamCount(), 2);
    EXPECT_EQ(d.FirstAudioStreamIndex(), 0);
    const struct {
        int Index;
        int SampleRate;
        const char* Language;
    } cases[] = {{-1, 44100, ""}, {-5, 44100, ""}, {0, 44100, ""}, {1, 22050, "fra"}};
    for (const auto& c : cases) {
        TAudioStreamInfo a;
        d.GetAudioStreamInfo(c.Index, a);
        EXPECT_EQ(a.SampleRate, c.SampleRate) << c.Index;
        EXPECT_EQ(a.Language, c.Language) << c.Index;
        EXPECT_EQ(a.CodecName, "flac(FLAC (Free Lossless Audio Codec))") << c.Index;
    }
}

// An ffmetadata text file opens as a container with no streams. Its counts are 0, because the file
// is loaded, while the first indexes stay -1.
TEST_F(TDecoderTest, AFileWithoutStreamsCountsZero) {
    const std::string dir = test::MakeTempDir("dec_nostreams");
    const std::string name = dir + "tags.txt";
    std::ofstream(name) << ";FFMETADATA1\ntitle=Nothing\n";
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(name)) << d.LastErrMsg();
    EXPECT_EQ(d.FormatName(), "ffmetadata");
    EXPECT_EQ(d.StreamCount(), 0);
    EXPECT_EQ(d.AudioStreamCount(), 0);
    EXPECT_EQ(d.VideoStreamCount(), 0);
    EXPECT_EQ(d.SubtitleStreamCount(), 0);
    EXPECT_EQ(d.FirstAudioStreamIndex(), -1);
    // The title comes from the container's global metadata, since there is no stream to carry it.
    EXPECT_EQ(d.FileStreamInfo().Title, "Nothing");
}

// ForceFormat holds the format given to the latest LoadFile. A later load without one resets it to
// empty, and CloseFile also clears it.
TEST_F(TDecoderTest, AForcedFormatIsKeptUntilClosed) {
    const std::string wav = Tone("dec_tone.wav", "-c:a pcm_s16le");
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(wav, "wav")) << d.LastErrMsg();
    EXPECT_EQ(d.ForceFormat(), "wav");
    EXPECT_EQ(d.FormatName(), "wav");
    ASSERT_TRUE(d.LoadFile(wav));
    EXPECT_EQ(d.ForceFormat(), "");
    ASSERT_TRUE(d.LoadFile(wav, "wav"));
    d.CloseFile();
    EXPECT_EQ(d.ForceFormat(), "");
}

// ---------------------------------------------------------------------------------
// Failures

TEST_F(TDecoderTest, FilesThatCannotBeOpenedAreRefusedWithTheirReason) {
    const std::string dir = test::MakeTempDir("dec_bad");
    const std::string empty = dir + "empty.mp3";
    // A zero-byte file with an audio extension, to show that the extension alone does not open it.
    std::ofstream(empty).close();
    const std::string noise = dir + "noise.bin";
    {
        // A fixed seed makes the 8192 noise bytes the same on every run, so the expected message
        // is stable.
        std::mt19937 gen(12345);
        std::ofstream f(noise, std::ios::binary);
        for (int i = 0; i < 8192; ++i) f.put(static_cast<char>(gen() & 0xFF));
    }
    const std::string folder = dir + "folder";
    fs::create_directory(folder);
    // Each message is the name, a colon, and the reason. The empty and noise files give two
    // reasons joined by " / ".
    const struct {
        std::string Name;
        std::string Message;
    } cases[] = {
        {dir + "missing.wav", dir + "missing.wav: No such file or directory"},
        {empty, empty + ": Invalid argument / Invalid data found when processing input"},
        {noise, noise + ": Invalid argument / Invalid data found when processing input"},
        {folder, folder + ": Is a directory"},
    };
    const std::string good = Tone("dec_tone.wav", "-c:a pcm_s16le");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clearing the log lets Logged see only what this case wrote.
        Log.clear();
        TCustomDecoder d;
        // A failure after a success leaves nothing of the earlier file open.
        ASSERT_TRUE(d.LoadFile(good));
        EXPECT_FALSE(d.LoadFile(c.Name));
        EXPECT_EQ(d.LastErrMsg(), c.Message);
        // Every open failure is also logged at error level with exactly the LastErrMsg text.
        EXPECT_TRUE(Logged(llError, c.Message));
        ExpectClosed(d);
    }
}

// An unknown forced format sets its own message without the file name, writes nothing to the log,
// and still closes the file loaded before.
TEST_F(TDecoderTest, AnUnknownForcedFormatIsKeptButNotLogged) {
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(Tone("dec_tone.wav", "-c:a pcm_s16le")));
    Log.clear();
    EXPECT_FALSE(d.LoadFile(Tone("dec_tone.wav", "-c:a pcm_s16le"), "nosuchformat"));
    EXPECT_EQ(d.LastErrMsg(), "Unknown input format: nosuchformat");
    // Log.empty means no entry at any level.
    EXPECT_TRUE(Log.empty());
    ExpectClosed(d);
}

// The reason text for a wrong forced format depends on the library, so only the "name: " prefix is
// checked (rfind at position 0 is a starts-with test).
TEST_F(TDecoderTest, AForcedFormatThatDoesNotFitFails) {
    TCustomDecoder d;
    const std::string mp3 = Tone("dec_tone.mp3", "-c:a libmp3lame -b:a 128k", 44100, 1);
    EXPECT_FALSE(d.LoadFile(mp3, "wav"));
    EXPECT_EQ(d.LastErrMsg().rfind(mp3 + ": ", 0), 0u) << d.LastErrMsg();
    ExpectClosed(d);
}

// Every query on an unloaded decoder returns its empty or -1 value, sets "file not loaded." and
// logs it as a warning, not as an error.
TEST_F(TDecoderTest, QueriesWithoutAFileWarnAndGiveEmptyValues) {
    TCustomDecoder d;
    const struct {
        const char* What;
        std::function<bool()> Empty;
    } cases[] = {
        {"FileName", [&] { return d.FileName().empty(); }},
        {"FormatName", [&] { return d.FormatName().empty(); }},
        {"FormatLongName", [&] { return d.FormatLongName().empty(); }},
        {"FileInfoText", [&] { return d.FileInfoText().empty(); }},
        {"IsAudioStream", [&] { return !d.IsAudioStream(0); }},
        {"IsVideoStream", [&] { return !d.IsVideoStream(0); }},
        {"IsSubtitleStream", [&] { return !d.IsSubtitleStream(0); }},
        {"FileStreamInfo",
         [&] {
             const TFileStreamInfo f = d.FileStreamInfo();
             // The file record's unset state uses -1 for every number and empty strings for every
             // tag.
             return f.StartTime == -1 && f.Duration == -1 && f.BitRate == -1 && f.TimeStamp == -1 && f.Year == -1 &&
                    f.Track == -1 && f.Title.empty() && f.Author.empty() && f.Copyright.empty() &&
                    f.Comment.empty() && f.Album.empty() && f.Genre.empty();
         }},
        {"FirstAudioStreamInfo", [&] { return d.FirstAudioStreamInfo().SampleRate == -1; }},
        {"FirstVideoStreamInfo", [&] { return d.FirstVideoStreamInfo().Width == -1; }},
        {"FirstSubtitleStreamInfo", [&] { return d.FirstSubtitleStreamInfo().CodecName.empty(); }},
    };
    for (const auto& c : cases) {
        Log.clear();
        EXPECT_TRUE(c.Empty()) << c.What;
        EXPECT_EQ(d.LastErrMsg(), "file not loaded.") << c.What;
        EXPECT_TRUE(Logged(llWarning, "file not loaded.")) << c.What;
    }
}

// Three kinds of refusal are covered. Indexes outside 0 to StreamCount-1 are invalid. An index of
// the wrong kind gives "is not X stream". A subtitle index of -1 means the first subtitle stream,
// which this file lacks.
TEST_F(TDecoderTest, StreamQueriesRefuseBadIndexesWithTheirMessages) {
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(VideoFile()));
    TAudioStreamInfo a;
    TVideoStreamInfo v;
    TSubtitleStreamInfo s;
    const struct {
        const char* What;
        std::function<bool()> Call;  // the boolean result, or false for the records
        const char* Message;
    } cases[] = {
        {"IsAudioStream(-1)", [&] { return d.IsAudioStream(-1); }, "stream index #-1 is invalid."},
        {"IsVideoStream(2)", [&] { return d.IsVideoStream(2); }, "stream index #2 is invalid."},
        {"IsSubtitleStream(7)", [&] { return d.IsSubtitleStream(7); }, "stream index #7 is invalid."},
        {"GetAudioStreamInfo(2)", [&] { d.GetAudioStreamInfo(2, a); return false; }, "stream index #2 is invalid."},
        {"GetVideoStreamInfo(9)", [&] { d.GetVideoStreamInfo(9, v); return false; }, "stream index #9 is invalid."},
        {"GetSubtitleStreamInfo(2)", [&] { d.GetSubtitleStreamInfo(2, s); return false; },
         "stream index #2 is invalid."},
        {"GetAudioStreamInfo(0)", [&] { d.GetAudioStreamInfo(0, a); return false; }, "stream #0 is not audio stream."},
        {"GetVideoStreamInfo(1)", [&] { d.GetVideoStreamInfo(1, v); return false; }, "stream #1 is not video stream."},
        {"GetSubtitleStreamInfo(1)", [&] { d.GetSubtitleStreamInfo(1, s); return false; },
         "stream #1 is not subtitle stream."},
        {"GetSubtitleStreamInfo(-1)", [&] { d.GetSubtitleStreamInfo(-1, s); return false; }, "no subtitle stream."},
    };
    for (const auto& c : cases) {
        Log.clear();
        // A record filled by an earlier good query is reset by the failing one.
        d.GetAudioStreamInfo(1, a);
        d.GetVideoStreamInfo(0, v);
        s.CodecName = "left over";
        s.Language = "left over";
        // The Is* queries return false for a bad index. The record lambdas always return false, so
        // the check covers both kinds of query alike.
        EXPECT_FALSE(c.Call()) << c.What;
        EXPECT_EQ(d.LastErrMsg(), c.Message) << c.What;
        EXPECT_TRUE(Logged(llError, c.Message)) << c.What;
    }
    // After the loop, a wrong-kind query alone must reset a record that held good values.
    d.GetAudioStreamInfo(0, a);
    ExpectAudioUnset(a);
    d.GetVideoStreamInfo(1, v);
    ExpectVideoUnset(v);
    d.GetSubtitleStreamInfo(1, s);
    EXPECT_EQ(s.CodecName, "");
    EXPECT_EQ(s.Language, "");
    // Success does not clear the last message.
    EXPECT_TRUE(d.IsVideoStream(0));
    // The message is still the one from GetSubtitleStreamInfo(1) a few lines up.
    EXPECT_EQ(d.LastErrMsg(), "stream #1 is not subtitle stream.");
}

// A video-only file: asking for the first audio stream gives an unset record and "no audio
// stream.".
TEST_F(TDecoderTest, AnAudioOnlyQueryOnAVideoOnlyFileLeavesMinusOnes) {
    const std::string name = test::MakeMedia(
        "dec_video_only.mkv", "-f lavfi -i testsrc=duration=1:size=160x120:rate=10 -c:v mpeg4");
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(name));
    ExpectAudioUnset(d.FirstAudioStreamInfo());
    EXPECT_EQ(d.LastErrMsg(), "no audio stream.");
}

// The libraries are checked in the fixed order codec, format, util and swscale. The first one
// missing raises std::runtime_error naming it, so loading one more library each case moves the
// message along.
TEST_F(TDecoderTest, MissingLibrariesRaiseInTheirOrder) {
    const std::string wav = Tone("dec_tone.wav", "-c:a pcm_s16le");
    const struct {
        TLibraries Loaded;
        const char* Message;
    } cases[] = {
        {TLibraries{}, "LibAVCodec not loaded."},
        {TLibraries{avCodec}, "LibAVFormat not loaded."},
        {TLibraries{avCodec, avFormat}, "LibAVUtil not loaded."},
        {TLibraries{avCodec, avFormat, avUtil}, "LibSwScale not loaded."},
    };
    for (const auto& c : cases) {
        // Unloading everything first makes each case start from only the libraries it lists.
        FFLoader().Unload(AllLibraries);
        if (!c.Loaded.Empty()) {
            ASSERT_TRUE(FFLoader().Load(c.Loaded)) << TFFLoader::LastErrMsg();
        }
        TCustomDecoder d;
        try {
            // A missing library raises an exception instead of making LoadFile return false.
            d.LoadFile(wav);
            ADD_FAILURE() << "no exception for " << c.Message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
        // The dummy address is not a real context. The test expects the library check to throw
        // before the pointer is used, and no handle to be kept.
        int dummy = 0;
        EXPECT_THROW(d.SetFileHandle(reinterpret_cast<AVFormatContext*>(&dummy)), std::runtime_error);
        EXPECT_EQ(d.FileHandle(), nullptr);
    }
}

TEST_F(TDecoderTest, TheLibraryHelpersUseTheDecodersSet) {
    TCustomDecoder d;
    // The fixture has loaded the libraries, so the decoder reports them loaded from the start.
    EXPECT_TRUE(d.AVLibLoaded());
    // UnloadAVLib acts on the shared loader: afterwards FFLoader itself reports the codec library
    // unloaded.
    d.UnloadAVLib();
    EXPECT_FALSE(d.AVLibLoaded());
    EXPECT_FALSE(FFLoader().Loaded(avCodec));
    // The path is saved so the reload can use it and be shown to leave LibraryPath unchanged.
    const std::string path = TFFLoader::LibraryPath();
    EXPECT_TRUE(d.LoadAVLib(path)) << d.LastErrMsg();
    EXPECT_TRUE(d.AVLibLoaded());
    EXPECT_EQ(TFFLoader::LibraryPath(), path);
}

// ---------------------------------------------------------------------------------
// Adoption

TEST_F(TDecoderTest, AnAdoptedContextIsReadButNeverClosed) {
    // The context is opened and probed outside the decoder, which only adopts it.
    TOwnedInput owner(VideoFile());
    ASSERT_NE(owner.Ctx, nullptr);
    {
        TCustomDecoder d;
        // After adoption, the counts, the first indexes, the file name and the size all come from
        // the adopted context.
        d.SetFileHandle(owner.Ctx);
        EXPECT_EQ(d.FileHandle(), owner.Ctx);
        EXPECT_EQ(d.StreamCount(), 2);
        EXPECT_EQ(d.FirstVideoStreamIndex(), 0);
        EXPECT_EQ(d.FileName(), VideoFile());
        EXPECT_EQ(d.FileSize(), static_cast<int64_t>(fs::file_size(VideoFile())));
        d.SetFileHandle(owner.Ctx);  // the same value: nothing happens
        EXPECT_EQ(d.FileHandle(), owner.Ctx);
        // Closing an adopted context only detaches it; ReadsAPacket then proves the context is
        // still open.
        d.CloseFile();
        ExpectClosed(d);
        EXPECT_TRUE(owner.ReadsAPacket());

        // Opening another file after adopting leaves the adopted context alone too.
        d.SetFileHandle(owner.Ctx);
        // Loading a file drops the adopted context without closing it and installs a context of
        // the decoder's own.
        ASSERT_TRUE(d.LoadFile(Tone("dec_tone.wav", "-c:a pcm_s16le")));
        EXPECT_NE(d.FileHandle(), owner.Ctx);
        EXPECT_TRUE(owner.ReadsAPacket());

        // Writing null closes; destroying with an adopted context leaves it open.
        d.SetFileHandle(nullptr);
        ExpectClosed(d);
        // Adopting again just before the scope ends makes the decoder's destructor face an adopted
        // context. The read after the block shows it was left open.
        d.SetFileHandle(owner.Ctx);
    }
    EXPECT_TRUE(owner.ReadsAPacket());
}

// Adopting while an owned file is open closes that file and clears its forced format. The counts
// then describe the adopted two-audio file.
TEST_F(TDecoderTest, AdoptingReplacesAnOwnedFile) {
    TOwnedInput owner(TwoAudioFile());
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(VideoFile(), "matroska"));
    d.SetFileHandle(owner.Ctx);
    EXPECT_EQ(d.ForceFormat(), "");
    EXPECT_EQ(d.AudioStreamCount(), 2);
    EXPECT_EQ(d.VideoStreamCount(), 0);
    EXPECT_EQ(d.FirstVideoStreamIndex(), -1);
}

TEST_F(TDecoderTest, AnUnknownStreamStartKeepsTheMarker) {
    TOwnedInput owner(Tone("dec_tone.wav", "-c:a pcm_s16le"));
    // Blanking the start, the duration and the time base imitates a stream whose timing is
    // unknown.
    owner.Ctx->streams[0]->start_time = AV_NOPTS_VALUE;
    owner.Ctx->streams[0]->duration = AV_NOPTS_VALUE;
    owner.Ctx->streams[0]->time_base = AVRational{0, 0};
    TCustomDecoder d;
    d.SetFileHandle(owner.Ctx);
    const TAudioStreamInfo a = d.FirstAudioStreamInfo();
    EXPECT_EQ(a.StartTime, AV_NOPTS_VALUE);
    EXPECT_EQ(a.StartTimeScaled, -1);
    EXPECT_EQ(a.Duration, AV_NOPTS_VALUE);
    EXPECT_EQ(a.DurationScaled, -1);
    // The zero time base is repaired in place.
    EXPECT_EQ(owner.Ctx->streams[0]->time_base.den, 1);
    // The stream line prints the time base as num/den. After the repair, a numerator of 0 and a
    // denominator of 1 show as "0/1".
    EXPECT_NE(d.FileInfoText().find("Stream #0, 0/1: "), std::string::npos) << d.FileInfoText();
    // Detaching before the decoder is destroyed keeps the owner's context in the owner's hands.
    d.SetFileHandle(nullptr);
}

// ---------------------------------------------------------------------------------
// The decoder with decoding state

TEST_F(TDecoderTest, TheDecodingDecoderStartsWithItsDefaults) {
    // Out of the box the decoding decoder wants 2 channels at 44100 Hz in S16 with no
    // deinterlacing. It is otherwise closed like the base decoder.
    TFFDecoder d;
    EXPECT_FALSE(d.Deinterlace());
    EXPECT_EQ(d.DesireAudioChannels(), 2);
    EXPECT_EQ(d.DesireAudioSampleRate(), 44100);
    EXPECT_EQ(d.DesireAudioSampleFormat(), AV_SAMPLE_FMT_S16);
    ExpectClosed(d);
}

TEST_F(TDecoderTest, SeeksGoByTheFirstVideoElseTheFirstAudioStream) {
    TOwnedInput shifted(Tone("dec_tone.wav", "-c:a pcm_s16le"));
    // The start is set in stream ticks. With the wave's 1/44100 time base, 4410 ticks are 0.1 s,
    // but FStartTime is expected to keep the raw 4410.
    shifted.Ctx->streams[0]->start_time = 4410;
    const struct {
        std::string File;
        AVFormatContext* Adopt;
        int SeekIndex;
        int64_t StartTime;
    } cases[] = {
        {VideoFile(), nullptr, 0, 23},
        {TwoAudioFile(), nullptr, 0, 0},
        {"", shifted.Ctx, 0, 4410},
    };
    for (const auto& c : cases) {
        TDecoderView d;
        if (c.Adopt)
            d.SetFileHandle(c.Adopt);
        else
            ASSERT_TRUE(d.LoadFile(c.File));
        // The seek stream is the first video stream, or else the first audio stream. VideoFile
        // seeks on video at 0 with its start 23. The two-audio file seeks on audio at 0 with start
        // 0.
        EXPECT_EQ(d.SeekIndex(), c.SeekIndex) << c.File;
        EXPECT_EQ(d.StartTime(), c.StartTime) << c.File;
        d.CloseFile();
        // CloseFile resets the seek state to -1 and 0.
        EXPECT_EQ(d.SeekIndex(), -1);
        EXPECT_EQ(d.StartTime(), 0);
    }
    // Without audio or video the container's start counts; its unknown start is 0.
    const std::string dir = test::MakeTempDir("dec_seekless");
    std::ofstream(dir + "tags.txt") << ";FFMETADATA1\ntitle=x\n";
    TDecoderView d;
    ASSERT_TRUE(d.LoadFile(dir + "tags.txt"));
    EXPECT_EQ(d.SeekIndex(), -1);
    // With no audio or video stream, the seek index is -1 and the start is the container's, with
    // AV_NOPTS_VALUE read as 0.
    EXPECT_EQ(d.StartTime(), d.FileHandle()->start_time == AV_NOPTS_VALUE ? 0 : d.FileHandle()->start_time);
}

// ---------------------------------------------------------------------------------
// Names with any characters

TEST_F(TDecoderTest, UnicodeProtocolNamesAndNonAsciiNamesOpen) {
    const std::string dir = test::MakeTempDir("dec_names");
    // A Cyrillic name with a space, to show that non-ASCII names open.
    const std::string name = dir + "звук тест.flac";
    fs::copy_file(Tone("dec_tone.flac", "-c:a flac", 22050, 1), name);
    // The plain name and the prefixed name both open. FileName and the first info line report the
    // name without the prefix.
    for (const std::string& given : {name, std::string(UnicodePrefix) + name}) {
        TCustomDecoder d;
        ASSERT_TRUE(d.LoadFile(given)) << d.LastErrMsg();
        EXPECT_EQ(d.FileName(), name);
        EXPECT_EQ(d.FileSize(), static_cast<int64_t>(fs::file_size(name)));
        EXPECT_EQ(d.FirstAudioStreamInfo().SampleRate, 22050);
        EXPECT_EQ(Lines(d.FileInfoText()).at(0), "File Name: " + name);
    }
    TCustomDecoder d;
    // For a missing file, the message repeats the name as given, prefix included.
    const std::string missing = std::string(UnicodePrefix) + dir + "нет.wav";
    EXPECT_FALSE(d.LoadFile(missing));
    EXPECT_EQ(d.LastErrMsg(), missing + ": No such file or directory");
    ExpectClosed(d);
}

// ---------------------------------------------------------------------------------
// The information text

namespace {

// Sets the time zone for one test and restores it after.
struct TTimeZone {
    // The TZ value saved before the change; it is meaningful only when Had is true.
    std::string Old;
    bool Had;
    // Sets TZ for the process and calls tzset so that local-time conversions use the new zone at
    // once.
    explicit TTimeZone(const char* AZone) {
        const char* old = getenv("TZ");
        Had = old != nullptr;
        if (Had) Old = old;
        setenv("TZ", AZone, 1);
        tzset();
    }
    // Restores the old TZ, or removes it if there was none, then calls tzset again so later tests
    // see the old zone.
    ~TTimeZone() {
        if (Had)
            setenv("TZ", Old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

// Lines joined with plain newlines, for readable SCOPED_TRACE output.
std::string Joined(const std::vector<std::string>& ALines) {
    std::string s;
    for (const std::string& l : ALines) s += l + "\n";
    return s;
}

// The index of the first line that starts with the text, or -1.
int LineStarting(const std::vector<std::string>& ALines, const std::string& AStart) {
    // rfind with position 0 only matches at the start, so this finds the first line that begins
    // with the text.
    for (size_t i = 0; i < ALines.size(); ++i)
        if (ALines[i].rfind(AStart, 0) == 0) return static_cast<int>(i);
    return -1;
}

bool EndsWith(const std::string& AText, const std::string& AEnd) {
    // The size check comes first so that the unsigned subtraction cannot wrap around.
    return AText.size() >= AEnd.size() && AText.compare(AText.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
}

}  // namespace

TEST_F(TDecoderTest, TheInfoTextOfAVideoFile) {
    TTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");  // summer time is ignored: +1 h in May
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(VideoFile()));
    const std::string text = d.FileInfoText();
    // The whole text must end in CR LF, otherwise Lines would mark its last line.
    ASSERT_TRUE(EndsWith(text, "\r\n"));
    const std::vector<std::string> lines = Lines(text);
    SCOPED_TRACE(Joined(lines));
    const TFileStreamInfo info = d.FileStreamInfo();

    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "File Name: " + VideoFile());
    EXPECT_EQ(lines[1], "Format Name: matroska,webm");
    EXPECT_EQ(lines[2], "Format Long Name: Matroska / WebM");
    EXPECT_EQ(lines[3], "File Size: " + FileSizeText(d.FileSize()));
    // The duration line uses the same TimeToText and FileSizeText helpers the decoder uses, so
    // only the layout is checked here.
    EXPECT_EQ(lines[4], "Duration: " + TimeToText(info.Duration));
    // The file start is printed in seconds with six decimals.
    EXPECT_EQ(lines[5], "StartTime: 0.000000");
    // kb/s is the bit rate divided by 1000 with integer division.
    EXPECT_EQ(lines[6], "Bit Rate: " + std::to_string(info.BitRate / 1000) + " kb/s");
    // The tag's 12:00 UTC is shown one hour later, the standard offset of the zone set above.
    EXPECT_EQ(lines[7], "Time Stamp: 2011-05-01 13:00:00");
    EXPECT_EQ(lines[8], "Metadata:");
    // The Matroska tag keeps its ID3 name, which the key table shows as "artist".
    EXPECT_TRUE(HasLine(lines, "  title           : Moving"));
    EXPECT_TRUE(HasLine(lines, "  artist          : Someone"));
    EXPECT_TRUE(HasLine(lines, "  creation_time   : 2011-05-01T12:00:00.000000Z"));

    // A stream line reads "Stream #index, num/den: kind: codec", and its time base here is 1/1000.
    const int video = LineStarting(lines, "Stream #0, 1/1000: Video: mpeg4");
    ASSERT_GT(video, 8);
    // The 1/1000 time base shows as "1k tbn", 23 ticks as "0.023000", and the unknown duration as
    // "N/A".
    EXPECT_TRUE(EndsWith(lines[video], ", 10 fps, 10 tbr, 1k tbn, StartTime: 0.023000, Duration: N/A"))
        << lines[video];
    // Square pixels print no PAR or DAR part.
    EXPECT_EQ(lines[video].find("PAR"), std::string::npos);
    EXPECT_EQ(lines[video].find("[0x"), std::string::npos);  // Matroska shows no stream ids
    EXPECT_EQ(lines[video + 1], "  Metadata:");
    // The stream's DURATION tag comes right after "  Metadata:", or one line later when an ENCODER
    // tag comes first; the boolean adds 0 or 1.
    EXPECT_EQ(LineStarting(lines, "    DURATION        : "), video + 2 + (lines[video + 2].find("ENCODER") != std::string::npos));
    const int audio = LineStarting(lines, "Stream #1, 1/1000: Audio: aac");
    ASSERT_GT(audio, video);
    EXPECT_TRUE(EndsWith(lines[audio], "44100 Hz, mono, fltp, StartTime: 0.000000, Duration: N/A")) << lines[audio];
    // This file has neither chapters nor programs, so neither heading appears.
    EXPECT_EQ(LineStarting(lines, "Chapter"), -1);
    EXPECT_EQ(LineStarting(lines, "Program"), -1);
}

TEST_F(TDecoderTest, AFileWithoutDurationOrRateSaysNA) {
    const std::string dir = test::MakeTempDir("dec_na");
    const std::string name = dir + "tags.txt";
    std::ofstream(name) << ";FFMETADATA1\ntitle=Nothing\n";
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(name));
    const std::vector<std::string> lines = Lines(d.FileInfoText());
    SCOPED_TRACE(Joined(lines));
    EXPECT_EQ(lines.at(1), "Format Name: ffmetadata");
    EXPECT_EQ(lines.at(2), "Format Long Name: FFmpeg metadata in text");
    // 27 bytes is the length of the text written above: 13 for the first line and 14 for the
    // second, newlines included.
    EXPECT_EQ(lines.at(3), "File Size: 27 Byte");
    EXPECT_EQ(lines.at(4), "Duration: N/A");
    EXPECT_TRUE(HasLine(lines, "Bit Rate: N/A"));
    // Without a creation time there is no Time Stamp line, and without streams there is no Stream
    // line.
    EXPECT_EQ(LineStarting(lines, "Time Stamp"), -1);
    EXPECT_EQ(LineStarting(lines, "Stream"), -1);
    // The metadata block is the last thing in the text.
    EXPECT_EQ(lines.back(), "  title           : Nothing");
}

TEST_F(TDecoderTest, AStreamWhosePixelsAreNotTheCodecsShowsBothAspects) {
    // The stream is copied with a display aspect of 2:1. For 160x120 that gives a pixel aspect of
    // 2 × 120 / 160 = 3/2.
    const std::string name = test::MakeMedia("dec_aspect.mkv", "-i " + test::ShellQuote(VideoFile()) +
                                                                   " -map 0:v -c copy -aspect 2:1");
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(name));
    const std::vector<std::string> lines = Lines(d.FileInfoText());
    SCOPED_TRACE(Joined(lines));
    const int video = LineStarting(lines, "Stream #0, 1/1000: Video: mpeg4");
    ASSERT_GE(video, 0);
    // A non-square pixel aspect prints both ratios, before the rates.
    EXPECT_NE(lines[video].find(", PAR 3:2 DAR 2:1, 10 fps, 10 tbr, 1k tbn"), std::string::npos) << lines[video];
    // The record keeps the codec's square pixels.
    EXPECT_FLOAT_EQ(d.FirstVideoStreamInfo().AspectRatio, 160.0f / 120.0f);
}

TEST_F(TDecoderTest, ATransportStreamShowsItsProgramAndStreamIds) {
    const std::string name =
        test::MakeMedia("dec_ids.ts", "-f lavfi -i sine=duration=1 -c:a mp2 -streamid 0:255");
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(name));
    EXPECT_EQ(d.ProgramCount(), 1);
    const std::vector<std::string> lines = Lines(d.FileInfoText());
    SCOPED_TRACE(Joined(lines));
    const int program = LineStarting(lines, "Program ");
    ASSERT_GE(program, 0);
    // A program line is "Program", the program number, then provider@name taken from its metadata.
    EXPECT_EQ(lines[program], "Program 1 FFmpeg@Service01");
    EXPECT_EQ(lines[program + 1], "  Metadata:");
    EXPECT_TRUE(HasLine(lines, "    service_name    : Service01"));
    EXPECT_TRUE(HasLine(lines, "    service_provider: FFmpeg"));
    const int stream = LineStarting(lines, "Stream #0[0xff], 1/90000: Audio: mp2");
    ASSERT_GT(stream, program);
    // Only the leading digits of the start are checked.
    EXPECT_NE(lines[stream].find(", StartTime: 1.4"), std::string::npos);
    // Printed under its program, not again at the end.
    int count = 0;
    // Counts lines that begin with "Stream #0", to show that the stream under the program is not
    // printed again.
    for (const std::string& l : lines) count += l.rfind("Stream #0", 0) == 0;
    EXPECT_EQ(count, 1);
}

TEST_F(TDecoderTest, ChaptersArePrintedWithTwoDecimals) {
    const std::string dir = test::MakeTempDir("dec_chapters");
    const std::string meta = dir + "chapters.txt";
    // Three chapters in 1/1000 units, ending at 333, 667 and 1000.
    std::ofstream(meta) << ";FFMETADATA1\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=333\ntitle=One\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=333\nEND=667\ntitle=Two\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=667\nEND=1000\ntitle=Three\n";
    const std::string name = dir + "chapters.mka";
    // ffmpeg must exit with 0 for the chapter file to exist.
    ASSERT_EQ(test::Run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=duration=1 -i " +
                        test::ShellQuote(meta) + " -map 0 -map_chapters 1 -c:a flac " + test::ShellQuote(name)),
              0);
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(name));
    const std::vector<std::string> lines = Lines(d.FileInfoText());
    SCOPED_TRACE(Joined(lines));
    const int first = LineStarting(lines, "Chapter #0");
    ASSERT_GE(first, 0);
    // Chapter times are printed with two decimals: 333/1000 shows as 0.33 and 667/1000 as 0.67.
    const std::vector<std::string> expected = {
        "Chapter #0: start 0.00, end 0.33", "  Metadata:", "    title           : One",
        "Chapter #1: start 0.33, end 0.67", "  Metadata:", "    title           : Two",
        "Chapter #2: start 0.67, end 1.00", "  Metadata:", "    title           : Three",
    };
    ASSERT_GE(lines.size(), first + expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[first + i], expected[i]);
    // The first stream line follows the last chapter's metadata directly.
    EXPECT_EQ(lines.at(first + expected.size()).rfind("Stream #0, ", 0), 0u);
}

TEST_F(TDecoderTest, MetadataBlocksSkipTheLanguageTag) {
    TOwnedInput owner(Tone("dec_tone.wav", "-c:a pcm_s16le"));
    AVStream* st = owner.Ctx->streams[0];
    st->start_time = -500;  // a negative start shows its sign once
    // With a 1/1000 time base, a duration of 1000 prints as "00:00:01.000".
    st->time_base = AVRational{1, 1000};
    st->duration = 1000;
    const struct {
        std::vector<std::pair<const char*, const char*>> FileTags, StreamTags;
        std::vector<std::string> Expected;  // from the "File Size" line on, without the size
    } cases[] = {
        // Only a language tag: no block at all, but the stream shows the language.
        {{{"language", "eng"}},
         {{"language", "fra"}},
         {"Duration: N/A", "Bit Rate: N/A", "Stream #0(fra), 1/1000: ", ", StartTime: -0.500000, Duration: 00:00:01.000"}},
        // Language among other tags: the block without it, keys shown by the table.
        {{{"language", "eng"}, {"IART", "Painter"}, {"strange", "x"}},
         {{"TIT2", "Song"}, {"language", "deu"}},
         {"Duration: N/A", "Bit Rate: N/A", "Metadata:", "  artist          : Painter", "  strange         : x",
          "Stream #0(deu), 1/1000: ", ", StartTime: -0.500000, Duration: 00:00:01.000", "  Metadata:",
          "    title           : Song"}},
    };
    for (const auto& c : cases) {
        // Each case starts from empty tags and no container timing, so Duration and Bit Rate print
        // "N/A" (a bit rate of 0 counts as unknown).
        ff::av_dict_free(&owner.Ctx->metadata);
        ff::av_dict_free(&st->metadata);
        owner.Ctx->duration = AV_NOPTS_VALUE;
        owner.Ctx->start_time = AV_NOPTS_VALUE;
        owner.Ctx->bit_rate = 0;
        for (const auto& [k, v] : c.FileTags) ff::av_dict_set(&owner.Ctx->metadata, k, v, 0);
        for (const auto& [k, v] : c.StreamTags) ff::av_dict_set(&st->metadata, k, v, 0);
        TCustomDecoder d;
        // Adopting the edited context lets the text reflect these hand-set tags and times.
        d.SetFileHandle(owner.Ctx);
        std::vector<std::string> lines = Lines(d.FileInfoText());
        SCOPED_TRACE(Joined(lines));
        const int size = LineStarting(lines, "File Size: ");
        ASSERT_GE(size, 0);
        // The lines up to and including File Size are dropped, since the name and size vary.
        lines.erase(lines.begin(), lines.begin() + size + 1);
        // Each stream line takes two entries in Expected (its start and its end), so the text has
        // one line fewer than the table.
        ASSERT_EQ(lines.size(), c.Expected.size() - 1);
        // e runs ahead of i by one after the stream line, because its two entries are consumed for
        // one line.
        for (size_t i = 0, e = 0; i < lines.size(); ++i, ++e) {
            if (c.Expected[e].rfind("Stream #0", 0) == 0) {
                // The stream line: its start, the library's codec words, its end.
                EXPECT_EQ(lines[i].rfind(c.Expected[e], 0), 0u) << lines[i];
                EXPECT_TRUE(EndsWith(lines[i], c.Expected[++e])) << lines[i];
            } else {
                EXPECT_EQ(lines[i], c.Expected[e]);
            }
        }
        // Detach before the next case frees and rewrites the owner's dictionaries.
        d.SetFileHandle(nullptr);
    }
}

TEST_F(TDecoderTest, TheFileRecordReadsTheTags) {
    TCustomDecoder d;
    ASSERT_TRUE(d.LoadFile(TaggedMp3()));
    const TFileStreamInfo f = d.FileStreamInfo();
    EXPECT_EQ(f.Title, "Tune");
    EXPECT_EQ(f.Author, "Writer");
    EXPECT_EQ(f.Copyright, "Corvane");
    EXPECT_EQ(f.Comment, "Nice");
    EXPECT_EQ(f.Album, "Record");
    EXPECT_EQ(f.Genre, "Jazz");
    // Year comes from the date tag and Track from the number before the slash in "3/12".
    EXPECT_EQ(f.Year, 2011);
    EXPECT_EQ(f.Track, 3);
    // With no creation time, TimeStamp is 0 and the text has no Time Stamp line.
    EXPECT_EQ(f.TimeStamp, 0);
    EXPECT_GT(f.Duration, 900000);
    EXPECT_GT(f.BitRate, 100000);
    const std::vector<std::string> lines = Lines(d.FileInfoText());
    SCOPED_TRACE(Joined(lines));
    EXPECT_EQ(LineStarting(lines, "Time Stamp"), -1);
    EXPECT_TRUE(HasLine(lines, "  title           : Tune"));
    EXPECT_TRUE(HasLine(lines, "  album           : Record"));

    // A file with a time stamp and no other tags.
    ASSERT_TRUE(d.LoadFile(VideoFile()));
    const TFileStreamInfo v = d.FileStreamInfo();
    EXPECT_EQ(v.TimeStamp, 1304251200);  // 2011-05-01 12:00:00 UTC
    // On a loaded file, missing year and track read 0, not the -1 of an unloaded decoder.
    EXPECT_EQ(v.Year, 0);
    EXPECT_EQ(v.Track, 0);
    EXPECT_EQ(v.Author, "");  // "TPE1" is not the exact key "author"
    EXPECT_EQ(v.Title, "Moving");
}

// ---------------------------------------------------------------------------------
// The text rules

TEST(DecoderText, SizesGoByTheirUnit) {
    // Sizes up to 1024 print as bytes. Anything larger is divided by 1024 with two decimals, and
    // the unit moves up only past each exact power. So 1048576 is "1024.00 KB", and 5 × 2^30 +
    // 2^29 is "5.50 GB".
    const struct {
        int64_t Size;
        const char* Text;
    } cases[] = {
        {-1, "-1 Byte"},           {0, "0 Byte"},
        {1024, "1024 Byte"},       {1025, "1.00 KB"},
        {1536, "1.50 KB"},         {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},      {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"},   {int64_t(5) * 1073741824 + 536870912, "5.50 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSizeText(c.Size), c.Text) << c.Size;
}

TEST(DecoderText, RatesShowDecimalsOnlyWhenTheyHaveThem) {
    // Whole values print without decimals and other values with two. Multiples of 1000 print with
    // a k suffix, even 1000000. 1000.004 rounds to a whole 1000 and so shows "1k", while 1000.01
    // keeps its decimals.
    const struct {
        double Value;
        const char* Unit;
        const char* Text;
    } cases[] = {
        {25, "fps", ", 25 fps"},
        {29.97002997, "fps", ", 29.97 fps"},
        {23.976, "fps", ", 23.98 fps"},
        {12.5, "fps", ", 12.50 fps"},
        {0.125, "tbr", ", 0.12 tbr"},  // 12.5 hundredths round to the even 12
        {1200, "tbn", ", 1200 tbn"},
        {1000, "tbn", ", 1k tbn"},
        {90000, "tbn", ", 90k tbn"},
        {1000000, "tbc", ", 1000k tbc"},
        {1000.004, "tbn", ", 1k tbn"},
        {1000.01, "tbn", ", 1000.01 tbn"},
    };
    for (const auto& c : cases) EXPECT_EQ(RateText(c.Value, c.Unit), c.Text) << c.Value;
}

// The table matches keys in exact case only. Unknown keys, including the empty one, come back
// unchanged.
TEST(DecoderText, KeysAreShownByTheirCommonNames) {
    const struct {
        const char* Key;
        const char* Name;
    } cases[] = {
        {"LEAD_PERFORMER", "performer"}, {"PART_NUMBER", "track"},     {"ALBUMARTIST", "album_artist"},
        {"Author", "artist"},            {"X-CreationTime", "date"},   {"X-UsesFont", "usesfont"},
        {"WM/AlbumTitle", "album"},      {"Description", "comment"},   {"WM/Track", "track"},
        {"WM/MediaStationCallSign", "service_provider"},               {"WM/MediaStationName", "service_name"},
        {"IART", "artist"},              {"ICRD", "date"},             {"ITCH", "encoded_by"},
        {"strn", "title"},               {"TALB", "album"},            {"TDEN", "creation_time"},
        {"TSOA", "album-sort"},          {"TSOP", "artist-sort"},      {"TSOT", "title-sort"},
        {"TAL", "album"},                {"TP3", "performer"},         {"TRK", "track"},
        // exact case only; unknown keys stay as they are
        {"author", "author"},            {"iart", "iart"},             {"STRN", "STRN"},
        {"TRK ", "TRK "},                {"title", "title"},           {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MetadataKeyName(c.Key), c.Name) << c.Key;
}

TEST(DecoderText, CodecNamesOfStreamsWithoutADecoder) {
    // Zeroed parameters, so each case sets only the codec id and the tag.
    AVCodecParameters par{};
    const struct {
        AVCodecID Id;
        uint32_t Tag;
        const char* Name;
    } cases[] = {
        {AV_CODEC_ID_MPEG2TS, 0, "mpeg2ts"},
        {AV_CODEC_ID_NONE, MKTAG('a', 'b', 'c', 'd'), "abcd / 0x64636261"},
        {AV_CODEC_ID_NONE, MKTAG('a', 'b', 'c', 1), "0x1636261"},
        {AV_CODEC_ID_NONE, 0x1f, "0x001F"},
        {AV_CODEC_ID_NONE, 0, "0x0000"},
    };
    // This test has no fixture, so it loads the libraries itself and unloads them all at the end.
    ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
    // With a known id, the codec's name is used. With no id, the name comes from the tag. Four
    // printable characters are shown with the hex value, for example MKTAG('a','b','c','d') packs
    // to 0x64636261. A tag with an unprintable byte shows its hex unpadded, and a small tag shows
    // zero-padded to four hex digits.
    for (const auto& c : cases) {
        par.codec_id = c.Id;
        par.codec_tag = c.Tag;
        EXPECT_EQ(StreamCodecName(&par), c.Name) << c.Tag;
    }
    par.codec_id = AV_CODEC_ID_PCM_S16LE;
    // A codec with a decoder prints the short name with the long name in parentheses.
    EXPECT_EQ(StreamCodecName(&par), "pcm_s16le(PCM signed 16-bit little-endian)");
    FFLoader().Unload(AllLibraries);
}

// ---------------------------------------------------------------------------------
// FIFOs: read through the unicode protocol, and a wait that can be interrupted

TEST_F(TDecoderTest, AFifoIsProbedWhileItsWriterWrites) {
    ::signal(SIGPIPE, SIG_IGN);  // the decoder may close before the writer is done
    // 22050 Hz mono makes the probed rate easy to tell from the defaults.
    const std::string tone = Tone("dec_fifo_tone.wav", "-c:a pcm_s16le", 22050, 1);
    const std::string dir = test::MakeTempDir("dec_fifo");
    const std::string fifo = dir + "tone.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for writing blocks until the decoder opens the read end. The loop writes until
    // everything is sent or a write fails; with SIGPIPE ignored, a closed reader makes write fail
    // instead of ending the process.
    std::thread writer([&] {
        std::ifstream in(tone, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        size_t done = 0;
        while (fd >= 0 && done < data.size()) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (fd >= 0) ::close(fd);
    });
    TCustomDecoder d;
    // LoadFile opens the read end, which releases the writer, and probes the data as it arrives.
    const bool loaded = d.LoadFile(fifo);
    // Joining before any ASSERT means an early return never destroys a still-joinable thread.
    writer.join();
    ASSERT_TRUE(loaded) << d.LastErrMsg();
    EXPECT_EQ(d.FormatName(), "wav");
    EXPECT_EQ(d.FirstAudioStreamInfo().SampleRate, 22050);
    EXPECT_EQ(d.FileSize(), 0);  // what the file system says of a FIFO
    EXPECT_EQ(d.FileName(), fifo);
}

namespace {
// Reports an interrupt on every check, so a blocked open is abandoned at the first chance.
bool StopAtOnce(void*) { return true; }
}  // namespace

TEST_F(TDecoderTest, AFifoWithoutWriterIsAbandonedWhenInterrupted) {
    const std::string dir = test::MakeTempDir("dec_fifo_idle");
    const std::string fifo = dir + "idle.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int sender = 0;
    // Registers the callback for this thread, keyed by the address of sender. With no writer,
    // opening the FIFO would block, and the callback makes LoadFile give up.
    InterruptList().Add(CurrentThreadID(), &sender, StopAtOnce);
    TCustomDecoder d;
    EXPECT_FALSE(d.LoadFile(fifo));
    // Removal uses the same thread, key and callback as the registration.
    InterruptList().Remove(CurrentThreadID(), &sender, StopAtOnce);
    // The interruption is reported like any other open failure: the name, then the reason.
    EXPECT_EQ(d.LastErrMsg(), fifo + ": Interrupted function call");
    ExpectClosed(d);
}

TEST_F(TDecoderTest, TheAspectRatioNeedsAHeightAndAnAspectDenominator) {
    TOwnedInput owner(VideoFile());
    // The codec parameters belong to the owner's context, so each case edits them before a fresh
    // decoder adopts it.
    AVCodecParameters* par = owner.Ctx->streams[0]->codecpar;
    // The aspect is width times sar.num over height times sar.den. For example 160 × 3 / (120 × 2)
    // = 2.0. A zero numerator gives 0, and a zero height or denominator leaves -1.
    const struct {
        int Height;
        AVRational Sar;
        float Aspect;
    } cases[] = {
        {120, {1, 1}, 160.0f / 120.0f},
        {120, {3, 2}, 2.0f},
        {120, {0, 1}, 0.0f},   // unknown sample aspect
        {0, {1, 1}, -1.0f},    // no height: left unknown
        {120, {1, 0}, -1.0f},  // no denominator: left unknown
    };
    for (const auto& c : cases) {
        par->height = c.Height;
        par->sample_aspect_ratio = c.Sar;
        TCustomDecoder d;
        d.SetFileHandle(owner.Ctx);
        EXPECT_FLOAT_EQ(d.FirstVideoStreamInfo().AspectRatio, c.Aspect) << c.Height << " " << c.Sar.num << "/" << c.Sar.den;
        // Detach so the next case's edits are read by a new decoder, and the owner still frees the
        // context.
        d.SetFileHandle(nullptr);
    }
}
