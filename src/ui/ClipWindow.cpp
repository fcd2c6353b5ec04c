/*
 * Builds and runs the trim dialog for one job list entry: a video panel, a fixed-width trim bar (a
 * slider, two handle labels and a one-pixel line), the player buttons, two typed-time boxes, and
 * Reset, OK and Cancel. Trim actions go to FModel first, and the window then redraws from it:
 * LayoutTrimLine places the handles and the line, and ShowTimes refreshes the boxes. The preview
 * player sends position and stop reports through callbacks that LayOut sets and the destructor
 * clears. FRow starts at 0, so OK stores nothing until ShowFor has run for a valid row.
 * FTrackChanging marks slider moves made by the window itself, so they are not read as seeks.
 */
#include "ui/ClipWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolTip>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/MainCore.h"
#include "app/PreviewPlayer.h"
#include "ui/Skin.h"
#include "ui/VideoPanel.h"

namespace vt {

namespace {

// The trim bar's pixels are the trim model's: the slider's left edge lies kSliderLeft to
// the right of the bar's, and the handles and the line sit under the slider.
constexpr int kSliderLeft = 19;
// The slider's height is also the y at which each handle label starts inside the bar.
constexpr int kSliderHeight = 24;
constexpr int kHandleHeight = 12;
constexpr QSize kDesignedSize(500, 494);

// A plain text label parented to AParent, used for the window's captions.
QLabel* Caption(QWidget* AParent, const QString& AText) { return new QLabel(AText, AParent); }

}  // namespace

// FModel is built before LayOut runs, because BuildTrimBar sizes the bar and the slider from
// FModel.W.
TClipWindow::TClipWindow(TMainCore& ACore, QWidget* AParent) : QDialog(AParent), FCore(ACore), FModel(456) {
    setObjectName("ClipForm");
    setWindowTitle("Trim");
    ApplySkin(this);
    // LayOut creates every control and fills FControls; every later method relies on those
    // pointers being set.
    LayOut();
    FitDesignedSize(this, kDesignedSize);
}

// The picture area over the trim bar and the player's controls, on the background; the
// window's buttons below it. The picture area takes the room a larger window gives.
void TClipWindow::LayOut() {
    auto* background = new QFrame(this);
    background->setObjectName("TrimBackground");

    // The panel is created and stored first: BuildTrimBar, BuildPlayerControls and BuildTimeBoxes
    // all parent their widgets to FControls.panPreview's parent, so they must run after this.
    auto* panel = new TVideoPanel(background);
    FControls.panPreview = panel;
    FPreview = std::make_unique<TPreviewPlayer>(TPreviewPlayer::pkTrim, &FCore);
    panel->SetPlayer(FPreview.get());
    // When the player opens a file, it asks for the drawing size and gets the panel's pixel size
    // through these out parameters.
    FPreview->OnFileOpen = [this](int& AW, int& AH) {
        const QSize size = static_cast<TVideoPanel*>(FControls.panPreview)->PixelSize();
        AW = size.width();
        AH = size.height();
    };
    FPreview->OnPosition = [this](int64_t APTS) { ZOZavura2Position(APTS); };
    FPreview->OnStopped = [this] { ZOZavura2Stopped(); };
    panel->setObjectName("panPreview");
    panel->setMinimumSize(461, 271);

    QWidget* trimBar = BuildTrimBar();
    auto* video = new QHBoxLayout;
    video->setContentsMargins(17, 0, 17, 0);
    video->addWidget(panel);
    auto* inside = new QVBoxLayout(background);
    inside->setContentsMargins(0, 15, 0, 11);
    inside->setSpacing(0);
    // Stretch 1 on the video row gives all the extra height of a taller window to the picture; the
    // trim bar and the controls keep their sizes.
    inside->addLayout(video, 1);
    inside->addSpacing(17);
    inside->addWidget(trimBar, 0, Qt::AlignHCenter);
    inside->addSpacing(8);
    auto* controls = new QGridLayout;
    controls->setContentsMargins(10, 0, 23, 0);
    controls->setHorizontalSpacing(4);
    controls->setVerticalSpacing(8);
    controls->addLayout(BuildPlayerControls(), 0, 0);
    // Column 1 is empty and stretched, which pushes the time captions, boxes and OK buttons in
    // columns 2 to 4 to the right edge.
    controls->setColumnStretch(1, 1);
    BuildTimeBoxes(controls);
    auto* playTime = new QHBoxLayout;
    playTime->setSpacing(4);
    playTime->addWidget(Caption(background, "Play time:"));
    FControls.lblPlayTime = Caption(background, "00:00:00 / 00:00:00");
    FControls.lblPlayTime->setObjectName("lblPlayTime");
    playTime->addWidget(FControls.lblPlayTime);
    playTime->addStretch(1);
    controls->addLayout(playTime, 1, 0);
    inside->addLayout(controls);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(1, 33, 2, 7);
    window->setSpacing(11);
    // The background takes the extra room, and the Reset/OK/Cancel row stays at its natural height
    // below it.
    window->addWidget(background, 1);
    window->addLayout(BuildButtons());
}

// The position slider with the two handles under it and the trim line between them,
// placed at the model's pixels: a bar of fixed width, so the model's width stays the
// slider's whatever the window's size.
QWidget* TClipWindow::BuildTrimBar() {
    auto* bar = new QWidget(FControls.panPreview->parentWidget());
    bar->setObjectName("TrimBar");
    // The bar is W + 2 × kSliderLeft = W + 38 pixels wide and 24 + 12 = 36 pixels high; its fixed
    // size keeps the slider exactly W pixels wide, so model pixels and slider pixels match.
    bar->setFixedSize(FModel.W + 2 * kSliderLeft, kSliderHeight + kHandleHeight);
    QSlider* slider = FControls.trackbar2 = new QSlider(Qt::Horizontal, bar);
    slider->setObjectName("trackbar2");
    slider->setGeometry(kSliderLeft, 0, FModel.W, kSliderHeight);
    slider->setRange(0, TTrimModel::M);
    slider->setAccessibleName("Position");
    // Pressing the slider turns trimmed looping off and marks the drag in the model; the seek
    // waits for the release.
    connect(slider, &QSlider::sliderPressed, this, [this] {
        FModel.PlayTrimmed = false;
        FModel.SliderDragging = true;
    });
    connect(slider, &QSlider::sliderReleased, this, &TClipWindow::trackbar2LastChange);
    // valueChanged also fires while the thumb is being dragged; those changes are skipped here and
    // the release does the seek. Keyboard and page-step changes arrive with the slider up, so they
    // seek at once.
    connect(slider, &QSlider::valueChanged, this, [this] {
        if (!FControls.trackbar2->isSliderDown()) trackbar2LastChange();
    });

    FControls.TrimmedTimeLine = new QFrame(bar);
    FControls.TrimmedTimeLine->setObjectName("TrimmedTimeLine");
    auto handle = [this, bar](const char* AName, bool ARight) {
        auto* h = new QLabel(bar);
        h->setObjectName(AName);
        h->setPixmap(TrimHandle(ARight));
        h->setGeometry(0, kSliderHeight, TTrimModel::HandleWidth, kHandleHeight);  // LayoutTrimLine sets the left
        h->setCursor(Qt::SizeHorCursor);
        // The window filters each handle's events, so eventFilter turns presses, moves and
        // releases on a handle into a drag in the model.
        h->installEventFilter(this);
        return h;
    };
    FControls.imgTrimLeft = handle("imgTrimLeft", false);
    FControls.imgTrimRight = handle("imgTrimRight", true);
    // The handles and the line are placed where the model has them before the window is first
    // shown.
    LayoutTrimLine();
    return bar;
}

// Play, pause and stop, and the buttons that set the trim from the playing position.
QLayout* TClipWindow::BuildPlayerControls() {
    QWidget* parent = FControls.panPreview->parentWidget();
    auto tool = [parent](const char* AName, TGlyph AGlyph, const char* AHint) {
        return GlyphButton(parent, AName, AGlyph, AHint);
    };
    TControls& c = FControls;
    c.PlayButton = tool("PlayButton", TGlyph::Play, "Play full audio");
    c.PauseButton = tool("PauseButton", TGlyph::Pause, "Pause");
    c.StopButton = tool("StopButton", TGlyph::Stop, "Stop");
    c.spSkinButton1 = tool("spSkinButton1", TGlyph::SetStart, "Set start");
    c.spSkinButton3 = tool("spSkinButton3", TGlyph::SetEnd, "Set end");
    c.spSkinButton2 = tool("spSkinButton2", TGlyph::PlayTrimmed, "Play trimmed audio");
    connect(c.PlayButton, &QToolButton::clicked, this, &TClipWindow::PlayButtonClick);
    connect(c.PauseButton, &QToolButton::clicked, this, &TClipWindow::PauseButtonClick);
    connect(c.StopButton, &QToolButton::clicked, this, &TClipWindow::StopButtonClick);
    connect(c.spSkinButton1, &QToolButton::clicked, this, &TClipWindow::SetStartClick);
    connect(c.spSkinButton3, &QToolButton::clicked, this, &TClipWindow::SetEndClick);
    connect(c.spSkinButton2, &QToolButton::clicked, this, &TClipWindow::PlayTrimmedClick);
    // The player's buttons, then those that set the trim, a group of their own.
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    for (QWidget* b : {c.PlayButton, c.PauseButton, c.StopButton}) row->addWidget(b);
    // A 24-pixel gap separates the three play/pause/stop buttons from the three trim buttons.
    row->addSpacing(24);
    for (QWidget* b : {c.spSkinButton1, c.spSkinButton3, c.spSkinButton2}) row->addWidget(b);
    return row;
}

// The typed start and end times with their OK buttons, at the right of AGrid's two rows.
void TClipWindow::BuildTimeBoxes(QGridLayout* AGrid) {
    QWidget* parent = FControls.panPreview->parentWidget();
    auto timeBox = [parent](const char* AName, const char* AAccessibleName) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(AName);
        e->setFixedWidth(84);
        // The time boxes also submit on Enter, the same as their OK buttons.
        e->setMaxLength(16);  // hhh:mm:ss.zzz with room for spaces around it
        e->setAlignment(Qt::AlignCenter);
        e->setAccessibleName(AAccessibleName);
        return e;
    };
    auto smallOk = [parent](const char* AName, const char* AAccessibleName) {
        auto* b = new QPushButton("OK", parent);
        b->setObjectName(AName);
        b->setMinimumSize(40, 23);
        b->setAccessibleName(AAccessibleName);
        return b;
    };
    TControls& c = FControls;
    QLabel* startCaption = Caption(parent, "Set start time:");
    c.TimeStart = timeBox("TimeStart", "Start time");
    c.spSkinSpeedButton1 = smallOk("spSkinSpeedButton1", "Set the typed start time");
    QLabel* endCaption = Caption(parent, "Set end time:");
    c.TimeEnd = timeBox("TimeEnd", "End time");
    c.spSkinSpeedButton2 = smallOk("spSkinSpeedButton2", "Set the typed end time");
    startCaption->setBuddy(c.TimeStart);
    endCaption->setBuddy(c.TimeEnd);
    AGrid->addWidget(startCaption, 0, 2);
    AGrid->addWidget(c.TimeStart, 0, 3);
    AGrid->addWidget(c.spSkinSpeedButton1, 0, 4);
    AGrid->addWidget(endCaption, 1, 2);
    AGrid->addWidget(c.TimeEnd, 1, 3);
    AGrid->addWidget(c.spSkinSpeedButton2, 1, 4);
    connect(c.spSkinSpeedButton1, &QPushButton::clicked, this, &TClipWindow::TypedStartClick);
    connect(c.spSkinSpeedButton2, &QPushButton::clicked, this, &TClipWindow::TypedEndClick);
    connect(c.TimeStart, &QLineEdit::returnPressed, this, &TClipWindow::TypedStartClick);
    connect(c.TimeEnd, &QLineEdit::returnPressed, this, &TClipWindow::TypedEndClick);
}

