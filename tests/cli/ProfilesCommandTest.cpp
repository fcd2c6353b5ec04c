// velotune-cli profiles, run as a process: the shipped catalogue listed, decoded to its
// source text and encoded back, and the messages and exit statuses of its failures.
#include <QFile>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

#include "app/Profiles.h"
#include "CliTestSupport.h"
#include "Fixtures.h"

using namespace vt;
using namespace vt::test;

namespace {

// Binary mode writes the text byte for byte and truncates any file already there.
void WriteAll(const std::string& AFile, const std::string& AText) {
    std::ofstream f(AFile, std::ios::binary);
    f << AText;
}

// The path ProfilesFileName gives, as a std::string for building shell commands.
std::string Shipped() { return ProfilesFileName().toStdString(); }

}  // namespace

TEST(ProfilesCommand, ListsTheShippedCatalogueOneProfileALine) {
    const TRun r = Cli(TestDir(), "profiles");
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    std::vector<TProfile> profiles;
    // The expected listing comes from the in-process reader of the same file: the index, then six
    // fields, separated by tabs.
    ASSERT_TRUE(ReadCatalogueFile(ProfilesFileName(), profiles));
    std::string expected;
    for (size_t i = 0; i < profiles.size(); ++i) {
        const TProfile& p = profiles[i];
        expected += std::to_string(i) + "\t" +
                    QStringList{p.Title, p.FormatExt, p.AudioCodecName, p.SampleRate, p.AudioBitRate, p.Channel}
                        .join('\t')
                        .toStdString() +
                    "\n";
    }
    EXPECT_EQ(r.Out, expected);
    // The first line is also checked against fixed text, so the tool and the reader cannot agree
    // on a wrong result.
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "0\tOgg Vorbis (good quality)\t.ogg\tlibvorbis\t44100\t128000\t2");
}

TEST(ProfilesCommand, DecodeGivesTheSourceTextAndEncodeTheSameFileAgain) {
    const std::string dir = TestDir();
    const TRun decoded = Cli(dir, "profiles --decode " + Q(Shipped()));
    ASSERT_EQ(decoded.Status, 0) << decoded.Err;
    // Decoding must give back exactly the source text in VT_FORMATS_TXT.
    EXPECT_EQ(decoded.Out, ReadAll(VT_FORMATS_TXT));
    WriteAll(dir + "formats.txt", decoded.Out);
    const TRun encoded = Cli(dir, "profiles --encode formats.txt -o again.dat");
    ASSERT_EQ(encoded.Status, 0) << encoded.Err;
    EXPECT_EQ(encoded.Out, "");
    // Re-encoding that text must give the shipped file byte for byte: decoding loses nothing and
    // encoding adds nothing. Relative names resolve in dir, where Cli runs the tool.
    EXPECT_EQ(ReadAll(dir + "again.dat"), ReadAll(Shipped()));
}

TEST(ProfilesCommand, AnEditedTextBecomesACatalogueTheListShows) {
    const std::string dir = TestDir();
    WriteAll(dir + "mine.txt",
             "<ProfileSet>\n<Profile>\n<profilename value=\"Tiny Opus\">\n<formatext value=\".opus\">\n"
             "<audiocodecname value=\"libopus\">\n<samplerate value=\"48000\">\n<audiobitrate value=\"24000\">\n"
             "<channel value=\"1\">\n</Profile>\n</ProfileSet>\n");
    TRun r = Cli(dir, "profiles --encode mine.txt --output mine.dat");
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string bytes = ReadAll(dir + "mine.dat");
    ASSERT_GE(bytes.size(), 3u);
    // Each byte of EF BB BF inverted: 0xEF becomes 0x10, 0xBB becomes 0x44 and 0xBF becomes 0x40.
    EXPECT_EQ(bytes.substr(0, 3), "\x10\x44\x40");  // the UTF-8 mark, complemented
    r = Cli(dir, "profiles --file mine.dat");
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "0\tTiny Opus\t.opus\tlibopus\t48000\t24000\t1\n");
    // The same text saved as UTF-16 by an editor.
    const QString text = QString::fromStdString(ReadAll(dir + "mine.txt")).replace("Tiny", "Kleine Größe");
    // The text becomes UTF-16 little-endian after the FF FE mark: the low byte of each QChar, then
    // the high byte. The ö and ß check that non-ASCII text survives.
    std::string utf16 = "\xFF\xFE";
    for (const QChar c : text) {
        utf16 += static_cast<char>(c.unicode() & 0xFF);
        utf16 += static_cast<char>(c.unicode() >> 8);
    }
    WriteAll(dir + "mine16.txt", utf16);
    r = Cli(dir, "profiles --encode mine16.txt -o mine16.dat");
    ASSERT_EQ(r.Status, 0) << r.Err;
    r = Cli(dir, "profiles --file mine16.dat");
    // The listing prints the name in UTF-8 whatever encoding the source text used.
    EXPECT_EQ(r.Out, "0\tKleine Größe Opus\t.opus\tlibopus\t48000\t24000\t1\n");
}

