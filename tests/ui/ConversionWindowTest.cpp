// The progress window over a real conversion: Start converts and the window closes with
// the events log lines and the output folder opened; Pause/Resume change the caption;
// Cancel stops the run; the two options are bound to the core.
#include <QtTest>
#include <QtWidgets>

#include "AudioCheck.h"
#include "ConversionWindow.h"
#include "FFLoad.h"
#include "Fixtures.h"
#include "LogWindow.h"
#include "MainWindow.h"
#include "UiTestSupport.h"

using vt::TMainWindow;

class TConversionWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TMainWindow> Window;
    QString Dir;

    void AddTone(const char* AName, double ASeconds) {
        const QString file = QString::fromStdString(vt::test::MakeTone(AName, 1000, ASeconds, 44100, 2, "-c:a pcm_s16le"));
        Window->ChooseFiles = [file] { return QStringList{file}; };
        Window->AddButtonClick();
        QVERIFY(vt::test::Pump([&] { return !Window->Core().AddingFiles(); }));  // probed off the window's thread
    }
    // A run that never ends fails the test instead of hanging it.
    void Guard() {
        QTimer::singleShot(120000, Window.get(), [this] {
            if (Window->ConvForm->isVisible()) Window->ConvForm->CancelButton->click();
        });
    }

