/*
 * Shows a conversion's progress in a modal dialog. It has one title-and-gauge line per running
 * file, an overall gauge, the time left, Pause/Resume and Cancel, and two end-of-run options that
 * are written straight into the core. SetProgress makes and hides lines to match the file count
 * and resizes the window by 45 pixels for each extra line. Run opens the dialog modally and Finish
 * closes it; until Finish, Escape or the frame's close only ask the core to cancel.
 */
#include "ui/ConversionWindow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "app/MainCore.h"
#include "ui/Skin.h"

namespace vt {

namespace {
constexpr QSize kDesignedSize(386, 205);  // with one file line
const int kLineHeight = 45;               // a file line: its title over its gauge
}  // namespace

TConversionWindow::TConversionWindow(TMainCore& ACore, QWidget* AParent) : QDialog(AParent), FCore(ACore) {
    setObjectName("ConvForm");
    setWindowTitle("Conversion");
    ApplySkin(this);

    auto* heading = new QLabel("Corvane Velotune", this);
    heading->setObjectName("lblHeading");
    heading->setStyleSheet("font-size: 14px; font-weight: bold; color: #2f6fa8;");
    FLinesLayout = new QVBoxLayout;
    FLinesLayout->setSpacing(10);
    // The first line is made at once, and its title and gauge become FControls' lblConvertingTitle
    // and ProgressCurrent.
    AddLine();
    TControls& c = FControls;
    std::tie(c.lblConvertingTitle, c.ProgressCurrent) = FLines.front();
    c.lblConvertingTitle->setText("Converting ...");
    c.ProgressTotal = new QProgressBar(this);
    c.ProgressTotal->setObjectName("ProgressTotal");
    c.ProgressTotal->setRange(0, 100);
    c.ProgressTotal->setValue(0);
    c.cbOpenOutput = new QCheckBox("Open output folder when conversion completed", this);
    c.cbOpenOutput->setObjectName("cbOpenOutput");
    c.cbOpenOutput->setChecked(FCore.OpenOutput);
    c.cbShutdownPC = new QCheckBox("Shut down computer when conversion completed", this);
    c.cbShutdownPC->setObjectName("cbShutdownPC");
    c.cbShutdownPC->setChecked(FCore.ShutdownPC);
    // The options are written into the core as soon as they are toggled; there is no OK to confirm
    // them.
    connect(c.cbOpenOutput, &QCheckBox::toggled, this, [this](bool AOn) { FCore.OpenOutput = AOn; });
    connect(c.cbShutdownPC, &QCheckBox::toggled, this, [this](bool AOn) { FCore.ShutdownPC = AOn; });

    c.PauseButton = new QPushButton("Pause", this);
    c.PauseButton->setObjectName("PauseButton");
    c.CancelButton = new QPushButton("Cancel", this);
    c.CancelButton->setObjectName("CancelButton");
    for (QPushButton* b : {c.PauseButton, c.CancelButton}) b->setMinimumSize(75, 25);
    // The core takes the button's current caption and returns the next one, so the caption follows
    // the pause state.
    connect(c.PauseButton, &QPushButton::clicked, this,
            [this] { FControls.PauseButton->setText(FCore.PauseOrResume(FControls.PauseButton->text())); });
    connect(c.CancelButton, &QPushButton::clicked, this, [this] { FCore.Cancel(); });
    c.lblTimeLeft = new QLabel(this);
    c.lblTimeLeft->setObjectName("lblTimeLeft");

    // The file lines, the run's gauge and the options from the top; the time left and the
    // buttons at the bottom. A line more makes the window taller.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(9);
    buttons->addWidget(c.lblTimeLeft, 1);
    buttons->addWidget(c.PauseButton);
    buttons->addWidget(c.CancelButton);
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(9, 12, 8, 5);
    window->setSpacing(4);
    window->addWidget(heading);
    window->addSpacing(4);
    window->addLayout(FLinesLayout);
    window->addSpacing(5);
    window->addWidget(c.ProgressTotal);
    window->addSpacing(6);
    window->addWidget(c.cbOpenOutput);
    window->addWidget(c.cbShutdownPC);
    window->addStretch(1);
    window->addLayout(buttons);
    FitDesignedSize(this, kDesignedSize);
}

void TConversionWindow::AddLine() {
    const int n = static_cast<int>(FLines.size());
    // The first line's names have no suffix, and later lines are numbered from 2: the third line
    // made (n = 2) gets "lblConvertingTitle3" and "ProgressCurrent3".
    const QString suffix = n == 0 ? QString() : QString::number(n + 1);
    auto* title = new QLabel(this);
    title->setObjectName("lblConvertingTitle" + suffix);
    // The title is cut to the width the line has (the whole of it in the tool tip), so
    // a long one does not widen the window.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* gauge = new QProgressBar(this);
    gauge->setObjectName("ProgressCurrent" + suffix);
    gauge->setRange(0, 100);
    gauge->setValue(0);
    auto* line = new QVBoxLayout;
    line->setSpacing(4);
    line->addWidget(title);
    line->addWidget(gauge);
    FLinesLayout->addLayout(line);
    FLines.emplace_back(title, gauge);
}

// The height grows by kLineHeight for each shown line beyond the first: three lines give 205 + 2 ×
// 45 = 295.
int TConversionWindow::DesignedHeight() const { return kDesignedSize.height() + (FShownLines - 1) * kLineHeight; }

void TConversionWindow::ShowLines(int ACount) {
    // A count of zero or less still shows one line. Lines are never deleted; those beyond ACount
    // are hidden, and a later, larger count reuses them.
    ACount = std::max(ACount, 1);
    while (static_cast<int>(FLines.size()) < ACount) AddLine();
    for (int i = 0; i < static_cast<int>(FLines.size()); ++i) {
        FLines[size_t(i)].first->setVisible(i < ACount);
        FLines[size_t(i)].second->setVisible(i < ACount);
    }
    // The window is refitted only when the number of shown lines changes.
    if (ACount == FShownLines) return;
    FShownLines = ACount;
    FitDesignedSize(this, QSize(kDesignedSize.width(), DesignedHeight()), true);
}

void TConversionWindow::Run() {
    // FFinished is cleared before each run, so reject cancels the run while it goes on.
    FFinished = false;
    exec();
}

void TConversionWindow::Finish() {
    FFinished = true;
    // After FFinished is set, a later reject does nothing; done closes the dialog only if it is
    // open.
    if (isVisible()) done(QDialog::Accepted);
}

void TConversionWindow::SetProgress(const std::vector<TFileProgress>& AFiles, int ATotal, const QString& ATimeLeft) {
    // A negative figure: no total is known, and the gauge only shows that work goes on.
    auto show = [](QProgressBar* AGauge, int AValue) {
        if (AValue < 0) {
            // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a percentage;
            // for example, a Percent of -1 gives this.
            AGauge->setRange(0, 0);
        } else {
            AGauge->setRange(0, 100);
            AGauge->setValue(AValue);
        }
    };
    ShowLines(static_cast<int>(AFiles.size()));
    for (size_t i = 0; i < AFiles.size(); ++i) {
        auto [title, gauge] = FLines[i];
        show(gauge, AFiles[i].Percent);
        // The title is cut in the middle to the label's current width, so both ends of a long name
        // stay visible.
        title->setText(title->fontMetrics().elidedText(AFiles[i].Title, Qt::ElideMiddle, title->width()));
        title->setToolTip(AFiles[i].Title);
    }
    show(FControls.ProgressTotal, ATotal);
    FControls.lblTimeLeft->setText(ATimeLeft);
}

void TConversionWindow::showEvent(QShowEvent* AEvent) {
    // Each showing resets the height for the lines shown and centres the window over its parent.
    FitDesignedSize(this, QSize(kDesignedSize.width(), DesignedHeight()), true);
    CentreWindow(this, parentWidget());
    QDialog::showEvent(AEvent);
}

void TConversionWindow::reject() {
    // Closing must not leave the encoder running behind a closed window.
    if (!FFinished) FCore.Cancel();
}

}  // namespace vt
