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

// ExeFolder + "velotune-profiles/formats.dat".
QString ProfilesFileName();

// Reads a catalogue file and appends its profiles to AProfiles (in file order). False
// when the file cannot be read or a key line comes before the first "<Profile>"; the
// profiles read before the failure stay. AError, when given, receives the reason.
bool ReadCatalogueFile(const QString& AFileName, std::vector<TProfile>& AProfiles, QString* AError = nullptr);

// A catalogue file's bytes: only a regular file of a few MiB at most is read. False
// with "cannot read PATH: why".
bool ReadCatalogueSource(const QString& AFileName, QByteArray& ABytes, QString& AError);

// The catalogue's text from the file's bytes (complemented, then UTF-8/UTF-16 by its
// byte-order mark, else the local 8-bit code page) and back (UTF-8 with a byte-order
// mark, complemented).
QString DecodeCatalogue(const QByteArray& AFileBytes);
QByteArray EncodeCatalogue(const QString& AText);

// Profiles from catalogue text, by the line rules, appended to AProfiles; false as
// ReadCatalogueFile (the profiles appended before the failing line stay), and when a
// profile's extension is no file extension (".ogg"; never a path with '/' or "..").
bool ParseCatalogue(const QString& AText, std::vector<TProfile>& AProfiles, QString* AError = nullptr);

// Why a profile's numbers are ones no encoder takes ("the sample rate 2147483647 is
// outside 1000 to 768000"), or "" (numbers that are not whole numbers are left to
// ProfileOptions).
QString ProfileValuesProblem(const TProfile& AProfile);

// Key and value of one catalogue line: key between the first '<' and the next space,
// value between the first double quote and the next.
void ParseProfileLine(const QString& ALine, QString& AKey, QString& AValue);

// "value$label,value$label": values and labels, scanned character by character.
void SplitChoiceList(const QString& AText, QStringList& AValues, QStringList& ALabels);

// What a conversion takes from profile AIndex of the shipped catalogue (ProfilesFileName()):
// extension, codec, sample rate, bit rate and channel count. False with the reason: the
// catalogue cannot be read, "no such profile N" for an index outside it, or a current
// value that is not a whole number.
bool ProfileOptions(int AIndex, QString& AExt, QString& ACodec, int& ARate, int& ABitRate, int& AChannels,
                    QString* AError = nullptr);
// The same from the catalogue file AFileName.
bool ProfileOptions(const QString& AFileName, int AIndex, QString& AExt, QString& ACodec, int& ARate,
                    int& ABitRate, int& AChannels, QString* AError = nullptr);

}  // namespace vt
