// Pictures of every window on a real X display (run under Xvfb), kept in the build's
// "screenshots" folder for people to look at: the main window before and after files
// are added, its menus, the trim, progress, file information, events log, about and
// error report windows.
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QtTest>
#include <QtWidgets>

#include "AboutWindow.h"
#include "ClipWindow.h"
#include "ConversionWindow.h"
#include "ErrorWindow.h"
#include "FileInfoWindow.h"
#include "Fixtures.h"
#include "LogWindow.h"
#include "MainWindow.h"
#include "Profiles.h"
#include "UiTestSupport.h"

namespace {

void Save(QWidget* AWidget, const char* AName) {
    QDir().mkpath(VT_SCREENSHOT_DIR);
    QCoreApplication::processEvents();
    QTest::qWait(50);
    // What the X server shows, so the player's own drawing is in the picture too.
    const QPixmap shot = AWidget->screen()->grabWindow(AWidget->winId());
    QVERIFY(!shot.isNull());
    QVERIFY(shot.save(QString(VT_SCREENSHOT_DIR) + "/" + AName + ".png"));
}

}  // namespace

class TScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void everyWindow() {
        vt::TMainWindow window;
        QVERIFY(window.Initialize(vt::ProfilesFileName()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Save(&window, "main-start");

        const QString a = QString::fromStdString(vt::test::MakeTone("shot a tone with a long name.wav", 440, 3, 44100, 2));
        const QString b = QString::fromStdString(vt::test::MakeTone("shot.ogg", 880, 2, 44100, 1, "-c:a libvorbis"));
        window.ChooseFiles = [&] { return QStringList{a, b, a}; };
        window.AddButtonClick();
        QVERIFY(vt::test::Pump([&] { return !window.Core().AddingFiles(); }));  // probed off the window's thread
        QCOMPARE(int(window.Core().AudioFiles().size()), 3);
        Save(&window, "main-list");
        window.Core().SelectRow(2);
        Save(&window, "main-ogg-selected");

        window.StartRename(2);
        Save(&window, "main-rename");
        QTest::keyClick(window.edDestinationTitle, Qt::Key_Return);
        window.sgList->setFocus();

        window.ListMenu->popup(window.mapToGlobal(QPoint(100, 150)));
        QVERIFY(QTest::qWaitForWindowExposed(window.ListMenu));
        Save(window.ListMenu, "main-list-menu");
        window.ListMenu->hide();
        for (QMenu* menu : window.findChild<QMenuBar*>("MainMenu")->findChildren<QMenu*>()) {
            if (menu->title().isEmpty()) continue;
            menu->popup(window.mapToGlobal(QPoint(0, 22)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            Save(menu, qPrintable("main-menu-" + menu->title().toLower()));
            menu->hide();
        }

        // The trim window is modal: pictured while it is open, then cancelled.
        bool trimShot = false;
        vt::test::WhenModal([&](QWidget* AModal) {
            QTest::qWait(200);
            Save(AModal, "trim");
            trimShot = true;
            window.ClipForm->spSkinButton5->click();
        });
        window.ClipButtonClick();
        QVERIFY(trimShot);

        window.ConvForm->SetProgress({{"Converting \"shot a tone with a long name.wav\" to \"shot a tone with a long name.ogg\"", 40},
                                      {"Converting \"shot another tone.wav\" to \"shot another tone.ogg\"", 15}},
                                     28, "Time left: 00:02:10");
        window.ConvForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.ConvForm));
        Save(window.ConvForm, "conversion");
        window.ConvForm->Finish();
        window.ConvForm->hide();

        vt::TFileInfoTexts texts{"shot a tone with a long name.wav", "00:00:03", "44100 Hz", "2 channel", "1411 Kb"};
        window.FileInfoForm->ShowTexts(texts);
        window.FileInfoForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.FileInfoForm));
        Save(window.FileInfoForm, "file-information");
        window.FileInfoForm->hide();

        window.LogForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.LogForm));
        Save(window.LogForm, "events-log");
        window.LogForm->hide();

        window.AboutForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.AboutForm));
        Save(window.AboutForm, "about");
        window.AboutForm->hide();

        window.ErrorForm->lblErrorText->setText("Conversion terminated with error: Could not open the output file "
                                                "/home/user/Music/Output/a rather long file name.ogg");
        window.ErrorForm->edName->setText("Ann");
        window.ErrorForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.ErrorForm));
        Save(window.ErrorForm, "error-report");
        window.ErrorForm->hide();
    }
};

VT_UI_TEST_MAIN(TScreenshotsTest)
#include "ScreenshotsTest.moc"
