// The profile catalogue: reading the complemented catalogue file and its line rules.
#include "app/Profiles.h"

#include <QFile>
#include <QStringDecoder>
#include <iterator>

#include "media/base/Folders.h"
#include "media/base/OutputFiles.h"

namespace vt {

namespace {

// The twelve keys of a profile, lower case, with the field each one fills.
struct TProfileKey {
    // Compared with a key that ParseCatalogue has already lowered, so every entry in the table
    // must stay lower case or it will never match.
    const char* Key;
    // A pointer to member: ParseCatalogue writes the line's value through it into the last
    // profile, so adding a key needs only a new row here and a field in TProfile.
    QString TProfile::*Field;
};
// Keys are compared as whole strings, so "samplerate" and "samplerates" are separate rows; each
// key appears once, so a lookup matches at most one row.
const TProfileKey ProfileKeys[] = {
    {"profilename", &TProfile::Title},
    {"formatext", &TProfile::FormatExt},
    {"description", &TProfile::Description},
    {"audiobitrates", &TProfile::AudioBitRates},
    {"samplerates", &TProfile::SampleRates},
    {"channels", &TProfile::Channels},
    {"audiocodecs", &TProfile::AudioCodecs},
    {"audiocodecname", &TProfile::AudioCodecName},
    {"samplerate", &TProfile::SampleRate},
    {"audiobitrate", &TProfile::AudioBitRate},
    {"channel", &TProfile::Channel},
    {"extraparam", &TProfile::ExtraParam},
};

// The index in ProfileKeys of a lower-case key, or -1.
int FindKey(const QString& AKey) {
    // A linear scan over the rows. An empty key, from a line with no '<' or no space after it,
    // matches no row and gives -1.
    for (int i = 0; i < static_cast<int>(std::size(ProfileKeys)); ++i)
        if (AKey == QLatin1String(ProfileKeys[i].Key)) return i;
    return -1;
}

// Leading and trailing characters up to code 32 removed (tabs and other controls too).
QString TrimLine(const QString& ALine) {
    // Unlike QString::trimmed, any code up to 32 counts as blank, so stray control characters are
    // dropped while non-ASCII spaces such as U+00A0 stay. A line of nothing but such codes becomes
    // empty.
    qsizetype begin = 0, end = ALine.size();
    while (begin < end && ALine[begin].unicode() <= 32) ++begin;
    while (end > begin && ALine[end - 1].unicode() <= 32) --end;
    return ALine.mid(begin, end - begin);
}

// Lines split at CR LF, LF or CR.
QStringList SplitLines(const QString& AText) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        if (c != u'\r' && c != u'\n') continue;
        lines.append(AText.mid(start, i - start));
        // Skipping the LF after a CR keeps CR LF as one break rather than two with an empty line
        // between: "a\r\n\r\nb" gives "a", "" and "b".
        if (c == u'\r' && i + 1 < AText.size() && AText[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    // Only text after the last break adds a line, so a trailing break yields no empty last line
    // ("a\n" gives just "a"), and empty text gives an empty list.
    if (start < AText.size()) lines.append(AText.mid(start));
    return lines;
}

// Decimal only. The result is false, with AValue 0, for empty text, text that is not a number, or
// a value beyond the int range.
bool ToWholeNumber(const QString& AText, int& AValue) {
    bool ok = false;
    AValue = AText.toInt(&ok, 10);
    return ok;
}

// A catalogue is some kilobytes of text.
constexpr size_t kMaxCatalogueBytes = 4 << 20;

// An extension ends a file name in the output folder: never a path out of it.
bool IsFileExtension(const QString& AExt) {
    // Any separator or any ".." is refused, even inside a name such as "a..b". An empty extension
    // contains none of these, so it passes.
    if (AExt.contains(u'/') || AExt.contains(u'\\') || AExt.contains(QLatin1String(".."))) return false;
    // Control characters below 0x20 are refused as well; nothing else is checked, not even the
    // leading dot.
    for (QChar c : AExt)
        if (c.unicode() < 0x20) return false;
    return true;
}

}  // namespace

// The path is passed on as UTF-8. On failure ABytes is left untouched and AError gets the reason
// with "cannot read " in front.
bool ReadCatalogueSource(const QString& AFileName, QByteArray& ABytes, QString& AError) {
    std::string data, error;
    if (!ReadSmallFile(AFileName.toStdString(), kMaxCatalogueBytes, data, error)) {
        AError = QStringLiteral("cannot read ") + QString::fromStdString(error);
        return false;
    }
    ABytes = QByteArray(data.data(), qsizetype(data.size()));
    return true;
}

bool ReadCatalogueFile(const QString& AFileName, std::vector<TProfile>& AProfiles, QString* AError) {
    QByteArray bytes;
    QString error;
    if (!ReadCatalogueSource(AFileName, bytes, error)) {
        if (AError) *AError = error;
        return false;
    }
    if (!ParseCatalogue(DecodeCatalogue(bytes), AProfiles, &error)) {
        if (AError) *AError = AFileName + QStringLiteral(": ") + error;
        return false;
    }
    return true;
}

QString ProfilesFileName() {
    // No separator is added here, so the result lies inside the executable's folder only if
    // ExeFolder's text already ends with one.
    return QString::fromStdString(ExeFolder()) + QStringLiteral("velotune-profiles/formats.dat");
}

QString DecodeCatalogue(const QByteArray& AFileBytes) {
    QByteArray bytes(AFileBytes);
    // Every byte is complemented before the byte-order mark is looked for, so the mark is tested
    // on the restored bytes: a stored 0x10 becomes 0xEF, the first byte of the UTF-8 mark.
    for (char& b : bytes) b = static_cast<char>(~static_cast<unsigned char>(b));
    auto startsWith = [&](std::initializer_list<unsigned char> AMark) {
        if (bytes.size() < static_cast<qsizetype>(AMark.size())) return false;
        qsizetype i = 0;
        for (unsigned char m : AMark)
            if (static_cast<unsigned char>(bytes[i++]) != m) return false;
        return true;
    };
    // Without a mark, the text is read in the system code page. The UTF-8 mark is tested first,
    // and the mark's bytes are sliced off so they never reach the text.
    QStringConverter::Encoding encoding = QStringConverter::System;
    qsizetype skip = 0;
    if (startsWith({0xEF, 0xBB, 0xBF})) {
        encoding = QStringConverter::Utf8;
        skip = 3;
    } else if (startsWith({0xFF, 0xFE})) {
        encoding = QStringConverter::Utf16LE;
        skip = 2;
    } else if (startsWith({0xFE, 0xFF})) {
        encoding = QStringConverter::Utf16BE;
        skip = 2;
    }
    // The whole text is decoded in one call, so no state needs to carry over between calls.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes).sliced(skip));
}

QByteArray EncodeCatalogue(const QString& AText) {
    // A UTF-8 mark is always written and complemented together with the text, so
    // DecodeCatalogue(EncodeCatalogue(t)) gives t back whatever the system code page.
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += AText.toUtf8();
    for (char& b : bytes) b = static_cast<char>(~static_cast<unsigned char>(b));
    return bytes;
}

// Our number displays always use '.', so reading a line changes no number format.
void ParseProfileLine(const QString& ALine, QString& AKey, QString& AValue) {
    // For <samplerate value="44100"/>, the key is "samplerate" and the value "44100". The quote
    // search starts at the beginning of the line, not after the key. A missing space after '<'
    // leaves the key empty, and a missing closing quote leaves the value empty.
    AKey.clear();
    AValue.clear();
    const qsizetype open = ALine.indexOf(u'<');
    if (open >= 0) {
        const qsizetype space = ALine.indexOf(u' ', open);
        if (space >= 0) AKey = ALine.mid(open + 1, space - open - 1);
    }
    const qsizetype quote = ALine.indexOf(u'"');
    if (quote >= 0) {
        const qsizetype close = ALine.indexOf(u'"', quote + 1);
        if (close >= 0) AValue = ALine.mid(quote + 1, close - quote - 1);
    }
}

// Each '$' ends a value and each ',' ends a label: "128$Low,192$High" gives the values 128 and 192
// with the labels Low and High. The text after the last comma is always added as a label, so empty
// text gives one empty label and no values, and a pair without '$' leaves the two lists of
// different lengths.
void SplitChoiceList(const QString& AText, QStringList& AValues, QStringList& ALabels) {
    AValues.clear();
    ALabels.clear();
    QString acc;
    for (const QChar c : AText) {
        if (c == u'$') {
            AValues.append(acc);
            acc.clear();
        } else if (c == u',') {
            ALabels.append(acc);
            acc.clear();
        } else {
            acc.append(c);
        }
    }
    ALabels.append(acc);
}

bool ParseCatalogue(const QString& AText, std::vector<TProfile>& AProfiles, QString* AError) {
    bool inProfile = false;  // a "<Profile>" line has been seen: key lines have a profile to fill
    const QStringList lines = SplitLines(AText);
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // Lines are trimmed before the tests, so the "<Profile>" and "</ProfileSet>" markers may
        // be indented. Both markers are compared case-sensitively, unlike the keys.
        const QString line = TrimLine(lines[n]);
        if (line == QLatin1String("<Profile>")) {
            // Each marker starts a new empty profile, and key lines fill the last one. A key
            // repeated within a profile keeps its last value.
            AProfiles.emplace_back();
            inProfile = true;
            continue;
        }
        // Everything after the end marker is ignored, key lines included.
        if (line == QLatin1String("</ProfileSet>")) break;
        QString key, value;
        ParseProfileLine(line, key, value);
        const int k = FindKey(key.toLower());
        // Lines without a known key, such as "<ProfileSet>", blank lines or comments, are skipped,
        // even before the first profile.
        if (k < 0) continue;
        // Only a known key outside any profile is an error; n + 1 makes the reported line number
        // count from 1.
        if (!inProfile) {
            if (AError)
                *AError =
                    QStringLiteral("line %1: the key \"%2\" comes before the first <Profile>").arg(n + 1).arg(key);
            return false;
        }
        AProfiles.back().*(ProfileKeys[k].Field) = value;
    }
    // This runs after all the text is parsed and covers every profile in AProfiles, including
    // those present before the call, so the reported index is a position in AProfiles counting
    // from 0.
    for (size_t i = 0; i < AProfiles.size(); ++i)
        if (!IsFileExtension(AProfiles[i].FormatExt)) {
            if (AError)
                *AError = QStringLiteral("profile %1 (%2): \"%3\" is not a file extension such as .ogg")
                              .arg(i)
                              .arg(AProfiles[i].Title, AProfiles[i].FormatExt);
            return false;
        }
    return true;
}

// Empty or non-numeric fields are skipped here. The bounds are inclusive, so a bit rate of 0
// passes. The first field out of range wins, in the order sample rate, bit rate, channels: a
// SampleRate of "500" gives "the sample rate 500 is outside 1000 to 768000".
QString ProfileValuesProblem(const TProfile& AProfile) {
    const struct {
        const QString& Text;
        int Low, High;
        const char* What;
    } numbers[] = {{AProfile.SampleRate, 1000, 768000, "sample rate"},
                   {AProfile.AudioBitRate, 0, 10000000, "bit rate"},
                   {AProfile.Channel, 1, 64, "channel count"}};
    for (const auto& n : numbers) {
        int value = 0;
        if (n.Text.isEmpty() || !ToWholeNumber(n.Text, value)) continue;  // reported where it is used
        if (value < n.Low || value > n.High)
            return QStringLiteral("the %1 %2 is outside %3 to %4")
                .arg(QLatin1String(n.What))
                .arg(value)
                .arg(n.Low)
                .arg(n.High);
    }
    return {};
}

bool ProfileOptions(const QString& AFileName, int AIndex, QString& AExt, QString& ACodec, int& ARate,
                    int& ABitRate, int& AChannels, QString* AError) {
    auto fail = [&](const QString& AWhy) {
        if (AError) *AError = AWhy;
        return false;
    };
    std::vector<TProfile> catalogue;
    QString error;
    // The file is read and parsed again on every call, so the next call sees a catalogue that has
    // changed on disk.
    if (!ReadCatalogueFile(AFileName, catalogue, &error)) return fail(error);
    // The index is checked against the catalogue as it reads now, so an index remembered from an
    // earlier catalogue may fail.
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= catalogue.size())
        return fail(QStringLiteral("no such profile %1").arg(AIndex));
    const TProfile& p = catalogue[static_cast<size_t>(AIndex)];
    int rate = 0, bitRate = 0, channels = 0;
    const struct {
        const QString& Text;
        int& Value;
        const char* What;
    } numbers[] = {{p.SampleRate, rate, "sample rate"},
                   {p.AudioBitRate, bitRate, "bit rate"},
                   {p.Channel, channels, "channel count"}};
    // Unlike ProfileValuesProblem, an empty value fails here, and ranges are not checked. The
    // numbers go into locals first, so on any failure the output parameters keep their old values.
    for (const auto& n : numbers)
        if (!ToWholeNumber(n.Text, n.Value))
            return fail(QStringLiteral("profile %1: the %2 \"%3\" is not a whole number")
                            .arg(AIndex)
                            .arg(QLatin1String(n.What), n.Text));
    AExt = p.FormatExt;
    ACodec = p.AudioCodecName;
    ARate = rate;
    ABitRate = bitRate;
    AChannels = channels;
    return true;
}

bool ProfileOptions(int AIndex, QString& AExt, QString& ACodec, int& ARate, int& ABitRate, int& AChannels,
                    QString* AError) {
    return ProfileOptions(ProfilesFileName(), AIndex, AExt, ACodec, ARate, ABitRate, AChannels, AError);
}

}  // namespace vt
