// The main window's logic without its widgets: the job list, the profile choice and
// settings, the conversion driver with its progress and completion handling, the events
// log and error reports, start-up and close. The window shows this state and forwards
// the user's commands; what the core needs from the window goes through IMainView.
//
// Threads: the state here belongs to the user-interface thread. Three kinds of work run
// elsewhere so that the window never waits for them: probing added files (one worker,
// in the order they were added), setting a run's tasks up (opening inputs and checking
// outputs, on a thread of its own per run) and mailing an error report. Each hands its
// results back to this object's thread through the main-thread queue (Later), the one
// channel the media components use too. The encoder's progress comes through
// CallInMainThread; its terminations come on delivery threads and are posted here in
// the order they arrive.
//
// Files: MainCore.cpp (state, profiles, list), MainCoreConvert.cpp (conversion and
// completion), MainCoreStartup.cpp (start-up, close, settings, events log, reports).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/ConversionFigures.h"
#include "app/Profiles.h"

namespace vt {

// The media components stay out of the windows that include this header.
class TFFEncoder;
struct TProgressInfo;
struct TTerminateInfo;

// One job list entry.
struct TAudioFile {
    QString Source;            // full path
    QString SourceTitleExt;    // file name with extension
    int64_t TrimmedLength = 0; // microseconds
    double EstimatedSize = 0;  // megabytes
    QString DestinationTitle;  // output name without folder and extension
    // "-" until a run takes it, then "waiting", "converting", "converted", "failed",
    // "stopped" or "skipped"; StatusReason says why a file failed or was skipped.
    QString Status;
    QString StatusReason;
    // Found in an added folder: the folder's name and the path below it, where the output
    // goes when the folders' structure is kept ("" for a file added on its own).
    QString Subfolder;
    int64_t TimeStart = 0;     // microseconds from the start of the file
    int64_t TimeEnd = 0;
    int ProfileInd = 0;        // into the core's Profiles()
};

// A combo box's items and its selected position (-1 for none).
struct TComboState {
    QStringList Items;
    int Selected = -1;
};

// A running file's line on the progress window.
struct TFileProgress {
    QString Title;    // what it converts to what
    int Percent = 0;  // -1: its length is unknown (the gauge moves without a total)
};

// What to do with an output that exists already: ask (the window's question), replace it
// (by a whole new file renamed into place), skip its entry, or keep both (" (2)").
enum TExistingChoice { ecAsk, ecReplace, ecSkip, ecKeepBoth };
QString ExistingChoiceName(TExistingChoice AChoice);           // "ask", "replace", "skip", "keepboth"
TExistingChoice ExistingChoiceFromName(const QString& AName);  // ecAsk for any other text

// What the core asks of the main window and its dialogs.
class IMainView {
public:
    virtual ~IMainView() = default;
    virtual void ShowInformation(const QString& AText) = 0;  // information box, OK button
    virtual void ShowWarning(const QString& AText) = 0;      // warning box, OK button
    virtual void ShowError(const QString& AText) = 0;        // the application's general error box
    virtual void ShowMessage(const QString& AText, const QString& ACaption) = 0;  // plain box, no owner
    // The error report window: true when the user chose Send. The three texts keep what
    // the user typed from one report to the next; AWillSend is what the report carries
    // besides them, shown to the user on request before anything is sent.
    virtual bool ShowErrorWindow(const QString& AMessage, QString& AName, QString& AEmail, QString& ADetails,
                                 const QStringList& AWillSend) = 0;
    // The modal progress window: returns when CloseProgressWindow has been called.
    virtual void RunProgressWindow() = 0;
    virtual void CloseProgressWindow() = 0;
    // One line per running file (at least one), the whole run's gauge in percent (-1
    // while a running file's length is unknown) and the time left ("" until known).
    virtual void ProgressChanged(const std::vector<TFileProgress>& AFiles, int ATotal, const QString& ATimeLeft) = 0;
    // An output of the run exists already (AOthers more do after it): the user's choice,
    // or ecAsk to cancel the run. AApplyToAll: the same for the run's other existing
    // outputs; ARemember: keep the choice in the settings.
    virtual TExistingChoice AskExistingOutput(const QString& AOutput, int AOthers, bool& AApplyToAll,
                                              bool& ARemember) = 0;
    // A run is over: "23 converted, 1 failed, 0 skipped, in 1:08", and a line for each
    // file that failed ("\"NAME\": reason"). Stays on screen until the user closes it.
    virtual void ShowRunSummary(const QString& ASummary, const QStringList& AFailures) = 0;
    virtual void OpenFolder(const QString& APath) = 0;  // in the file manager
    virtual void OpenUrl(const QString& AUrl) = 0;      // with the desktop's default handler
    // Notifications: the view repaints what changed.
    virtual void ActionLogged(const QString&) {}
    virtual void ListChanged() {}
    virtual void EntryStatusChanged(int /*AIndex*/) {}  // an entry's Status or StatusReason
    virtual void ProfileViewChanged() {}
    virtual void ListActionsEnabled(bool) {}
    virtual void ShowListPage() {}
    virtual void StartEnabled(bool) {}    // Start can run (a catalogue, no files being added)
    virtual void ReportSending(bool) {}   // an error report is on its way to the mail server
    virtual void ReportSent() {}          // the mail server took it: say so, without stopping the user
    virtual void ShowNotice(const QString&) {}  // a note that does not stop the user (not modal)
};

class TMainCore : public QObject {

public:
    explicit TMainCore(IMainView& AView, QObject* AParent = nullptr);
    ~TMainCore() override;

