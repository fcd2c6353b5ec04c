// Start-up and close, the settings, the events log and error reports, and shutting
// the computer down.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>

#include "app/ErrorReport.h"
#include "app/MainCore.h"
#include "app/MainCoreRecords.h"
#include "app/Settings.h"
#include "media/base/FFLog.h"
#include "media/base/Folders.h"

namespace vt {

namespace {

struct TFormatRow {
    const char* Description;
    const char* Mask;
};

const TFormatRow kAudioFormats[] = {
    {"Advanced Audio Coding", "*.aac"},  {"Dolby-digital AC-3", "*.ac3"},      {"Monkey's Audio", "*.ape"},
    {"Digital Theater System", "*.dts"}, {"Free Lossless Audio", "*.flac"},    {"Matroska Audio", "*.mka"},
    {"MPEG Audio", "*.mpa"},             {"MP2 MPEG-1 layer 2 audio", "*.mp2"}, {"MP3 MPEG-1 layer 3 audio", "*.mp3"},
    {"MPEG-4 Audio", "*.m4a"},           {"Musepack", "*.mpc"},                {"OptimFROG Audio", "*.ofr"},
    {"OGG Vorbis Audio", "*.ogg"},       {"RealAudio files", "*.ra"},          {"The True Audio", "*.tta"},
    {"Waveform files", "*.wav"},         {"Windows Media Audio", "*.wma"},
    // What the libraries read today beyond the old list.
    {"Opus Audio", "*.opus"},            {"Ogg Audio", "*.oga"},               {"AIFF Audio", "*.aiff; *.aif"},
    {"Core Audio Format", "*.caf"},      {"MPEG-4 Audiobook", "*.m4b"},
};

const TFormatRow kVideoFormats[] = {
    {"MOD files", "*.mod"},
    {"High-definition files", "*.mts; *.ts; *m2ts; *.tp"},
    {"AVI files", "*.avi"},
    {"MPEG-4 files", "*.mp4; *.m4v"},
    {"MPEG files", "*.mpg; *.mpeg"},
    {"3GP files", "*.3gp; *.3g2"},
    {"Windows Media Video", "*.wmv; *.asf"},
    {"Real Media files", "*.rm; *.rmvb"},
    {"Video CD files", "*.dat"},
    {"Quick Time files", "*.mov"},
    {"Flash Video files", "*.flv; *.f4v"},
    {"Matroska files", "*.mkv"},
    {"Digital Video files", "*.dv"},
    {"NUT files", "*.nut"},
    {"Raw h.264 video files", "*.h.264"},
    {"Nullsoft Stream Video", "*.nsv"},
    {"Video Object files", "*.vob"},
    {"WebM files", "*.webm"},
};

// "*.mts; *.ts" as a Qt filter's space-separated patterns.
QString Patterns(const QString& AMasks) {
    QStringList patterns;
    for (const QString& m : AMasks.split(';', Qt::SkipEmptyParts)) patterns << m.trimmed();
    return patterns.join(' ');
}

}  // namespace

QString TMainCore::OpenDialogFilter() {
    QString audio, video;
    for (const TFormatRow& r : kAudioFormats) audio += QString(r.Mask) + ";";
    for (const TFormatRow& r : kVideoFormats) video += QString(r.Mask) + ";";
    QString filter = "All Supported Formats|" + audio + video + "|Audio Formats|" + audio + "|Video Formats|" + video;
    for (const TFormatRow& r : kAudioFormats)
        filter += QString("|%1 (%2)|%2;").arg(r.Description, r.Mask);
    for (const TFormatRow& r : kVideoFormats)
        filter += QString("|%1 (%2)|%2;").arg(r.Description, r.Mask);
    return filter + "|All files (*)|*";
}

QStringList TMainCore::OpenDialogNameFilters() {
    // The same entries, as "description (patterns)".
    const QStringList parts = OpenDialogFilter().split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const int paren = description.indexOf(" (");
        if (paren >= 0) description.truncate(paren);
        filters << description + " (" + Patterns(parts[i + 1]) + ")";
    }
    return filters;
}

QString TMainCore::GettingStartedPicture() const {
    const QString picture = QString::fromStdString(ExeFolder()) + "velotune-profiles/gs.bmp";
    return QFileInfo::exists(picture) ? picture : QString();
}

