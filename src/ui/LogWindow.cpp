#include "ui/LogWindow.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "ui/Skin.h"

namespace vt {

TLogWindow::TLogWindow(QWidget* AParent) : QDialog(AParent) {
    setObjectName("LogForm");
    setWindowTitle("Events Log");
    ApplySkin(this);
    QPlainTextEdit* log = FControls.mmoLog = new QPlainTextEdit(this);
    log->setObjectName("mmoLog");
    log->setReadOnly(true);
    log->setLineWrapMode(QPlainTextEdit::NoWrap);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPushButton* ok = OkButton(this);
    // The lines take the room a larger window gives.
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(8, 8, 8, 10);
    window->setSpacing(10);
    window->addWidget(log, 1);
    window->addWidget(ok, 0, Qt::AlignRight);
    FitDesignedSize(this, QSize(412, 358));
}

void TLogWindow::AddLine(const QString& ALine) {
    QPlainTextEdit* log = FControls.mmoLog;
    log->appendPlainText(ALine);
    // The cursor at the start of the last line: the view follows new lines and shows
    // them from their beginning.
    log->moveCursor(QTextCursor::End);
    log->moveCursor(QTextCursor::StartOfLine);
}

void TLogWindow::showEvent(QShowEvent* AEvent) {
    CentreWindow(this, nullptr);
    QDialog::showEvent(AEvent);
}

}  // namespace vt
