// The conversion driver and its progress and completion handling.
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <numeric>

#include "app/ConversionFigures.h"
#include "app/ErrorReport.h"
#include "app/FormatDuration.h"
#include "app/MainCore.h"
#include "app/MainCoreRecords.h"

namespace vt {

namespace {

// A profile's number as the encoder takes it; false for text that is no integer.
bool ProfileInt(const QString& AText, int& AValue, QString& AError) {
    bool ok = false;
    AValue = AText.toInt(&ok);
    if (!ok) AError = "'" + AText + "' is not a valid integer value";
    return ok;
}

const char* const kExistingNames[] = {"ask", "replace", "skip", "keepboth"};

}  // namespace

QString ExistingChoiceName(TExistingChoice AChoice) { return kExistingNames[AChoice]; }

TExistingChoice ExistingChoiceFromName(const QString& AName) {
    for (int c = ecAsk; c <= ecKeepBoth; ++c)
        if (AName == kExistingNames[c]) return TExistingChoice(c);
    return ecAsk;
}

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
bool TMainCore::PlanRun(std::vector<TPlannedTask>& APlan, QString& AJoined, bool& ACancelled) {
    ACancelled = true;  // until the plan is made: nothing of it stays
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
    auto refuse = [&](int AEntry, const QString& AOutput) {
        const QString message = "The output \"" + AOutput +
                                "\" would replace a source of this conversion; choose another output folder or name.";
        LogAction("-> " + message);
        refused << message;
        if (AEntry >= 0) SetStatus(AEntry, "failed", message);
    };
    for (int i = 0; i < count; ++i) SetStatus(i, "waiting");
    // A folder's files go to the same folders under the output folder when asked.
    auto folderOf = [&](const TAudioFile& AEntry) {
        return KeepFolders && !AEntry.Subfolder.isEmpty() ? FOutputFolder + "/" + AEntry.Subfolder : FOutputFolder;
    };
    // Outputs that exist already: the user says once what becomes of them (or of each).
    TExistingChoice runChoice = ExistingOutputs;
    int existing = 0;
    if (runChoice == ecAsk) {
        for (int i = 0; i < count && !Merge; ++i)
            existing += QFileInfo::exists(folderOf(FAudioFiles[size_t(i)]) + "/" + FAudioFiles[size_t(i)].DestinationTitle +
                                          profileOf(i)->FormatExt);
    }

    for (int i = 0; i < count; ++i) {
        const TAudioFile& entry = FAudioFiles[size_t(i)];
        const TProfile& p = *profileOf(i);
        TPlannedTask task;
        task.Entry = i;
        task.Records = std::make_unique<TTaskRecords>();
        if (!FillRecords(entry, p, *task.Records)) return false;
        if (!Merge) {
            const QString folder = folderOf(entry);
            if (!QDir().mkpath(folder)) {
                SetStatus(i, "failed", "The folder \"" + folder + "\" cannot be made; choose another output folder.");
                continue;
            }
            const QString first = folder + "/" + entry.DestinationTitle + p.FormatExt;
            QString output = first;
            if (taken.contains(ResolvedPath(first))) {
                // Numbered from where the last entry of this name stopped.
                int& n = nextNumber[ResolvedPath(first)];
                do
                    output = folder + "/" + entry.DestinationTitle + QString(" (%1)").arg(n = std::max(n, 1) + 1) +
                             p.FormatExt;
                while (taken.contains(ResolvedPath(output)));
            }
            if (sources.contains(ResolvedPath(output))) {
                refuse(i, output);
                continue;
            }
            bool skip = false;
            const QString named = output;
            if (!DecideExisting(output, taken, runChoice, existing, skip)) return false;
            if (skip) {
                LogAction("-> \"" + output + "\" exists: \"" + entry.SourceTitleExt + "\" is skipped");
                SetStatus(i, "skipped", "\"" + output + "\" exists already");
                continue;
            }
            if (output != named) {
                LogAction("-> \"" + named + "\" exists: this one goes to \"" + output + "\"");
            } else if (output != first) {
                LogAction("-> \"" + first + "\" is the output of an earlier file: this one goes to \"" + output + "\"");
            }
            taken.insert(ResolvedPath(output));
            task.Output = output;
            task.Records->Out.FileName = output.toStdString();
        }
        APlan.push_back(std::move(task));
    }
    if (Merge && !APlan.empty()) {
        // The selected entry's profile and settings make the joined file (the first
        // entry's when none is selected).
        const int s = FSelectedRow >= 1 && FSelectedRow <= count ? FSelectedRow - 1 : 0;
        AJoined = FOutputFolder + "/Joined" + profileOf(s)->FormatExt;
        bool skip = false;
        if (sources.contains(ResolvedPath(AJoined))) {
            refuse(-1, AJoined);
            for (const TPlannedTask& task : APlan) SetStatus(task.Entry, "failed", refused.last());
            APlan.clear();
        } else if (int one = 1; !DecideExisting(AJoined, taken, runChoice, one, skip)) {
            return false;
        } else if (skip) {
            for (const TPlannedTask& task : APlan) SetStatus(task.Entry, "skipped", "\"" + AJoined + "\" exists already");
            APlan.clear();
        } else {
            APlan[size_t(s)].Records->Out.Join = true;
        }
    }
    if (!refused.isEmpty()) FView.ShowWarning(refused.join("\n"));
    ACancelled = false;
    return !APlan.empty();
}

// The encoder's records of an entry with its profile; false after showing why the
// profile cannot be used.
bool TMainCore::FillRecords(const TAudioFile& AEntry, const TProfile& P, TTaskRecords& ARecords) {
    TInputOptions& in = ARecords.In;
    TOutputOptions& out = ARecords.Out;
    InitInputOptions(in);
    in.FileName = AEntry.Source.toStdString();
    InitOutputOptions(out);
    out.FileExt = P.FormatExt.toStdString();
    out.AudioCodec = P.AudioCodecName.toStdString();
    QString error;
    if (!ProfileInt(P.Channel, out.AudioChannels, error) || !ProfileInt(P.SampleRate, out.AudioSampleRate, error) ||
        !ProfileInt(P.AudioBitRate, out.AudioBitrate, error)) {
        FView.ShowError(error);
        return false;
    }
    out.AudioVolume = AudioVolumeFromPercent(Volume);
    out.DisableVideo = true;
    if (!Merge) {
        in.TimeStart = AEntry.TimeStart;
        // A source of unknown length is converted whole unless the user trimmed it.
        if (AEntry.TimeEnd > AEntry.TimeStart) out.TimeLength = AEntry.TimeEnd - AEntry.TimeStart;
        out.Info.TimeStamp = 0;  // now
    }
    return true;
}

bool TMainCore::DecideExisting(QString& AOutput, const QSet<QString>& ATaken, TExistingChoice& ARunChoice,
                               int& AExisting, bool& ASkip) {
    ASkip = false;
    if (!QFileInfo::exists(AOutput)) return true;
    AExisting = std::max(AExisting - 1, 0);  // the others after this one
    TExistingChoice choice = ARunChoice;
    if (choice == ecAsk) {
        bool all = true, remember = false;
        choice = FView.AskExistingOutput(AOutput, AExisting, all, remember);
        if (choice == ecAsk) {
            LogAction("-> Conversion cancelled: \"" + AOutput + "\" exists");
            return false;
        }
        if (all || remember) ARunChoice = choice;
        if (remember) ExistingOutputs = choice;
    }
    if (choice == ecSkip) {
        ASkip = true;
    } else if (choice == ecKeepBoth) {
        const QFileInfo info(AOutput);
        const QString stem = info.path() + "/" + info.completeBaseName();
        const QString ext = info.suffix().isEmpty() ? QString() : "." + info.suffix();
        QString numbered;
        int n = 1;
        do numbered = stem + QString(" (%1)").arg(++n) + ext;
        while (QFileInfo::exists(numbered) || ATaken.contains(ResolvedPath(numbered)));
        AOutput = numbered;
    }
    return true;
}

void TMainCore::SetStatus(int AEntry, const QString& AStatus, const QString& AReason) {
    if (AEntry < 0 || AEntry >= static_cast<int>(FAudioFiles.size())) return;
    TAudioFile& f = FAudioFiles[size_t(AEntry)];
    if (f.Status == AStatus && f.StatusReason == AReason) return;
    f.Status = AStatus;
    f.StatusReason = AReason;
    FView.EntryStatusChanged(AEntry);
}

void TMainCore::SetTaskStatus(int ATask, const QString& AStatus, const QString& AReason) {
    if (Merge) {  // one task makes the joined file of every entry
        for (const TPlannedTask& task : FPlan) SetStatus(task.Entry, AStatus, AReason);
    } else if (ATask >= 0 && ATask < static_cast<int>(FPlan.size())) {
        SetStatus(FPlan[size_t(ATask)].Entry, AStatus, AReason);
    }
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

    FEncoder->ClearTasks();
    FPlan.clear();
    FJoinedOutput.clear();
    bool cancelled = false;
    FRunClock.start();
    if (!PlanRun(FPlan, FJoinedOutput, cancelled)) {
        // Entries skipped or refused end the run with its summary; a question answered
        // with Cancel leaves the list as it was.
        bool settled = false;
        for (int i = 0; i < static_cast<int>(FAudioFiles.size()); ++i) {
            const QString& status = FAudioFiles[size_t(i)].Status;
            if (cancelled || status == "waiting") SetStatus(i, "-");
            settled = settled || FAudioFiles[size_t(i)].Status != "-";
        }
        if (settled) EndRun();
        return;
    }

    LogAction("-> Started conversion");
    FRunFailed = FRunCancelled = false;
    FRunErrors.clear();
    FEncoder->SetOnProgress([this](TCustomEncoder*, const TProgressInfo* AInfo) { EncoderProgress(*AInfo); });
    // Terminations arrive on the encoder's delivery threads: each is copied and handled
    // here on the user-interface thread, in the order of arrival.
    FEncoder->SetOnTerminate([this](TCustomEncoder*, const TTerminateInfo& AInfo) {
        Later([this, AInfo] { EncoderTerminate(AInfo); });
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
    auto encoderError = [this] { return QString::fromStdString(FEncoder->LastErrMsg()); };
    FFailedEntries.clear();
    for (size_t i = 0; i < FPlan.size() && !FSetupCancelled && !mark;) {
        TPlannedTask& task = FPlan[i];
        const std::string source = FAudioFiles[size_t(task.Entry)].Source.toStdString();
        if (Merge) {
            // A join lacking a part cannot be made: the run stops.
            if (i == 0 ? FEncoder->AddTask(source, &task.Records->In) < 0
                       : !FEncoder->AddInputFile(0, source, &task.Records->In))
                error = encoderError(), mark = i == 0 ? "CLM_FFAddTaskToMerged" : "CLM_FFAddInputFileToMerged";
            ++i;
            continue;
        }
        // A file that cannot be opened, or whose output cannot be set, fails alone: its
        // plan entry goes, so plan and encoder tasks keep the same numbers.
        QString failure;
        if (FEncoder->AddTask(source, &task.Records->In) < 0) {
            failure = encoderError();
        } else if (!FEncoder->SetOutputFile(static_cast<int>(i), task.Output.toStdString(), &task.Records->Out)) {
            failure = "Cannot set output file: " + encoderError();
            FEncoder->RemoveTask(static_cast<int>(i));
        }
        if (failure.isEmpty()) {
            task.Records.reset();
            ++i;
        } else {
            const QString named = QString::fromStdString(source) + ": ";  // the entry names it already
            if (failure.startsWith(named)) failure.remove(0, named.size());
            FFailedEntries.emplace_back(task.Entry, PlainReason(failure));
            FPlan.erase(FPlan.begin() + std::ptrdiff_t(i));
        }
    }
    if (Merge && !mark && !FSetupCancelled) {
        for (TPlannedTask& task : FPlan)
            if (task.Records->Out.Join && !FEncoder->SetOutputFile(0, FJoinedOutput.toStdString(), &task.Records->Out))
                error = "Cannot set output file (Merge): " + encoderError(), mark = "CLM_SetOutputFileMerge";
    }
    const bool ok = !mark;
    Later([this, ok, error, mark] { TasksSetUp(ok, error, mark); });
}

void TMainCore::TasksSetUp(bool AOk, const QString& AError, const char* AMark) {
    if (FSetupThread.joinable()) FSetupThread.join();
    for (const auto& [entry, reason] : FFailedEntries) {
        LogAction("-> \"" + FAudioFiles[size_t(entry)].SourceTitleExt + "\" could not be converted: " + reason);
        SetStatus(entry, "failed", reason);
    }
    FFailedEntries.clear();
    if (FSetupCancelled || !AOk || FEncoder->TasksCount() == 0) {
        // Nothing ran, and the window goes (a Cancel closed it already). The tasks made
        // stay until the next Start, as after any run.
        if (!FSetupCancelled && !AOk) {
            SetTaskStatus(0, "failed", AError);
            FView.CloseProgressWindow();  // before the report form
            ReportProblem(AError, AMark);
            LogAction("-> " + AError);
        }
        FView.CloseProgressWindow();
        EndRun();
        return;
    }
    FRunState = rsRunning;
    FGauges.Reset(TaskWeights());
    FUnknownDone.assign(size_t(FEncoder->TasksCount()), 0);
    FTimeLeft.Reset();
    FEncoder->SetSplitLongFiles(EveryCoreForOneFile);
    FEncoder->Start(FFilesAtOnce);
    if (FPauseRequested) FEncoder->Pause();
}

// Each task's share of the run: the length it converts (the size of its file where
// the length is unknown, at 128 kbit/s), so a long file weighs more than a short one.
std::vector<double> TMainCore::TaskWeights() const {
    std::vector<double> weights;
    for (const TPlannedTask& task : FPlan) {
        const TAudioFile& f = FAudioFiles[size_t(task.Entry)];
        const int64_t length = f.TimeEnd > f.TimeStart ? f.TimeEnd - f.TimeStart : f.TrimmedLength;
        const double w = length > 0 ? double(length) : double(QFileInfo(f.Source).size()) * 8 / 128000 * 1e6;
        weights.push_back(std::max(w, 1.0));
    }
    if (Merge) return {std::accumulate(weights.begin(), weights.end(), 0.0)};
    return weights;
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
    if (!FGauges.Running(task)) SetTaskStatus(task, "converting");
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
        const QString reason = QString::fromStdString(AInfo.ExceptionMsg);
        LogAction("-> Conversion terminated with error: " + reason);
        SetTaskStatus(AInfo.TaskIndex, "failed", PlainReason(reason));
        // What the user can mend (a full or read-only folder, a file gone) is said in the
        // summary; the report form is for what went wrong inside, once the run is over.
        if (!UserCanMend(reason)) {
            FRunFailed = true;
            FRunErrors << "Conversion terminated with error: " + reason;
        }
    }
    if (AInfo.TaskIndex >= 0) {
        if (!AInfo.Exception && !AInfo.Finished && !AInfo.StopNote.empty() &&
            AInfo.TaskIndex < static_cast<int>(FPlan.size())) {
            const QString output = Merge ? FJoinedOutput : FPlan[size_t(AInfo.TaskIndex)].Output;
            LogAction("-> \"" + output + "\" stopped: " + QString::fromStdString(AInfo.StopNote));
        }
        if (!AInfo.Exception)
            SetTaskStatus(AInfo.TaskIndex, AInfo.Finished ? "converted" : "stopped",
                          QString::fromStdString(AInfo.StopNote));
        FGauges.Ended(AInfo.TaskIndex, AInfo.Finished || AInfo.Exception);
        return;
    }
    if (!AInfo.Finished) return;
    if (!FRunFailed && !FRunCancelled && !ShutdownPC) {
        // A run that was cancelled or lost a task has said so already.
        bool all = true;
        for (const TAudioFile& f : FAudioFiles) all = all && f.Status == "converted";
        if (all) LogAction("-> Conversion successfully done.");
    }
    FView.CloseProgressWindow();
    EndRun();
    if (!FRunErrors.isEmpty()) SendErrorReport(FRunErrors.first(), "CLM_Terminate");
    if (ShutdownPC) {
        SaveSettings();
        ShutDownComputer();
    } else if (OpenOutput) {
        FView.OpenFolder(FOutputFolder);
    }
}

void TMainCore::EndRun() {
    int converted = 0, failed = 0, skipped = 0, stopped = 0;
    QStringList failures;
    for (int i = 0; i < static_cast<int>(FAudioFiles.size()); ++i) {
        const TAudioFile& f = FAudioFiles[size_t(i)];
        // What the run never reached was stopped with it.
        if (f.Status == "waiting" || f.Status == "converting") SetStatus(i, "stopped");
        if (f.Status == "converted") ++converted;
        if (f.Status == "skipped") ++skipped;
        if (f.Status == "stopped") ++stopped;
        if (f.Status == "failed") ++failed, failures << "\"" + f.SourceTitleExt + "\": " + f.StatusReason;
    }
    FPlan.clear();
    FRunState = rsIdle;
    UpdateStartEnabled();
    QString summary = QString("%1 converted, %2 failed, %3 skipped").arg(converted).arg(failed).arg(skipped);
    if (stopped > 0) summary += QString(", %1 stopped").arg(stopped);
    summary += ", in " + QString::fromStdString(RunTimeText(FRunClock.elapsed() / 1000));
    LogAction("-> " + summary);
    FView.ShowRunSummary(summary, failures);
}

QString TMainCore::PauseOrResume(const QString& ACaption) {
    // A run still being set up takes the request when it starts.
    FPauseRequested = ACaption == "Pause";
    if (FPauseRequested) {
        FEncoder->Pause();
        return "Resume";
    }
    FEncoder->Resume();
    FTimeLeft.Reset();  // the pause says nothing of the rate
    return "Pause";
}

void TMainCore::Cancel() {
    FRunCancelled = true;
    FSetupCancelled = true;  // a set-up under way stops after its current file
    FEncoder->Stop(true);
    LogAction("-> Conversion cancelled by user");
    FView.CloseProgressWindow();
}

}  // namespace vt