TEST(ProfilesCommand, FailuresSayWhyWithStatusOneUsageErrorsTwo) {
    const std::string dir = TestDir();
    WriteAll(dir + "plain.dat", ReadAll(VT_FORMATS_TXT));  // not complemented
    WriteAll(dir + "early.txt", "<profilename value=\"x\">\n<Profile>\n");
    // empty.txt has a ProfileSet but no Profile line.
    WriteAll(dir + "empty.txt", "<ProfileSet>\n</ProfileSet>\n");
    const struct {
        const char* Args;
        int Status;
        const char* Err;
    } cases[] = {
        {"profiles --decode missing.dat", 1, "velotune-cli profiles: cannot read missing.dat: "},
        {"profiles --file missing.dat", 1, "velotune-cli profiles: cannot read missing.dat: "},
        {"profiles --file plain.dat", 1, "velotune-cli profiles: plain.dat: no profile (is the file complemented?)\n"},
        {"profiles --encode early.txt -o early.dat", 1,
         "velotune-cli profiles: early.txt: line 1: the key \"profilename\" comes before the first <Profile>\n"},
        {"profiles --encode empty.txt -o empty.dat", 1,
         "velotune-cli profiles: empty.txt: no <Profile> line, so no profile\n"},
        {"profiles --encode early.txt", 2, "velotune-cli profiles: --encode needs -o FORMATS.dat\n"},
        {"profiles -o x.dat", 2, "velotune-cli profiles: -o goes with --encode only\n"},
        {"profiles --decode", 2, "velotune-cli profiles: --decode needs a file\n"},
        {"profiles --decode a.dat --file b.dat", 2,
         "velotune-cli profiles: give one of --file, --decode and --encode, once\n"},
        {"profiles --bogus", 2, "velotune-cli profiles: unknown option \"--bogus\"\n"},
        {"profiles stray.dat", 2, "velotune-cli profiles: unexpected argument \"stray.dat\"\n"},
    };
    for (const auto& c : cases) {
        const TRun r = Cli(dir, c.Args);
        EXPECT_EQ(r.Status, c.Status) << c.Args;
        // Err is compared as a prefix, because "cannot read missing.dat: " is followed by the
        // system's reason. Failures give status 1, misused options give 2, and nothing goes to
        // standard output in either case.
        EXPECT_EQ(r.Err.substr(0, std::string(c.Err).size()), c.Err) << c.Args;
        EXPECT_EQ(r.Out, "") << c.Args;
    }
    // A refused encode leaves no output file behind.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "early.dat")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "empty.dat")));
}

