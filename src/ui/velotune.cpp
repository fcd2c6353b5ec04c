// Velotune's entry point. The program reads no arguments.
#include <QApplication>
#include <QDir>

#include "Folders.h"
#include "MainWindow.h"
#include "QtMainThread.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Corvane");
    QApplication::setApplicationName("Corvane Velotune");
    vt::SetTempFolder(QDir::tempPath().toStdString());
    vt::InstallQtMainThreadHooks();
    vt::TMainWindow window;
    window.show();
    return app.exec();
}
