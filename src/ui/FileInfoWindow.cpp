#include "FileInfoWindow.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "Skin.h"

namespace vt {

TFileInfoWindow::TFileInfoWindow(QWidget* AParent) : QDialog(AParent) {
    setObjectName("FileInfoForm");
    setWindowTitle("File Information");
    ApplySkin(this);
    setFixedSize(340, 250);
    auto value = [](QWidget* AParent, const char* AName, int ALeft, int ATop, int AWidth) {
        auto* label = new QLabel(AParent);
        label->setObjectName(AName);
        label->setGeometry(ALeft, ATop, AWidth, 18);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    auto caption = [](QWidget* AParent, const char* AText, int ALeft, int ATop) {
        auto* label = new QLabel(AText, AParent);
        label->setGeometry(ALeft, ATop, 90, 18);
        return label;
    };
    caption(this, "File name:", 16, 14);
    spSkinLabel2 = value(this, "spSkinLabel2", 110, 14, 218);
    caption(this, "Media Length:", 16, 38);
    spSkinLabel3 = value(this, "spSkinLabel3", 110, 38, 218);

    auto* audio = new QGroupBox("Audio", this);
    audio->setObjectName("AudioGroup");
    audio->setGeometry(10, 68, 320, 126);
    caption(audio, "Sample Rate:", 14, 28);
    spSkinLabel6 = value(audio, "spSkinLabel6", 104, 28, 200);
    caption(audio, "Channels:", 14, 58);
    spSkinLabel7 = value(audio, "spSkinLabel7", 104, 58, 200);
    caption(audio, "Bit Rate:", 14, 88);
    spSkinLabel8 = value(audio, "spSkinLabel8", 104, 88, 200);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OKButton");
    ok->setGeometry(255, 212, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TFileInfoWindow::ShowTexts(const TFileInfoTexts& ATexts) {
    // A long name is cut with an ellipsis; the whole name is in the tool tip.
    spSkinLabel2->setText(spSkinLabel2->fontMetrics().elidedText(ATexts.FileName, Qt::ElideMiddle, spSkinLabel2->width()));
    spSkinLabel2->setToolTip(ATexts.FileName);
    spSkinLabel3->setText(ATexts.MediaLength);
    spSkinLabel6->setText(ATexts.SampleRate);
    spSkinLabel7->setText(ATexts.Channels);
    spSkinLabel8->setText(ATexts.BitRate);
}

void TFileInfoWindow::showEvent(QShowEvent* AEvent) {
    setFixedHeight(250);
    CentreWindow(this, nullptr);
    QDialog::showEvent(AEvent);
}

}  // namespace vt
