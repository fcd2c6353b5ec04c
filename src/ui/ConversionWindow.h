// The progress window ("Conversion"): a title and a gauge per running file, the run's
// gauge and the time left, Pause/Resume and Cancel, and the two end-of-conversion
// options. Modal while the encoder runs; it grows by a line per file running at once.
#pragma once

#include <QDialog>
#include <vector>

#include "app/MainCore.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vt {

class TMainCore;

class TConversionWindow : public QDialog {
    Q_OBJECT
public:
    TConversionWindow(TMainCore& ACore, QWidget* AParent = nullptr);
    void Run();     // modal; returns when Finish is called (or the run is cancelled)
    void Finish();  // closes it; nothing when it is not open
    void SetProgress(const std::vector<TFileProgress>& AFiles, int ATotal, const QString& ATimeLeft);

    // The controls, named as the window's fields; the tests reach them through Controls().
    // The first running file's line; the others' are made as they are needed.
    struct TControls {
        QLabel* lblConvertingTitle;
        QProgressBar* ProgressCurrent;
        QProgressBar* ProgressTotal;
        QLabel* lblTimeLeft;
        QCheckBox* cbOpenOutput;
        QCheckBox* cbShutdownPC;
        QPushButton* PauseButton;
        QPushButton* CancelButton;
    };
    const TControls& Controls() const { return FControls; }

protected:
    void showEvent(QShowEvent* AEvent) override;
    void reject() override;  // Escape and the frame's close cancel the run

private:
    void AddLine();              // a file line: a title over a gauge
    void ShowLines(int ACount);  // makes, shows and hides file lines; the height follows
    int DesignedHeight() const;

    TControls FControls;
    TMainCore& FCore;
    QVBoxLayout* FLinesLayout;
    std::vector<std::pair<QLabel*, QProgressBar*>> FLines;  // the file lines, first one first
    int FShownLines = 1;
    bool FFinished = false;
};

}  // namespace vt
