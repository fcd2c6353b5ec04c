// The conversion driver and its progress and completion handling.
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cfenv>
#include <cmath>

#include "ConversionFigures.h"
#include "FormatDuration.h"
#include "MainCore.h"

namespace vt {

namespace {

// A profile's number as the encoder takes it; false for text that is no integer.
bool ProfileInt(const QString& AText, int& AValue, QString& AError) {
    bool ok = false;
    AValue = AText.toInt(&ok);
    if (!ok) AError = "'" + AText + "' is not a valid integer value";
    return ok;
}

}  // namespace

QString TMainCore::FallbackFolder() { return QDir::homePath() + "/corvane_temp"; }

void TMainCore::StartConversion() {
    // A command of the window: nothing it meets may leave it as an exception.
    try {
        BeginConversion();
    } catch (const std::exception& e) {
        LogAction("-> " + QString::fromUtf8(e.what()));
        FView.ShowError(QString::fromUtf8(e.what()));
    }
}

namespace {

// A path as the file system resolves it, for files that exist and for those that will.
QString ResolvedPath(const QString& APath) {
    const QFileInfo info(APath);
    if (info.exists()) return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + "/" + info.fileName();
}

}  // namespace

// The tasks of a run, each entry with its options and its output name. An output that
// would be one of the run's sources is refused; an output name an earlier entry took
// gets " (2)", " (3)"... False (nothing to run) after telling the user why.
bool TMainCore::PlanRun(std::vector<TPlannedTask>& APlan, QString& AJoined) {
    const int count = static_cast<int>(FAudioFiles.size());
    const auto& profiles = Profiles();
    auto profileOf = [&](int AEntry) -> const TProfile* {
        const int p = FAudioFiles[size_t(AEntry)].ProfileInd;
        return p >= 0 && p < static_cast<int>(profiles.size()) ? &profiles[size_t(p)] : &profiles.front();
    };
    QSet<QString> sources;
    for (const TAudioFile& f : FAudioFiles) sources.insert(ResolvedPath(f.Source));
    QSet<QString> taken;
    QHash<QString, int> nextNumber;  // per output name: the last number given
    QStringList refused;
    auto refuse = [&](const QString& AOutput) {
        const QString message = "The output \"" + AOutput +
                                "\" would replace a source of this conversion; choose another output folder or name.";
        LogAction("-> " + message);
        refused << message;
    };

    for (int i = 0; i < count; ++i) {
        const TAudioFile& entry = FAudioFiles[size_t(i)];
        const TProfile& p = *profileOf(i);
        TPlannedTask task;
        task.Entry = i;
        TInputOptions& in = task.Records->In;
        TOutputOptions& out = task.Records->Out;
        InitInputOptions(in);
        in.FileName = entry.Source.toStdString();
        InitOutputOptions(out);
        out.FileExt = p.FormatExt.toStdString();
        out.AudioCodec = p.AudioCodecName.toStdString();
        QString error;
        if (!ProfileInt(p.Channel, out.AudioChannels, error) || !ProfileInt(p.SampleRate, out.AudioSampleRate, error) ||
            !ProfileInt(p.AudioBitRate, out.AudioBitrate, error)) {
            FView.ShowError(error);
            return false;
        }
        out.AudioVolume = AudioVolumeFromPercent(Volume);
        out.DisableVideo = true;
        if (!Merge) {
            in.TimeStart = entry.TimeStart;
            // A source of unknown length is converted whole unless the user trimmed it.
            if (entry.TimeEnd > entry.TimeStart) out.TimeLength = entry.TimeEnd - entry.TimeStart;
            out.Info.TimeStamp = 0;  // now
            const QString first = FOutputFolder + "/" + entry.DestinationTitle + p.FormatExt;
            QString output = first;
            if (taken.contains(ResolvedPath(first))) {
                // Numbered from where the last entry of this name stopped.
                int& n = nextNumber[ResolvedPath(first)];
                do
                    output = FOutputFolder + "/" + entry.DestinationTitle + QString(" (%1)").arg(n = std::max(n, 1) + 1) +
                             p.FormatExt;
                while (taken.contains(ResolvedPath(output)));
            }
            if (sources.contains(ResolvedPath(output))) {
                refuse(output);
                continue;
            }
            if (output != first)
                LogAction("-> \"" + first + "\" is the output of an earlier file: this one goes to \"" + output + "\"");
            taken.insert(ResolvedPath(output));
            task.Output = output;
            out.FileName = output.toStdString();
        }
        APlan.push_back(std::move(task));
    }
    if (Merge && !APlan.empty()) {
        // The selected entry's profile and settings make the joined file (the first
        // entry's when none is selected).
        const int s = FSelectedRow >= 1 && FSelectedRow <= count ? FSelectedRow - 1 : 0;
        AJoined = FOutputFolder + "/Joined" + profileOf(s)->FormatExt;
        if (sources.contains(ResolvedPath(AJoined))) {
            refuse(AJoined);
            APlan.clear();
        } else {
            APlan[size_t(s)].Records->Out.Join = true;
        }
    }
    if (!refused.isEmpty()) FView.ShowWarning(refused.join("\n"));
    return !APlan.empty();
}

void TMainCore::BeginConversion() {
    if (Converting() || AddingFiles()) return;  // Start is disabled meanwhile
    if (Profiles().empty()) {
        FView.ShowWarning("No output profiles are loaded, so there is nothing to convert to.");
        return;
    }
    const int count = static_cast<int>(FAudioFiles.size());
    if (count == 0) return;
    if (Merge && count > 20) {
        FView.ShowWarning("Cannot merge more than 20 files.");
        return;
    }
    FOutputFolder = DestinationFolder;
    if (FOutputFolder.isEmpty() || !QFileInfo(FOutputFolder).isDir()) {
        const QString fallback = FallbackFolder();
        FView.ShowWarning("Output folder does not exit. Converting to \"" + fallback + "\".");
        if (!QFileInfo(fallback).isDir() && !QDir().mkdir(fallback)) {
            FView.ShowWarning("Could not create temporary directory. Please choose another output folder.");
            return;
        }
        FOutputFolder = fallback;
    }
    if (PlayerPlaying && StopPlayer && PlayerPlaying()) StopPlayer();

    FEncoder.ClearTasks();
    FPlan.clear();
    FJoinedOutput.clear();
    if (!PlanRun(FPlan, FJoinedOutput)) return;

    LogAction("-> Started conversion");
    FRunFailed = FRunCancelled = false;
    FRunErrors.clear();
    FEncoder.SetOnProgress([this](TCustomEncoder*, const TProgressInfo* AInfo) { EncoderProgress(*AInfo); });
    // Terminations arrive on the encoder's delivery threads: each is copied and handled
    // here on the user-interface thread, in the order of arrival.
    FEncoder.SetOnTerminate([this](TCustomEncoder*, const TTerminateInfo& AInfo) {
        QMetaObject::invokeMethod(this, [this, AInfo] { EncoderTerminate(AInfo); }, Qt::QueuedConnection);
    });
    // Opening the inputs takes its time: it runs beside the progress window, which
    // shows at once and can cancel.
    FRunState = rsSettingUp;
    FSetupCancelled = false;
    FPauseRequested = false;
    if (FSetupThread.joinable()) FSetupThread.join();
    FSetupThread = std::thread([this] { SetUpTasks(); });
    FView.StartEnabled(false);
    FGauges.Reset(0);
    FTimeLeft.Reset();
    FView.ProgressChanged({TFileProgress{"Converting...", 0}}, 0, QString());
    FView.RunProgressWindow();
}

// The set-up thread: the encoder's tasks from the plan. Only this thread touches the
// encoder and the plan until it hands over.
void TMainCore::SetUpTasks() {
    QString error;
    const char* mark = nullptr;
    auto encoderError = [this] { return QString::fromStdString(FEncoder.LastErrMsg()); };
    FFailedEntries.clear();
    FPlannedCount = static_cast<int>(FPlan.size());
    for (size_t i = 0; i < FPlan.size() && !FSetupCancelled && !mark;) {
        TPlannedTask& task = FPlan[i];
        const std::string source = FAudioFiles[size_t(task.Entry)].Source.toStdString();
        if (Merge) {
            // A join lacking a part cannot be made: the run stops.
            if (i == 0 ? FEncoder.AddTask(source, &task.Records->In) < 0
                       : !FEncoder.AddInputFile(0, source, &task.Records->In))
                error = encoderError(), mark = i == 0 ? "CLM_FFAddTaskToMerged" : "CLM_FFAddInputFileToMerged";
            ++i;
            continue;
        }
        // A file that cannot be opened, or whose output cannot be set, fails alone: its
        // plan entry goes, so plan and encoder tasks keep the same numbers.
        QString failure;
        if (FEncoder.AddTask(source, &task.Records->In) < 0) {
            failure = encoderError();
        } else if (!FEncoder.SetOutputFile(static_cast<int>(i), task.Output.toStdString(), &task.Records->Out)) {
            failure = "Cannot set output file: " + encoderError();
            FEncoder.RemoveTask(static_cast<int>(i));
        }
        if (failure.isEmpty()) {
            task.Records.reset();
            ++i;
        } else {
            const QString named = QString::fromStdString(source) + ": ";  // the entry names it already
            if (failure.startsWith(named)) failure.remove(0, named.size());
            FFailedEntries << "\"" + FAudioFiles[size_t(task.Entry)].SourceTitleExt + "\" could not be converted: " + failure;
            FPlan.erase(FPlan.begin() + std::ptrdiff_t(i));
        }
    }
    if (Merge && !mark && !FSetupCancelled) {
        for (TPlannedTask& task : FPlan)
            if (task.Records->Out.Join && !FEncoder.SetOutputFile(0, FJoinedOutput.toStdString(), &task.Records->Out))
                error = "Cannot set output file (Merge): " + encoderError(), mark = "CLM_SetOutputFileMerge";
    }
    const bool ok = !mark;
    QMetaObject::invokeMethod(
        this, [this, ok, error, mark] { TasksSetUp(ok, error, mark); }, Qt::QueuedConnection);
}

void TMainCore::TasksSetUp(bool AOk, const QString& AError, const char* AMark) {
    if (FSetupThread.joinable()) FSetupThread.join();
    if (FSetupCancelled || !AOk) {
        // Nothing ran, and the window goes (a Cancel closed it already). The tasks made
        // stay until the next Start, as after any run.
        FPlan.clear();
        FRunState = rsIdle;
        UpdateStartEnabled();
        if (!FSetupCancelled) {
            FView.CloseProgressWindow();
            SendErrorReport(AError, AMark);
            LogAction("-> " + AError);
        }
        return;
    }
    for (const QString& failure : FFailedEntries) LogAction("-> " + failure);
    if (FEncoder.TasksCount() == 0) {  // every entry failed: nothing to run
        FPlan.clear();
        FRunState = rsIdle;
        UpdateStartEnabled();
        FView.CloseProgressWindow();
        FView.ShowWarning(FailedEntriesText());
        return;
    }
    FRunState = rsRunning;
    FGauges.Reset(FEncoder.TasksCount());
    FUnknownDone.assign(size_t(FEncoder.TasksCount()), 0);
    FTimeLeft.Reset();
    FEncoder.Start(FFilesAtOnce);
    if (FPauseRequested) FEncoder.Pause();
}

QString TMainCore::FailedEntriesText() const {
    return QString("%1 of %2 files could not be converted:\n").arg(FFailedEntries.size()).arg(FPlannedCount) +
           FFailedEntries.join('\n');
}

int TMainCore::MaxFilesAtOnce() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)); }

