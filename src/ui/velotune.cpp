// Velotune's entry point. The program reads no arguments.
#include <QApplication>
#include <QIcon>

#include "MainWindow.h"
#include "Profiles.h"
#include "QtMainThread.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Corvane");
    QApplication::setApplicationName("Corvane Velotune");
    QApplication::setWindowIcon(QIcon::fromTheme("velotune"));
    vt::InstallQtMainThreadHooks();
    // The main window makes the other windows (the events log and the error report
    // window among them) before its initialisation may write to them.
    vt::TMainWindow window;
    window.Initialize(vt::ProfilesFileName());
    window.show();
    return app.exec();
}
