// The file information window's texts for real files, the error report window's Send
// reaching a real SMTP server (aiosmtpd on 127.0.0.1) with the typed texts kept for the
// next report, the about and events log windows from their menus, and the windows'
// designed sizes.
#include <QtTest>
#include <QtWidgets>
#include <cstdio>
#include <vector>

#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "ui/AboutWindow.h"
#include "ui/ClipWindow.h"
#include "ui/ConversionWindow.h"
#include "ui/ErrorWindow.h"
#include "ui/FileInfoWindow.h"
#include "ui/LogWindow.h"
#include "ui/MainWindow.h"
#include "UiTestSupport.h"

using vt::TMainWindow;

namespace {

// Returns an empty array when the file cannot be opened, so a port file that does not exist yet
// reads as port 0 and a missing message reads as empty text.
QByteArray ReadFile(const QString& AName) {
    QFile f(AName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// aiosmtpd on a free loopback port while the object lives.
class TSmtpServer {
public:
    // Runs the server script through a shell and uses exec so that the piped process is python
    // itself. Its stderr goes to server.log. It then polls the "port" file every 50 ms for up to
    // 30 seconds. A missing or non-numeric file gives 0, so Port stays 0 if the server never
    // writes it, and the test checks for that.
    explicit TSmtpServer(const QString& AFolder) : FFolder(AFolder) {
        const std::string command = "exec /usr/bin/python3 " + vt::test::ShellQuote(VT_SMTP_SERVER) + " " +
                                    vt::test::ShellQuote(AFolder.toStdString()) + " reports@velotune.test qzxwvytu 2>" +
                                    vt::test::ShellQuote((AFolder + "server.log").toStdString());
        // The server's stdin is this pipe. If popen fails, the loop times out with Port 0 and the
        // destructor skips pclose.
        FPipe = popen(command.c_str(), "w");
        QElapsedTimer waited;
        waited.start();
        while (Port == 0 && waited.elapsed() < 30000) {
            Port = ReadFile(FFolder + "port").toInt();
            if (Port == 0) QThread::msleep(50);
        }
    }
    // pclose also waits for the process to end, so the server is gone before the object is.
    ~TSmtpServer() {
        if (FPipe) pclose(FPipe);  // closing its input stops it
    }
    // File names are appended directly to the folder. The test expects the first mail in
    // message-1.json.
    QString MessageFile(int AN) const { return FFolder + QString("message-%1.json").arg(AN); }
    int Port = 0;

private:
    QString FFolder;
    FILE* FPipe = nullptr;
};

}  // namespace

// init gives each test function a fresh main window and cleanup drops it, so window state does not
// carry between tests. ShowMainWindow fills Dir with the test's own folder.
class TSmallWindowsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TMainWindow> Window;
    QString Dir;

    // Adds AFile, selects it and returns the five texts the information window showed.
    QStringList FileInformationOf(const QString& AFile) {
        // Stands in for the file dialog, so AddButtonClick adds AFile without user input.
        Window->ChooseFiles = [AFile] { return QStringList{AFile}; };
        Window->AddButtonClick();
        // Pump gives false after 30 seconds. The empty list returned then fails the caller's
        // comparison.
        if (!vt::test::Pump([&] { return !Window->Core().AddingFiles(); })) return {};  // probed off the window's thread
        // Selects the row numbered by the file count after the add. The test relies on that row
        // being the new file.
        Window->Core().SelectRow(int(Window->Core().AudioFiles().size()));
        QStringList texts;
        vt::TFileInfoWindow* info = Window->Controls().FileInfoForm;
        // Armed before the trigger because opening the modal window runs its own loop. The timer
        // fires inside that loop.
        vt::test::WhenModal([&](QWidget* AModal) {
            if (AModal == info) {
                const vt::TFileInfoWindow::TControls& ui = info->Controls();
                // The name's tooltip, then the duration, sample rate, channel and bitrate labels.
                texts = QStringList{ui.spSkinLabel2->toolTip(), ui.spSkinLabel3->text(), ui.spSkinLabel6->text(),
                                    ui.spSkinLabel7->text(), ui.spSkinLabel8->text()};
            }
            // Any modal window is accepted, so an unexpected one cannot block trigger forever;
            // texts then stays empty.
            static_cast<QDialog*>(AModal)->accept();
        });
        Window->findChild<QAction*>("FileInformation1")->trigger();
        return texts;
    }

private slots:
    void init() {
        Window = vt::test::ShowMainWindow<TMainWindow>(Dir);
        QVERIFY(Window);
    }
    void cleanup() { Window.reset(); }

    void fileInformationTexts() {
        const QString mono = QString::fromStdString(vt::test::MakeTone("info mono.wav", 440, 2, 44100, 1, "-c:a pcm_s16le"));
        const QString flac = QString::fromStdString(vt::test::MakeTone("info.flac", 440, 65, 48000, 2, "-c:a flac"));
        // A 16-bit mono 44100 Hz WAV gives 44100 × 16 × 1 = 705600 bit/s, shown as "705 Kb". The
        // FLAC file gets the "is not preseted" text instead.
        QCOMPARE(FileInformationOf(mono), QStringList({"info mono.wav", "00:00:02", "44100 Hz", "1 channel", "705 Kb"}));
        QCOMPARE(FileInformationOf(flac), QStringList({"info.flac", "00:01:05", "48000 Hz", "2 channel", "is not preseted"}));
        QCOMPARE(Window->Controls().FileInfoForm->windowTitle(), QString("File Information"));
    }

    void errorReportIsSentToTheServerAndTheTypedTextsStay() {
        // The server writes into the test folder and stops when this function returns.
        TSmtpServer server(Dir);
        QVERIFY(server.Port > 0);
        // The sender reads its settings from the environment. These are unset again at the end so
        // later tests see none.
        qputenv("VELOTUNE_REPORT_SERVER", "127.0.0.1");
        qputenv("VELOTUNE_REPORT_PORT", QByteArray::number(server.Port));
        qputenv("VELOTUNE_REPORT_USER", "reports@velotune.test");
        qputenv("VELOTUNE_REPORT_PASSWORD", "qzxwvytu");
        qputenv("VELOTUNE_REPORT_FROM", "reports@velotune.test");
        qputenv("VELOTUNE_REPORT_TO", "support@velotune.test");
        qputenv("VELOTUNE_REPORT_TLS", "none");  // the test server has no TLS: a plain login is allowed
        vt::TErrorWindow* form = Window->Controls().ErrorForm;
        QString shownMessage, willSend;
        // Runs when SendErrorReport opens the error window. A nested handler is armed before the
        // preview button, so it catches and rejects the preview. The fields are then typed and
        // Send is clicked.
        vt::test::WhenModal([&](QWidget* AModal) {
            QCOMPARE(AModal, static_cast<QWidget*>(form));
            QCOMPARE(form->windowTitle(), QString("Error!"));
            shownMessage = form->Controls().lblErrorText->text();
            // What goes out is shown before it goes.
            vt::test::WhenModal([&](QWidget* AShown) {
                // Without a ReportText child, willSend stays empty and the later startsWith check
                // fails.
                if (auto* text = AShown->findChild<QPlainTextEdit*>("ReportText")) willSend = text->toPlainText();
                static_cast<QDialog*>(AShown)->reject();
            });
            form->findChild<QPushButton*>("ShowReportButton")->click();
            QTest::keyClicks(form->Controls().edName, "Ann");
            QTest::keyClicks(form->Controls().edEmail, "ann@example.test");
            form->Controls().memDetails->setPlainText("It stopped.\nTwice.");
            form->findChild<QPushButton*>("SendButton")->click();
        });
        // Stays in the error window's modal loop until Send closes it. The mail then goes out
        // while the test waits below.
        Window->Core().SendErrorReport("Something failed", "CLM_Test");
        QCOMPARE(shownMessage, QString("Something failed"));
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(server.MessageFile(1)); }, 30000));
        // Both the mail file and the end of SendingReport are awaited, because the title only
        // returns after sending finishes.
        QVERIFY(QTest::qWaitFor([&] { return !Window->Core().SendingReport(); }, 30000));
        QCOMPARE(Window->windowTitle(), QString("Corvane Velotune"));  // no longer "sending"
        QVERIFY2(willSend.startsWith("FFLOGGER HISTORY:") && willSend.contains("LAST ERROR MESSAGE: Something failed"),
                 qPrintable(willSend));
        // Looked up by object name. It must still be open once sending is done.
        auto* sent = Window->findChild<QMessageBox*>("ReportSent");
        QVERIFY(sent && sent->isVisible());
        QCOMPARE(sent->text(), QString("The error report was sent to the developers. Thank you."));
        sent->close();
        const QString mail = QString::fromUtf8(ReadFile(server.MessageFile(1)));
        // Covers the message, the code mark, the typed name, email and details, and the subject
        // line.
        for (const char* line : {"LAST ERROR MESSAGE: Something failed", "CODE LINE MARK: CLM_Test", "USER NAME: Ann",
                                 "PROBLEM DETAILS:", "It stopped.", "ERROR REPORT | Corvane Velotune", "ann@example.test"})
            QVERIFY2(mail.contains(line), line);

        // The next report shows what was typed; Cancel sends nothing.
        QStringList kept;
        // Reads the fields before Cancel. This shows the form kept the first report's texts.
        vt::test::WhenModal([&](QWidget*) {
            const vt::TErrorWindow::TControls& ui = form->Controls();
            kept << ui.edName->text() << ui.edEmail->text() << ui.memDetails->toPlainText();
            form->findChild<QPushButton*>("CancelButton")->click();
        });
        Window->Core().SendErrorReport("Second", "CLM_Test2");
        QCOMPARE(kept, QStringList({"Ann", "ann@example.test", "It stopped.\nTwice."}));
        // Gives a send 300 ms to reach the server before checking that no second mail exists.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(server.MessageFile(2)));
        for (const char* v : {"VELOTUNE_REPORT_SERVER", "VELOTUNE_REPORT_PORT", "VELOTUNE_REPORT_USER",
                              "VELOTUNE_REPORT_PASSWORD", "VELOTUNE_REPORT_FROM", "VELOTUNE_REPORT_TO",
                              "VELOTUNE_REPORT_TLS"})
            qunsetenv(v);
    }

    // Each window opens at its designed size, which is also its smallest; a larger window
    // gives the room to what it lists or shows.
    void windowsOpenAtTheirDesignedSizeAndGrow() {
        const TMainWindow::TControls& ui = Window->Controls();
        // Pairs each window with its designed size. Each size must equal the minimum and be below
        // the maximum on both axes, so windows grow but never shrink below it.
        const std::vector<std::pair<QWidget*, QSize>> designed{
            {ui.ClipForm, {500, 494}},     {ui.ConvForm, {386, 205}}, {ui.ErrorForm, {377, 245}},
            {ui.FileInfoForm, {340, 250}}, {ui.LogForm, {412, 358}},  {ui.AboutForm, {360, 235}}};
        for (const auto& [window, size] : designed) {
            QCOMPARE(window->size(), size);
            QCOMPARE(window->minimumSize(), size);
            QVERIFY(window->maximumWidth() > size.width() && window->maximumHeight() > size.height());
        }
        vt::TLogWindow& log = *ui.LogForm;
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        const QSize lines = log.Controls().mmoLog->size();
        // Growing the window by 100×80 must grow the log area by exactly as much, so all extra
        // room goes to it. Pump waits for the layout to apply the resize.
        log.resize(log.size() + QSize(100, 80));
        QVERIFY(vt::test::Pump([&] { return log.Controls().mmoLog->size() == lines + QSize(100, 80); }));
        log.hide();
    }

    void aboutAndEventsLogFromTheirMenus() {
        QString version;
        bool logo = false;
        vt::test::WhenModal([&](QWidget* AModal) {
            QCOMPARE(AModal->windowTitle(), QString("About"));
            version = Window->Controls().AboutForm->Controls().lblVersion->text();
            logo = !Window->Controls().AboutForm->Controls().LogoImage->pixmap().isNull();
            static_cast<QDialog*>(AModal)->accept();
        });
        Window->findChild<QAction*>("About1")->trigger();
        QCOMPARE(version, QString("Version 1.5"));
        QVERIFY(logo);  // velotune-profiles/logo.bmp beside the test executable

        // The added line must be the last text the events log shows.
        Window->Core().LogAction("-> a line of our own");
        QString log;
        bool readOnly = false;
        vt::test::WhenModal([&](QWidget* AModal) {
            QCOMPARE(AModal->windowTitle(), QString("Events Log"));
            log = Window->Controls().LogForm->Controls().mmoLog->toPlainText();
            readOnly = Window->Controls().LogForm->Controls().mmoLog->isReadOnly();
            static_cast<QDialog*>(AModal)->accept();
        });
        Window->findChild<QAction*>("oolsitem11")->trigger();
        QVERIFY(log.endsWith("-> a line of our own"));
        QVERIFY(readOnly);

        // The list is shared by the whole process, so it is cleared first. Both clicks must be
        // recorded, in order, instead of opening a browser.
        vt::test::OpenedUrls().clear();
        Window->Controls().SupportButton->click();
        Window->findChild<QAction*>("Help2")->trigger();
        QCOMPARE(vt::test::OpenedUrls(),
                 QStringList({TMainWindow::SupportPageUrl, TMainWindow::GuidePageUrl}));
    }
};

// Prepares the private environment before QApplication is created and the recorder after it.
VT_UI_TEST_MAIN(TSmallWindowsTest)
#include "SmallWindowsTest.moc"
