// velotune-cli profiles [--file FORMATS.dat]
// velotune-cli profiles --decode FORMATS.dat
// velotune-cli profiles --encode FORMATS.txt -o FORMATS.dat
//
// Lists the profile catalogue, one profile a line: index, title, extension, codec, sample
// rate, bit rate and channels, tab-separated. --decode prints a catalogue file as plain
// text and --encode turns an edited text back into a catalogue file.
#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Profiles.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"

namespace vt::cli {

const char* const ProfilesUsage =
    "profiles [--file FORMATS.dat] | --decode FORMATS.dat | --encode FORMATS.txt -o FORMATS.dat";

namespace {

const char* const kHelp =
    "usage: velotune-cli profiles [--file FORMATS.dat]\n"
    "       velotune-cli profiles --decode FORMATS.dat\n"
    "       velotune-cli profiles --encode FORMATS.txt -o FORMATS.dat\n"
    "Lists the profile catalogue (by default the one beside the program), one profile a line:\n"
    "index, title, extension, codec, sample rate, bit rate and channels, separated by tabs.\n"
    "The index is the N of 'velotune-cli convert --profile N'.\n"
    "\n"
    "  --file FILE        list this catalogue file instead\n"
    "  --decode FILE      print a catalogue file as plain text\n"
    "  --encode TEXT      make a catalogue file from a plain text (UTF-8, or UTF-16 with\n"
    "                     its byte-order mark), checked first\n"
    "  -o, --output FILE  where --encode writes\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read, written or understood, 2 wrong usage.\n";

// Returns 2 and points to --help instead of printing the usage line.
int UsageError(const std::string& AWhy) {
    std::fprintf(stderr, "velotune-cli profiles: %s\nTry 'velotune-cli profiles --help'.\n", AWhy.c_str());
    return 2;
}

// Returns 1. Used for files that cannot be read, written or understood.
int Failure(const QString& AWhy) {
    std::fprintf(stderr, "velotune-cli profiles: %s\n", qPrintable(AWhy));
    return 1;
}

// Writes the UTF-8 bytes as they are, with an explicit size, so nothing depends on a terminating
// zero.
void Print(const QString& AText) {
    const QByteArray bytes = AText.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

int List(const QString& AFile) {
    std::vector<TProfile> profiles;
    QString error;
    if (!ReadCatalogueFile(AFile, profiles, &error)) return Failure(error);
    // A catalogue that reads without error but holds no profile is still a failure.
    if (profiles.empty()) return Failure(AFile + QStringLiteral(": no profile (is the file complemented?)"));
    for (size_t i = 0; i < profiles.size(); ++i) {
        const TProfile& p = profiles[i];
        // The index is the position in the catalogue, starting at 0; it is the N of convert
        // --profile. A line reads like
        // "0<TAB>title<TAB>ext<TAB>codec<TAB>rate<TAB>bitrate<TAB>channels".
        Print(QStringList{QString::number(i), p.Title, p.FormatExt, p.AudioCodecName, p.SampleRate, p.AudioBitRate,
                          p.Channel}
                  .join(u'\t') +
              u'\n');
    }
    return 0;
}

int Decode(const QString& AFile) {
    QByteArray bytes;
    QString error;
    // Decode works on the raw bytes of the file and prints whatever text DecodeCatalogue makes of
    // them.
    if (!ReadCatalogueSource(AFile, bytes, error)) return Failure(error);
    Print(DecodeCatalogue(bytes));
    return 0;
}

int Encode(const QString& AText, const QString& AOutput) {
    QByteArray bytes;
    QString error;
    if (!ReadCatalogueSource(AText, bytes, error)) return Failure(error);
    // UTF-8, or UTF-16 when the text starts with its byte-order mark.
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(marked.value_or(QStringConverter::Utf8));
    const QString text = decoder.decode(bytes);
    // A catalogue the program would refuse or find empty is not written.
    std::vector<TProfile> profiles;
    // Every message from here on starts with the text file's name, so the user knows which input
    // was refused.
    if (!ParseCatalogue(text, profiles, &error)) return Failure(AText + QStringLiteral(": ") + error);
    if (profiles.empty()) return Failure(AText + QStringLiteral(": no <Profile> line, so no profile"));
    // Each profile is checked in order, and the first problem ends the command with its index and
    // title, e.g. "profile 2 (title): ...".
    for (size_t i = 0; i < profiles.size(); ++i)
        if (const QString problem = ProfileValuesProblem(profiles[i]); !problem.isEmpty())
            return Failure(AText + QStringLiteral(": profile %1 (%2): ").arg(i).arg(profiles[i].Title) + problem);
    // Written beside and renamed: a full disk leaves the catalogue that was there.
    const QByteArray encoded = EncodeCatalogue(text);
    // EncodeCatalogue takes the decoded text, not the source bytes, so the same text in UTF-8 or
    // in UTF-16 encodes alike.
    TOutputFile out;
    std::string writeError;
    // The chain stops at the first failing step with its reason in writeError. Commit runs only
    // after the whole catalogue is written.
    if (!out.Open(AOutput.toStdString(), writeError) ||
        !out.Write(encoded.constData(), size_t(encoded.size()), writeError) || !out.Commit(writeError))
        return Failure(QStringLiteral("cannot write ") + QString::fromStdString(writeError));
    return 0;
}

}  // namespace

int ProfilesCommand(int argc, char** argv) {
    // Listing is the mode when none of --file, --decode or --encode is given.
    enum TProfilesMode { pmList, pmDecode, pmEncode } mode = pmList;
    std::string file, output;
    bool haveFile = false;
    TArguments args([](const std::string& AWhy) { return UsageError(AWhy); }, [] { std::fputs(kHelp, stdout); });
    // One callback serves all three options, and haveFile refuses a second one. For example,
    // "--file a --decode b" is a usage error. The option's name chooses the mode.
    args.Value({"--file", "--decode", "--encode"}, "a file", [&](const std::string& AName, const std::string& AValue) {
        if (haveFile) return std::string("give one of --file, --decode and --encode, once");
        haveFile = true;
        file = AValue;
        mode = AName == "--decode" ? pmDecode : AName == "--encode" ? pmEncode : pmList;
        return std::string();
    });
    args.Text({"-o", "--output"}, output, "a file");
    if (const int r = args.Parse(argc, argv); r != TArguments::Done) return r;
    // This command takes no plain arguments; the first one found is named in the error.
    if (!args.Files.empty()) return UsageError("unexpected argument \"" + args.Files[0] + "\"");
    // -o is required with --encode and refused with the other modes.
    if (mode == pmEncode && output.empty()) return UsageError("--encode needs -o FORMATS.dat");
    if (mode != pmEncode && !output.empty()) return UsageError("-o goes with --encode only");
    // Arguments arrive in the local 8-bit encoding, so they are converted from it for the Qt file
    // functions.
    const QString fileName = QString::fromLocal8Bit(file.c_str());
    switch (mode) {
        case pmDecode: return Decode(fileName);
        case pmEncode: return Encode(fileName, QString::fromLocal8Bit(output.c_str()));
        // Listing falls through to the call after the switch.
        case pmList: break;
    }
    // Without --file, the default catalogue from ProfilesFileName is listed.
    return List(haveFile ? fileName : ProfilesFileName());
}

}  // namespace vt::cli
