// The profile catalogue as it arrives from a file: complemented bytes with a
// byte-order mark or in the 8-bit fallback, then the line rules; and single lines and
// choice lists as arbitrary text.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "app/Profiles.h"
#include "FuzzSupport.h"

using namespace vt;
using vt::fuzz::Check;

namespace {

// Key and value are pieces of the line; nothing is invented.
void CheckLine(const QString& ALine) {
    QString key, value;
    ParseProfileLine(ALine, key, value);
    Check(key.isEmpty() || ALine.contains(u'<' + key + u' '), "a line's key is the text after its '<'");
    Check(value.isEmpty() || ALine.contains(u'"' + value + u'"'), "a line's value is the text between quotes");
}

// Values and labels put back together with their separators give the list's length.
void CheckChoiceList(const QString& AText) {
    QStringList values, labels;
    SplitChoiceList(AText, values, labels);
    qsizetype total = values.size() + labels.size() - 1;
    for (const QString& s : values) total += s.size();
    for (const QString& s : labels) total += s.size();
    Check(!labels.isEmpty() && total == AText.size(), "a choice list splits into all of its characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QByteArray bytes(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));

    const QString text = DecodeCatalogue(bytes);
    std::vector<TProfile> profiles;
    QString error;
    const bool ok = ParseCatalogue(text, profiles, &error);
    Check(ok || !error.isEmpty(), "a refused catalogue says why");
    for (const TProfile& p : profiles)
        for (const QString* list : {&p.AudioBitRates, &p.SampleRates, &p.Channels, &p.AudioCodecs})
            CheckChoiceList(*list);

    // What the tool writes reads back as the same text and the same profiles (text that
    // UTF-8 cannot carry, such as a lone surrogate, is changed by writing already).
    if (QString::fromUtf8(text.toUtf8()) == text) {
        Check(DecodeCatalogue(EncodeCatalogue(text)) == text, "an encoded catalogue decodes to its text");
        std::vector<TProfile> again;
        Check(ParseCatalogue(DecodeCatalogue(EncodeCatalogue(text)), again) == ok && again.size() == profiles.size(),
              "an encoded catalogue parses as before");
    }

    // The same bytes as plain text: one line, and one choice list.
    const QString raw = QString::fromUtf8(bytes);
    CheckLine(raw);
    CheckChoiceList(raw);
    return 0;
}
