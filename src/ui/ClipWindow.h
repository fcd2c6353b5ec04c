// The trim window ("Trim"): chooses the part of one job list entry to convert, with its
// own player, a position slider with two draggable handles, the trim line, and two time
// boxes. The rules are TTrimModel's; this window draws the model and plays.
#pragma once

#include <QDialog>
#include <memory>

#include "app/TrimModel.h"

class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace vt {

class TMainCore;
class TPreviewPlayer;

class TClipWindow : public QDialog {
    Q_OBJECT
public:
    TClipWindow(TMainCore& ACore, QWidget* AParent = nullptr);
    ~TClipWindow() override;

    // Shows the window modally for the entry at grid row ARow (1 is the first entry).
    void ShowFor(int ARow);

    TTrimModel& Model() { return FModel; }
    TPreviewPlayer& Preview() { return *FPreview; }

    // Commands.
    void PlayButtonClick();
    void PauseButtonClick();
    void StopButtonClick();
    void SetStartClick();       // spSkinButton1
    void SetEndClick();         // spSkinButton3
    void PlayTrimmedClick();    // spSkinButton2
    void TypedStartClick();     // spSkinSpeedButton1
    void TypedEndClick();       // spSkinSpeedButton2
    void ResetClick();          // spSkinButton6
    void OKClick();             // spSkinButton4
    // A position report of the player (also what the tests feed in).
    void ZOZavura2Position(int64_t APTS);

    // The controls, named as the window's fields; the tests reach them through Controls().
    struct TControls {
        QSlider* trackbar2;
        QLabel *imgTrimLeft, *imgTrimRight;  // in the trim bar, at the model's pixels
        QFrame* TrimmedTimeLine;
        QToolButton *PlayButton, *PauseButton, *StopButton, *spSkinButton1, *spSkinButton2, *spSkinButton3;
        QLabel* lblPlayTime;
        QLineEdit *TimeStart, *TimeEnd;
        QPushButton *spSkinSpeedButton1, *spSkinSpeedButton2, *spSkinButton4, *spSkinButton5, *spSkinButton6;
        QWidget* panPreview;
    };
    const TControls& Controls() const { return FControls; }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    void done(int AResult) override;

private:
    QWidget* BuildTrimBar();
    QLayout* BuildPlayerControls();
    void BuildTimeBoxes(QGridLayout* AGrid);
    QLayout* BuildButtons();
    void LayOut();
    void OpenFile(const QString& AFile);
    void ZOZavura2Stopped();
    void LayoutTrimLine();  // the handles and the line where the model has them
    // The two boxes show the model's start and end; for a position report (AFromPlayer)
    // a box the user is in or has typed into keeps its text.
    void ShowTimes(bool AFromPlayer = false);
    void TypedTime(QLineEdit* ABox, bool AStart);
    void trackbar2LastChange();

    TControls FControls;
    TMainCore& FCore;
    TTrimModel FModel;
    int FRow = 0;
    bool FTrackChanging = false;  // the window moves the slider itself
    bool FInPosition = false;     // a position report is being handled
    std::unique_ptr<TPreviewPlayer> FPreview;
};

}  // namespace vt