bool TMainCore::Initialize(const QString& AProfilesFile) {
    // Every library and component line goes into the report body, from the start.
    DefaultLogger()->SetOnLog([this](TFFBaseComponent*, uint32_t AThreadID, TLogLevel ALevel, const std::string& AMsg) {
        // A report carries the latest lines of the log: a run of thousands of files would
        // otherwise keep every line it logged. The heading stays first.
        constexpr int kKeptLines = 5000;
        if (FReportBody.size() > 2 * kKeptLines) FReportBody.erase(FReportBody.begin() + 1, FReportBody.end() - kKeptLines);
        FReportBody << QString("#%1.%2: %3").arg(AThreadID).arg(int(ALevel)).arg(QString::fromStdString(AMsg));
    });
    SetTempFolder(IncludeTrailingPathDelimiter(QDir::tempPath().toStdString()));
    OpenDialogFolder = GetSpecialFolder(13);
    QString error;
    FProfiles.clear();
    if (!ReadCatalogueFile(AProfilesFile, FProfiles, &error) || FProfiles.empty()) {
        // Without a catalogue there is nothing to convert to: Start stays off.
        UpdateStartEnabled();
        SendErrorReport("Error loading profiles", "CLM_LoadProfiles");
        return false;
    }
    const QString output = PrepareDefaultOutputFolder();
    if (!output.isEmpty()) DestinationFolder = output;
    ReadStoredSettings();
    SelectProfile(FRecentProfileIndex);
    UpdateStartEnabled();
    LoadLibraries("CLM_FFAVLibLoad");
    return true;
}

void TMainCore::Close() { SaveSettings(); }

void TMainCore::ReadStoredSettings() {
    FRecentProfileIndex = 0;
    bool movedAside = true;
    if (const QString problem = SetAsideUnreadableSettings(movedAside); !problem.isEmpty()) {
        LogAction("-> " + problem);
        FView.ShowWarning(problem);
        if (!movedAside) return;  // FSettingsRead stays false: nothing is saved over it
    }
    FSettingsRead = true;
    const TSettingsValues v = ReadSettings();
    if (v.OutputPath) DestinationFolder = *v.OutputPath;
    if (v.OpenAudioDialogPath) OpenDialogFolder = QFileInfo(*v.OpenAudioDialogPath).isDir() ? *v.OpenAudioDialogPath : QString();
    if (v.RecentProfileIndex) FRecentProfileIndex = *v.RecentProfileIndex;
    if (v.LastEditedProfileIndex) FLastEditedProfileIndex = *v.LastEditedProfileIndex;
    if (v.FilesAtOnce) SetFilesAtOnce(*v.FilesAtOnce);
    if (v.ExistingOutputs) ExistingOutputs = ExistingChoiceFromName(*v.ExistingOutputs);
    if (v.KeepFolders) KeepFolders = *v.KeepFolders != 0;
    if (v.AnyProfile) AnyProfile = *v.AnyProfile != 0;
    if (v.EveryCore) EveryCoreForOneFile = *v.EveryCore != 0;
    // The last edited profile's values come back, so an edit survives a restart.
    auto& profiles = Profiles();
    if (FLastEditedProfileIndex >= 0 && FLastEditedProfileIndex < static_cast<int>(profiles.size())) {
        TProfile& p = profiles[size_t(FLastEditedProfileIndex)];
        if (v.AudioCodecName) p.AudioCodecName = *v.AudioCodecName;
        if (v.AudioBitRate) p.AudioBitRate = *v.AudioBitRate;
        if (v.SampleRate) p.SampleRate = *v.SampleRate;
        if (v.Channels) p.Channel = *v.Channels;
    }
}