void TMainCore::SetFilesAtOnce(int ACount) { FFilesAtOnce = std::clamp(ACount, 1, MaxFilesAtOnce()); }

QString TMainCore::TaskTitle(int ATask) const {
    if (ATask < 0 || ATask >= static_cast<int>(FPlan.size())) return "Converting...";
    const TPlannedTask& task = FPlan[size_t(ATask)];
    const TAudioFile& f = FAudioFiles[size_t(task.Entry)];
    const QString output = Merge ? FJoinedOutput : task.Output;
    return "Converting \"" + f.SourceTitleExt + "\" to \"" + QFileInfo(output).fileName() + "\"";
}

void TMainCore::EncoderProgress(const TProgressInfo& AInfo) {
    const int task = AInfo.TaskIndex;
    if (task < 0 || task >= FGauges.TaskCount()) return;
    FGauges.Update(task, AInfo.CurrentDuration, AInfo.TotalDuration);
    if (AInfo.TotalDuration <= 0) FUnknownDone[size_t(task)] = AInfo.CurrentDuration;
    ShowProgress();
}

// The progress window's lines: every running file in task order (the last one
// reported while none runs), the run's gauge and the time left.
void TMainCore::ShowProgress() {
    std::vector<TFileProgress> files;
    for (int i = 0; i < FGauges.TaskCount(); ++i) {
        if (!FGauges.Running(i)) continue;
        TFileProgress f{TaskTitle(i), FGauges.TaskPercent(i)};
        // A length nobody knows: the time converted so far, and a gauge without a total.
        if (f.Percent < 0 && FUnknownDone[size_t(i)] > 0)
            f.Title += " - " + QString::fromStdString(FormatDuration(FUnknownDone[size_t(i)])) + " converted";
        files.push_back(f);
    }
    if (files.empty()) return;
    const int total = FGauges.TotalPercent();
    QString left;
    if (total >= 0) {
        FTimeLeft.Sample(TTimeLeft::TClock::now(), FGauges.Done());
        left = QString::fromStdString(TimeLeftText(FTimeLeft.Seconds()));
    }
    FView.ProgressChanged(files, total, left);
}

