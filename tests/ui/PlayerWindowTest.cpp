// A picture played through "SDL_WINDOWID" into a real Qt widget shows on the X display
// (run under Xvfb): the player draws into the widget's native window, and a grab of
// that window holds the picture's colour.
#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>
#include <QtTest>
#include <atomic>

#include "app/PreviewPlayer.h"
#include "app/QtMainThread.h"
#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "media/base/Folders.h"
#include "media/base/Threads.h"
#include "media/play/FFPlay.h"
#include "media/play/libsdl.h"
#include "ui/VideoPanel.h"

class TPlayerWindowTest : public QObject {
    Q_OBJECT
private slots:
    void showsThePictureInTheWidget() {
        QVERIFY(vt::FFLoader().Load(vt::MediaLibraries));
        const std::string dir = vt::test::MakeTempDir("player_window");
        vt::SetTempFolder(dir);
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", QByteArray::fromStdString(dir + "played.raw"));
        qputenv("SDL_DISKAUDIODELAY", "23");
        qunsetenv("SDL_VIDEODRIVER");
        const std::string video = vt::test::MakeMedia(
            "window_red.mkv", "-f lavfi -i color=c=red:size=160x120:rate=10:duration=4 -f lavfi -i sine=duration=4 "
                              "-c:v mpeg4 -q:v 2 -c:a pcm_s16le");

        QWidget window;
        QLineEdit edit(&window);
        edit.setGeometry(0, 0, 320, 30);
        vt::TVideoPanel panel(&window);
        panel.setGeometry(0, 40, 320, 240);
        window.resize(320, 280);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        vt::InstallQtMainThreadHooks();  // the waits below keep the window's events flowing

        vt::TPreviewPlayer preview(vt::TPreviewPlayer::pkMain, nullptr);
        QVERIFY(preview.LoadLibraries());
        vt::TZOZavura& player = preview.Player();
        panel.SetPlayer(&preview);
        std::atomic<int> pictures{0};
        player.VideoHook = true;
        player.OnVideoHook = [&](vt::TCustomPlayer*, vt::TPlayerBitmap&, int64_t, bool& AUpdate) {
            ++pictures;
            AUpdate = false;
        };
        QVERIFY2(preview.Open(QString::fromStdString(video), panel.ScreenHandle()), player.LastErrMsg().c_str());
        // Without a size of its own the surface takes the window's.
        QCOMPARE(player.ScreenWidth, panel.width());
        QCOMPARE(player.ScreenHeight, panel.height());
        QVERIFY(vt::WaitServicing([&] { return pictures.load() >= 10; }, std::chrono::seconds(30)));
        QTest::qWait(300);

        const QImage shot = panel.screen()->grabWindow(panel.winId()).toImage();

        // A click gives the panel the keyboard focus; a close request does not close it.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        edit.setFocus();
        QVERIFY(edit.hasFocus());
        QTest::mouseClick(&panel, Qt::LeftButton);
        QVERIFY(panel.hasFocus());
        QVERIFY(!panel.close());
        QVERIFY(panel.isVisible());
        player.HijackWndProc = false;
        preview.Stop();
        vt::SetMainThreadWaitLoop(nullptr, nullptr);
        vt::SetMainThreadWakeUp(nullptr);
        QVERIFY(!shot.isNull());
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        QVERIFY2(centre.red() > 180 && centre.green() < 80 && centre.blue() < 80,
                 qPrintable(QString("centre pixel %1").arg(centre.name())));
    }
};

QTEST_MAIN(TPlayerWindowTest)
#include "PlayerWindowTest.moc"