    // ---- start-up and close ----
    // The main window's initialisation; false when the profile catalogue failed (the
    // rest of the start-up is skipped then).
    bool Initialize(const QString& AProfilesFile);
    void Close();  // saves the settings; the window stops its player first
    static QString OpenDialogFilter();       // "desc|mask;...|..." as the old dialogs took it
    static QStringList OpenDialogNameFilters();  // the same for a Qt file dialog
    QString GettingStartedPicture() const;   // empty when there is none
    static QString FallbackFolder();         // "corvane_temp" in the home folder

    // ---- events log and error reports ----
    void LogAction(const QString& AText);     // time + text
    void LogBareLine(const QString& AText);   // as it is
    void SendErrorReport(const QString& AMessage, const QString& AMark);
    // A problem the user can mend (a file gone, a folder full or read-only) is said
    // plainly with what to do; anything else goes to the error report form. The caller
    // logs it.
    void ReportProblem(const QString& AMessage, const QString& AMark);
    // A player plays on without sound, AWhy being the device's failure: the user hears of
    // it once per run of the program (however often Play is pressed, in whichever
    // window), and the events log keeps why.
    void NoSoundDevice(const QString& AWhy);
    const QStringList& ActionHistory() const { return FActionHistory; }
    const QStringList& ReportBody() const { return FReportBody; }

    // ---- settings ----
    void ReadStoredSettings();
    void SaveSettings();
    QString DestinationFolder;  // the destination folder box
    QString OpenDialogFolder;   // initial folder of the open dialog
    QStringList LastOpenSelection;

    // ---- job list ----
    bool PrepareAdd();  // libraries (and the player's SDL, through AfterLibrariesLoaded)
    // Queues files for probing; each becomes an entry (or a load error) as its probe
    // ends, in the order given.
    void AddFiles(const QStringList& AFiles);
    // Queues folders: their media files (by extension, or found so by probing), folder
    // by folder and in name order, each with its place under the folder.
    void AddFolders(const QStringList& AFolders);
    bool AddingFiles() const { return FProbesPending > 0; }
    void Remove();
    void ClearAll();
    void MoveUp();
    void MoveDown();
    void Rename(int ARow, const QString& ATitle);
    void SelectRow(int ARow);  // grid row; 0 is the header
    void SetApplyToAll(bool AValue);
    void UpdateEstimatedSize(int AIndex);
    void SwapEntries(int A, int B);
    const std::vector<TAudioFile>& AudioFiles() const { return FAudioFiles; }
    std::vector<TAudioFile>& AudioFilesForTrim() { return FAudioFiles; }
    int SelectedRow() const { return FSelectedRow; }
    bool ApplyToAll() const { return FApplyToAll; }

