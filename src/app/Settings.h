// The user's settings between runs: QSettings in INI format, organization "Corvane",
// application "Corvane Velotune", with the eight value names of the old registry key and the files converted at once.
#pragma once

#include <QString>
#include <optional>

namespace vt {

// Each value is absent when not stored (or stored with the wrong type).
struct TSettingsValues {
    std::optional<QString> OutputPath;           // "OutputPath"
    std::optional<QString> OpenAudioDialogPath;  // "OpenAudioDialogPath"
    std::optional<int> RecentProfileIndex;       // "recentprofileind"
    std::optional<int> LastEditedProfileIndex;   // "lasteditedprofileind"
    std::optional<QString> AudioCodecName;       // "audiocodecname"
    std::optional<QString> AudioBitRate;         // "audiobitrate"
    std::optional<QString> SampleRate;           // "samplerate"
    std::optional<QString> Channels;             // "channels"
    std::optional<int> FilesAtOnce;              // "filesatonce"
};

// The path of a special folder: 5 documents, 13 music; empty when the system has none.
QString GetSpecialFolder(int ACsidl);

// Documents + "/Corvane/Corvane Velotune/Output", made level by level when missing;
// the path when the folder exists afterwards, else empty. Failures are silent.
QString PrepareDefaultOutputFolder();

// Reads what is stored; nothing stored gives every value absent.
TSettingsValues ReadSettings();

// Writes every present value (absent ones are left as stored). False with the reason
// when the store cannot be written.
bool WriteSettings(const TSettingsValues& AValues, QString* AError = nullptr);

}  // namespace vt