void TMainCore::SaveSettings() {
    // A start-up that failed before the settings were read has nothing of the user's
    // to store, and must not store its empty defaults over what is there.
    if (!FSettingsRead) return;
    TSettingsValues v;
    v.OutputPath = DestinationFolder;
    if (!LastOpenSelection.isEmpty()) v.OpenAudioDialogPath = QFileInfo(LastOpenSelection.first()).absolutePath();
    v.RecentProfileIndex = FRecentProfileIndex;
    v.FilesAtOnce = FFilesAtOnce;
    v.ExistingOutputs = ExistingChoiceName(ExistingOutputs);
    v.KeepFolders = KeepFolders ? 1 : 0;
    v.AnyProfile = AnyProfile ? 1 : 0;
    v.EveryCore = EveryCoreForOneFile ? 1 : 0;
    const auto& profiles = Profiles();
    if (FLastEditedProfileIndex >= 0) {
        v.LastEditedProfileIndex = FLastEditedProfileIndex;
        if (FLastEditedProfileIndex < static_cast<int>(profiles.size())) {
            const TProfile& p = profiles[size_t(FLastEditedProfileIndex)];
            v.AudioCodecName = p.AudioCodecName;
            v.AudioBitRate = p.AudioBitRate;
            v.SampleRate = p.SampleRate;
            v.Channels = p.Channel;
        }
    }
    if (!WriteSettings(v)) SendErrorReport("Error writing data to Registry", "CLM_RegDataWrite");
}

void TMainCore::LogAction(const QString& AText) { LogBareLine(ActionLine(AText)); }

void TMainCore::LogBareLine(const QString& AText) {
    FActionHistory << AText;
    FView.ActionLogged(AText);
}

void TMainCore::ReportProblem(const QString& AMessage, const QString& AMark) {
    if (!UserCanMend(AMessage)) return SendErrorReport(AMessage, AMark);
    FView.ShowWarning(PlainReason(AMessage));
}

void TMainCore::SendErrorReport(const QString& AMessage, const QString& AMark) {
    try {
        // The user sees what goes out before it goes: the log, the actions, the message.
        const QStringList willSend = FReportBody + ReportBlock(FActionHistory, AMessage, AMark, {}, {});
        if (!FView.ShowErrorWindow(AMessage, FReportName, FReportEmail, FReportDetails, willSend)) return;
        FReportBody << ReportBlock(FActionHistory, AMessage, AMark, FReportName, FReportDetails);
        const TMailSettings mail = ReadMailSettings();
        if (!mail.Usable()) {
            // The user's mail program completes and sends it instead.
            FView.OpenUrl(MailtoUrl(mail.To, AMessage, AMark));
            return;
        }
        // A mail server can take its time (up to a minute): the mail goes on a thread of
        // its own while the window says it is sending.
        if (FReportsSending == 0) {  // every earlier send has handed back: its thread is ending
            for (std::thread& t : FMailThreads) t.join();
            FMailThreads.clear();
        }
        ++FReportsSending;
        FView.ReportSending(true);
        FMailThreads.emplace_back([this, mail, email = FReportEmail, body = FReportBody, AMessage, AMark] {
            QString error;
            const bool ok = SendReportMail(mail, email, body, &error, &FMailCancelled);
            Later([this, ok, error, AMessage, AMark, to = mail.To] { MailSent(ok, error, AMessage, AMark, to); });
        });
    } catch (...) {
        // Used on error paths: a report that fails must not fail its caller.
    }
}

void TMainCore::MailSent(bool AOk, const QString& AError, const QString& AMessage, const QString& AMark,
                         const QString& ATo) {
    --FReportsSending;
    FView.ReportSending(FReportsSending > 0);
    if (AOk) {
        LogAction("-> The error report was sent");
        FView.ReportSent();
        return;
    }
    if (!AError.isEmpty()) FFLogText(nullptr, llWarning, "The error report could not be mailed: " + AError.toStdString());
    FView.OpenUrl(MailtoUrl(ATo, AMessage, AMark));
}

QString TMainCore::GetWindowsVersionText() {
    // The system's name and version in the old shape: name Version x.y (Build ...).
    const QString kernel = QSysInfo::kernelVersion();
    const QStringList numbers = kernel.split('.');
    const QString majorMinor = numbers.size() >= 2 ? numbers[0] + "." + numbers[1] : kernel;
    return QSysInfo::prettyProductName() + " Version " + majorMinor + "\r\n (Build " + kernel + ": " +
           QSysInfo::kernelType() + ")";
}

void TMainCore::ShutDownComputer() {
    if (ShutdownAction) return ShutdownAction();
    if (qEnvironmentVariable("VELOTUNE_SHUTDOWN") == "none") {
        LogAction("-> Shutdown skipped (VELOTUNE_SHUTDOWN=none)");
        return;
    }
    // systemd-logind powers the machine off when the user may do so.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "PowerOff");
    call << false;  // not interactive
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) FView.ShowMessage("Exit Error", "PowerOff() Failed");
}

}  // namespace vt