    // ---- profiles ----
    // The catalogue in file order, read by Initialize.
    std::vector<TProfile>& Profiles() { return FProfiles; }
    const std::vector<TProfile>& Profiles() const { return FProfiles; }
    void SelectProfile(int AIndex);  // the profile box's choice (by the user or by program)
    enum TSettingsCombo { scSampleRate, scChannel, scAudioEncoder, scAudioBitRate };
    void ChooseSetting(TSettingsCombo ACombo, int AIndex);  // a settings box's close-up
    const TComboState& SettingsCombo(TSettingsCombo ACombo) const { return FCombos[ACombo]; }
    int CurrentProfileIndex() const { return FCurrentProfileIndex; }
    int RecentProfileIndex() const { return FRecentProfileIndex; }
    int LastEditedProfileIndex() const { return FLastEditedProfileIndex; }
    int ProfileComboIndex() const { return FProfileComboIndex; }
    bool ProfileComboEnabled() const { return FProfileComboEnabled; }

    // ---- conversion ----
    bool Merge = false;       // "Merge output music to one file"
    int Volume = 100;         // "Vol. (%)", 1 to 5000
    bool OpenOutput = true;   // "Open output folder when conversion completed"
    bool ShutdownPC = false;  // "Shut down computer when conversion completed"
    TExistingChoice ExistingOutputs = ecAsk;  // stored; what a run does with outputs that exist
    bool KeepFolders = false;  // stored; a folder's files go to the same folders under the output folder
    // Stored; every entry may choose its profile. Off (the product's rule), only an Ogg
    // source may, and the others take the first Ogg profile when selected.
    bool AnyProfile = false;
    // Stored; a file converted with cores to spare (the last of a run, or fewer files
    // than files at once) has its audio encoded on the idle ones.
    bool EveryCoreForOneFile = true;
    // "Files converted at once": 1 to MaxFilesAtOnce(), the number of cores by default.
    static int MaxFilesAtOnce();
    int FilesAtOnce() const { return FFilesAtOnce; }
    void SetFilesAtOnce(int ACount);
    void StartConversion();
    bool Converting() const { return FRunState != rsIdle; }
    bool SendingReport() const { return FReportsSending > 0; }
    QString PauseOrResume(const QString& ACaption);  // the button's new caption
    void Cancel();
    const QString& OutputFolder() const { return FOutputFolder; }
    TFFEncoder& Encoder() { return *FEncoder; }

    // Shutting the computer down; replaceable, and tests always replace it.
    std::function<void()> ShutdownAction;
    void ShutDownComputer();
    static QString GetWindowsVersionText();

    // The player's part of the start-up of an add and of a Start (set by the window):
    // load its SDL copy (false with the reason), whether it plays, and stopping it.
    std::function<bool(QString& AError)> EnsurePlayerSdl;
    std::function<bool()> PlayerPlaying;
    std::function<void()> StopPlayer;

private:
    struct TTaskRecords;  // the encoder's input and output records of a planned task
    struct TPlannedTask {
        int Entry = 0;          // into FAudioFiles
        QString Output;         // the file it writes ("" for a joined part)
        // Until the task is set up (the encoder keeps its own copies): a long run keeps
        // only the numbers and names of its tasks.
        std::unique_ptr<TTaskRecords> Records;
    };
    enum TRunState { rsIdle, rsSettingUp, rsRunning };
    void BeginConversion();
    // False when nothing is to run; ACancelled: the user cancelled (or the profile was
    // unusable), and the entries' statuses are to be left as they were.
    bool PlanRun(std::vector<TPlannedTask>& APlan, QString& AJoined, bool& ACancelled);
    std::vector<double> TaskWeights() const;
    bool FillRecords(const TAudioFile& AEntry, const TProfile& P, TTaskRecords& ARecords);
    void SetUpTasks();  // the set-up thread
    void TasksSetUp(bool AOk, const QString& AError, const char* AMark);
    void ProbeLoop();   // the probe thread
    // Runs ACall on this object's thread once it gets there, unless this object is gone.
    void Later(std::function<void()> ACall);
    struct TProbeItem {
        QString Path;
        bool Folder = false;
    };
    void QueueProbes(std::vector<TProbeItem> AItems);
    // AFromFolder: one of a folder's files, which ends with the folder, not on its own.
    void FileProbed(const QString& AFile, const QString& ASubfolder, bool AFromFolder, bool AOk, int64_t ADuration,
                    const QString& AError);
    void FolderSearched(const QString& AFolder, bool AReadable, int AFound);
    void ProbeEnded();  // an item of the queue is done: a file, or a folder with its files
    void StopWorkers();
    void UpdateStartEnabled();
    void FillSettingsCombos();
    void ApplySettingsToProfile();
    void RefreshEstimates();
    void EncoderProgress(const TProgressInfo& AInfo);
    void ShowProgress();
    QString TaskTitle(int ATask) const;
    void EncoderTerminate(const TTerminateInfo& AInfo);
    // Whether an output that exists is written, skipped or numbered; false: cancelled.
    // AExisting: the run's outputs that exist and are still to be decided (this one too).
    bool DecideExisting(QString& AOutput, const QSet<QString>& ATaken, TExistingChoice& ARunChoice, int& AExisting,
                        bool& ASkip);
    void SetStatus(int AEntry, const QString& AStatus, const QString& AReason = {});
    void SetTaskStatus(int ATask, const QString& AStatus, const QString& AReason = {});  // its entries
    void EndRun();  // the summary of the run that ended, its statuses settled
    bool LoadLibraries(const char* AMark);

