/*
 * Shows the encoder's preview pictures in a small floating window. TQtPreviewer::PaintFrame runs
 * on a transcoding thread: it turns the bitmap into a deep-copied QImage with BitmapToImage and
 * queues Show on the user-interface thread without waiting. Show makes the TPreviewWindow on first
 * use and wires its OnClosed to set FClosed; after that, PaintFrame returns false and pictures
 * already queued are dropped until Reopen. The window takes the size of each picture, uses the
 * picture's time as its caption, is centred only once, and is moved by dragging the picture with
 * the left button.
 */
#include "ui/PreviewWindow.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>

#include "media/base/FFUtils.h"
#include "ui/Skin.h"

namespace vt {

// CustomizeWindowHint switches off the default decorations, so only a title and a close button are
// shown; Tool and StaysOnTop keep it above the main window.
TPreviewWindow::TPreviewWindow(QWidget* AParent)
    : QWidget(AParent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName("PreviewForm");
    // paintEvent covers every pixel, because the window is always the picture's size, so Qt need
    // not clear the window before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPreviewWindow::ShowPicture(const QImage& AImage, int64_t APTS) {
    FPicture = AImage;
    // The size is set only when it changes, so a run of same-size pictures causes no relayout; a
    // fixed size also stops the user from resizing the window.
    if (size() != AImage.size()) setFixedSize(AImage.size());
    setWindowTitle(QString::fromStdString(TimeToText(APTS)));
    // The window is centred only before its first picture; later pictures keep the place the user
    // dragged it to, even when the size changes.
    if (!FPlaced) {
        FPlaced = true;
        CentreWindow(this, nullptr);
    }
    if (!isVisible()) show();
    update();
}

void TPreviewWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, FPicture);
}

// The picture is the handle: a window without a frame of its own would not move otherwise.
void TPreviewWindow::mousePressEvent(QMouseEvent* AEvent) {
    if (AEvent->button() != Qt::LeftButton) return QWidget::mousePressEvent(AEvent);
    FDragging = true;
    // The offset is taken from the frame's corner because move() places the frame, so the pointer
    // keeps the same spot on the window while dragging.
    FDragOffset = AEvent->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TPreviewWindow::mouseMoveEvent(QMouseEvent* AEvent) {
    if (!FDragging) return QWidget::mouseMoveEvent(AEvent);
    move(AEvent->globalPosition().toPoint() - FDragOffset);
}

void TPreviewWindow::mouseReleaseEvent(QMouseEvent* AEvent) {
    // Only the left button ends a drag, which matches mousePressEvent, the only place a drag
    // starts.
    if (AEvent->button() == Qt::LeftButton) FDragging = false;
    QWidget::mouseReleaseEvent(AEvent);
}

void TPreviewWindow::closeEvent(QCloseEvent* AEvent) {
    AEvent->accept();
    if (OnClosed) OnClosed();
}

TQtPreviewer::TQtPreviewer(QWidget* AOwner) : FOwner(AOwner) {}

TQtPreviewer::~TQtPreviewer() = default;

bool TQtPreviewer::PaintFrame(const TBitmap& ABitmap, int, int64_t APTS) {
    // Once the user has closed the window, false tells the caller that the preview is off; the
    // picture is not converted.
    if (FClosed.load()) return false;
    const QImage image = BitmapToImage(ABitmap);
    if (image.isNull()) return true;  // nothing to show, the preview stays on
    // Queued with this object as the context: dropped if the previewer goes first.
    QMetaObject::invokeMethod(this, [this, image, APTS] { Show(image, APTS); }, Qt::QueuedConnection);
    return true;
}

void TQtPreviewer::Show(const QImage& AImage, int64_t APTS) {
    // Checked again because the user may close the window between PaintFrame queuing the picture
    // and this call arriving.
    if (FClosed.load()) return;  // closed while the picture was on its way
    if (!FWindow) {
        FWindow = std::make_unique<TPreviewWindow>(FOwner);
        FWindow->OnClosed = [this] { FClosed = true; };
    }
    FWindow->ShowPicture(AImage, APTS);
}

// The result always owns its pixels, so it can cross threads after the bitmap's buffer is reused;
// an unknown depth or a short buffer gives a null image, which PaintFrame skips.
QImage BitmapToImage(const TBitmap& ABitmap) {
    QImage::Format format;
    switch (ABitmap.BitsPixel) {
        case 32: format = QImage::Format_ARGB32; break;  // blue, green, red, alpha in memory
        case 24: format = QImage::Format_RGB888; break;
        case 16: format = QImage::Format_RGB16; break;
        case 15: format = QImage::Format_RGB555; break;
        case 8: format = QImage::Format_Grayscale8; break;
        default: return {};
    }
    // The buffer must cover Stride × Height bytes; for example, 640 × 480 at 24 bits with a
    // 1920-byte stride needs 921600 bytes.
    if (ABitmap.Width <= 0 || ABitmap.Height <= 0 ||
        ABitmap.Pixels.size() < size_t(ABitmap.Stride) * size_t(ABitmap.Height))
        return {};
    // This QImage only wraps the bitmap's memory; copy() detaches it, so the result outlives the
    // bitmap.
    return QImage(ABitmap.Pixels.data(), ABitmap.Width, ABitmap.Height, ABitmap.Stride, format).copy();
}

}  // namespace vt
