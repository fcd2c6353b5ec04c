// The events log window ("Events Log"): the application's own action lines. Lines are
// added whether or not the window is shown.
#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace vt {

class TLogWindow : public QDialog {
    Q_OBJECT
public:
    explicit TLogWindow(QWidget* AParent = nullptr);
    void AddLine(const QString& ALine);

    // The controls, named as the window's fields; the tests reach them through Controls().
    struct TControls {
        QPlainTextEdit* mmoLog;
    };
    const TControls& Controls() const { return FControls; }

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    TControls FControls;
};

}  // namespace vt
