// The progress window over a real conversion: Start converts and the window closes with
// the events log lines and the output folder opened; Pause/Resume change the caption;
// Cancel stops the run; the two options are bound to the core.
#include <QtTest>
#include <QtWidgets>

#include "AudioCheck.h"
#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "media/transcode/FFEncode.h"
#include "ui/ConversionWindow.h"
#include "ui/LogWindow.h"
#include "ui/MainWindow.h"
#include "UiTestSupport.h"

using vt::TMainWindow;

class TConversionWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TMainWindow> Window;
    // Outputs are named as Dir plus a bare file name, so Dir must already end with a path
    // separator.
    QString Dir;

    // Writes a stereo 44100 Hz PCM tone of 1000 Hz; the first test checks that frequency in the
    // converted output.
    void AddTone(const char* AName, double ASeconds) {
        const QString file = QString::fromStdString(vt::test::MakeTone(AName, 1000, ASeconds, 44100, 2, "-c:a pcm_s16le"));
        // The lambda stands in for the file dialog and copies the path, because it runs after this
        // local is gone.
        Window->ChooseFiles = [file] { return QStringList{file}; };
        Window->AddButtonClick();
        // Start must not be clicked before the entry exists, so this waits until the core has
        // finished adding.
        QVERIFY(vt::test::Pump([&] { return !Window->Core().AddingFiles(); }));  // probed off the window's thread
    }
    // A run that never ends fails the test instead of hanging it.
    void Guard() {
        // After 120000 ms (two minutes), a click on Cancel ends the modal run, so
        // StartButton->click returns and the test's checks fail. Because the timer is parented to
        // the window, it is dropped when cleanup resets the window.
        QTimer::singleShot(120000, Window.get(), [this] {
            vt::TConversionWindow* progress = Window->Controls().ConvForm;
            // If the run has already ended, the progress window is hidden and nothing is clicked.
            if (progress->isVisible()) progress->Controls().CancelButton->click();
        });
    }

