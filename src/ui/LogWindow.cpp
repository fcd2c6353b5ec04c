#include "LogWindow.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include "Skin.h"

namespace vt {

TLogWindow::TLogWindow(QWidget* AParent) : QDialog(AParent) {
    setObjectName("LogForm");
    setWindowTitle("Events Log");
    ApplySkin(this);
    setFixedSize(412, 358);
    mmoLog = new QPlainTextEdit(this);
    mmoLog->setObjectName("mmoLog");
    mmoLog->setReadOnly(true);
    mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoLog->setGeometry(8, 8, 396, 305);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OKButton");
    ok->setGeometry(329, 323, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TLogWindow::AddLine(const QString& ALine) {
    mmoLog->appendPlainText(ALine);
    // The cursor at the start of the last line: the view follows new lines and shows
    // them from their beginning.
    mmoLog->moveCursor(QTextCursor::End);
    mmoLog->moveCursor(QTextCursor::StartOfLine);
}

void TLogWindow::showEvent(QShowEvent* AEvent) {
    CentreWindow(this, nullptr);
    QDialog::showEvent(AEvent);
}

}  // namespace vt
