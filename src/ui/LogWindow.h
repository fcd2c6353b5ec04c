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
    QPlainTextEdit* mmoLog;

protected:
    void showEvent(QShowEvent* AEvent) override;
};

}  // namespace vt
