#include "ui/FileInfoWindow.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Skin.h"

namespace vt {

namespace {

constexpr QSize kDesignedSize(340, 250);

// A caption with its value to the right, on the next row of AGrid, in AParent.
QLabel* AddValue(QWidget* AParent, QGridLayout* AGrid, const char* ACaption, const char* AName) {
    auto* caption = new QLabel(ACaption, AParent);
    auto* value = new QLabel(AParent);
    value->setObjectName(AName);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QLabel* l : {caption, value}) l->setMinimumHeight(18);
    const int row = AGrid->count() / 2;  // a caption and a value a row
    AGrid->addWidget(caption, row, 0);
    AGrid->addWidget(value, row, 1);
    return value;
}

QGridLayout* ValueGrid(QWidget* AParent, int ASpacing) {
    auto* grid = new QGridLayout(AParent);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(ASpacing);
    grid->setColumnMinimumWidth(0, 90);
    grid->setColumnStretch(1, 1);
    return grid;
}

}  // namespace

TFileInfoWindow::TFileInfoWindow(QWidget* AParent) : QDialog(AParent) {
    setObjectName("FileInfoForm");
    setWindowTitle("File Information");
    ApplySkin(this);
    TControls& c = FControls;
    QGridLayout* fileValues = ValueGrid(nullptr, 6);
    fileValues->setContentsMargins(6, 0, 2, 0);
    c.spSkinLabel2 = AddValue(this, fileValues, "File name:", "spSkinLabel2");
    // A long name is cut to the room there is (the whole of it in the tool tip), so it
    // does not widen the window.
    c.spSkinLabel2->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    c.spSkinLabel3 = AddValue(this, fileValues, "Media Length:", "spSkinLabel3");

    auto* audio = new QGroupBox("Audio", this);
    audio->setObjectName("AudioGroup");
    QGridLayout* audioValues = ValueGrid(audio, 12);
    audioValues->setContentsMargins(14, 10, 14, 10);
    c.spSkinLabel6 = AddValue(audio, audioValues, "Sample Rate:", "spSkinLabel6");
    c.spSkinLabel7 = AddValue(audio, audioValues, "Channels:", "spSkinLabel7");
    c.spSkinLabel8 = AddValue(audio, audioValues, "Bit Rate:", "spSkinLabel8");

    QPushButton* ok = OkButton(this);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(10, 12, 10, 12);
    window->setSpacing(12);
    window->addLayout(fileValues);
    window->addWidget(audio);
    window->addStretch(1);
    window->addWidget(ok, 0, Qt::AlignRight);
    FitDesignedSize(this, kDesignedSize);
}

void TFileInfoWindow::ShowTexts(const TFileInfoTexts& ATexts) {
    const TControls& c = FControls;
    // A long name is cut with an ellipsis; the whole name is in the tool tip.
    c.spSkinLabel2->setText(c.spSkinLabel2->fontMetrics().elidedText(ATexts.FileName, Qt::ElideMiddle,
                                                                      c.spSkinLabel2->width()));
    c.spSkinLabel2->setToolTip(ATexts.FileName);
    c.spSkinLabel3->setText(ATexts.MediaLength);
    c.spSkinLabel6->setText(ATexts.SampleRate);
    c.spSkinLabel7->setText(ATexts.Channels);
    c.spSkinLabel8->setText(ATexts.BitRate);
}

TFileInfoTexts TFileInfoWindow::Texts() const {
    const TControls& c = FControls;
    TFileInfoTexts texts;
    texts.FileName = c.spSkinLabel2->toolTip();
    texts.MediaLength = c.spSkinLabel3->text();
    texts.SampleRate = c.spSkinLabel6->text();
    texts.Channels = c.spSkinLabel7->text();
    texts.BitRate = c.spSkinLabel8->text();
    return texts;
}

void TFileInfoWindow::showEvent(QShowEvent* AEvent) {
    FitDesignedSize(this, kDesignedSize, true);  // the designed height at each showing
    CentreWindow(this, nullptr);
    QDialog::showEvent(AEvent);
}

}  // namespace vt
