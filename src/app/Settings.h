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
    std::optional<QString> ExistingOutputs;      // "existingoutputs": ask, replace, skip or keepboth
    std::optional<int> KeepFolders;              // "keepfolders": 1 keeps a folder's structure
    std::optional<int> AnyProfile;               // "anyprofile": 1 lets every source choose its profile
    std::optional<int> EveryCore;                // "everycore": 0 keeps each file's audio on one core
};

// The path of a special folder: 5 documents, 13 music; empty when the system has none.
QString GetSpecialFolder(int ACsidl);

// Documents + "/Corvane/Corvane Velotune/Output", made level by level when missing;
// the path when the folder exists afterwards, else empty. Failures are silent.
QString PrepareDefaultOutputFolder();

// A settings file that cannot be read as settings (not a regular file, over 1 MiB, not
// text, or lines that are no settings) is renamed beside itself to NAME.bad (NAME.bad.2,
// ...), so that nothing of it is lost when the defaults are saved later. The message
// for the user, or "" when the file is fine or absent; AMovedAside is false when it had
// to stay where it is (then nothing may be saved over it).
QString SetAsideUnreadableSettings(bool& AMovedAside);

// Reads what is stored; nothing stored gives every value absent.
TSettingsValues ReadSettings();

// Writes every present value (absent ones are left as stored). False with the reason
// when the store cannot be written.
bool WriteSettings(const TSettingsValues& AValues, QString* AError = nullptr);

}  // namespace vt
