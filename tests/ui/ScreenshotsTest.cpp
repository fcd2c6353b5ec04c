// Pictures of every window on a real X display (run under Xvfb), kept in the build's
// "screenshots" folder for people to look at: the main window before and after files
// are added, its menus, the trim, progress, file information, events log, about and
// error report windows. No window's captions are clipped.
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QtTest>
#include <QtWidgets>

#include "app/Profiles.h"
#include "Fixtures.h"
#include "ui/AboutWindow.h"
#include "ui/ClipWindow.h"
#include "ui/ConversionWindow.h"
#include "ui/ErrorWindow.h"
#include "ui/FileInfoWindow.h"
#include "ui/LogWindow.h"
#include "ui/MainWindow.h"
#include "UiTestSupport.h"

namespace {

// The pictures go to VT_SCREENSHOT_DIR (the run at a screen scale of 2 names its own).
QString ScreenshotDir() { return qEnvironmentVariable("VT_SCREENSHOT_DIR", VT_SCREENSHOT_DIR); }

// What the X server shows, so the player's own drawing is in the picture too.
QImage Grab(QWidget* AWidget) {
    QCoreApplication::processEvents();
    QTest::qWait(50);
    return AWidget->screen()->grabWindow(AWidget->winId()).toImage();
}

void Save(QWidget* AWidget, const char* AName) {
    QDir().mkpath(ScreenshotDir());
    const QImage shot = Grab(AWidget);
    QVERIFY(!shot.isNull());
    QVERIFY(shot.save(ScreenshotDir() + "/" + AName + ".png"));
}

// The player's picture area shows black, the sound's grey waveform or a grey video: any
// coloured pixel is a piece of a window that was there before, never painted over.
int ColouredPixels(const QImage& AImage) {
    int coloured = 0;
    for (int y = 0; y < AImage.height(); ++y)
        for (int x = 0; x < AImage.width(); ++x) {
            const QColor c = AImage.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 24) ++coloured;
        }
    return coloured;
}

// The captions of AWindow's labels, buttons and boxes that lack the room their text needs.
QStringList ClippedTexts(QWidget* AWindow) {
    QStringList clipped;
    for (QWidget* w : AWindow->findChildren<QWidget*>()) {
        if (!w->isVisible() || !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w))) continue;
        if (w->property("text").toString().isEmpty()) continue;  // a picture or an icon
        if (qobject_cast<QLabel*>(w) && static_cast<QLabel*>(w)->wordWrap()) continue;
        const QSize need = w->minimumSizeHint();
        if (w->width() < need.width() || w->height() < need.height())
            clipped << QString("%1 \"%2\": %3x%4 for %5x%6")
                           .arg(w->objectName(), w->property("text").toString())
                           .arg(w->width()).arg(w->height()).arg(need.width()).arg(need.height());
    }
    return clipped;
}

// Every caption of AWindow's labels, buttons and boxes has the room its text needs.
void NoClippedText(QWidget* AWindow) {
    const QStringList clipped = ClippedTexts(AWindow);
    QVERIFY2(clipped.isEmpty(), qPrintable(AWindow->objectName() + ": " + clipped.join("; ")));
}

// Opens the trim window for the selected entry and checks its captions, and its picture
// area while the file plays and after Stop.
void CheckTrimPicture(vt::TMainWindow& AWindow, const char* AShot) {
    int playing = -1, stopped = -1;
    QStringList clipped{"not shown"};
    vt::test::WhenModal([&](QWidget* AModal) {
        QTest::qWait(300);
        Save(AModal, AShot);
        clipped = ClippedTexts(AModal);
        const vt::TClipWindow::TControls& trim = AWindow.Controls().ClipForm->Controls();
        playing = ColouredPixels(Grab(trim.panPreview));
        trim.StopButton->click();
        QTest::qWait(100);
        stopped = ColouredPixels(Grab(trim.panPreview));
        trim.spSkinButton5->click();  // closed whatever was seen
    });
    AWindow.ClipButtonClick();
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("; ")));
    QCOMPARE(playing, 0);
    QCOMPARE(stopped, 0);
}

}  // namespace

class TScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void everyWindow() {
        vt::TMainWindow window;
        const vt::TMainWindow::TControls& ui = window.Controls();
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
        NoClippedText(&window);
        window.Core().SelectRow(2);
        Save(&window, "main-ogg-selected");

        window.StartRename(2);
        Save(&window, "main-rename");
        QTest::keyClick(ui.edDestinationTitle, Qt::Key_Return);
        ui.sgList->setFocus();

        ui.ListMenu->popup(window.mapToGlobal(QPoint(100, 150)));
        QVERIFY(QTest::qWaitForWindowExposed(ui.ListMenu));
        Save(ui.ListMenu, "main-list-menu");
        ui.ListMenu->hide();
        for (QMenu* menu : window.findChild<QMenuBar*>("MainMenu")->findChildren<QMenu*>()) {
            if (menu->title().isEmpty()) continue;
            menu->popup(window.mapToGlobal(QPoint(0, 22)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            Save(menu, qPrintable("main-menu-" + menu->title().remove('&').toLower()));
            menu->hide();
        }

        // The trim window is modal: pictured while it is open, then cancelled. A sound
        // shows its waveform; a narrow video leaves bars beside its picture, black.
        CheckTrimPicture(window, "trim");
        const QString narrow = QString::fromStdString(vt::test::MakeMedia(
            "shot narrow.mkv", "-f lavfi -i color=c=white:s=96x240:r=25:d=2 -f lavfi -i sine=d=2 -c:v mpeg4 -c:a libvorbis"));
        window.ChooseFiles = [&] { return QStringList{narrow}; };
        window.AddButtonClick();
        QVERIFY(vt::test::Pump([&] { return !window.Core().AddingFiles(); }));
        window.Core().SelectRow(4);
        CheckTrimPicture(window, "trim-video");

        ui.ConvForm->SetProgress({{"Converting \"shot a tone with a long name.wav\" to \"shot a tone with a long name.ogg\"", 40},
                                  {"Converting \"shot another tone.wav\" to \"shot another tone.ogg\"", 15}},
                                 28, "Time left: 00:02:10");
        ui.ConvForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui.ConvForm));
        Save(ui.ConvForm, "conversion");
        NoClippedText(ui.ConvForm);
        ui.ConvForm->Finish();
        ui.ConvForm->hide();

        vt::TFileInfoTexts texts{"shot a tone with a long name.wav", "00:00:03", "44100 Hz", "2 channel", "1411 Kb"};
        ui.FileInfoForm->ShowTexts(texts);
        ui.FileInfoForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui.FileInfoForm));
        Save(ui.FileInfoForm, "file-information");
        NoClippedText(ui.FileInfoForm);
        ui.FileInfoForm->hide();

        ui.LogForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui.LogForm));
        Save(ui.LogForm, "events-log");
        NoClippedText(ui.LogForm);
        ui.LogForm->hide();

        ui.AboutForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui.AboutForm));
        Save(ui.AboutForm, "about");
        NoClippedText(ui.AboutForm);
        ui.AboutForm->hide();

        const vt::TErrorWindow::TControls& error = ui.ErrorForm->Controls();
        error.lblErrorText->setText("Conversion terminated with error: Could not open the output file "
                                    "/home/user/Music/Output/a rather long file name.ogg");
        error.edName->setText("Ann");
        ui.ErrorForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(ui.ErrorForm));
        Save(ui.ErrorForm, "error-report");
        NoClippedText(ui.ErrorForm);
        ui.ErrorForm->hide();
    }
};

VT_UI_TEST_MAIN(TScreenshotsTest)
#include "ScreenshotsTest.moc"
