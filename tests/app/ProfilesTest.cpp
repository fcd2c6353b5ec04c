// The profile catalogue: line rules, choice lists, the complemented file and its byte-order
// marks, and what a conversion takes from a profile.
#include <QFile>
#include <gtest/gtest.h>

#include "app/Profiles.h"
#include "Fixtures.h"

#include "QtPrinters.h"
using namespace vt;

namespace {

// Reads the literal as UTF-8, so texts such as "Café ♫" and "ünïcode" compare as the intended
// characters.
QString Q(const char* AText) { return QString::fromUtf8(AText); }

// Each test gets its own temporary folder named after the running test, so catalogue files written
// by one test cannot be read by another.
QString TestDir() {
    return QString::fromStdString(
        test::MakeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()));
}

// An ASSERT inside this void helper only returns from the helper: a failed open or short write is
// recorded, but the calling test goes on.
void WriteBytes(const QString& AFile, const QByteArray& ABytes) {
    QFile f(AFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(ABytes), ABytes.size());
}

// Flips every bit of every byte, so applying it twice gives the input back; for example 'A' (0x41)
// becomes 0xBE. The tests use it both to build the stored form that DecodeCatalogue reads and to
// check what EncodeCatalogue writes.
QByteArray Complement(QByteArray ABytes) {
    for (char& b : ABytes) b = static_cast<char>(~static_cast<unsigned char>(b));
    return ABytes;
}

// The first profile sets every field that the ParseCatalogue test checks, and the second sets only
// some, so its Description stays empty. The CRLF endings exercise line splitting, and the
// ProfileOptions test inserts a third profile before the closing marker.
const char* const kTwoProfiles =
    "<ProfileSet>\r\n"
    "<Profile>\r\n"
    "<profilename value=\"Ogg Vorbis (good quality)\">\r\n"
    "<formatext value=\".ogg\">\r\n"
    "<description value=\"first\">\r\n"
    "<audiobitrates value=\"64000$64 kbit/s,128000$128 kbit/s\">\r\n"
    "<samplerates value=\"44100$44.1 kHz,48000$48 kHz\">\r\n"
    "<channels value=\"1$Mono,2$Stereo\">\r\n"
    "<audiocodecs value=\"libvorbis$Vorbis\">\r\n"
    "<audiocodecname value=\"libvorbis\">\r\n"
    "<samplerate value=\"48000\">\r\n"
    "<audiobitrate value=\"128000\">\r\n"
    "<channel value=\"2\">\r\n"
    "<extraparam value=\"x=1\">\r\n"
    "</Profile>\r\n"
    "<Profile>\r\n"
    "<profilename value=\"MP3\">\r\n"
    "<formatext value=\".mp3\">\r\n"
    "<audiocodecname value=\"libmp3lame\">\r\n"
    "<samplerate value=\"22050\">\r\n"
    "<audiobitrate value=\"96000\">\r\n"
    "<channel value=\"1\">\r\n"
    "</Profile>\r\n"
    "</ProfileSet>\r\n";

}  // namespace

// The key runs from just after the first '<' to the first space, and the value lies between the
// first two double quotes; a missing part gives an empty string. For example, "<channel\"2\">
// later" has its first space after the '>', so the key is "channel\"2\">".
TEST(ParseProfileLine, KeyUpToTheFirstSpaceAndValueBetweenTheFirstTwoQuotes) {
    const struct {
        const char* Line;
        const char* Key;
        const char* Value;
    } cases[] = {
        {"<channel value=\"2\">", "channel", "2"},
        {"<channel value=2>", "channel", ""},                  // no quotes: no value
        {"<channel\"2\">", "", "2"},                           // no space after the '<': no key
        {"<channel\"2\"> later", "channel\"2\">", "2"},        // the key runs to the first space
        {"<< x \"v\"", "<", "v"},                              // the first '<' counts
        {"< x \"v\"", "", "v"},                                // nothing between '<' and the space
        {"text <key rest", "key", ""},
        {"<a b \"one\"two\" three\">", "a", "one"},            // a value ends at its next quote
        {"<a b \"\">", "a", ""},
        {"<a b \"open", "a", ""},                              // an unclosed quote: no value
        {"no angle \"x\"", "", "x"},
        {"<a\tb \"x\"", "a\tb", "x"},                          // only a space ends the key
        {"<key  \" spaced value \"", "key", " spaced value "}, // nothing trimmed
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start as "stale", so each expectation also proves that ParseProfileLine
        // overwrites them, even with empty strings.
        QString key = Q("stale"), value = Q("stale");
        ParseProfileLine(Q(c.Line), key, value);
        EXPECT_EQ(key, Q(c.Key)) << c.Line;
        EXPECT_EQ(value, Q(c.Value)) << c.Line;
    }
}