    IMainView& FView;
    std::vector<TProfile> FProfiles;
    std::unique_ptr<TFFEncoder> FEncoder;
    std::vector<TAudioFile> FAudioFiles;
    int FSelectedRow = 0;
    bool FApplyToAll = true;
    int FCurrentProfileIndex = 0;
    int FRecentProfileIndex = 0;
    int FLastEditedProfileIndex = -1;
    int FProfileComboIndex = -1;
    bool FProfileComboEnabled = true;
    TComboState FCombos[4];
    QStringList FActionHistory;
    QStringList FReportBody;
    QString FReportName, FReportEmail, FReportDetails;
    bool FNoSoundDeviceSaid = false;
    std::shared_ptr<const bool> FAlive = std::make_shared<const bool>(true);  // gone when this object goes
    QString FOutputFolder;
    bool FRunFailed = false, FRunCancelled = false;
    QStringList FRunErrors;  // the run's task errors, reported when it is over
    bool FSettingsRead = false;  // nothing is saved over settings that were never read

    // A run: planned here, set up on FSetupThread, then started here.
    TRunState FRunState = rsIdle;
    std::vector<TPlannedTask> FPlan;  // the set-up thread's while it runs, then this thread's
    // Entries that could not be set up (a file gone since it was listed): each fails
    // alone, with its reason, and the others run. Owned like FPlan.
    std::vector<std::pair<int, QString>> FFailedEntries;  // entry, reason
    QString FJoinedOutput;
    QElapsedTimer FRunClock;
    std::thread FSetupThread;
    std::atomic<bool> FSetupCancelled{false};
    bool FPauseRequested = false;  // Pause pressed while the tasks were being set up
    int FFilesAtOnce = MaxFilesAtOnce();
    // The progress window's figures: the encoder's reports and terminations arrive here
    // on this thread.
    TRunGauges FGauges;
    TTimeLeft FTimeLeft;
    std::vector<int64_t> FUnknownDone;  // per task: time converted of an unknown length

    // Probing: FProbeLock guards FProbeQueue and FProbeQuit; FProbesPending and the
    // errors are this thread's.
    std::thread FProbeThread;
    std::mutex FProbeLock;
    std::condition_variable FProbeWake;
    std::deque<TProbeItem> FProbeQueue;
    bool FProbeQuit = false;
    int FProbesPending = 0;
    QStringList FLoadErrors;  // shown once the queue is empty

    // Mailing: one thread per report sent; a closing program cancels and joins them.
    int FReportsSending = 0;
    std::vector<std::thread> FMailThreads;
    std::atomic<bool> FMailCancelled{false};
    void MailSent(bool AOk, const QString& AError, const QString& AMessage, const QString& AMark, const QString& ATo);
};

}  // namespace vt
