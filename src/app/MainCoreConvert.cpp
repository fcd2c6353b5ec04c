// The conversion driver and its progress and completion handling.
#include <QDir>
#include <QFileInfo>
#include <cfenv>
#include <cmath>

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
    FInputOptionsList.assign(size_t(count), TInputOptions{});
    FOutputOptionsList.assign(size_t(count), TOutputOptions{});
    const auto& profiles = Profiles();
    auto profileOf = [&](int AEntry) -> const TProfile& {
        const int p = FAudioFiles[size_t(AEntry)].ProfileInd;
        return profiles.at(size_t(p));
    };
    auto encoderError = [this] { return QString::fromStdString(FEncoder.LastErrMsg()); };
    auto fail = [this](const QString& AMessage, const char* AMark) {
        SendErrorReport(AMessage, AMark);
        LogAction("-> " + AMessage);
    };

    for (int i = 0; i < count; ++i) {
        const TAudioFile& entry = FAudioFiles[size_t(i)];
        const TProfile& p = profileOf(i);
        TInputOptions& in = FInputOptionsList[size_t(i)];
        TOutputOptions& out = FOutputOptionsList[size_t(i)];
        InitInputOptions(in);
        in.FileName = entry.Source.toStdString();
        InitOutputOptions(out);
        const QString outputName = FOutputFolder + "/" + entry.DestinationTitle + p.FormatExt;
        if (!Merge) out.FileName = outputName.toStdString();
        out.FileExt = p.FormatExt.toStdString();
        out.AudioCodec = p.AudioCodecName.toStdString();
        QString error;
        if (!ProfileInt(p.Channel, out.AudioChannels, error) || !ProfileInt(p.SampleRate, out.AudioSampleRate, error) ||
            !ProfileInt(p.AudioBitRate, out.AudioBitrate, error)) {
            FView.ShowError(error);
            return;
        }
        out.AudioVolume = AudioVolumeFromPercent(Volume);
        out.DisableVideo = true;
        if (Merge) {
            if (FEncoder.TasksCount() == 0) {
                if (FEncoder.AddTask(entry.Source.toStdString(), &in) < 0)
                    return fail(encoderError(), "CLM_FFAddTaskToMerged");
            } else if (!FEncoder.AddInputFile(0, entry.Source.toStdString(), &in)) {
                return fail(encoderError(), "CLM_FFAddInputFileToMerged");
            }
        } else {
            in.TimeStart = entry.TimeStart;
            out.TimeLength = entry.TimeEnd - entry.TimeStart;
            out.Info.TimeStamp = 0;  // now
            if (FEncoder.AddTask(entry.Source.toStdString(), &in) < 0) return fail(encoderError(), "CLM_FFAddTaskToMerged");
            if (!FEncoder.SetOutputFile(i, outputName.toStdString(), &out))
                return fail("Cannot set output file: " + encoderError(), "CLM_SetOutputFile");
        }
    }
    if (Merge) {
        // The selected entry's profile and settings make the joined file (the first
        // entry's when none is selected).
        const int s = FSelectedRow >= 1 && FSelectedRow <= count ? FSelectedRow - 1 : 0;
        TOutputOptions& out = FOutputOptionsList[size_t(s)];
        out.Join = true;
        const QString joined = FOutputFolder + "/Joined" + profileOf(s).FormatExt;
        if (!FEncoder.SetOutputFile(0, joined.toStdString(), &out))
            return fail("Cannot set output file (Merge): " + encoderError(), "CLM_SetOutputFileMerge");
    }
    LogAction("-> Started conversion");
    FRunFailed = FRunCancelled = false;
    FEncoder.OnProgress = [this](TCustomEncoder*, const TProgressInfo* AInfo) { EncoderProgress(*AInfo); };
    // Terminations arrive on the encoder's delivery threads: each is copied and handled
    // here on the user-interface thread, in the order of arrival.
    FEncoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& AInfo) {
        QMetaObject::invokeMethod(this, [this, AInfo] { EncoderTerminate(AInfo); }, Qt::QueuedConnection);
    };
    FEncoder.Start(1);
    FView.ProgressChanged(0, 0, "Converting...");
    FView.RunProgressWindow();
}

bool ProgressFigures(const TProgressInfo& AInfo, int ATaskCount, int& ACurrent, int& ATotal) {
    if (AInfo.TotalDuration <= 0 || ATaskCount <= 0) return false;  // a length the probe could not tell
    ACurrent = static_cast<int>(AInfo.CurrentDuration * 100 / AInfo.TotalDuration);
    // Each task is an equal share; nearest integer, exact halves to the even neighbour
    // (the default rounding mode).
    const double share = 100.0 / ATaskCount;
    ATotal = static_cast<int>(
        std::nearbyint(share * double(AInfo.CurrentDuration) / double(AInfo.TotalDuration) + share * AInfo.TaskIndex));
    return true;
}

void TMainCore::EncoderProgress(const TProgressInfo& AInfo) {
    int current, total;
    if (!ProgressFigures(AInfo, FEncoder.TasksCount(), current, total)) return;
    QString title = "Converting...";
    if (AInfo.TaskIndex >= 0 && AInfo.TaskIndex < static_cast<int>(FAudioFiles.size())) {
        const TAudioFile& f = FAudioFiles[size_t(AInfo.TaskIndex)];
        const auto& profiles = Profiles();
        const QString ext =
            f.ProfileInd >= 0 && f.ProfileInd < static_cast<int>(profiles.size()) ? profiles[size_t(f.ProfileInd)].FormatExt : "";
        title = "Converting \"" + f.SourceTitleExt + "\" to \"" + f.DestinationTitle + ext + "\"";
    }
    FView.ProgressChanged(current, total, title);
}

void TMainCore::EncoderTerminate(const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex < 0 && AInfo.Finished) {
        FInputOptionsList.clear();
        FOutputOptionsList.clear();
        if (ShutdownPC) {
            SaveSettings();
            ShutDownComputer();
        } else if (!FRunFailed && !FRunCancelled) {
            // A run that was cancelled or lost a task has said so already.
            LogAction("-> Conversion successfully done.");
        }
        FView.CloseProgressWindow();
        if (OpenOutput && !ShutdownPC) FView.OpenFolder(FOutputFolder);
    }
    if (AInfo.Exception) {
        FRunFailed = true;
        const QString message = "Conversion terminated with error: " + QString::fromStdString(AInfo.ExceptionMsg);
        SendErrorReport(message, "CLM_Terminate");
        LogAction("-> " + message);
        FView.CloseProgressWindow();
    }
}

QString TMainCore::PauseOrResume(const QString& ACaption) {
    if (ACaption == "Pause") {
        FEncoder.Pause();
        return "Resume";
    }
    FEncoder.Resume();
    return "Pause";
}

void TMainCore::Cancel() {
    FRunCancelled = true;
    FEncoder.Stop(true);
    LogAction("-> Conversion cancelled by user");
    FView.CloseProgressWindow();
}

}  // namespace vt
