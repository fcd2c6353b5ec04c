// The main window's state, the job list and the profile choice.
#include "app/MainCore.h"
#include "app/MainCoreRecords.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/ConversionFigures.h"
#include "app/MediaFolders.h"
#include "media/base/FFLoad.h"
#include "media/base/Folders.h"
#include "media/base/Threads.h"

namespace vt {

TMainCore::TMainCore(IMainView& AView, QObject* AParent)
    : QObject(AParent), FView(AView), FEncoder(std::make_unique<TFFEncoder>()) {
    // Report blocks are appended after this heading line.
    FReportBody << "FFLOGGER HISTORY:";
}

TMainCore::~TMainCore() {
    FAlive.reset();  // what the workers still hand back is dropped
    // Workers are joined before the logger and encoder callbacks are cleared, so none of them can
    // still be running while those callbacks are cleared.
    StopWorkers();
    DefaultLogger()->SetOnLog(nullptr);
    FEncoder->SetOnProgress(nullptr);
    FEncoder->SetOnTerminate(nullptr);
}

// The workers' one way back: the main-thread queue the media components use too, so
// everything handed to this thread runs in the order it was handed over.
void TMainCore::Later(std::function<void()> ACall) {
    // Only a weak pointer is captured; once the destructor resets FAlive, lock() fails and the
    // call is skipped.
    PostToMainThread([alive = std::weak_ptr<const bool>(FAlive), call = std::move(ACall)] {
        if (alive.lock()) call();
    });
}

// ---- job list ----

bool TMainCore::PrepareAdd() {
    // After the first success LoadLibraries answers true at once, so later adds do not reload.
    if (!LoadLibraries("CLM_FFLoadAVLib2")) return false;
    // The window may leave EnsurePlayerSdl unset; adding then goes on without the player's check.
    if (EnsurePlayerSdl) {
        QString error;
        if (!EnsurePlayerSdl(error)) {
            LogBareLine(error);
            SendErrorReport("Error loading SDL library", "CLM_SDlLibLoad");
            return false;
        }
    }
    return true;
}

void TMainCore::AddFiles(const QStringList& AFiles) {
    if (AFiles.isEmpty()) return;
    LastOpenSelection = AFiles;
    std::vector<TProbeItem> items;
    for (const QString& file : AFiles) items.push_back({file, false});
    QueueProbes(std::move(items));
}

void TMainCore::AddFolders(const QStringList& AFolders) {
    std::vector<TProbeItem> items;
    for (const QString& folder : AFolders) items.push_back({folder, true});
    if (!items.empty()) QueueProbes(std::move(items));
}

void TMainCore::QueueProbes(std::vector<TProbeItem> AItems) {
    FView.ListActionsEnabled(true);
    // One pending count per queue item: a file, or a whole folder; a folder's files end together
    // through FolderSearched.
    FProbesPending += static_cast<int>(AItems.size());
    {
        std::lock_guard<std::mutex> g(FProbeLock);
        for (TProbeItem& item : AItems) FProbeQueue.push_back(std::move(item));
        // The thread starts on the first queued batch and serves every later one until
        // StopWorkers; starting it under the lock keeps two calls from both starting one.
        if (!FProbeThread.joinable()) FProbeThread = std::thread([this] { ProbeLoop(); });
    }
    FProbeWake.notify_one();
    // FProbesPending is now above zero, so Start is disabled until the batch ends.
    UpdateStartEnabled();
}

// The probe thread: one file after another (a folder's in name order), each with a probe
// of its own, the result handed to the user-interface thread. FProbeLock guards the
// queue and FProbeQuit only.
void TMainCore::ProbeLoop() {
    // One decoder for every probe of this thread, apart from the encoder's decoder that
    // FileInformation uses.
    TFFDecoder probe;
    auto quitting = [this] {
        std::lock_guard<std::mutex> g(FProbeLock);
        return FProbeQuit;
    };
    // AFound: a folder's file (AQuiet: found by probing only, left out without a word
    // when it has no sound).
    auto probeOne = [&](const QString& AFile, const TFoundFile* AFound) {
        const bool quiet = AFound && !AFound->Known;
        // A quiet file that loads but has no audio stream counts as a failure and is dropped below
        // without a report.
        const bool ok = probe.LoadFile(AFile.toStdString()) && (!quiet || probe.AudioStreamCount() > 0);
        // -1 marks no length; FileProbed clamps it to 0.
        const int64_t duration = ok ? probe.FileStreamInfo().Duration : -1;
        const QString error = ok ? QString() : QString::fromStdString(probe.LastErrMsg());
        // Closed before the hand-over; the lambda below takes its values by copy, so the probe is
        // free for the next file.
        probe.CloseFile();
        if (!ok && quiet) return;
        const QString subfolder = AFound ? AFound->Subfolder : QString();
        const bool fromFolder = AFound != nullptr;
        Later([this, AFile, subfolder, fromFolder, ok, duration, error] {
            FileProbed(AFile, subfolder, fromFolder, ok, duration, error);
        });
    };
    for (;;) {
        TProbeItem item;
        {
            std::unique_lock<std::mutex> g(FProbeLock);
            // Quit is checked before the queue, so items still queued when StopWorkers runs are
            // never probed.
            FProbeWake.wait(g, [this] { return FProbeQuit || !FProbeQueue.empty(); });
            if (FProbeQuit) return;
            item = std::move(FProbeQueue.front());
            FProbeQueue.pop_front();
        }
        if (!item.Folder) {
            probeOne(item.Path, nullptr);
        } else {
            int found = 0;
            const bool readable = FindMediaFiles(item.Path, [&](const TFoundFile& AFile) {
                if (quitting()) return false;
                // A file named as media says why it cannot be added; any other file that
                // is no media is passed over.
                probeOne(AFile.Path, &AFile);
                // Counts every file the search hands over, dropped quiet ones and failed ones too,
                // so "holds no media files" means the search found none at all.
                ++found;
                return true;
            });
            const QString folder = item.Path;
            // Posted after all of the folder's file results, and the queue keeps order, so its
            // entries are listed before the folder's item ends.
            Later([this, folder, readable, found] { FolderSearched(folder, readable, found); });
        }
    }
}

void TMainCore::FolderSearched(const QString& AFolder, bool AReadable, int AFound) {
    if (!AReadable)
        FLoadErrors << "The folder " + AFolder + " cannot be read.";
    else if (AFound == 0)
        FLoadErrors << "The folder " + AFolder + " holds no media files.";
    // The folder's single ProbeEnded, matching its single pending count.
    ProbeEnded();
}

void TMainCore::FileProbed(const QString& AFile, const QString& ASubfolder, bool AFromFolder, bool AOk,
                           int64_t ADuration, const QString& AError) {
    if (!AOk) {
        LogBareLine("");
        LogAction("-> File load error: " + AError);
        LogBareLine("");
        FLoadErrors << "File " + AFile + " is not a valid media file or its format is not supported.";
    } else {
        TAudioFile f;
        f.Source = AFile;
        LogAction("-> Added file " + f.Source);
        f.SourceTitleExt = QFileInfo(AFile).fileName();
        const int dot = f.SourceTitleExt.lastIndexOf('.');
        // Only the last extension goes: "a.b.mp3" gives "a.b"; a name without a dot is kept whole.
        f.DestinationTitle = dot < 0 ? f.SourceTitleExt : f.SourceTitleExt.left(dot);
        f.Subfolder = ASubfolder;
        f.Status = "-";
        // A length the probe could not tell (a file written to a pipe) stays unknown: 0.
        f.TrimmedLength = std::max<int64_t>(ADuration, 0);
        f.TimeStart = 0;
        f.TimeEnd = f.TrimmedLength;
        // A new entry takes the profile currently chosen.
        f.ProfileInd = FCurrentProfileIndex;
        FAudioFiles.push_back(f);
        UpdateEstimatedSize(static_cast<int>(FAudioFiles.size()) - 1);
        FView.ListChanged();
    }
    // A folder's file does not end a queue item; FolderSearched does that for the folder.
    if (!AFromFolder) ProbeEnded();
}

void TMainCore::ProbeEnded() {
    // Only the end of the last pending item shows the list and the collected errors.
    if (--FProbesPending > 0) return;
    // The batch is in: the list shows, then what could not be added, one box each.
    FView.ShowListPage();
    FView.ListChanged();
    // Keeps a valid selection or selects the first row; SelectRow reapplies that entry's profile
    // and lock.
    if (!FAudioFiles.empty()) SelectRow(FSelectedRow < 1 ? 1 : FSelectedRow);
    if (FAudioFiles.empty()) FView.ListActionsEnabled(false);
    UpdateStartEnabled();
    // The list is emptied before any box is shown, so each error is shown once.
    const QStringList errors = std::exchange(FLoadErrors, {});
    for (const QString& e : errors) FView.ShowInformation(e);
}

// Start runs with a catalogue and files in the list, once no files are being added.
void TMainCore::UpdateStartEnabled() {
    FView.StartEnabled(!Profiles().empty() && !FAudioFiles.empty() && FProbesPending == 0);
}

void TMainCore::NoSoundDevice(const QString& AWhy) {
    // Once per TMainCore: the flag is never reset.
    if (FNoSoundDeviceSaid) return;
    FNoSoundDeviceSaid = true;
    LogAction("-> " + AWhy);
    FView.ShowNotice("No sound device could be opened");
}

void TMainCore::StopWorkers() {
    {
        std::lock_guard<std::mutex> g(FProbeLock);
        FProbeQuit = true;
    }
    FProbeWake.notify_all();
    if (FProbeThread.joinable()) FProbeThread.join();
    // The probe thread is joined first; then the set-up and mail threads, each after its cancel
    // flag is set.
    FSetupCancelled = true;
    if (FSetupThread.joinable()) FSetupThread.join();
    FMailCancelled = true;
    for (std::thread& t : FMailThreads) t.join();
    FMailThreads.clear();
}

// Indexes are 0-based here, unlike rows; at() throws on an index out of range.
void TMainCore::SwapEntries(int A, int B) { std::swap(FAudioFiles.at(size_t(A)), FAudioFiles.at(size_t(B))); }

void TMainCore::Remove() {
    const int count = static_cast<int>(FAudioFiles.size());
    if (count == 0) return;
    if (count == 1 && FSelectedRow == 1) return ClearAll();
    if (FSelectedRow < 1 || FSelectedRow > count) return;  // no entry selected
    // Move the entry to the end so the others keep their order.
    for (int i = FSelectedRow; i < count; ++i) SwapEntries(i - 1, i);
    FAudioFiles.pop_back();
    // Removing the last row moves the selection to the new last row.
    if (FSelectedRow > static_cast<int>(FAudioFiles.size())) FSelectedRow = static_cast<int>(FAudioFiles.size());
    SelectRow(FSelectedRow);  // the entry now selected sets the profile box and its lock
    FView.ListChanged();
}

void TMainCore::ClearAll() {
    FAudioFiles.clear();
    FSelectedRow = 0;
    FView.ListActionsEnabled(false);
    FView.ListChanged();
    UpdateStartEnabled();
}

void TMainCore::MoveUp() {
    if (FAudioFiles.size() < 2) return;
    // Row 1 stays in place; the view is still told the list changed.
    if (FSelectedRow > 1) {
        SwapEntries(FSelectedRow - 2, FSelectedRow - 1);
        --FSelectedRow;
    }
    FView.ListChanged();
}

void TMainCore::MoveDown() {
    if (FAudioFiles.size() < 2) return;
    // The last row cannot move down.
    if (FSelectedRow >= 1 && FSelectedRow < static_cast<int>(FAudioFiles.size())) {
        SwapEntries(FSelectedRow - 1, FSelectedRow);
        ++FSelectedRow;
    }
    FView.ListChanged();
}

void TMainCore::Rename(int ARow, const QString& ATitle) {
    if (ARow < 1 || ARow > static_cast<int>(FAudioFiles.size())) return;
    // The title names a file in the output folder, nothing else.
    if (ATitle.contains('/') || ATitle.contains(QChar(0)) || ATitle.trimmed().isEmpty() || ATitle == "." ||
        ATitle == "..") {
        FView.ShowWarning("\"" + ATitle + "\" cannot be a file name: it must not be empty or contain \"/\".");
        return;
    }
    FAudioFiles[size_t(ARow - 1)].DestinationTitle = ATitle;  // as typed
    FView.ListChanged();
}

void TMainCore::SelectRow(int ARow) {
    if (ARow < 1 || ARow > static_cast<int>(FAudioFiles.size())) return;  // no such entry: ignored
    FSelectedRow = ARow;
    const TAudioFile& entry = FAudioFiles[size_t(ARow - 1)];
    // Also writes the entry's ProfileInd, and every entry's when applying to all.
    SelectProfile(entry.ProfileInd);
    const QString& name = entry.SourceTitleExt;
    const int dot = name.lastIndexOf('.');
    // Case-sensitive: a source ending ".OGG" counts as not Ogg and is locked.
    if (AnyProfile || (dot >= 0 && name.mid(dot) == ".ogg")) {
        FProfileComboEnabled = true;
    } else {
        // Only Ogg sources may choose; the others take the first Ogg profile.
        const auto& profiles = Profiles();
        // With no Ogg profile the entry keeps its profile, but the box is still locked.
        for (size_t i = 0; i < profiles.size(); ++i)
            if (profiles[i].FormatExt == ".ogg") {
                SelectProfile(static_cast<int>(i));
                break;
            }
        FProfileComboEnabled = false;
    }
    FView.ProfileViewChanged();
    FView.ListChanged();
}

void TMainCore::SetApplyToAll(bool AValue) {
    FApplyToAll = AValue;
    if (!AValue) return;
    // Turning it on copies the current profile to every entry; turning it off changes no entry.
    for (TAudioFile& f : FAudioFiles) f.ProfileInd = FCurrentProfileIndex;
    FView.ListChanged();
}

void TMainCore::UpdateEstimatedSize(int AIndex) {
    if (AIndex < 0 || AIndex >= static_cast<int>(FAudioFiles.size())) return;
    TAudioFile& f = FAudioFiles[size_t(AIndex)];
    const auto& profiles = Profiles();
    // An entry with a profile index outside the catalogue, or a failed estimate, keeps its earlier
    // EstimatedSize.
    if (f.ProfileInd < 0 || f.ProfileInd >= static_cast<int>(profiles.size())) return;
    double size;
    if (EstimateSize(f.TrimmedLength, profiles[size_t(f.ProfileInd)].AudioBitRate, size)) f.EstimatedSize = size;
}

void TMainCore::RefreshEstimates() {
    for (int i = 0; i < static_cast<int>(FAudioFiles.size()); ++i) UpdateEstimatedSize(i);
}

// ---- profiles ----

void TMainCore::SelectProfile(int AIndex) {
    const int count = static_cast<int>(Profiles().size());
    if (count == 0) return;
    // E.g. a stored index of 7 with a catalogue of 5 selects profile 0.
    if (AIndex < 0 || AIndex >= count) AIndex = 0;  // a stored index the catalogue no longer has
    FProfileComboIndex = AIndex;
    if (FSelectedRow >= 1 && FSelectedRow <= static_cast<int>(FAudioFiles.size()))
        FAudioFiles[size_t(FSelectedRow - 1)].ProfileInd = AIndex;
    FCurrentProfileIndex = AIndex;
    FRecentProfileIndex = AIndex;
    if (FApplyToAll)
        for (TAudioFile& f : FAudioFiles) f.ProfileInd = AIndex;
    // The boxes are refilled from the new profile and every entry's estimate recomputed.
    FillSettingsCombos();
    RefreshEstimates();
    FView.ProfileViewChanged();
    FView.ListChanged();
}

void TMainCore::FillSettingsCombos() {
    // All four boxes are reset first, so with no valid profile they stay empty with no selection.
    for (TComboState& c : FCombos) c = TComboState{};
    const auto& profiles = Profiles();
    if (FCurrentProfileIndex < 0 || FCurrentProfileIndex >= static_cast<int>(profiles.size())) return;
    const TProfile& p = profiles[size_t(FCurrentProfileIndex)];
    // The order matches TSettingsCombo (sample rate, channel, encoder, bit rate), so FCombos[i] is
    // indexed by that enum.
    const std::pair<const QString*, const QString*> pairs[4] = {
        {&p.SampleRates, &p.SampleRate}, {&p.Channels, &p.Channel}, {&p.AudioCodecs, &p.AudioCodecName},
        {&p.AudioBitRates, &p.AudioBitRate}};
    for (int i = 0; i < 4; ++i) {
        QStringList values, labels;
        SplitChoiceList(*pairs[i].first, values, labels);
        FCombos[i].Items = labels;
        // The box shows labels but selects by the profile's stored value; a value not in the list
        // gives -1.
        FCombos[i].Selected = static_cast<int>(values.indexOf(*pairs[i].second));
    }
}

void TMainCore::ChooseSetting(TSettingsCombo ACombo, int AIndex) {
    // No range check here; ApplySettingsToProfile rejects an index outside the list.
    FCombos[ACombo].Selected = AIndex;
    ApplySettingsToProfile();
}

void TMainCore::ApplySettingsToProfile() {
    // Recorded even when the apply below fails.
    FLastEditedProfileIndex = FCurrentProfileIndex;
    auto& profiles = Profiles();
    bool failed = FCurrentProfileIndex < 0 || FCurrentProfileIndex >= static_cast<int>(profiles.size());
    if (!failed) {
        TProfile& p = profiles[size_t(FCurrentProfileIndex)];
        const std::pair<const QString*, QString*> fields[4] = {
            {&p.SampleRates, &p.SampleRate}, {&p.Channels, &p.Channel}, {&p.AudioCodecs, &p.AudioCodecName},
            {&p.AudioBitRates, &p.AudioBitRate}};
        // Stops at the first box out of range; fields already written stay: with the bit rate box
        // at -1, sample rate, channel and encoder are written, then a report is sent.
        for (int i = 0; i < 4 && !failed; ++i) {
            QStringList values, labels;
            SplitChoiceList(*fields[i].first, values, labels);
            const int at = FCombos[i].Selected;
            if (at < 0 || at >= values.size())
                failed = true;
            else
                *fields[i].second = values[at];
        }
    }
    if (failed) SendErrorReport("Error setting profile", "CLM_SettingProfile");
    RefreshEstimates();
    FView.ListChanged();
}

bool TMainCore::LoadLibraries(const char* AMark) {
    // Once loaded, later calls return at once without touching the libraries.
    if (FEncoder->AVLibLoaded()) return true;
    // The library path is ExeFolder() with "LibAV" appended directly.
    if (FEncoder->LoadAVLib((QString::fromStdString(ExeFolder()) + "LibAV").toStdString())) return true;
    const QString error = QString::fromStdString(FEncoder->LastErrMsg());
    SendErrorReport(error, AMark);
    LogAction("-> " + error);
    return false;
}

}  // namespace vt
