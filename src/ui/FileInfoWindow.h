// The file information window ("File Information"): name, length and the audio values
// of the selected entry's source. The values stay until the next file overwrites them.
#pragma once

#include <QDialog>

#include "FileInfo.h"

class QLabel;

namespace vt {

class TFileInfoWindow : public QDialog {
    Q_OBJECT
public:
    explicit TFileInfoWindow(QWidget* AParent = nullptr);
    void ShowTexts(const TFileInfoTexts& ATexts);
    QLabel* spSkinLabel2;  // file name
    QLabel* spSkinLabel3;  // media length
    QLabel* spSkinLabel6;  // sample rate
    QLabel* spSkinLabel7;  // channels
    QLabel* spSkinLabel8;  // bit rate

protected:
    void showEvent(QShowEvent* AEvent) override;
};

}  // namespace vt
