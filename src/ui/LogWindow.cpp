#include "LogWindow.h"

#include <QPlainTextEdit>
#include <QPushButton>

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

void TLogWindow::AddLine(const QString& ALine) { mmoLog->appendPlainText(ALine); }

}  // namespace vt
