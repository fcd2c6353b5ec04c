#include "MainWindow.h"

#include <QLabel>

namespace vt {

TMainWindow::TMainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("MainForm");
    setWindowTitle("Corvane Velotune");
    resize(800, 560);
    auto* placeholder = new QLabel(this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}

}  // namespace vt
