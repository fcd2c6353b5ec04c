#include "ui/VideoPanel.h"

#include <QEvent>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include "app/PreviewPlayer.h"

namespace vt {

bool PrimaryMouseButtonDown() { return QGuiApplication::mouseButtons() & Qt::LeftButton; }

TVideoPanel::TVideoPanel(QWidget* AParent) : QWidget(AParent) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::ClickFocus);
    installEventFilter(this);
}

// Qt never paints the panel and makes its X window without a background, so until the
// player draws (and wherever it does not) the window would show whatever was on the
// screen before. A black background makes the X server itself clear what is exposed.
void TVideoPanel::PaintBlackBackground() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;  // not on X (the offscreen platform of tests)
    xcb_connection_t* connection = x11->connection();
    const auto window = static_cast<xcb_window_t>(winId());
    const uint32_t black = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->black_pixel;
    xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXEL, &black);
    xcb_clear_area(connection, 0, window, 0, 0, 0, 0);
    xcb_flush(connection);
}

TVideoPanel::~TVideoPanel() { removeEventFilter(this); }

void TVideoPanel::SetPlayer(TPreviewPlayer* APlayer) { FPlayer = APlayer; }

bool TVideoPanel::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched == this && (AEvent->type() == QEvent::WinIdChange || AEvent->type() == QEvent::Show) &&
        testAttribute(Qt::WA_WState_Created))
        PaintBlackBackground();
    if (AWatched != this || !FPlayer || !FPlayer->HijacksWindow()) return QWidget::eventFilter(AWatched, AEvent);
    switch (AEvent->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            setFocus(Qt::MouseFocusReason);
            break;
        case QEvent::Close:
            AEvent->ignore();
            return true;  // swallowed: the panel stays while a playback draws into it
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::Show:
            FPlayer->WindowMoved();
            break;
        default: break;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

}  // namespace vt
