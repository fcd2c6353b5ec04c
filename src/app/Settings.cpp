// The user's settings between runs, in an INI file under the user's config folder.
#include "app/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QVariant>

#include "media/base/OutputFiles.h"

namespace vt {

namespace {

// These names are the keys written to the INI file. Renaming one leaves the value stored under the
// old name unread, so it comes back as absent.
const char* const kOutputPath = "OutputPath";
const char* const kOpenAudioDialogPath = "OpenAudioDialogPath";
const char* const kRecentProfileInd = "recentprofileind";
const char* const kLastEditedProfileInd = "lasteditedprofileind";
const char* const kAudioCodecName = "audiocodecname";
const char* const kAudioBitRate = "audiobitrate";
const char* const kSampleRate = "samplerate";
const char* const kChannels = "channels";
const char* const kFilesAtOnce = "filesatonce";
const char* const kExistingOutputs = "existingoutputs";
const char* const kKeepFolders = "keepfolders";
const char* const kAnyProfile = "anyprofile";
const char* const kEveryCore = "everycore";

// Each call makes a fresh QSettings over the same INI file, which Qt places in the user's scope
// from the organization and application names.
QSettings OpenStore() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Corvane"),
                     QStringLiteral("Corvane Velotune"));
}

// A stored text; a list (an unquoted comma in the file) or any other type is absent.
std::optional<QString> ReadText(const QSettings& AStore, const char* AName) {
    // INI values come back as text, but an unquoted comma makes QSettings return a string list,
    // whose type fails the test below.
    const QString name = QLatin1String(AName);
    if (!AStore.contains(name)) return std::nullopt;
    const QVariant v = AStore.value(name);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

// A stored 32-bit integer; text that is not a whole number is absent.
std::optional<int> ReadInteger(const QSettings& AStore, const char* AName) {
    const QString name = QLatin1String(AName);
    if (!AStore.contains(name)) return std::nullopt;
    const QVariant v = AStore.value(name);
    bool ok = false;
    int result = 0;
    switch (v.typeId()) {
        // Text from the file is trimmed and read in base 10: " 3 " gives 3, while "3x" or a value
        // past the int range gives absent.
        case QMetaType::QString: result = v.toString().trimmed().toInt(&ok, 10); break;
        // A value already held as an integer rather than as text is taken directly.
        case QMetaType::Int: result = v.toInt(&ok); break;
        default: break;
    }
    if (!ok) return std::nullopt;
    return result;
}

// Why a settings file cannot be read as settings; "" when it can (or is absent).
QString UnreadableReason(const QString& AFile) {
    const QFileInfo info(AFile);
    // A dangling symbolic link does not exist as far as QFileInfo is concerned, yet it is still
    // read, so its failure is reported instead of the file being treated as absent.
    if (!info.exists() && !info.isSymLink()) return {};
    constexpr size_t kMaxSize = 1 << 20;  // some hundred bytes are written
    std::string bytes, error;
    if (!ReadSmallFile(AFile.toStdString(), kMaxSize, bytes, error)) {
        // The reason without the path, which the message gives already.
        const size_t colon = error.rfind(": ");
        // Only the part after the last ": " is kept, so "PATH: why" gives "why"; an error without
        // one is kept whole.
        return QString::fromStdString(colon == std::string::npos ? error : error.substr(colon + 2));
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    // Any invalid UTF-8 sequence anywhere in the file makes it unreadable.
    if (utf8.hasError()) return QStringLiteral("it is not text");
    int number = 0;
    // Lines are split at LF and counted from 1. CR is allowed so that CRLF files pass, but any
    // other control character except tab fails the whole file.
    for (const QString& raw : text.split(u'\n')) {
        ++number;
        for (QChar c : raw)
            if (c.unicode() < 0x20 && c != u'\t' && c != u'\r') return QStringLiteral("it is not text");
        const QString line = raw.trimmed();
        const bool fine = line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#') ||
                          (line.startsWith(u'[') && line.endsWith(u']')) || line.contains(u'=');
        if (!fine) return QStringLiteral("line %1 is not a setting").arg(number);
    }
    return {};
}

}  // namespace

QString SetAsideUnreadableSettings(bool& AMovedAside) {
    // This is set before any check, so a fine or absent file reports true and the caller may save
    // over it.
    AMovedAside = true;
    const QString file = OpenStore().fileName();
    const QString why = UnreadableReason(file);
    if (why.isEmpty()) return {};
    QString aside = file + QStringLiteral(".bad");
    // A name is used only when neither a file nor a symbolic link is there, trying NAME.bad, then
    // NAME.bad.2, NAME.bad.3 and so on.
    for (int n = 2; QFileInfo(aside).exists() || QFileInfo(aside).isSymLink(); ++n)
        aside = file + QStringLiteral(".bad.%1").arg(n);
    // AMovedAside turns false only when the rename itself fails; the first message then tells the
    // user that the file stays in place.
    AMovedAside = QFile::rename(file, aside);
    if (!AMovedAside)
        return QStringLiteral("The settings file %1 could not be read (%2), and could not be set aside either. The "
                              "default settings are used, and they will not be saved over it.")
            .arg(file, why);
    return QStringLiteral("The settings file %1 could not be read (%2). It was kept as %3, and the default settings "
                          "are used.")
        .arg(file, why, aside);
}

QString GetSpecialFolder(int ACsidl) {
    // Only 5 and 13 are mapped. Any other number, or a location Qt cannot determine, gives an
    // empty string.
    switch (ACsidl) {
        case 5: return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        case 13: return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        default: return QString();
    }
}

QString PrepareDefaultOutputFolder() {
    const QString documents = GetSpecialFolder(5);
    if (documents.isEmpty()) return QString();
    // A fresh Linux account may have no documents folder yet: it is the first level.
    QString path = documents;
    // The first, empty level handles the documents folder itself, which may not exist yet. Each
    // later level gets a single mkdir, made only after its parent has been tried.
    for (const QString& level :
         {QString(), QStringLiteral("Corvane"), QStringLiteral("Corvane Velotune"), QStringLiteral("Output")}) {
        if (!level.isEmpty()) path += u'/' + level;
        if (!QDir(path).exists()) QDir().mkdir(path);  // failures show in the check below
    }
    // Success is judged only by whether the last level exists, so a folder that was already there
    // counts as well.
    return QDir(path).exists() ? path : QString();
}

TSettingsValues ReadSettings() {
    // The store is opened const and only read from here.
    const QSettings store = OpenStore();
    TSettingsValues values;
    values.OutputPath = ReadText(store, kOutputPath);
    values.OpenAudioDialogPath = ReadText(store, kOpenAudioDialogPath);
    values.RecentProfileIndex = ReadInteger(store, kRecentProfileInd);
    values.LastEditedProfileIndex = ReadInteger(store, kLastEditedProfileInd);
    values.AudioCodecName = ReadText(store, kAudioCodecName);
    values.AudioBitRate = ReadText(store, kAudioBitRate);
    values.SampleRate = ReadText(store, kSampleRate);
    values.Channels = ReadText(store, kChannels);
    values.FilesAtOnce = ReadInteger(store, kFilesAtOnce);
    values.ExistingOutputs = ReadText(store, kExistingOutputs);
    values.KeepFolders = ReadInteger(store, kKeepFolders);
    values.AnyProfile = ReadInteger(store, kAnyProfile);
    values.EveryCore = ReadInteger(store, kEveryCore);
    return values;
}

bool WriteSettings(const TSettingsValues& AValues, QString* AError) {
    QSettings store = OpenStore();
    // Absent values are skipped rather than removed, so a key stored earlier keeps its old value.
    auto text = [&](const char* AName, const std::optional<QString>& AValue) {
        if (AValue) store.setValue(QLatin1String(AName), *AValue);
    };
    auto integer = [&](const char* AName, const std::optional<int>& AValue) {
        if (AValue) store.setValue(QLatin1String(AName), *AValue);
    };
    text(kOutputPath, AValues.OutputPath);
    text(kOpenAudioDialogPath, AValues.OpenAudioDialogPath);
    integer(kRecentProfileInd, AValues.RecentProfileIndex);
    integer(kLastEditedProfileInd, AValues.LastEditedProfileIndex);
    text(kAudioCodecName, AValues.AudioCodecName);
    text(kAudioBitRate, AValues.AudioBitRate);
    text(kSampleRate, AValues.SampleRate);
    text(kChannels, AValues.Channels);
    integer(kFilesAtOnce, AValues.FilesAtOnce);
    text(kExistingOutputs, AValues.ExistingOutputs);
    integer(kKeepFolders, AValues.KeepFolders);
    integer(kAnyProfile, AValues.AnyProfile);
    integer(kEveryCore, AValues.EveryCore);
    // sync writes the file now so that its status can be checked before returning. Any status
    // other than AccessError is reported as a format error.
    store.sync();
    if (store.status() != QSettings::NoError) {
        if (AError)
            *AError = QStringLiteral("cannot write the settings file %1 (%2)")
                          .arg(store.fileName(),
                               store.status() == QSettings::AccessError ? QStringLiteral("access denied")
                                                                       : QStringLiteral("format error"));
        return false;
    }
    return true;
}

}  // namespace vt
