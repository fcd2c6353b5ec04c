// Velotune's entry point: "velotune [FILE...]" opens with the files in the list (the
// desktop's "Open with" passes them so).
#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include "app/Profiles.h"
#include "app/QtMainThread.h"
#include "ui/MainWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Corvane");
    QApplication::setApplicationName("Corvane Velotune");
    QApplication::setWindowIcon(QIcon::fromTheme("velotune"));
    vt::InstallQtMainThreadHooks();
    // The main window makes the other windows (the events log and the error report
    // window among them) before its initialisation may write to them.
    vt::TMainWindow window;
    const bool ready = window.Initialize(vt::ProfilesFileName());
    window.show();
    QStringList files;
    for (const QString& argument : QApplication::arguments().mid(1))
        if (QFileInfo(argument).isFile()) files << QFileInfo(argument).absoluteFilePath();
    if (ready && !files.isEmpty()) window.AddDroppedFiles(files);
    return app.exec();
}