private slots:
    void init() {
        Window = vt::test::ShowMainWindow<TMainWindow>(Dir);
        QVERIFY(Window);
        Window->Core().ShutdownAction = [] { QFAIL("no test may shut the computer down"); };
        Window->edDestinationFolder->setText(Dir);
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        vt::test::OpenedUrls().clear();
    }
    void cleanup() { Window.reset(); }

    void startConvertsAndTheWindowClosesWithTheLogLines() {
        AddTone("convert me.wav", 3);
        TMainWindow& w = *Window;
        QCOMPARE(w.ConvForm->windowTitle(), QString("Conversion"));
        QVERIFY(w.ConvForm->cbOpenOutput->isChecked() && !w.ConvForm->cbShutdownPC->isChecked());
        bool sawWindow = false;
        QString title;
        vt::test::WhenModal([&](QWidget* AModal) {
            sawWindow = AModal == w.ConvForm;
            title = w.ConvForm->lblConvertingTitle->text();
        });
        Guard();
        w.StartButton->click();  // returns when the progress window has closed
        QVERIFY(sawWindow);
        QVERIFY(!w.ConvForm->isVisible());
        QVERIFY(title.startsWith("Converting"));
        const QString out = Dir + "convert me.ogg";
        const vt::test::TAudioCheck check = vt::test::CheckAudio(out.toStdString());
        QVERIFY2(check.Ok, check.Error.c_str());
        QCOMPARE(check.Codec, std::string("vorbis"));
        QVERIFY(std::abs(check.Duration - 3) < 0.1);
        QVERIFY(std::abs(check.Frequency - 1000) < 20);
        const QString log = w.LogForm->mmoLog->toPlainText();
        QVERIFY(log.contains("-> Started conversion"));
        QVERIFY(log.contains("-> Conversion successfully done."));
        QCOMPARE(vt::test::OpenedUrls(), QStringList{QUrl::fromLocalFile(Dir).toString()});
    }

    void pauseResumeAndCancel() {
        AddTone("cancel me.wav", 20);
        TMainWindow& w = *Window;
        w.ConvForm->cbOpenOutput->setChecked(false);
        QVERIFY(!w.Core().OpenOutput);
        QStringList captions;
        vt::test::WhenModal([&](QWidget*) {
            QVERIFY(vt::test::Pump([&] { return w.Core().Encoder().Working(); }));  // set up, converting
            w.ConvForm->PauseButton->click();
            captions << w.ConvForm->PauseButton->text();
            w.ConvForm->PauseButton->click();
            captions << w.ConvForm->PauseButton->text();
            w.ConvForm->PauseButton->click();
            captions << w.ConvForm->PauseButton->text();
            QVERIFY(w.Core().Encoder().Paused());
            w.ConvForm->CancelButton->click();
        });
        Guard();
        w.StartButton->click();
        QCOMPARE(captions, QStringList({"Resume", "Pause", "Resume"}));
        QVERIFY(!w.ConvForm->isVisible());
        QVERIFY(w.LogForm->mmoLog->toPlainText().contains("-> Conversion cancelled by user"));
        QVERIFY(vt::test::OpenedUrls().isEmpty());
        w.ConvForm->PauseButton->setText("Pause");
    }

    void closingTheWindowCancelsTheRun() {
        AddTone("close me.wav", 20);
        TMainWindow& w = *Window;
        vt::test::WhenModal([&](QWidget*) {
            w.ConvForm->PauseButton->click();  // the run cannot end by itself meanwhile
            QTest::keyClick(w.ConvForm, Qt::Key_Escape);
        });
        Guard();
        w.StartButton->click();
        QVERIFY(!w.ConvForm->isVisible());
        QVERIFY(w.LogForm->mmoLog->toPlainText().contains("-> Conversion cancelled by user"));
        w.ConvForm->PauseButton->setText("Pause");
    }

    // A line per running file: the window grows for a second one and shrinks back, what
    // follows the lines moves with them, and the time left shows beside the buttons.
    void aLinePerRunningFileAndTheTimeLeft() {
        vt::TConversionWindow& c = *Window->ConvForm;
        const int height = c.height();
        const QPoint total = c.ProgressTotal->pos();
        c.SetProgress({{"Converting \"a.wav\" to \"a.ogg\"", 40}, {"Converting \"b.wav\" to \"b.ogg\"", -1}}, 20,
                      "Time left: 00:01:05");
        auto* second = c.findChild<QProgressBar*>("ProgressCurrent2");
        auto* secondTitle = c.findChild<QLabel*>("lblConvertingTitle2");
        QVERIFY(second && secondTitle);
        QCOMPARE(c.ProgressCurrent->value(), 40);
        QCOMPARE(second->maximum(), 0);  // no length known: the gauge moves without a total
        QCOMPARE(secondTitle->toolTip(), QString("Converting \"b.wav\" to \"b.ogg\""));
        QVERIFY(second->geometry().top() > c.ProgressCurrent->geometry().bottom());
        QVERIFY(c.ProgressTotal->geometry().top() > second->geometry().bottom());
        QVERIFY(c.height() > height);
        QCOMPARE(c.lblTimeLeft->text(), QString("Time left: 00:01:05"));
        QVERIFY(c.lblTimeLeft->geometry().bottom() < c.height());
        c.SetProgress({{"Converting \"b.wav\" to \"b.ogg\"", 90}}, 95, "");
        QVERIFY(second->isHidden() && secondTitle->isHidden());
        QCOMPARE(c.height(), height);
        QCOMPARE(c.ProgressTotal->pos(), total);
        QCOMPARE(c.ProgressTotal->value(), 95);
        QCOMPARE(c.lblTimeLeft->text(), QString());
    }

    // Tools > "Files converted at once" offers 1 to the number of cores and sets the core.
    void theFilesAtOnceMenuSetsTheCore() {
        auto* menu = Window->findChild<QMenu*>("FilesAtOnce1");
        QVERIFY(menu);
        QCOMPARE(menu->title().remove('&'), QString("Files converted at once"));  // & marks the mnemonic
        const QList<QAction*> counts = menu->actions();
        QCOMPARE(counts.size(), vt::TMainCore::MaxFilesAtOnce());
        counts.first()->trigger();
        QCOMPARE(Window->Core().FilesAtOnce(), 1);
        counts.last()->trigger();
        QCOMPARE(Window->Core().FilesAtOnce(), vt::TMainCore::MaxFilesAtOnce());
        emit menu->aboutToShow();
        QVERIFY(counts.last()->isChecked() && !counts.first()->isChecked());
    }
};

VT_UI_TEST_MAIN(TConversionWindowTest)
#include "ConversionWindowTest.moc"
