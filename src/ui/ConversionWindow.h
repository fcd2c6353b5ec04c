// The progress window ("Conversion"): the two gauges and the title, Pause/Resume and
// Cancel, and the two end-of-conversion options. Modal while the encoder runs.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace vt {

class TMainCore;

class TConversionWindow : public QDialog {
    Q_OBJECT
public:
    TConversionWindow(TMainCore& ACore, QWidget* AParent = nullptr);
    void Run();     // modal; returns when Finish is called (or the run is cancelled)
    void Finish();  // closes it; nothing when it is not open
    void SetProgress(int ACurrent, int ATotal, const QString& ATitle);

    QLabel* lblConvertingTitle;
    QProgressBar* ProgressCurrent;
    QProgressBar* ProgressTotal;
    QCheckBox* cbOpenOutput;
    QCheckBox* cbShutdownPC;
    QPushButton* PauseButton;
    QPushButton* CancelButton;

protected:
    void showEvent(QShowEvent* AEvent) override;
    void reject() override;  // Escape and the frame's close cancel the run

private:
    TMainCore& FCore;
    bool FFinished = false;
};

}  // namespace vt
