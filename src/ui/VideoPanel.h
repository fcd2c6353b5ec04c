// The panel a player draws its video into. SDL 1.2 takes the panel's native X11 window
// ("SDL_WINDOWID") and draws into it from its own threads, so Qt must never paint it.
// What the player needs from the window's messages is done here, by an event filter
// on the panel: a click gives it the keyboard focus, a close request is swallowed,
// and a move, resize or expose asks the player to redraw.
#pragma once

#include <QWidget>

namespace vt {

class TPreviewPlayer;

// True while the primary mouse button is held (Qt already maps swapped buttons): the
// player controls leave a slider alone while the user drags it.
bool PrimaryMouseButtonDown();

class TVideoPanel : public QWidget {
public:
    explicit TVideoPanel(QWidget* AParent = nullptr);
    ~TVideoPanel() override;

    // The player that draws here; when it hijacks the window (the default) the panel
    // filters its events for it. Null detaches.
    void SetPlayer(TPreviewPlayer* APlayer);
    // The window handle to pass to the player's Open.
    uintptr_t ScreenHandle() const { return static_cast<uintptr_t>(winId()); }
    // The panel's size in the screen's pixels, the size the player draws at (larger than
    // size() on a scaled screen).
    QSize PixelSize() const { return size() * devicePixelRatioF(); }

    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void PaintBlackBackground();

    TPreviewPlayer* FPlayer = nullptr;
};

}  // namespace vt
