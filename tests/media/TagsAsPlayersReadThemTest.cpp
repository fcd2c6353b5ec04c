// Tags as players and tag libraries read them, checked with mutagen: several values of a
// field, the comment of an MP3, a file with ID3v1 and ID3v2 tags, and a WAV's ID3 chunk.
// Sources come from flac, oggenc and lame, tagged by them, by mutagen or by hand.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "media/transcode/FFmpeg.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

std::string Q(const std::string& AText) { return test::ShellQuote(AText); }
const std::string kScripts = VT_MEDIA_TEST_SCRIPTS;

using TTags = std::multimap<std::string, std::string>;

// The tags mutagen reads ("TPE1", "ARTIST", "©ART"...), each value once; with APicture,
// the first picture's bytes are written there.
TTags MutagenTags(const std::string& AFile, const std::string& APicture = "") {
    const std::string text = test::Capture("/usr/bin/python3 " + Q(kScripts + "tags_as_read.py") + " " + Q(AFile) +
                                           (APicture.empty() ? "" : " " + Q(APicture)));
    TTags tags;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (const size_t tab = line.find('\t'); tab != std::string::npos)
            tags.emplace(line.substr(0, tab), line.substr(tab + 1));
    return tags;
}

std::vector<std::string> Values(const TTags& ATags, const std::string& AName) {
    std::vector<std::string> v;
    for (auto [it, end] = ATags.equal_range(AName); it != end; ++it) v.push_back(it->second);
    return v;
}

std::string ReadFile(const std::string& APath) {
    std::ifstream f(APath, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct TTagsTest : ::testing::Test {
    std::string Dir;
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(MediaLibraries)) << TFFLoader::LastErrMsg();
        Dir = test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // Converts with each format's own encoder: "" or the failure.
    static std::string Convert(const std::string& AIn, const std::string& AOut) {
        TFFmpeg t(1);
        if (!t.OpenInputFile(AIn)) return t.LastErrMsg();
        if (t.OpenOutputFile(AOut) != 1) return t.LastErrMsg();
        if (!t.StartConvert(false)) return t.LastErrMsg();
        return t.FatalException() ? t.FatalMessage() : "";
    }
};

std::string Tone() { return test::MakeTone("tp_tone.wav", 440, 1.5, 44100, 2, "-c:a pcm_s16le"); }
std::string Lame() { return test::MakeWith("tp_plain.mp3", "lame --quiet " + Q(Tone()) + " %out"); }
std::string Id3Fixture(const char* AMode) {
    return test::MakeWith(std::string("tp_id3_") + AMode + ".mp3", "/usr/bin/python3 " +
                                                                     Q(kScripts + "make_id3_fixtures.py") + " " +
                                                                     AMode + " " + Q(Lame()) + " %out");
}

}  // namespace

// Two artists stay two where the format has room for several values (Vorbis comments,
// an ID3v2.4 frame) and are joined with "; " where it has not (MP4, WAV). A single value
// that holds a semicolon stays one value.
TEST_F(TTagsTest, SeveralValuesOfAFieldStaySeveral) {
    const std::string tone = Tone();
    const struct {
        const char* Name;
        std::string File;
    } sources[] = {
        {"flac", test::MakeWith("tp_multi.flac", "flac --silent -T ARTIST=Alice -T ARTIST=Bob -T 'TITLE=Up; Down' -o "
                                                 "%out " + Q(tone))},
        {"oggenc", test::MakeWith("tp_multi.ogg", "oggenc --quiet -c ARTIST=Alice -c ARTIST=Bob -c 'TITLE=Up; Down' "
                                                  "-o %out " + Q(tone))},
        {"opusenc", test::MakeWith("tp_multi.opus", "opusenc --quiet --artist Alice --artist Bob --title 'Up; Down' " +
                                                    Q(tone) + " %out")},
        {"mutagen ID3v2.4", Id3Fixture("multi")},
    };
    const struct {
        const char* Ext;
        const char* Artist;  // the name mutagen gives the field
        const char* Title;
        bool Several;
    } outputs[] = {{".flac", "ARTIST", "TITLE", true}, {".ogg", "ARTIST", "TITLE", true},
                   {".opus", "ARTIST", "TITLE", true}, {".mp3", "TPE1", "TIT2", true},
                   {".m4a", "\xc2\xa9" "ART", "\xc2\xa9nam", false}, {".wav", "TPE1", "TIT2", false}};
    for (const auto& s : sources)
        for (const auto& o : outputs) {
            SCOPED_TRACE(std::string(s.Name) + " to " + o.Ext);
            const std::string out = Dir + "multi" + o.Ext;
            ASSERT_EQ(Convert(s.File, out), "");
            const TTags tags = MutagenTags(out);
            const std::vector<std::string> artists = Values(tags, o.Artist);
            const std::vector<std::string> want =
                o.Several ? std::vector<std::string>{"Alice", "Bob"} : std::vector<std::string>{"Alice; Bob"};
            EXPECT_EQ(artists, want);
            const bool id3 = std::string(s.Name) == "mutagen ID3v2.4";
            EXPECT_EQ(Values(tags, o.Title), (std::vector<std::string>{id3 ? "Title v2" : "Up; Down"}));
            // The comments were rewritten in place: the streams are still whole.
            const std::string ext = o.Ext;
            if (ext == ".ogg" || ext == ".opus") {
                const std::string report = test::Capture((ext == ".ogg" ? "ogginfo " : "opusinfo ") + Q(out) + " 2>&1");
                EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
                EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
            }
            if (ext == ".flac") {
                EXPECT_EQ(test::Run("flac --silent -t " + Q(out)), 0);
            }
        }
}

