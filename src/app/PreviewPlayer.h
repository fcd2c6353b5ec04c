// The player behind a window's preview: the main window plays the selected entry, the
// trim window the entry it trims. It owns the player component and loads the media
// libraries and its own private SDL copy when first needed; it opens files and reports
// what fails (the core's action history and error reports, with each window's texts);
// it turns positions into slider values and slider values into seeks, gives the play
// time text, stops at the end of the file, and keeps a second Play from running inside
// a slow Open. Without a sound device it plays on silently, and the core says so once.
// The windows only wire their controls to it, as the trim window does over TTrimModel.
//
// Threads: everything here runs on the main thread, and so do its events (the player
// delivers positions and states there).
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vt {

class TMainCore;
class TZOZavura;

// The player's states as the windows see them (the order of the player's TPlayState).
enum TPreviewState { pvPlay, pvPause, pvResume, pvStep, pvStop, pvEnd };

class TPreviewPlayer {
public:
    // Whose player: each has its own SDL copy and its own report texts.
    enum TKind { pkMain, pkTrim };

    // ACore receives the reports; without one (a test of the panel alone) they are dropped.
    TPreviewPlayer(TKind AKind, TMainCore* ACore);
    ~TPreviewPlayer();
    TPreviewPlayer(const TPreviewPlayer&) = delete;
    TPreviewPlayer& operator=(const TPreviewPlayer&) = delete;

    // This player's SDL copy, loaded once; false with the loader's text.
    bool LoadSdl(QString& AError);
    // The media libraries and the SDL copy; a failure is reported, false.
    bool LoadLibraries();

    // Opens AFile into the window AWindow (0: none) and plays it. False when it failed
    // (reported) or when another Open of this player is still running (ignored).
    bool Open(const QString& AFile, uintptr_t AWindow);
    // Ends the playback and tells OnStopped; also what the end of the file does.
    void Stop();
    void Pause();
    void Resume();
    void TogglePause();
    // Seeks to APTS (µs from the start); with AWait returns once the seek is done.
    void Seek(int64_t APTS, bool AWait = false);
    // Seeks to the place of a slider value AValue of 0..AMaximum over the duration.
    void SeekToSlider(int AValue, int AMaximum);
    // Waits for a pending seek, at most ATimeout; false when it is still pending.
    bool WaitForSeek(std::chrono::milliseconds ATimeout);
    void SetVolume(int AVolume);

    // The slider value (0..AMaximum) of a position; -1 when it has none (no duration).
    int SliderValue(int64_t APTS, int AMaximum) const;
    // "hh:mm:ss / hh:mm:ss": the position over the duration.
    QString PlayTimeText(int64_t APosition) const;

    int64_t Duration() const { return FDuration; }
    int64_t Position() const;
    TPreviewState State() const;  // the last state reported (pvPlay before any)
    bool Playing() const;         // a file is open, playing or paused
    bool Paused() const;
    bool Seeking() const;
    // For the video panel: whether it filters the window's events, and a redraw after
    // the window moved.
    bool HijacksWindow() const;
    void WindowMoved();

    TZOZavura& Player() { return *FPlayer; }

    // Events (main thread).
    std::function<void(int& AScreenWidth, int& AScreenHeight)> OnFileOpen;  // Duration() is known
    std::function<void(int64_t APTS)> OnPosition;
    std::function<void(TPreviewState AState)> OnState;
    std::function<void()> OnStopped;

private:
    void Report(const char* APrefix, const char* AMark, const QString& AError);

    const TKind FKind;
    TMainCore* const FCore;
    std::unique_ptr<TZOZavura> FPlayer;
    int64_t FDuration = 0;
    int FCalls = 0;  // Open or a waiting call runs: a nested Open is ignored
};

}  // namespace vt