TEST(ProfilesCommand, OutsideFilesAreReadWithBoundsAndValuesNoEncoderTakesAreRefused) {
    const std::string dir = TestDir();
    // Opening a FIFO with no writer for reading would block, so the tool must refuse it before
    // opening it.
    ASSERT_EQ(test::Run("mkfifo " + Q(dir + "catalogue.fifo")), 0);  // no writer: opening it must not wait
    // 5 MiB is over the 4096 KiB limit the message names.
    WriteAll(dir + "big.dat", std::string(5 << 20, 'x'));
    const std::string tone = MakeTone("profiles_tone_440.wav", 440, 1, 44100, 2, "-c:a pcm_s16le");
    // Each text puts a single value out of bounds while the others stay in range.
    auto profile = [](const std::string& AExt, const std::string& ARate, const std::string& ABitRate,
                      const std::string& AChannels) {
        return "<ProfileSet>\n<Profile>\n<profilename value=\"x\">\n<formatext value=\"" + AExt +
               "\">\n<samplerate value=\"" + ARate + "\">\n<audiobitrate value=\"" + ABitRate +
               "\">\n<channel value=\"" + AChannels + "\">\n</ProfileSet>\n";
    };
    // 2147483647 is the largest 32-bit int, far above 768000.
    WriteAll(dir + "rate.txt", profile(".ogg", "2147483647", "128000", "2"));
    WriteAll(dir + "bitrate.txt", profile(".ogg", "44100", "-5", "2"));
    WriteAll(dir + "channels.txt", profile(".ogg", "44100", "128000", "100000"));
    // An extension carrying path parts is refused rather than used to build a file name.
    WriteAll(dir + "escape.txt", profile("/../../escaped.ogg", "44100", "128000", "2"));
    WriteAll(dir + "existing.dat", "the catalogue that was there");
    const struct {
        std::string Args, Err;
    } cases[] = {
        {"profiles --file /dev/zero", "cannot read /dev/zero: not a regular file"},
        {"profiles --decode catalogue.fifo", "cannot read catalogue.fifo: not a regular file"},
        {"profiles --file big.dat", "cannot read big.dat: larger than 4096 KiB"},
        {"profiles --encode rate.txt -o existing.dat",
         "rate.txt: profile 0 (x): the sample rate 2147483647 is outside 1000 to 768000"},
        {"profiles --encode bitrate.txt -o existing.dat", "bitrate.txt: profile 0 (x): the bit rate -5 is outside 0 to"},
        {"profiles --encode channels.txt -o existing.dat",
         "channels.txt: profile 0 (x): the channel count 100000 is outside 1 to 64"},
        {"profiles --encode escape.txt -o existing.dat",
         "escape.txt: profile 0 (x): \"/../../escaped.ogg\" is not a file extension such as .ogg"},
        {"convert --option fpre=/dev/zero " + Q(tone), "Preset /dev/zero: not a regular file"},
    };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string cap = "";  // the sanitizers reserve more address space than any cap
#else
    // ulimit -v counts KiB, so the cap is about 4 GB of address space. A read of /dev/zero that
    // never stops then fails on memory soon, and timeout 60 ends anything that hangs.
    const std::string cap = "ulimit -v 4000000 && ";  // a read without end fails fast instead
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args);
        const int status = test::Run("cd " + Q(dir) + " && " + cap + "timeout 60 " VT_CLI " " + c.Args +
                               " </dev/null >/dev/null 2>" + Q(dir + "err.txt"));
        EXPECT_EQ(status, 1);
        const std::string err = ReadAll(dir + "err.txt");
        EXPECT_NE(err.find(c.Err), std::string::npos) << err;
    }
    // None of the refused encodes may touch the file named by -o.
    EXPECT_EQ(ReadAll(dir + "existing.dat"), "the catalogue that was there");
}

TEST(ProfilesCommand, EncodeReplacesTheCatalogueOnlyWithAWholeOne) {
    const std::string dir = TestDir();
    WriteAll(dir + "out.dat", "the catalogue that was there");
    const TRun r = Cli(dir, "profiles --encode " + Q(VT_FORMATS_TXT) + " -o out.dat");
    ASSERT_EQ(r.Status, 0) << r.Err;
    // The written file must equal what the in-process EncodeCatalogue makes of the same text.
    EXPECT_EQ(ReadAll(dir + "out.dat"), std::string(EncodeCatalogue(QString::fromUtf8(ReadAll(VT_FORMATS_TXT))).toStdString()));
    const TRun listed = Cli(dir, "profiles --file out.dat");
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    // Written beside and renamed: nothing else is left in the folder.
    int parts = 0;
    // No ".part-" file may remain after the rename. existing.dat was replaced only once the whole
    // new catalogue was ready.
    for (const auto& e : std::filesystem::directory_iterator(dir)) parts += e.path().filename().string().find(".part-") != std::string::npos;
    EXPECT_EQ(parts, 0);
}