// Reset at the left; OK and Cancel at the right.
QLayout* TClipWindow::BuildButtons() {
    auto button = [this](const char* AName, const char* ACaption) {
        auto* b = new QPushButton(ACaption, this);
        b->setObjectName(AName);
        b->setMinimumSize(90, 27);
        // No button becomes the dialog's default when it gets focus, so Enter in a time box
        // reaches its returnPressed handler instead of clicking a button; the two small OK buttons
        // are set the same way below.
        b->setAutoDefault(false);
        return b;
    };
    TControls& c = FControls;
    c.spSkinButton6 = button("spSkinButton6", "Reset");
    c.spSkinButton4 = button("spSkinButton4", "OK");
    c.spSkinButton5 = button("spSkinButton5", "Cancel");
    for (QPushButton* b : {c.spSkinSpeedButton1, c.spSkinSpeedButton2}) b->setAutoDefault(false);
    connect(c.spSkinButton6, &QPushButton::clicked, this, &TClipWindow::ResetClick);
    connect(c.spSkinButton4, &QPushButton::clicked, this, &TClipWindow::OKClick);
    // Cancel goes straight to reject; done still stops the playback on the way out.
    connect(c.spSkinButton5, &QPushButton::clicked, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(7, 0, 10, 0);
    row->setSpacing(5);
    row->addWidget(c.spSkinButton6);
    row->addStretch(1);
    row->addWidget(c.spSkinButton4);
    row->addWidget(c.spSkinButton5);
    return row;
}

TClipWindow::~TClipWindow() {
    // The panel stops using the player before the player goes. The callbacks capture this, so they
    // are cleared and no report can reach the window while the player is torn down.
    static_cast<TVideoPanel*>(FControls.panPreview)->SetPlayer(nullptr);
    FPreview->OnFileOpen = nullptr;
    FPreview->OnPosition = nullptr;
    FPreview->OnStopped = nullptr;
    FPreview.reset();  // stops, before the panel it draws into goes
}

void TClipWindow::ShowFor(int ARow) {
    // Rows are 1-based grid rows, and a row outside 1 to the entry count shows nothing; for ARow 3
    // the entry is AudioFiles()[2].
    if (ARow < 1 || ARow > static_cast<int>(FCore.AudioFiles().size())) return;
    FRow = ARow;
    const TAudioFile& entry = FCore.AudioFiles()[size_t(ARow - 1)];
    FitDesignedSize(this, kDesignedSize, true);  // the designed height at each showing
    FControls.spSkinButton4->setFocus();
    // The order matters: the stored trim times go into the model, then the boxes are filled, then
    // the file opens. Its duration reaches the model only after Open, and only then are the
    // handles placed from the model.
    FModel.Show(entry.TimeStart, entry.TimeEnd);
    ShowTimes();
    OpenFile(entry.Source);
    FModel.Opened(FPreview->Duration());
    LayoutTrimLine();
    CentreWindow(this, parentWidget());
    // exec blocks until OK, Cancel or the frame closes the dialog, and done stops playback first.
    exec();
}

void TClipWindow::OpenFile(const QString& AFile) {
    // The player draws into the panel's screen handle.
    FPreview->Open(AFile, static_cast<TVideoPanel*>(FControls.panPreview)->ScreenHandle());
}

void TClipWindow::LayoutTrimLine() {
    FControls.imgTrimLeft->move(FModel.LeftX, FControls.imgTrimLeft->y());
    FControls.imgTrimRight->move(FModel.RightX, FControls.imgTrimRight->y());
    // A hidden line gets width 0 and so is hidden as well; it sits 4 pixels below the handles'
    // top, which is y 28 in the bar, and is 1 pixel high.
    const int width = FModel.LineHidden ? 0 : FModel.LineWidth();
    FControls.TrimmedTimeLine->setGeometry(FModel.LineLeft(), FControls.imgTrimLeft->y() + 4, width, 1);
    FControls.TrimmedTimeLine->setVisible(width > 0);
}

void TClipWindow::ShowTimes(bool AFromPlayer) {
    for (auto [box, value] :
         {std::pair{FControls.TimeStart, FModel.StartPTS}, std::pair{FControls.TimeEnd, FModel.EndPTS}}) {
        // During playback, a box that has focus or unsaved typing is skipped, so a position report
        // does not overwrite what the user is typing; a call with AFromPlayer false rewrites both
        // boxes.
        if (AFromPlayer && (box->hasFocus() || box->isModified())) continue;
        box->setText(TTrimModel::TimeText(value));  // also clears "modified"
        box->setToolTip(QString());
    }
}

void TClipWindow::ZOZavura2Position(int64_t APTS) {
    if (FInPosition) return;  // one report is not handled inside another
    FInPosition = true;
    // The slider moves only when the model gives a value for this position. FTrackChanging around
    // setValue makes trackbar2LastChange ignore the resulting valueChanged, so the report does not
    // seek the player back.
    if (const std::optional<int> value = FModel.SliderValue(APTS)) {
        FTrackChanging = true;
        FControls.trackbar2->setValue(*value);
        FTrackChanging = false;
    }
    // A position of 0 or less leaves the play time and the boxes unchanged.
    if (APTS > 0) FControls.lblPlayTime->setText(FPreview->PlayTimeText(APTS));
    // The model is told the position, and it returns a point to seek to when the trimmed part
    // should start again.
    const std::optional<int64_t> loop = FModel.Position(APTS);
    if (APTS > 0) ShowTimes(true);
    if (loop) FPreview->Seek(*loop, true);  // the trimmed part plays in a loop
    FInPosition = false;
}

bool TClipWindow::eventFilter(QObject* AWatched, QEvent* AEvent) {
    // Only the two handles are handled here, and right tells which one it is; any other object
    // goes to the base filter.
    const bool right = AWatched == FControls.imgTrimRight;
    if (AWatched != FControls.imgTrimLeft && !right) return QDialog::eventFilter(AWatched, AEvent);
    // Only mouse events are read as such: the handles get paint, show and hover events too.
    const auto mouseX = [AEvent] { return static_cast<int>(static_cast<QMouseEvent*>(AEvent)->position().x()); };
    switch (AEvent->type()) {
        case QEvent::MouseButtonPress:
            FModel.Press(right, mouseX());
            // Pressing a handle pauses playback, so the picture does not move on during the drag.
            FPreview->Pause();
            return true;
        case QEvent::MouseMove:
            // The model returns a seek time only for a move it accepts; the handles and the line
            // are then redrawn and the player seeks there.
            if (const std::optional<int64_t> seek = FModel.Move(right, mouseX())) {
                LayoutTrimLine();
                FPreview->Seek(*seek);
            }
            return true;
        case QEvent::MouseButtonRelease: {
            FModel.Release(right);
            // The seek ends first, so the next position report is the handle's time.
            FPreview->WaitForSeek(std::chrono::milliseconds(5000));
            // Playback resumes after the drag only if the player is still paused.
            if (FPreview->Paused()) FPreview->Resume();
            return true;
        }
        default: return QDialog::eventFilter(AWatched, AEvent);
    }
}

void TClipWindow::trackbar2LastChange() {
    // Returns while the window itself moves the slider, and while the primary mouse button is
    // still held, so a drag seeks only once, when it ends. Otherwise the player gets the slider's
    // value together with M, the slider's maximum, to map it to a position.
    if (FTrackChanging || PrimaryMouseButtonDown()) return;
    FPreview->SeekToSlider(FControls.trackbar2->value(), TTrimModel::M);
    FModel.SliderDragging = false;
}

void TClipWindow::PlayButtonClick() {
    FModel.PlayTrimmed = false;
    // A paused player resumes where it was. In any other state, the entry's file is opened again,
    // if the row is still valid.
    if (FPreview->State() == pvPause) {
        FPreview->Resume();
        return;
    }
    if (FRow >= 1 && FRow <= static_cast<int>(FCore.AudioFiles().size()))
        OpenFile(FCore.AudioFiles()[size_t(FRow - 1)].Source);
}

void TClipWindow::PauseButtonClick() {
    FModel.PlayTrimmed = false;
    FPreview->TogglePause();
}

// The end of the file stops too (ZOZavura2Stopped follows).
void TClipWindow::StopButtonClick() {
    FModel.PlayTrimmed = false;
    FPreview->Stop();
}

void TClipWindow::ZOZavura2Stopped() {
    FModel.PlayTrimmed = false;
    FTrackChanging = true;
    // When playback stops, the slider jumps to its end without a seek, the panel repaints, and the
    // play time shows the full duration.
    FControls.trackbar2->setValue(FControls.trackbar2->maximum());
    FTrackChanging = false;
    FControls.panPreview->update();
    FControls.lblPlayTime->setText(FPreview->PlayTimeText(FPreview->Duration()));
}

void TClipWindow::SetStartClick() {
    // The trim start comes from the slider's value, the position the slider shows, and not from
    // the player.
    FModel.SetStartHere(FControls.trackbar2->value());
    ShowTimes();
    LayoutTrimLine();
}

void TClipWindow::SetEndClick() {
    FModel.SetEndHere(FControls.trackbar2->value());
    ShowTimes();
    LayoutTrimLine();
}

void TClipWindow::PlayTrimmedClick() {
    FModel.PlayTrimmed = true;
    switch (FPreview->State()) {
        case pvPause: FPreview->Resume(); break;
        // Playing: jump back to the trim start. Stopped or at the end: open the entry's file again
        // and seek to the trim start. Paused: resume. Any other state only marks trimmed playback.
        case pvPlay: FPreview->Seek(FModel.StartPTS); break;
        case pvStop:
        case pvEnd:
            if (FRow >= 1 && FRow <= static_cast<int>(FCore.AudioFiles().size()))
                OpenFile(FCore.AudioFiles()[size_t(FRow - 1)].Source);
            FPreview->Seek(FModel.StartPTS);
            break;
        default: break;
    }
}

void TClipWindow::TypedStartClick() { TypedTime(FControls.TimeStart, true); }
void TClipWindow::TypedEndClick() { TypedTime(FControls.TimeEnd, false); }

// A typed time moves its handle and shows as the boxes write times; text that is no time
// stays in its box, selected, with what is wrong said beside it.
void TClipWindow::TypedTime(QLineEdit* ABox, bool AStart) {
    const QString text = ABox->text();
    // For text that is not a time, the explanation goes in the box's tool tip, focus stays in the
    // box with its text selected, and the tip is shown at once just below the box's bottom-left
    // corner.
    if (!(AStart ? FModel.TypedStart(text) : FModel.TypedEnd(text))) {
        const QString why = TTrimModel::NotATimeText(text);
        ABox->setToolTip(why);
        ABox->setFocus();
        ABox->selectAll();
        QToolTip::showText(ABox->mapToGlobal(QPoint(0, ABox->height())), why, ABox);
        return;
    }
    // A valid time rewrites both boxes in the model's format, which also clears their tool tips
    // and modified flags.
    ShowTimes();
    LayoutTrimLine();
}

void TClipWindow::ResetClick() {
    FModel.Reset();
    // Reset also puts both handles back at the slider's bottom edge before the line is laid out
    // from the model. The slider then returns to 0 without a seek.
    const int top = FControls.trackbar2->y() + FControls.trackbar2->height();  // under the slider
    for (QLabel* handle : {FControls.imgTrimLeft, FControls.imgTrimRight}) handle->move(handle->x(), top);
    LayoutTrimLine();
    FTrackChanging = true;
    FControls.trackbar2->setValue(0);
    FTrackChanging = false;
    ShowTimes();
}

void TClipWindow::OKClick() {
    if (FRow >= 1 && FRow <= static_cast<int>(FCore.AudioFiles().size())) {
        // The trim goes into the core's entry for this row, and that entry's estimated size is
        // recomputed; with no valid row the dialog only closes.
        FModel.Store(FCore.AudioFilesForTrim()[size_t(FRow - 1)]);
        FCore.UpdateEstimatedSize(FRow - 1);
    }
    accept();
}

// Closing by the frame goes through QDialog, which rejects the dialog and so reaches done.
void TClipWindow::closeEvent(QCloseEvent* AEvent) { QDialog::closeEvent(AEvent); }

void TClipWindow::done(int AResult) {
    // Closing by OK, Cancel or the frame stops the playback.
    StopButtonClick();
    QDialog::done(AResult);
}

}  // namespace vt
