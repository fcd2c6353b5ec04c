#include "app/PreviewPlayer.h"

#include "app/FormatDuration.h"
#include "app/MainCore.h"
#include "media/base/Folders.h"
#include "media/play/FFPlay.h"
#include "media/play/libsdl.h"

namespace vt {

static_assert(pvPlay == static_cast<int>(psPlay) && pvEnd == static_cast<int>(psEnd), "the player's state order");

namespace {

// What each window reports when loading or opening fails: the text before the
// library's message, and the mark of the error report.
struct TReportTexts {
    const char* LibPrefix;
    const char* LibMark;
    const char* OpenPrefix;
    const char* OpenMark;
};
constexpr TReportTexts kReports[] = {
    {"", "CLM_LoadAVLib", "", "CLM_ZOZavuraOpen"},                                        // main window
    {"Error Loading AV Lib: ", "CLM_ZOZavura2LoadAVLib", "Error open file: ", "CLM_ZOZavura2Open"},  // trim window
};

// Counts a call that may wait (and so service the window's events) while it runs.
class TCallScope {
public:
    explicit TCallScope(int& ACalls) : FCalls(ACalls) { ++FCalls; }
    ~TCallScope() { --FCalls; }
    TCallScope(const TCallScope&) = delete;
    TCallScope& operator=(const TCallScope&) = delete;

private:
    int& FCalls;
};

}  // namespace

TPreviewPlayer::TPreviewPlayer(TKind AKind, TMainCore* ACore)
    : FKind(AKind), FCore(ACore), FPlayer(std::make_unique<TZOZavura>()) {
    // Without a sound device the position bar still moves and a video still shows.
    FPlayer->PlayWithoutSoundDevice = true;
    FPlayer->OnFileOpen = [this](TCustomPlayer*, int64_t ADuration, int, int, int& AW, int& AH) {
        FDuration = ADuration;
        if (OnFileOpen) OnFileOpen(AW, AH);
    };
    FPlayer->OnPosition = [this](TCustomPlayer*, int64_t APTS) {
        if (OnPosition) OnPosition(APTS);
    };
    FPlayer->OnState = [this](TCustomPlayer*, TPlayState AState) {
        if (OnState) OnState(static_cast<TPreviewState>(AState));
        if (AState == psEnd) Stop();  // the window's player stops at the end of the file
    };
}

TPreviewPlayer::~TPreviewPlayer() {
    FPlayer->OnFileOpen = nullptr;
    FPlayer->OnPosition = nullptr;
    FPlayer->OnState = nullptr;
    FPlayer->Stop(true);
}

void TPreviewPlayer::Report(const char* APrefix, const char* AMark, const QString& AError) {
    if (!FCore) return;
    // The main window logs first, the trim window reports first.
    if (FKind == pkMain) FCore->LogAction("-> " + AError);
    FCore->ReportProblem(APrefix + AError, AMark);
    if (FKind == pkTrim) FCore->LogAction("-> " + AError);
}

bool TPreviewPlayer::LoadSdl(QString& AError) {
    if (FPlayer->SDLLibLoaded()) return true;
    if (FPlayer->LoadSDLLib(SdlCopyFolder(), PrepareSdlCopy(FKind == pkMain ? 0 : 1))) return true;
    AError = QString::fromStdString(FPlayer->LastErrMsg());
    return false;
}

bool TPreviewPlayer::LoadLibraries() {
    const TReportTexts& texts = kReports[FKind];
    if (!FPlayer->AVLibLoaded() && !FPlayer->LoadAVLib(ExeFolder() + "LibAV", false)) {
        Report(texts.LibPrefix, texts.LibMark, QString::fromStdString(FPlayer->LastErrMsg()));
        return false;
    }
    QString error;
    if (!LoadSdl(error)) {
        if (FCore) {
            FCore->LogBareLine(error);
            FCore->SendErrorReport("Error loading SDL library", "CLM_SDlLibLoad");
        }
        return false;
    }
    return true;
}

bool TPreviewPlayer::Open(const QString& AFile, uintptr_t AWindow) {
    // A second Play while this one still opens (its wait services the window's clicks).
    if (FCalls > 0) return false;
    TCallScope call(FCalls);
    if (!LoadLibraries()) return false;
    FDuration = 0;
    if (FPlayer->Open(AFile.toStdString(), AWindow, false)) {
        if (FCore && FPlayer->PlayingWithoutSound())
            FCore->NoSoundDevice(QString::fromStdString(FPlayer->SoundDeviceError()));
        return true;
    }
    const TReportTexts& texts = kReports[FKind];
    Report(texts.OpenPrefix, texts.OpenMark, QString::fromStdString(FPlayer->LastErrMsg()));
    return false;
}

void TPreviewPlayer::Stop() {
    // Always honoured: nested in an Open it cancels the opening.
    FPlayer->Stop(true);
    if (OnStopped) OnStopped();
}

void TPreviewPlayer::Pause() { FPlayer->Pause(); }
void TPreviewPlayer::Resume() { FPlayer->Resume(); }
void TPreviewPlayer::TogglePause() { FPlayer->TogglePause(); }

void TPreviewPlayer::Seek(int64_t APTS, bool AWait) {
    // A waiting seek nested in another call does not wait (the outer call still does).
    const bool wait = AWait && FCalls == 0;
    TCallScope call(FCalls);
    FPlayer->Seek(APTS, TSeekFlags{}, wait);
}

void TPreviewPlayer::SeekToSlider(int AValue, int AMaximum) {
    if (AMaximum > 0) Seek(FDuration * AValue / AMaximum);
}

bool TPreviewPlayer::WaitForSeek(std::chrono::milliseconds ATimeout) {
    if (FCalls > 0) return !FPlayer->Seeking();
    TCallScope call(FCalls);
    return FPlayer->WaitForSeek(ATimeout);
}

void TPreviewPlayer::SetVolume(int AVolume) { FPlayer->SetAudioVolume(AVolume); }

int TPreviewPlayer::SliderValue(int64_t APTS, int AMaximum) const {
    if (APTS < 0 || FDuration <= 0) return -1;
    return static_cast<int>(int64_t(AMaximum) * std::min(APTS, FDuration) / FDuration);
}

QString TPreviewPlayer::PlayTimeText(int64_t APosition) const {
    return QString::fromStdString(FormatDuration(APosition)) + " / " +
           QString::fromStdString(FormatDuration(FDuration));
}

int64_t TPreviewPlayer::Position() const { return FPlayer->CurrentPTS(); }
TPreviewState TPreviewPlayer::State() const { return static_cast<TPreviewState>(FPlayer->PlayState()); }

bool TPreviewPlayer::Playing() const {
    // The state reads psPlay before any file was opened: nothing plays then.
    const TPlayState s = FPlayer->PlayState();
    return !FPlayer->FileName().empty() && (s == psPlay || s == psPause || s == psResume || s == psStep);
}

bool TPreviewPlayer::Paused() const { return FPlayer->Paused(); }
bool TPreviewPlayer::Seeking() const { return FPlayer->Seeking(); }
bool TPreviewPlayer::HijacksWindow() const { return FPlayer->HijackWndProc; }
void TPreviewPlayer::WindowMoved() { FPlayer->UpdateScreenPosition(); }

}  // namespace vt
