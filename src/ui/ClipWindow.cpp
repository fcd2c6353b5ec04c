#include "ClipWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QToolTip>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include "MainCore.h"
#include "PreviewPlayer.h"
#include "Skin.h"
#include "VideoPanel.h"

namespace vt {

namespace {

constexpr int kHandleTop = 360;

QLabel* Caption(QWidget* AParent, const QString& AText, int ALeft, int ATop, int AWidth) {
    auto* l = new QLabel(AText, AParent);
    l->setGeometry(ALeft, ATop, AWidth, 16);
    return l;
}

}  // namespace

TClipWindow::TClipWindow(TMainCore& ACore, QWidget* AParent) : QDialog(AParent), FCore(ACore), FModel(456) {
    setObjectName("ClipForm");
    setWindowTitle("Trim");
    ApplySkin(this);
    setFixedSize(500, 494);

    auto* background = new QFrame(this);
    background->setObjectName("TrimBackground");
    background->setGeometry(1, 33, 497, 415);

    auto* panel = new TVideoPanel(this);
    panPreview = panel;
    FPreview = std::make_unique<TPreviewPlayer>(TPreviewPlayer::pkTrim, &FCore);
    panel->SetPlayer(FPreview.get());
    FPreview->OnFileOpen = [this](int& AW, int& AH) {
        const QSize size = static_cast<TVideoPanel*>(panPreview)->PixelSize();
        AW = size.width();
        AH = size.height();
    };
    FPreview->OnPosition = [this](int64_t APTS) { ZOZavura2Position(APTS); };
    FPreview->OnStopped = [this] { ZOZavura2Stopped(); };
    panPreview->setObjectName("panPreview");
    panPreview->setGeometry(18, 48, 461, 271);

    trackbar2 = new QSlider(Qt::Horizontal, this);
    trackbar2->setObjectName("trackbar2");
    trackbar2->setGeometry(19, 336, 456, 24);
    trackbar2->setRange(0, TTrimModel::M);
    trackbar2->setAccessibleName("Position");
    connect(trackbar2, &QSlider::sliderPressed, this, [this] {
        FModel.PlayTrimmed = false;
        FModel.SliderDragging = true;
    });
    connect(trackbar2, &QSlider::sliderReleased, this, &TClipWindow::trackbar2LastChange);
    connect(trackbar2, &QSlider::valueChanged, this, [this] {
        if (!trackbar2->isSliderDown()) trackbar2LastChange();
    });

    TrimmedTimeLine = new QFrame(this);
    TrimmedTimeLine->setObjectName("TrimmedTimeLine");
    TrimmedTimeLine->setGeometry(24, 364, 447, 1);
    auto handle = [this](const char* AName, bool ARight, int ALeft) {
        auto* h = new QLabel(this);
        h->setObjectName(AName);
        h->setPixmap(TrimHandle(ARight));
        h->setGeometry(ALeft, kHandleTop, TTrimModel::HandleWidth, 12);
        h->setCursor(Qt::SizeHorCursor);
        h->installEventFilter(this);
        return h;
    };
    imgTrimLeft = handle("imgTrimLeft", false, 8);
    imgTrimRight = handle("imgTrimRight", true, 477);

    BuildPlayerControls();
    BuildTimeBoxes();

    spSkinButton6 = new QPushButton("Reset", this);
    spSkinButton6->setObjectName("spSkinButton6");
    spSkinButton6->setGeometry(8, 459, 90, 27);
    spSkinButton4 = new QPushButton("OK", this);
    spSkinButton4->setObjectName("spSkinButton4");
    spSkinButton4->setGeometry(303, 459, 90, 27);
    spSkinButton5 = new QPushButton("Cancel", this);
    spSkinButton5->setObjectName("spSkinButton5");
    spSkinButton5->setGeometry(398, 459, 90, 27);
    for (QPushButton* b : {spSkinSpeedButton1, spSkinSpeedButton2, spSkinButton4, spSkinButton5, spSkinButton6})
        b->setAutoDefault(false);
    connect(spSkinButton6, &QPushButton::clicked, this, &TClipWindow::ResetClick);
    connect(spSkinButton4, &QPushButton::clicked, this, &TClipWindow::OKClick);
    connect(spSkinButton5, &QPushButton::clicked, this, &QDialog::reject);
}

// Play, pause and stop, and the buttons that set the trim from the playing position.
void TClipWindow::BuildPlayerControls() {
    auto tool = [this](const char* AName, TGlyph AGlyph, int ALeft, const char* AHint) {
        auto* b = new QToolButton(this);
        b->setObjectName(AName);
        b->setIcon(GlyphIcon(AGlyph));
        b->setGeometry(ALeft, 380, 25, 25);
        b->setToolTip(AHint);
        b->setAccessibleName(AHint);
        return b;
    };
    PlayButton = tool("PlayButton", TGlyph::Play, 11, "Play full audio");
    PauseButton = tool("PauseButton", TGlyph::Pause, 42, "Pause");
    StopButton = tool("StopButton", TGlyph::Stop, 75, "Stop");
    spSkinButton1 = tool("spSkinButton1", TGlyph::SetStart, 130, "Set start");
    spSkinButton3 = tool("spSkinButton3", TGlyph::SetEnd, 165, "Set end");
    spSkinButton2 = tool("spSkinButton2", TGlyph::PlayTrimmed, 200, "Play trimmed audio");
    connect(PlayButton, &QToolButton::clicked, this, &TClipWindow::PlayButtonClick);
    connect(PauseButton, &QToolButton::clicked, this, &TClipWindow::PauseButtonClick);
    connect(StopButton, &QToolButton::clicked, this, &TClipWindow::StopButtonClick);
    connect(spSkinButton1, &QToolButton::clicked, this, &TClipWindow::SetStartClick);
    connect(spSkinButton3, &QToolButton::clicked, this, &TClipWindow::SetEndClick);
    connect(spSkinButton2, &QToolButton::clicked, this, &TClipWindow::PlayTrimmedClick);
}

// The typed start and end times with their OK buttons, and the play time.
void TClipWindow::BuildTimeBoxes() {
    auto timeBox = [this](const char* AName, int ALeft, int ATop) {
        auto* e = new QLineEdit(this);
        e->setObjectName(AName);
        e->setGeometry(ALeft, ATop, 84, 21);
        e->setMaxLength(16);  // hhh:mm:ss.zzz with room for spaces around it
        e->setAlignment(Qt::AlignCenter);
        return e;
    };
    auto smallOk = [this](const char* AName, int ATop) {
        auto* b = new QPushButton("OK", this);
        b->setObjectName(AName);
        b->setGeometry(434, ATop, 40, 23);
        return b;
    };
    QLabel* startCaption = Caption(this, "Set start time:", 262, 387, 78);
    TimeStart = timeBox("TimeStart", 342, 384);
    startCaption->setBuddy(TimeStart);
    TimeStart->setAccessibleName("Start time");
    spSkinSpeedButton1 = smallOk("spSkinSpeedButton1", 383);
    spSkinSpeedButton1->setAccessibleName("Set the typed start time");
    QLabel* endCaption = Caption(this, "Set end time:", 262, 419, 78);
    TimeEnd = timeBox("TimeEnd", 342, 416);
    endCaption->setBuddy(TimeEnd);
    TimeEnd->setAccessibleName("End time");
    spSkinSpeedButton2 = smallOk("spSkinSpeedButton2", 415);
    spSkinSpeedButton2->setAccessibleName("Set the typed end time");
    connect(spSkinSpeedButton1, &QPushButton::clicked, this, &TClipWindow::TypedStartClick);
    connect(spSkinSpeedButton2, &QPushButton::clicked, this, &TClipWindow::TypedEndClick);
    connect(TimeStart, &QLineEdit::returnPressed, this, &TClipWindow::TypedStartClick);
    connect(TimeEnd, &QLineEdit::returnPressed, this, &TClipWindow::TypedEndClick);
    Caption(this, "Play time:", 14, 422, 58);
    lblPlayTime = Caption(this, "00:00:00 / 00:00:00", 73, 422, 130);
    lblPlayTime->setObjectName("lblPlayTime");
}

TClipWindow::~TClipWindow() {
    static_cast<TVideoPanel*>(panPreview)->SetPlayer(nullptr);
    FPreview->OnFileOpen = nullptr;
    FPreview->OnPosition = nullptr;
    FPreview->OnStopped = nullptr;
    FPreview.reset();  // stops, before the panel it draws into goes
}

void TClipWindow::ShowFor(int ARow) {
    if (ARow < 1 || ARow > static_cast<int>(FCore.AudioFiles().size())) return;
    FRow = ARow;
    const TAudioFile& entry = FCore.AudioFiles()[size_t(ARow - 1)];
    setFixedHeight(494);
    spSkinButton4->setFocus();
    FModel.Show(entry.TimeStart, entry.TimeEnd);
    ShowTimes();
    OpenFile(entry.Source);
    FModel.Opened(FPreview->Duration());
    LayoutTrimLine();
    CentreWindow(this, parentWidget());
    exec();
}

void TClipWindow::OpenFile(const QString& AFile) {
    FPreview->Open(AFile, static_cast<TVideoPanel*>(panPreview)->ScreenHandle());
}

void TClipWindow::LayoutTrimLine() {
    imgTrimLeft->move(FModel.LeftX, imgTrimLeft->y());
    imgTrimRight->move(FModel.RightX, imgTrimRight->y());
    const int width = FModel.LineHidden ? 0 : FModel.LineWidth();
    TrimmedTimeLine->setGeometry(FModel.LineLeft(), imgTrimLeft->y() + 4, width, 1);
    TrimmedTimeLine->setVisible(width > 0);
}

void TClipWindow::ShowTimes(bool AFromPlayer) {
    for (auto [box, value] : {std::pair{TimeStart, FModel.StartPTS}, std::pair{TimeEnd, FModel.EndPTS}}) {
        if (AFromPlayer && (box->hasFocus() || box->isModified())) continue;
        box->setText(TTrimModel::TimeText(value));  // also clears "modified"
        box->setToolTip(QString());
    }
}

void TClipWindow::ZOZavura2Position(int64_t APTS) {
    if (FInPosition) return;  // one report is not handled inside another
    FInPosition = true;
    if (const std::optional<int> value = FModel.SliderValue(APTS)) {
        FTrackChanging = true;
        trackbar2->setValue(*value);
        FTrackChanging = false;
    }
    if (APTS > 0) lblPlayTime->setText(FPreview->PlayTimeText(APTS));
    const std::optional<int64_t> loop = FModel.Position(APTS);
    if (APTS > 0) ShowTimes(true);
    if (loop) FPreview->Seek(*loop, true);  // the trimmed part plays in a loop
    FInPosition = false;
}

bool TClipWindow::eventFilter(QObject* AWatched, QEvent* AEvent) {
    const bool right = AWatched == imgTrimRight;
    if (AWatched != imgTrimLeft && !right) return QDialog::eventFilter(AWatched, AEvent);
    // Only mouse events are read as such: the handles get paint, show and hover events too.
    const auto mouseX = [AEvent] { return static_cast<int>(static_cast<QMouseEvent*>(AEvent)->position().x()); };
    switch (AEvent->type()) {
        case QEvent::MouseButtonPress:
            FModel.Press(right, mouseX());
            FPreview->Pause();
            return true;
        case QEvent::MouseMove:
            if (const std::optional<int64_t> seek = FModel.Move(right, mouseX())) {
                LayoutTrimLine();
                FPreview->Seek(*seek);
            }
            return true;
        case QEvent::MouseButtonRelease: {
            FModel.Release(right);
            // The seek ends first, so the next position report is the handle's time.
            FPreview->WaitForSeek(std::chrono::milliseconds(5000));
            if (FPreview->Paused()) FPreview->Resume();
            return true;
        }
        default: return QDialog::eventFilter(AWatched, AEvent);
    }
}

void TClipWindow::trackbar2LastChange() {
    if (FTrackChanging || PrimaryMouseButtonDown()) return;
    FPreview->SeekToSlider(trackbar2->value(), TTrimModel::M);
    FModel.SliderDragging = false;
}

void TClipWindow::PlayButtonClick() {
    FModel.PlayTrimmed = false;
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
    trackbar2->setValue(trackbar2->maximum());
    FTrackChanging = false;
    panPreview->update();
    lblPlayTime->setText(FPreview->PlayTimeText(FPreview->Duration()));
}

void TClipWindow::SetStartClick() {
    FModel.SetStartHere(trackbar2->value());
    ShowTimes();
    LayoutTrimLine();
}

void TClipWindow::SetEndClick() {
    FModel.SetEndHere(trackbar2->value());
    ShowTimes();
    LayoutTrimLine();
}

void TClipWindow::PlayTrimmedClick() {
    FModel.PlayTrimmed = true;
    switch (FPreview->State()) {
        case pvPause: FPreview->Resume(); break;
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

void TClipWindow::TypedStartClick() { TypedTime(TimeStart, true); }
void TClipWindow::TypedEndClick() { TypedTime(TimeEnd, false); }

// A typed time moves its handle and shows as the boxes write times; text that is no time
// stays in its box, selected, with what is wrong said beside it.
void TClipWindow::TypedTime(QLineEdit* ABox, bool AStart) {
    const QString text = ABox->text();
    if (!(AStart ? FModel.TypedStart(text) : FModel.TypedEnd(text))) {
        const QString why = TTrimModel::NotATimeText(text);
        ABox->setToolTip(why);
        ABox->setFocus();
        ABox->selectAll();
        QToolTip::showText(ABox->mapToGlobal(QPoint(0, ABox->height())), why, ABox);
        return;
    }
    ShowTimes();
    LayoutTrimLine();
}

void TClipWindow::ResetClick() {
    FModel.Reset();
    imgTrimLeft->move(imgTrimLeft->x(), trackbar2->y() + trackbar2->height());
    imgTrimRight->move(imgTrimRight->x(), trackbar2->y() + trackbar2->height());
    LayoutTrimLine();
    FTrackChanging = true;
    trackbar2->setValue(0);
    FTrackChanging = false;
    ShowTimes();
}

void TClipWindow::OKClick() {
    if (FRow >= 1 && FRow <= static_cast<int>(FCore.AudioFiles().size())) {
        FModel.Store(FCore.AudioFilesForTrim()[size_t(FRow - 1)]);
        FCore.UpdateEstimatedSize(FRow - 1);
    }
    accept();
}

void TClipWindow::closeEvent(QCloseEvent* AEvent) { QDialog::closeEvent(AEvent); }

void TClipWindow::done(int AResult) {
    // Closing by OK, Cancel or the frame stops the playback.
    StopButtonClick();
    QDialog::done(AResult);
}

}  // namespace vt