// The scan puts text that ends at a '$' into the values and text that ends at a ',' or at the end
// into the labels, so the two lists need not pair up: "a$b$c" gives the values a and b and the
// single label c.
TEST(SplitChoiceList, PairsValuesAndLabelsAsScanned) {
    const struct {
        const char* Text;
        QStringList Values;
        QStringList Labels;
    } cases[] = {
        {"44100$44.1 kHz,48000$48 kHz", {"44100", "48000"}, {"44.1 kHz", "48 kHz"}},
        {"", {}, {""}},                                          // one empty label, no values
        {"a$A,B,c$C", {"a", "c"}, {"A", "B", "C"}},              // an item without '$' shifts the pairing
        {" 1 $ One , 2$Two", {" 1 ", " 2"}, {" One ", "Two"}},   // nothing trimmed
        {"x$", {"x"}, {""}},
        {"a$b$c", {"a", "b"}, {"c"}},
        {"a$A,", {"a"}, {"A", ""}},
    };
    for (const auto& c : cases) {
        // The "stale" seeds prove that both lists are cleared before filling.
        QStringList values{"stale"}, labels{"stale"};
        SplitChoiceList(Q(c.Text), values, labels);
        EXPECT_EQ(values, c.Values) << c.Text;
        EXPECT_EQ(labels, c.Labels) << c.Text;
    }
    // With the sample rate 48000 the settings box selects the second label.
    QStringList values, labels;
    // indexOf gives 1 for "48000" and labels.value(1) is "48 kHz"; value() returns an empty string
    // rather than failing when the rate is not listed.
    SplitChoiceList(Q("44100$44.1 kHz,48000$48 kHz"), values, labels);
    EXPECT_EQ(labels.value(values.indexOf("48000")), "48 kHz");
}

// The profiles come out in file order, one TProfile for each <Profile> marker.
TEST(ParseCatalogue, FillsEveryFieldOfEachProfileInFileOrder) {
    std::vector<TProfile> p;
    QString error;
    ASSERT_TRUE(ParseCatalogue(Q(kTwoProfiles), p, &error)) << error.toStdString();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].Title, "Ogg Vorbis (good quality)");
    EXPECT_EQ(p[0].FormatExt, ".ogg");
    EXPECT_EQ(p[0].Description, "first");
    EXPECT_EQ(p[0].AudioBitRates, "64000$64 kbit/s,128000$128 kbit/s");
    EXPECT_EQ(p[0].SampleRates, "44100$44.1 kHz,48000$48 kHz");
    EXPECT_EQ(p[0].Channels, "1$Mono,2$Stereo");
    EXPECT_EQ(p[0].AudioCodecs, "libvorbis$Vorbis");
    EXPECT_EQ(p[0].AudioCodecName, "libvorbis");
    EXPECT_EQ(p[0].SampleRate, "48000");
    EXPECT_EQ(p[0].AudioBitRate, "128000");
    EXPECT_EQ(p[0].Channel, "2");
    EXPECT_EQ(p[0].ExtraParam, "x=1");
    EXPECT_EQ(p[1].Title, "MP3");
    EXPECT_EQ(p[1].AudioCodecName, "libmp3lame");
    EXPECT_EQ(p[1].Channel, "1");
    EXPECT_TRUE(p[1].Description.isEmpty());
}

// Key names match without regard to case, but the markers <Profile> and </ProfileSet> must match
// exactly. Nothing after </ProfileSet> is read, and a repeated key keeps its last value.
TEST(ParseCatalogue, KeysWithoutRegardToCaseMarkersWithCase) {
    std::vector<TProfile> p;
    ASSERT_TRUE(ParseCatalogue(Q("<Profile>\n"
                                 "<PROFILENAME value=\"Upper\">\n"
                                 "<ChAnNeL value=\"2\">\n"
                                 "<profile>\n"          // not a marker: no second profile
                                 "</profileset>\n"      // not the end
                                 "<channel value=\"1\">\n"  // a later line overwrites
                                 "</ProfileSet>\n"
                                 "<Profile>\n"          // after the end: ignored
                                 "<profilename value=\"Late\">\n"),
                               p));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].Title, "Upper");
    EXPECT_EQ(p[0].Channel, "1");
}