void TMainCore::EncoderTerminate(const TTerminateInfo& AInfo) {
    if (AInfo.Exception) {
        // The other tasks go on; the report waits until the run is over.
        FRunFailed = true;
        const QString message = "Conversion terminated with error: " + QString::fromStdString(AInfo.ExceptionMsg);
        LogAction("-> " + message);
        FRunErrors << message;
    }
    if (AInfo.TaskIndex >= 0) {
        if (!AInfo.Exception && !AInfo.Finished && !AInfo.StopNote.empty() &&
            AInfo.TaskIndex < static_cast<int>(FPlan.size())) {
            const QString output = Merge ? FJoinedOutput : FPlan[size_t(AInfo.TaskIndex)].Output;
            LogAction("-> \"" + output + "\" stopped: " + QString::fromStdString(AInfo.StopNote));
        }
        FGauges.Ended(AInfo.TaskIndex);
        return;
    }
    if (!AInfo.Finished) return;
    FPlan.clear();
    FRunState = rsIdle;
    UpdateStartEnabled();
    if (!FRunFailed && !FRunCancelled && !ShutdownPC && FFailedEntries.isEmpty()) {
        // A run that was cancelled or lost a task has said so already.
        LogAction("-> Conversion successfully done.");
    }
    FView.CloseProgressWindow();
    // Files the user can mend (gone, unreadable) are said plainly; the report form is
    // for what went wrong inside.
    if (!FFailedEntries.isEmpty()) FView.ShowWarning(FailedEntriesText());
    if (!FRunErrors.isEmpty()) SendErrorReport(FRunErrors.first(), "CLM_Terminate");
    if (ShutdownPC) {
        SaveSettings();
        ShutDownComputer();
    } else if (OpenOutput) {
        FView.OpenFolder(FOutputFolder);
    }
}

QString TMainCore::PauseOrResume(const QString& ACaption) {
    // A run still being set up takes the request when it starts.
    FPauseRequested = ACaption == "Pause";
    if (FPauseRequested) {
        FEncoder.Pause();
        return "Resume";
    }
    FEncoder.Resume();
    FTimeLeft.Reset();  // the pause says nothing of the rate
    return "Pause";
}

void TMainCore::Cancel() {
    FRunCancelled = true;
    FSetupCancelled = true;  // a set-up under way stops after its current file
    FEncoder.Stop(true);
    LogAction("-> Conversion cancelled by user");
    FView.CloseProgressWindow();
}

}  // namespace vt
