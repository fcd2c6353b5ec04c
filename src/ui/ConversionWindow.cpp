#include "ConversionWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "MainCore.h"
#include "Skin.h"

namespace vt {

TConversionWindow::TConversionWindow(TMainCore& ACore, QWidget* AParent) : QDialog(AParent), FCore(ACore) {
    setObjectName("ConvForm");
    setWindowTitle("Conversion");
    ApplySkin(this);
    setFixedSize(386, 205);

    auto* heading = new QLabel("Corvane Velotune", this);
    heading->setObjectName("lblHeading");
    heading->setStyleSheet("font-size: 14px; font-weight: bold; color: #2f6fa8;");
    heading->setGeometry(9, 12, 368, 22);
    lblConvertingTitle = new QLabel("Converting ...", this);
    lblConvertingTitle->setObjectName("lblConvertingTitle");
    lblConvertingTitle->setGeometry(9, 42, 368, 17);
    ProgressCurrent = new QProgressBar(this);
    ProgressCurrent->setObjectName("ProgressCurrent");
    ProgressCurrent->setGeometry(9, 63, 369, 18);
    ProgressTotal = new QProgressBar(this);
    ProgressTotal->setObjectName("ProgressTotal");
    ProgressTotal->setGeometry(9, 90, 369, 18);
    for (QProgressBar* gauge : {ProgressCurrent, ProgressTotal}) {
        gauge->setRange(0, 100);
        gauge->setValue(0);
    }
    cbOpenOutput = new QCheckBox("Open output folder when conversion completed", this);
    cbOpenOutput->setObjectName("cbOpenOutput");
    cbOpenOutput->setGeometry(8, 116, 300, 19);
    cbOpenOutput->setChecked(FCore.OpenOutput);
    cbShutdownPC = new QCheckBox("Shut down computer when conversion completed", this);
    cbShutdownPC->setObjectName("cbShutdownPC");
    cbShutdownPC->setGeometry(8, 137, 300, 19);
    cbShutdownPC->setChecked(FCore.ShutdownPC);
    connect(cbOpenOutput, &QCheckBox::toggled, this, [this](bool AOn) { FCore.OpenOutput = AOn; });
    connect(cbShutdownPC, &QCheckBox::toggled, this, [this](bool AOn) { FCore.ShutdownPC = AOn; });

    PauseButton = new QPushButton("Pause", this);
    PauseButton->setObjectName("PauseButton");
    PauseButton->setGeometry(219, 175, 75, 25);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(303, 175, 75, 25);
    connect(PauseButton, &QPushButton::clicked, this,
            [this] { PauseButton->setText(FCore.PauseOrResume(PauseButton->text())); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { FCore.Cancel(); });
}

void TConversionWindow::Run() {
    FFinished = false;
    exec();
}

void TConversionWindow::Finish() {
    FFinished = true;
    if (isVisible()) done(QDialog::Accepted);
}

void TConversionWindow::SetProgress(int ACurrent, int ATotal, const QString& ATitle) {
    // A negative figure: no total is known, and the gauge only shows that work goes on.
    for (auto [gauge, value] : {std::pair{ProgressCurrent, ACurrent}, std::pair{ProgressTotal, ATotal}}) {
        if (value < 0) {
            gauge->setRange(0, 0);
        } else {
            gauge->setRange(0, 100);
            gauge->setValue(value);
        }
    }
    lblConvertingTitle->setText(
        lblConvertingTitle->fontMetrics().elidedText(ATitle, Qt::ElideMiddle, lblConvertingTitle->width()));
    lblConvertingTitle->setToolTip(ATitle);
}

void TConversionWindow::showEvent(QShowEvent* AEvent) {
    setFixedHeight(205);
    CentreWindow(this, parentWidget());
    QDialog::showEvent(AEvent);
}

void TConversionWindow::reject() {
    // Closing must not leave the encoder running behind a closed window.
    if (!FFinished) FCore.Cancel();
}

}  // namespace vt