// A lone \r, a lone \n and \r\n each end a line. Each line is trimmed at both ends, including
// control characters such as \x01 and \x1f, so a marker surrounded by them still counts. Empty
// lines are harmless.
TEST(ParseCatalogue, LinesAreTrimmedAndSplitAtAnyLineBreak) {
    std::vector<TProfile> p;
    ASSERT_TRUE(ParseCatalogue(Q(" \t<Profile>\t \r<profilename value=\"A\">\n\x01<Profile>\x1f\r\n"
                                 "<profilename value=\"B\">  <Profile>\r\n\r\n"),
                               p));
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].Title, "A");
    EXPECT_EQ(p[1].Title, "B");  // "<Profile>" within a line is no marker
}

// A line with no space or no quotes yields an empty key or value and sets nothing. An unknown key
// such as "bogus" is ignored without failing the parse.
TEST(ParseCatalogue, AKeyLineNeedsItsSpaceAndQuotes) {
    std::vector<TProfile> p;
    ASSERT_TRUE(ParseCatalogue(Q("<Profile>\n<channel\"2\">\n<samplerate value=44100>\n<bogus value=\"1\">\n"), p));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_TRUE(p[0].Channel.isEmpty());
    EXPECT_TRUE(p[0].SampleRate.isEmpty());
}

// The error counts lines from 1, and it names the key. On failure the vector passed in is left as
// it was.
TEST(ParseCatalogue, AKeyLineBeforeTheFirstProfileFails) {
    std::vector<TProfile> p(1);  // what is there stays
    p[0].Title = "kept";
    QString error;
    EXPECT_FALSE(ParseCatalogue(Q("<ProfileSet>\n<!-- note -->\n<formatext value=\".ogg\">\n<Profile>\n"), p, &error));
    EXPECT_EQ(error, "line 3: the key \"formatext\" comes before the first <Profile>");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].Title, "kept");
    // Lines that are no key lines may come first.
    p.clear();
    // The comment line parses to the key "!--" and the value "x", but that is no catalogue key, so
    // only a known key before the first <Profile> fails.
    EXPECT_TRUE(ParseCatalogue(Q("<ProfileSet>\n<!-- note \"x\" -->\n<Profile>\n"), p));
    EXPECT_EQ(p.size(), 1u);
}

