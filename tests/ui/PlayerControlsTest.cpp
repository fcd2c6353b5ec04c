// The main window's player with the real player component (SDL's "disk" audio and
// "dummy" video drivers): Play, position reports on the slider and the time label,
// Pause and Play resuming, a seek made when the slider is let go, and the end of the
// file running Stop (the duration twice, the slider at its end); without a sound device
// the file plays on silently and the user is told once.
#include <QtTest>
#include <QtWidgets>

#include "app/PreviewPlayer.h"
#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "media/play/FFPlay.h"
#include "ui/LogWindow.h"
#include "ui/MainWindow.h"
#include "UiTestSupport.h"

using vt::TMainWindow;

class TPlayerControlsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TMainWindow> Window;
    std::vector<int64_t> Positions;

    void Add(const QString& AFile) {
        Window->ChooseFiles = [AFile] { return QStringList{AFile}; };
        Window->AddButtonClick();
        QVERIFY(vt::test::Pump([&] { return !Window->Core().AddingFiles(); }));  // probed off the window's thread
        QCOMPARE(int(Window->Core().AudioFiles().size()), 1);
        // Every position the window is told about, recorded before the window sees it.
        vt::TZOZavura& player = Window->Preview().Player();
        player.OnPosition = [this, old = player.OnPosition](vt::TCustomPlayer* ASender, int64_t APTS) {
            Positions.push_back(APTS);
            old(ASender, APTS);
        };
    }

private slots:
    void init() {
        QVERIFY(vt::FFLoader().Load(vt::MediaLibraries));
        const QString dir = QString::fromStdString(vt::test::MakeTempDir(QTest::currentTestFunction()));
        Positions.clear();
        Window = std::make_unique<TMainWindow>();
        QVERIFY(Window->Initialize(vt::test::WriteTestCatalogue(dir)));
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    }
    void cleanup() { Window.reset(); }

    void playsToTheEndAndStops() {
        Add(QString::fromStdString(vt::test::MakeTone("play short.wav", 440, 2, 44100, 1, "-c:a pcm_s16le")));
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        ui.PlayButton->click();
        QVERIFY(vt::test::Pump([&] { return !Positions.empty() && Positions.back() > 0; }));
        QCOMPARE(w.Preview().Duration(), int64_t(2000000));
        // The end of the file runs Stop: the duration twice and the slider at its end.
        QVERIFY(vt::test::Pump([&] { return w.Preview().State() == vt::pvEnd || w.Preview().State() == vt::pvStop; }));
        QVERIFY(vt::test::Pump([&] { return ui.lblPlayTime->text() == "00:00:02 / 00:00:02"; }));
        QCOMPARE(ui.VideoTrackBar->value(), 1000);
    }

    void pausePlayResumesAndTheSliderSeeksWhenLetGo() {
        Add(QString::fromStdString(vt::test::MakeTone("play long.wav", 440, 240, 44100, 1, "-c:a pcm_s16le")));
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        ui.VolumeTrackBar->setValue(64);
        QCOMPARE(w.Preview().Player().AudioVolume(), 64);
        ui.PlayButton->click();
        QVERIFY(vt::test::Pump([&] { return !Positions.empty() && Positions.back() > 0; }));
        ui.PauseButton->click();
        QVERIFY(vt::test::Pump([&] { return w.Preview().State() == vt::pvPause; }));
        const int64_t pausedAt = w.Preview().Position();
        // Play while paused resumes where it stood instead of opening the file again.
        Positions.clear();
        ui.PlayButton->click();
        QVERIFY(vt::test::Pump([&] { return Positions.size() >= 3; }));
        QVERIFY2(Positions.front() >= pausedAt - 500000, qPrintable(QString::number(Positions.front())));

        // Moving the slider does nothing until it is let go; then one seek to its place.
        ui.PauseButton->click();
        QVERIFY(vt::test::Pump([&] { return w.Preview().State() == vt::pvPause; }));
        ui.VideoTrackBar->setSliderDown(true);
        QVERIFY(w.SliderDragging());
        ui.VideoTrackBar->setValue(750);
        QVERIFY(!w.Preview().Seeking());
        ui.VideoTrackBar->setSliderDown(false);
        QVERIFY(!w.SliderDragging());
        Positions.clear();
        ui.PlayButton->click();
        QVERIFY(vt::test::Pump([&] { return !Positions.empty() && Positions.back() >= 170000000; }));
        QVERIFY(ui.lblPlayTime->text().endsWith(" / 00:04:00"));
        ui.StopButton->click();
        QCOMPARE(ui.lblPlayTime->text(), QString("00:04:00 / 00:04:00"));
        QCOMPARE(ui.VideoTrackBar->value(), 1000);
    }

    // No device to play on (the disk device cannot write its file): the file plays on
    // silently with the slider moving, and the user is told once, in a box that does not
    // stop the window; a second Play says nothing more.
    void withoutASoundDeviceTheFilePlaysOnAndIsSaidOnce() {
        const QByteArray device = qgetenv("SDL_DISKAUDIOFILE");
        qputenv("SDL_DISKAUDIOFILE", "/nonexistent/folder/played.raw");
        Add(QString::fromStdString(vt::test::MakeTone("play no device.wav", 440, 1, 44100, 1, "-c:a pcm_s16le")));
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        ui.PlayButton->click();
        QMessageBox* notice = nullptr;
        QVERIFY(vt::test::Pump([&] { return (notice = w.findChild<QMessageBox*>("Notice")) != nullptr; }));
        QVERIFY(notice->isVisible() && !notice->isModal());
        QCOMPARE(notice->text(), QString("No sound device could be opened"));
        QVERIFY(vt::test::Pump([&] { return ui.lblPlayTime->text() == "00:00:01 / 00:00:01"; }));
        QCOMPARE(ui.VideoTrackBar->value(), 1000);
        QVERIFY(std::count_if(Positions.begin(), Positions.end(), [](int64_t APTS) { return APTS > 0; }) >= 3);
        notice->close();
        QVERIFY(vt::test::Pump([&] { return w.findChild<QMessageBox*>("Notice") == nullptr; }));

        Positions.clear();
        ui.PlayButton->click();
        QVERIFY(vt::test::Pump([&] { return !Positions.empty() && Positions.back() > 500000; }));
        QCOMPARE(w.findChild<QMessageBox*>("Notice"), nullptr);
        QVERIFY(ui.LogForm->Controls().mmoLog->toPlainText().contains("-> No sound device could be opened"));
        qputenv("SDL_DISKAUDIOFILE", device);
    }
};

VT_UI_TEST_MAIN(TPlayerControlsTest)
#include "PlayerControlsTest.moc"
