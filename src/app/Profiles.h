// The profile catalogue: output formats with their audio settings and choice lists,
// read once at start-up from the complemented file velotune-profiles/formats.dat.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace vt {

struct TProfile {
    QString Title;           // profilename
    QString FormatExt;       // formatext, with its leading dot
    QString Description;     // description
    QString AudioBitRates;   // audiobitrates: choice list "value$label,..."
    QString SampleRates;     // samplerates
    QString Channels;        // channels
    QString AudioCodecs;     // audiocodecs
    QString AudioCodecName;  // audiocodecname: the current codec
    QString SampleRate;      // samplerate: Hz, decimal
    QString AudioBitRate;    // audiobitrate: bits per second, decimal
    QString Channel;         // channel: count, decimal
    QString ExtraParam;      // extraparam
};

// The catalogue in file order (process-wide; the user-interface thread's).
std::vector<TProfile>& Profiles();

// ExeFolder + "velotune-profiles/formats.dat".
QString ProfilesFileName();

// Reads the catalogue file into Profiles() (appending to what is there). False when the
// file cannot be read or a key line comes before the first "<Profile>"; the profiles
// read before the failure stay. AError, when given, receives the reason.
bool LoadProfiles(const QString& AFileName, QString* AError = nullptr);

// The catalogue's text from the file's bytes (complemented, then UTF-8/UTF-16 by its
// byte-order mark, else the local 8-bit code page) and back (UTF-8 with a byte-order
// mark, complemented).
QString DecodeCatalogue(const QByteArray& AFileBytes);
QByteArray EncodeCatalogue(const QString& AText);

// Profiles from catalogue text, by the line rules; false as LoadProfiles.
bool ParseCatalogue(const QString& AText, std::vector<TProfile>& AProfiles, QString* AError = nullptr);

// Key and value of one catalogue line: key between the first '<' and the next space,
// value between the first double quote and the next.
void ParseProfileLine(const QString& ALine, QString& AKey, QString& AValue);

// "value$label,value$label": values and labels, scanned character by character.
void SplitChoiceList(const QString& AText, QStringList& AValues, QStringList& ALabels);

}  // namespace vt
