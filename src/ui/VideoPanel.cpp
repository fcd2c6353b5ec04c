#include "VideoPanel.h"

#include <QEvent>
#include <QGuiApplication>

#include "PreviewPlayer.h"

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

TVideoPanel::~TVideoPanel() { removeEventFilter(this); }

void TVideoPanel::SetPlayer(TPreviewPlayer* APlayer) { FPlayer = APlayer; }

bool TVideoPanel::eventFilter(QObject* AWatched, QEvent* AEvent) {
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
