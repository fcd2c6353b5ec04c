/*
 * Sets up each window test process and gives it polling helpers. PrepareUiTestEnvironment runs
 * before the QApplication. It points the home, XDG and temp folders at a fresh private folder,
 * sends SDL audio to a file, disables shutdown and clears the report settings. AfterApplication
 * installs main-thread hooks and routes four URL schemes to a recorder that fills OpenedUrls. Pump
 * polls inside a bounded wait. WhenModal polls from a 10 ms timer in whichever event loop runs
 * next.
 */
#include "UiTestSupport.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include "app/Profiles.h"
#include "app/QtMainThread.h"
#include "Fixtures.h"
#include "media/base/Threads.h"

namespace vt::test {

namespace {

// Takes the desktop's URL openings (file folders, web pages, mailto texts).
class TUrlRecorder : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices calls this slot by its name, "Open".
    void Open(const QUrl& AUrl) { OpenedUrls() << AUrl.toString(); }
};

}  // namespace

QStringList& OpenedUrls() {
    static QStringList urls;
    return urls;
}

QString PrepareUiTestEnvironment() {
    const QString home = QString::fromStdString(MakeTempDir("ui_home_" + std::to_string(::getpid())));
    QDir().mkpath(home + ".config");
    QDir().mkpath(home + "Documents");
    QDir().mkpath(home + "Music");
    // home ends with a separator, and chopped(1) drops it for HOME and TMPDIR.
    qputenv("HOME", home.chopped(1).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + ".config").toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (home + "Documents").toUtf8());
    qputenv("XDG_MUSIC_DIR", (home + "Music").toUtf8());
    qputenv("TMPDIR", home.chopped(1).toUtf8());  // the players' SDL copies go here
    qputenv("VELOTUNE_SHUTDOWN", "none");         // never power anything off
    for (const char* v : {"VELOTUNE_REPORT_SERVER", "VELOTUNE_REPORT_PORT", "VELOTUNE_REPORT_USER",
                          "VELOTUNE_REPORT_PASSWORD", "VELOTUNE_REPORT_FROM", "VELOTUNE_REPORT_TO",
                          "VELOTUNE_REPORT_TLS"})
        qunsetenv(v);
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", (home + "played.raw").toUtf8());
    qputenv("SDL_DISKAUDIODELAY", "1");
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen") qputenv("SDL_VIDEODRIVER", "dummy");
    return home;
}

void AfterApplication() {
    InstallQtMainThreadHooks();
    // Static so it outlives every registered handler.
    static TUrlRecorder recorder;
    for (const char* scheme : {"file", "http", "https", "mailto"})
        QDesktopServices::setUrlHandler(scheme, &recorder, "Open");
}

bool Pump(const std::function<bool()>& ADone, int ASeconds) {
    return WaitServicing(
        [&] {
            // Runs events for at most 10 ms per poll, then checks ADone.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return ADone();
        },
        std::chrono::seconds(ASeconds));
}

void WhenModal(const std::function<void(QWidget*)>& AAction, int ASeconds) {
    // Heap objects, because WhenModal returns at once. The timer uses deleteLater because it is
    // deleted from inside its own timeout.
    auto* timer = new QTimer;
    auto* waited = new QElapsedTimer;
    waited->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, AAction, ASeconds] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && waited->elapsed() < ASeconds * 1000) return;
        timer->stop();
        timer->deleteLater();
        delete waited;
        if (modal) AAction(modal);  // else: nothing opened; the test's own check fails
    });
    timer->start();
}


}  // namespace vt::test

#include "UiTestSupport.moc"