TEST(DecodeCatalogue, ByteOrderMarksChooseTheEncoding) {
    const QString text = Q("<Profile>\n<profilename value=\"Café ♫\">\n");
    const QByteArray utf16le = QByteArray("\xFF\xFE") +
                               QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QByteArray utf16be;
    utf16be += "\xFE\xFF";
    for (const QChar c : text) {
        // The BE form writes each code unit high byte first, after the FE FF mark.
        utf16be += static_cast<char>(c.unicode() >> 8);
        utf16be += static_cast<char>(c.unicode() & 0xFF);
    }
    const struct {
        const char* Name;
        QByteArray Plain;
    } cases[] = {
        {"UTF-8 with its mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"UTF-16 LE", utf16le},
        {"UTF-16 BE", utf16be},
        {"no mark (the local code page, UTF-8 here)", text.toUtf8()},
    };
    for (const auto& c : cases) {
        // DecodeCatalogue undoes the complement before it looks at the byte-order mark, so each
        // plain body is complemented first; the decoded text must also parse to exactly one
        // profile.
        EXPECT_EQ(DecodeCatalogue(Complement(c.Plain)), text) << c.Name;
        std::vector<TProfile> p;
        ASSERT_TRUE(ParseCatalogue(DecodeCatalogue(Complement(c.Plain)), p)) << c.Name;
        ASSERT_EQ(p.size(), 1u) << c.Name;
        EXPECT_EQ(p[0].Title, Q("Café ♫")) << c.Name;
    }
}

// A body that was not complemented decodes to text with no marker lines, so the parse succeeds
// with zero profiles and no error, just like an empty catalogue.
TEST(DecodeCatalogue, ABodyNotComplementedGivesAnEmptyCatalogueWithoutError) {
    std::vector<TProfile> p;
    QString error;
    EXPECT_TRUE(ParseCatalogue(DecodeCatalogue(QByteArray(kTwoProfiles)), p, &error));
    EXPECT_TRUE(p.empty());
    EXPECT_TRUE(error.isEmpty());
}

TEST(EncodeCatalogue, WritesUtf8WithItsMarkComplemented) {
    // The appended non-ASCII comment checks that multi-byte UTF-8 survives encoding and decoding.
    const QString text = Q(kTwoProfiles) + Q("<!-- ünïcode -->\n");
    const QByteArray encoded = EncodeCatalogue(text);
    EXPECT_EQ(encoded, Complement(QByteArray("\xEF\xBB\xBF") + text.toUtf8()));
    EXPECT_EQ(DecodeCatalogue(encoded), text);
}

// ReadCatalogueFile appends to the vector instead of replacing it, and it prefixes its errors with
// the file path. Neither failure below changes the two profiles already loaded.
TEST(ReadCatalogueFile, AppendsTheFileToTheCatalogue) {
    const QString dir = TestDir();
    WriteBytes(dir + "formats.dat", EncodeCatalogue(Q(kTwoProfiles)));
    std::vector<TProfile> profiles;
    QString error;
    ASSERT_TRUE(ReadCatalogueFile(dir + "formats.dat", profiles, &error)) << error.toStdString();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[1].Title, "MP3");
    // A failing file keeps what was loaded before it, and says why.
    WriteBytes(dir + "bad.dat", EncodeCatalogue(Q("<formatext value=\".ogg\">\n<Profile>\n")));
    EXPECT_FALSE(ReadCatalogueFile(dir + "bad.dat", profiles, &error));
    // The parse error itself is prefixed with the file path and a colon.
    EXPECT_EQ(error, dir + "bad.dat: line 1: the key \"formatext\" comes before the first <Profile>");
    EXPECT_FALSE(ReadCatalogueFile(dir + "missing.dat", profiles, &error));
    EXPECT_TRUE(error.startsWith("cannot read " + dir + "missing.dat: ")) << error.toStdString();
    EXPECT_EQ(profiles.size(), 2u);
}

// The index counts from zero, so 1 selects "MP3", and its text fields are converted to whole
// numbers. With the inserted third profile, index 2 exists but fails on "44.1k", while 3 and -1
// are out of range.
TEST(ProfileOptions, ValuesOfProfileNOrTheReason) {
    const QString dir = TestDir();
    const QString file = dir + "formats.dat";
    QString text = Q(kTwoProfiles);
    // The third profile is inserted before </ProfileSet>, because anything after that marker would
    // not be read.
    text.replace("</ProfileSet>", "<Profile>\n<samplerate value=\"44.1k\">\n</ProfileSet>");
    WriteBytes(file, EncodeCatalogue(text));
    QString ext, codec, error;
    int rate = 0, bitRate = 0, channels = 0;
    ASSERT_TRUE(ProfileOptions(file, 1, ext, codec, rate, bitRate, channels, &error)) << error.toStdString();
    EXPECT_EQ(ext, ".mp3");
    EXPECT_EQ(codec, "libmp3lame");
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(bitRate, 96000);
    EXPECT_EQ(channels, 1);
    const struct {
        int Index;
        const char* Error;
    } failures[] = {
        {3, "no such profile 3"},
        {-1, "no such profile -1"},
        {2, "profile 2: the sample rate \"44.1k\" is not a whole number"},
    };
    for (const auto& f : failures) {
        EXPECT_FALSE(ProfileOptions(file, f.Index, ext, codec, rate, bitRate, channels, &error)) << f.Index;
        EXPECT_EQ(error, Q(f.Error));
    }
    // A file that cannot be read fails with the same "cannot read " prefix that ReadCatalogueFile
    // uses.
    EXPECT_FALSE(ProfileOptions(dir + "none.dat", 0, ext, codec, rate, bitRate, channels, &error));
    EXPECT_TRUE(error.startsWith("cannot read ")) << error.toStdString();
}