// An MP3's comment is a COMM frame, which players show; no TXXX "comment" besides.
TEST_F(TTagsTest, AnMp3sCommentIsACommFrame) {
    const std::string source = test::MakeWith(
        "tp_comment.flac", "flac --silent -T 'COMMENT=Recorded live' -T TITLE=Song -o %out " + Q(Tone()));
    const std::string out = Dir + "comment.mp3";
    ASSERT_EQ(Convert(source, out), "");
    const TTags tags = MutagenTags(out);
    EXPECT_EQ(Values(tags, "COMM"), (std::vector<std::string>{"Recorded live"}));
    EXPECT_EQ(tags.count("TXXX:comment"), 0u);
    EXPECT_EQ(Values(tags, "TIT2"), (std::vector<std::string>{"Song"}));
    // The tag was tidied in place: the audio still starts where the tag says, whole.
    EXPECT_EQ(test::Run("mp3val " + Q(out) + " | grep -q WARNING"), 1);
    EXPECT_EQ(test::DecodedSamples(out).size(), test::DecodedSamples(Tone()).size());
}

// Where a file has an ID3v1 tag and an ID3v2 tag, the ID3v2 values win, wherever the
// ID3v2 tag is (the libraries read one at the start only, and then the ID3v1 values).
TEST_F(TTagsTest, AnId3v2TagWinsOverAnId3v1Tag) {
    for (const char* mode : {"v1v2", "appended"}) {
        SCOPED_TRACE(mode);
        const std::string out = Dir + mode + ".flac";
        ASSERT_EQ(Convert(Id3Fixture(mode), out), "");
        const TTags tags = MutagenTags(out);
        EXPECT_EQ(Values(tags, "TITLE"), (std::vector<std::string>{"Title v2"}));
        EXPECT_EQ(Values(tags, "ALBUM"), (std::vector<std::string>{"Album v2"}));
        EXPECT_EQ(Values(tags, "DATE"), (std::vector<std::string>{"1337"}));
        EXPECT_EQ(Values(tags, "ARTIST"), (std::vector<std::string>{"Alice", "Bob"}));
    }
}

// A WAV output carries its tags and cover in an "id3 " chunk as well as in RIFF INFO;
// the RIFF size covers the chunk, and the sound is untouched.
TEST_F(TTagsTest, AWavGetsItsTagsAndCoverInAnId3Chunk) {
    const std::string cover = test::MakeMedia("tp_cover.jpg", "-f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1");
    const std::string source = test::MakeWith(
        "tp_tagged.flac", "flac --silent -T 'TITLE=Песня' -T ARTIST=Artist -T ALBUM=Album -T DATE=2019 "
                          "-T 'COMMENT=Live' --picture=" + Q(cover) + " -o %out " + Q(Tone()));
    const std::string out = Dir + "tagged.wav", picture = Dir + "picture.jpg";
    ASSERT_EQ(Convert(source, out), "");
    const TTags tags = MutagenTags(out, picture);
    EXPECT_EQ(Values(tags, "TIT2"), (std::vector<std::string>{"Песня"}));
    EXPECT_EQ(Values(tags, "TPE1"), (std::vector<std::string>{"Artist"}));
    EXPECT_EQ(Values(tags, "TALB"), (std::vector<std::string>{"Album"}));
    EXPECT_EQ(Values(tags, "TDRC"), (std::vector<std::string>{"2019"}));
    EXPECT_EQ(Values(tags, "COMM"), (std::vector<std::string>{"Live"}));
    EXPECT_EQ(Values(tags, "APIC"), (std::vector<std::string>{"image/jpeg 3"}));
    EXPECT_EQ(ReadFile(picture), ReadFile(cover));
    // RIFF INFO is still there for readers that know only that.
    EXPECT_EQ(test::Capture("ffprobe -v error -show_entries format_tags=title -of csv=p=0 " + Q(out)), "Песня\n");
    const std::string wav = ReadFile(out);
    ASSERT_GT(wav.size(), 12u);
    const uint32_t riff = uint8_t(wav[4]) | uint8_t(wav[5]) << 8 | uint8_t(wav[6]) << 16 | uint32_t(uint8_t(wav[7])) << 24;
    EXPECT_EQ(riff, wav.size() - 8);
    EXPECT_EQ(test::DecodedSamples(out), test::DecodedSamples(Tone()));
}
