// The conversion's preview window: a small window over the others, the size of the
// picture, its caption the picture's time, moved by dragging the picture; closing it
// switches the preview off. TQtPreviewer is the previewer the encoder paints into.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <memory>

#include "media/transcode/Previewer.h"

namespace vt {

class TPreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewWindow(QWidget* AParent = nullptr);
    // Shows the picture, resizing the window to it; placed in the screen's centre first.
    void ShowPicture(const QImage& AImage, int64_t APTS);
    const QImage& Picture() const { return FPicture; }

    std::function<void()> OnClosed;

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;

private:
    QImage FPicture;
    bool FPlaced = false;
    bool FDragging = false;
    QPoint FDragOffset;  // from the window's corner to the pointer
};

// Threads: PaintFrame runs on transcoding threads; it copies the picture and queues its
// painting to the user-interface thread without waiting. FClosed is the only state both
// sides touch. Everything else, and the destruction, belongs to the user-interface thread.
class TQtPreviewer : public QObject, public TPreviewer {
    Q_OBJECT
public:
    explicit TQtPreviewer(QWidget* AOwner = nullptr);
    ~TQtPreviewer() override;

    bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) override;
    bool Closed() const { return FClosed.load(); }
    // A new run: the window shows again at the next picture.
    void Reopen() { FClosed = false; }
    // Null until the first picture has been shown.
    TPreviewWindow* Window() const { return FWindow.get(); }

private:
    void Show(const QImage& AImage, int64_t APTS);

    QWidget* const FOwner;
    std::atomic<bool> FClosed{false};
    std::unique_ptr<TPreviewWindow> FWindow;
};

// A bitmap of any depth as an image of its own (a deep copy).
QImage BitmapToImage(const TBitmap& ABitmap);

}  // namespace vt
