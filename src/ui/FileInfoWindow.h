// The file information window ("File Information"): name, length and the audio values
// of the selected entry's source. The values stay until the next file overwrites them.
#pragma once

#include <QDialog>

#include "app/FileInfo.h"

class QLabel;

namespace vt {

class TFileInfoWindow : public QDialog {
    Q_OBJECT
public:
    explicit TFileInfoWindow(QWidget* AParent = nullptr);
    void ShowTexts(const TFileInfoTexts& ATexts);
    TFileInfoTexts Texts() const;  // what it shows (the whole file name)

    // The controls, named as the window's fields; the tests reach them through Controls().
    struct TControls {
        QLabel* spSkinLabel2;  // file name
        QLabel* spSkinLabel3;  // media length
        QLabel* spSkinLabel6;  // sample rate
        QLabel* spSkinLabel7;  // channels
        QLabel* spSkinLabel8;  // bit rate
    };
    const TControls& Controls() const { return FControls; }

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    TControls FControls;
};

}  // namespace vt
