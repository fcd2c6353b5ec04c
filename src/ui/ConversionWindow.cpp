#include "ConversionWindow.h"

#include <QCheckBox>
#include <algorithm>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "MainCore.h"
#include "Skin.h"

namespace vt {

namespace {
const int kBaseHeight = 205;  // with one file line
const int kLineHeight = 45;   // a file line: its title over its gauge
}  // namespace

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
    FLines.emplace_back(lblConvertingTitle, ProgressCurrent);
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
    lblTimeLeft = new QLabel(this);
    lblTimeLeft->setObjectName("lblTimeLeft");
    lblTimeLeft->setGeometry(9, 179, 200, 17);
    for (QWidget* w : {static_cast<QWidget*>(ProgressTotal), static_cast<QWidget*>(cbOpenOutput),
                       static_cast<QWidget*>(cbShutdownPC), static_cast<QWidget*>(PauseButton),
                       static_cast<QWidget*>(CancelButton), static_cast<QWidget*>(lblTimeLeft)})
        FBelow.emplace_back(w, w->pos());
}

void TConversionWindow::ShowLines(int ACount) {
    ACount = std::max(ACount, 1);
    while (static_cast<int>(FLines.size()) < ACount) {
        // Another file line: a title over a gauge, one line lower than the last.
        const int n = static_cast<int>(FLines.size());
        auto* title = new QLabel(this);
        title->setObjectName(QString("lblConvertingTitle%1").arg(n + 1));
        title->setGeometry(lblConvertingTitle->geometry().translated(0, n * kLineHeight));
        auto* gauge = new QProgressBar(this);
        gauge->setObjectName(QString("ProgressCurrent%1").arg(n + 1));
        gauge->setGeometry(ProgressCurrent->geometry().translated(0, n * kLineHeight));
        gauge->setRange(0, 100);
        FLines.emplace_back(title, gauge);
    }
    for (int i = 0; i < static_cast<int>(FLines.size()); ++i) {
        FLines[size_t(i)].first->setVisible(i < ACount);
        FLines[size_t(i)].second->setVisible(i < ACount);
    }
    if (ACount == FShownLines) return;
    FShownLines = ACount;
    const int extra = (ACount - 1) * kLineHeight;
    for (const auto& [w, pos] : FBelow) w->move(pos + QPoint(0, extra));
    setFixedHeight(kBaseHeight + extra);
}

void TConversionWindow::Run() {
    FFinished = false;
    exec();
}

void TConversionWindow::Finish() {
    FFinished = true;
    if (isVisible()) done(QDialog::Accepted);
}

void TConversionWindow::SetProgress(const std::vector<TFileProgress>& AFiles, int ATotal, const QString& ATimeLeft) {
    // A negative figure: no total is known, and the gauge only shows that work goes on.
    auto show = [](QProgressBar* AGauge, int AValue) {
        if (AValue < 0) {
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
        title->setText(title->fontMetrics().elidedText(AFiles[i].Title, Qt::ElideMiddle, title->width()));
        title->setToolTip(AFiles[i].Title);
    }
    show(ProgressTotal, ATotal);
    lblTimeLeft->setText(ATimeLeft);
}

void TConversionWindow::showEvent(QShowEvent* AEvent) {
    setFixedHeight(kBaseHeight + (FShownLines - 1) * kLineHeight);
    CentreWindow(this, parentWidget());
    QDialog::showEvent(AEvent);
}

void TConversionWindow::reject() {
    // Closing must not leave the encoder running behind a closed window.
    if (!FFinished) FCore.Cancel();
}

}  // namespace vt