private slots:
    void init() {
        Window = vt::test::ShowMainWindow<TMainWindow>(Dir);
        QVERIFY(Window);
        // If a run ended with the shutdown option set, this lambda would fail the test instead of
        // acting.
        Window->Core().ShutdownAction = [] { QFAIL("no test may shut the computer down"); };
        // Outputs go into the test folder, where the checks later look for them.
        Window->Controls().edDestinationFolder->setText(Dir);
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        // OpenedUrls records every URL the window asks to open, so earlier entries are cleared
        // before this test compares them.
        vt::test::OpenedUrls().clear();
    }
    void cleanup() { Window.reset(); }

    void startConvertsAndTheWindowClosesWithTheLogLines() {
        AddTone("convert me.wav", 3);
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        QCOMPARE(ui.ConvForm->windowTitle(), QString("Conversion"));
        const vt::TConversionWindow::TControls& progress = ui.ConvForm->Controls();
        // The defaults are: open the output folder when done, and never shut down.
        QVERIFY(progress.cbOpenOutput->isChecked() && !progress.cbShutdownPC->isChecked());
        bool sawWindow = false;
        QString title;
        // Start blocks until the progress window closes, so the handler is registered first. It
        // records, while the run is showing, which modal window appeared and its title.
        vt::test::WhenModal([&](QWidget* AModal) {
            sawWindow = AModal == ui.ConvForm;
            title = progress.lblConvertingTitle->text();
        });
        Guard();
        ui.StartButton->click();  // returns when the progress window has closed
        QVERIFY(sawWindow);
        QVERIFY(!ui.ConvForm->isVisible());
        QVERIFY(title.startsWith("Converting"));
        // With the default profile, the output keeps the source's base name with .ogg in the
        // destination folder.
        const QString out = Dir + "convert me.ogg";
        const vt::test::TAudioCheck check = vt::test::CheckAudio(out.toStdString());
        QVERIFY2(check.Ok, check.Error.c_str());
        QCOMPARE(check.Codec, std::string("vorbis"));
        // The tolerances are 0.1 s on the 3 s length and 20 Hz on the 1000 Hz tone.
        QVERIFY(std::abs(check.Duration - 3) < 0.1);
        QVERIFY(std::abs(check.Frequency - 1000) < 20);
        const QString log = ui.LogForm->Controls().mmoLog->toPlainText();
        QVERIFY(log.contains("-> Started conversion"));
        QVERIFY(log.contains("-> Conversion successfully done."));
        // Because Open output was left checked, the destination folder is opened exactly once, at
        // the end.
        QCOMPARE(vt::test::OpenedUrls(), QStringList{QUrl::fromLocalFile(Dir).toString()});
    }

    void pauseResumeAndCancel() {
        // A 20 s source keeps the encoder busy while the buttons are pressed.
        AddTone("cancel me.wav", 20);
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        const vt::TConversionWindow::TControls& progress = ui.ConvForm->Controls();
        progress.cbOpenOutput->setChecked(false);
        // The checkbox writes straight through to the core option.
        QVERIFY(!w.Core().OpenOutput);
        QStringList captions;
        vt::test::WhenModal([&](QWidget*) {
            // This waits until the encoder is really working, so Pause acts on a running
            // conversion rather than on its setup.
            QVERIFY(vt::test::Pump([&] { return w.Core().Encoder().Working(); }));  // set up, converting
            // Each click toggles the state, and the caption names the next action: three clicks
            // give Resume, Pause, Resume.
            progress.PauseButton->click();
            captions << progress.PauseButton->text();
            progress.PauseButton->click();
            captions << progress.PauseButton->text();
            progress.PauseButton->click();
            captions << progress.PauseButton->text();
            // After an odd number of clicks the encoder is paused, so Cancel is tested from the
            // paused state.
            QVERIFY(w.Core().Encoder().Paused());
            progress.CancelButton->click();
        });
        Guard();
        ui.StartButton->click();
        QCOMPARE(captions, QStringList({"Resume", "Pause", "Resume"}));
        QVERIFY(!ui.ConvForm->isVisible());
        QVERIFY(ui.LogForm->Controls().mmoLog->toPlainText().contains("-> Conversion cancelled by user"));
        // No folder is opened, both because the option was cleared and because the run was
        // cancelled.
        QVERIFY(vt::test::OpenedUrls().isEmpty());
        // The run ended with the caption reading Resume, so its starting text is put back.
        progress.PauseButton->setText("Pause");
    }

    void closingTheWindowCancelsTheRun() {
        AddTone("close me.wav", 20);
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        const vt::TConversionWindow::TControls& progress = ui.ConvForm->Controls();
        vt::test::WhenModal([&](QWidget*) {
            progress.PauseButton->click();  // the run cannot end by itself meanwhile
            // Escape on the progress window cancels the run the same way the Cancel button does.
            QTest::keyClick(ui.ConvForm, Qt::Key_Escape);
        });
        Guard();
        ui.StartButton->click();
        QVERIFY(!ui.ConvForm->isVisible());
        QVERIFY(ui.LogForm->Controls().mmoLog->toPlainText().contains("-> Conversion cancelled by user"));
        progress.PauseButton->setText("Pause");
    }

    // A line per running file: the window grows for a second one and shrinks back, what
    // follows the lines moves with them, and the time left shows beside the buttons.
    void aLinePerRunningFileAndTheTimeLeft() {
        vt::TConversionWindow& window = *Window->Controls().ConvForm;
        const vt::TConversionWindow::TControls& ui = window.Controls();
        const int height = window.height();
        const QPoint total = ui.ProgressTotal->pos();
        // Each entry pairs a line title with its percentage; -1 means the length is unknown. The
        // second argument is the total bar's value and the third is the time-left text.
        window.SetProgress({{"Converting \"a.wav\" to \"a.ogg\"", 40}, {"Converting \"b.wav\" to \"b.ogg\"", -1}}, 20,
                      "Time left: 00:01:05");
        // The second line's widgets are found by object name, since they exist only once a second
        // running file has been shown.
        auto* second = window.findChild<QProgressBar*>("ProgressCurrent2");
        auto* secondTitle = window.findChild<QLabel*>("lblConvertingTitle2");
        QVERIFY(second && secondTitle);
        QCOMPARE(ui.ProgressCurrent->value(), 40);
        QCOMPARE(second->maximum(), 0);  // no length known: the gauge moves without a total
        QCOMPARE(secondTitle->toolTip(), QString("Converting \"b.wav\" to \"b.ogg\""));
        QVERIFY(second->geometry().top() > ui.ProgressCurrent->geometry().bottom());
        QVERIFY(ui.ProgressTotal->geometry().top() > second->geometry().bottom());
        QVERIFY(window.height() > height);
        QCOMPARE(ui.lblTimeLeft->text(), QString("Time left: 00:01:05"));
        QVERIFY(ui.lblTimeLeft->geometry().bottom() < window.height());
        // With a single entry, the second line is hidden and the height and the total bar's
        // position return to their first values. An empty text clears the time label.
        window.SetProgress({{"Converting \"b.wav\" to \"b.ogg\"", 90}}, 95, "");
        QVERIFY(second->isHidden() && secondTitle->isHidden());
        QCOMPARE(window.height(), height);
        QCOMPARE(ui.ProgressTotal->pos(), total);
        QCOMPARE(ui.ProgressTotal->value(), 95);
        QCOMPARE(ui.lblTimeLeft->text(), QString());
    }

    // Tools > "Files converted at once" offers 1 to the number of cores and sets the core.
    void theFilesAtOnceMenuSetsTheCore() {
        // The submenu is looked up by its object name.
        auto* menu = Window->findChild<QMenu*>("FilesAtOnce1");
        QVERIFY(menu);
        QCOMPARE(menu->title().remove('&'), QString("Files converted at once"));  // & marks the mnemonic
        const QList<QAction*> counts = menu->actions();
        // There is one action per count, from 1 up to MaxFilesAtOnce.
        QCOMPARE(counts.size(), vt::TMainCore::MaxFilesAtOnce());
        counts.first()->trigger();
        QCOMPARE(Window->Core().FilesAtOnce(), 1);
        counts.last()->trigger();
        QCOMPARE(Window->Core().FilesAtOnce(), vt::TMainCore::MaxFilesAtOnce());
        // Emitting aboutToShow makes the menu refresh its check marks from the core's current
        // count.
        emit menu->aboutToShow();
        QVERIFY(counts.last()->isChecked() && !counts.first()->isChecked());
    }
};

VT_UI_TEST_MAIN(TConversionWindowTest)
#include "ConversionWindowTest.moc"
