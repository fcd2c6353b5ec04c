// The trim window on a real entry: typed times and OK store the trim into the entry
// with a new estimate; Cancel leaves it as it was; Set start/end and Reset follow the
// trim model; an entry never trimmed opens with the handles at both ends. The window's
// own player (SDL's "disk" and "dummy" drivers) drives Set start/end, the dragged
// handles and the "Play trimmed audio" loop, which on a video starts each round at the
// start time's picture although the nearest key frame lies far before it.
#include <QtTest>
#include <QtWidgets>
#include <cmath>
#include <mutex>
#include <vector>

#include "app/PreviewPlayer.h"
#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "media/play/FFPlay.h"
#include "ui/ClipWindow.h"
#include "ui/MainWindow.h"
#include "UiTestSupport.h"

using vt::TMainWindow;

class TClipWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TMainWindow> Window;
    QString Dir;

    const vt::TAudioFile& Entry() { return Window->Core().AudioFiles()[0]; }
    // Shows the trim window for the first entry and runs AAction in it.
    void InTrimWindow(const std::function<void(vt::TClipWindow&)>& AAction) {
        bool ran = false;
        vt::test::WhenModal([&](QWidget* AModal) {
            auto* clip = qobject_cast<vt::TClipWindow*>(AModal);
            QVERIFY(clip);
            ran = true;
            AAction(*clip);
            if (clip->isVisible()) clip->reject();
        });
        Window->Controls().ClipButton->click();
        QVERIFY(ran);
    }

private slots:
    void init() {
        Window = vt::test::ShowMainWindow<TMainWindow>(Dir);
        QVERIFY(Window);
        const QString file = QString::fromStdString(vt::test::MakeTone("trim me long.wav", 440, 240, 44100, 1, "-c:a pcm_s16le"));
        Window->ChooseFiles = [file] { return QStringList{file}; };
        Window->AddButtonClick();
        QVERIFY(vt::test::Pump([&] { return !Window->Core().AddingFiles(); }));  // probed off the window's thread
        QCOMPARE(int(Window->Core().AudioFiles().size()), 1);
    }
    void cleanup() { Window.reset(); }

    void okStoresTypedTimesAndANewEstimate() {
        InTrimWindow([](vt::TClipWindow& AClip) {
            const vt::TClipWindow::TControls& ui = AClip.Controls();
            QCOMPARE(AClip.windowTitle(), QString("Trim"));
            QCOMPARE(ui.TimeStart->text(), QString("00:00:00"));
            QCOMPARE(ui.TimeEnd->text(), QString("00:04:00"));
            QCOMPARE(ui.spSkinButton2->toolTip(), QString("Play trimmed audio"));
            // Seconds, m:ss and h:mm:ss are read, and shown as the boxes write times.
            ui.TimeStart->setText("10");
            ui.spSkinSpeedButton1->click();
            QCOMPARE(ui.TimeStart->text(), QString("00:00:10"));
            ui.TimeEnd->setText("0:40.5");
            ui.spSkinSpeedButton2->click();
            QCOMPARE(ui.TimeEnd->text(), QString("00:00:40.5"));
            // Text that is no time stays, selected, with what is wrong; nothing moves.
            ui.TimeEnd->setText("nonsense");
            ui.spSkinSpeedButton2->click();
            QCOMPARE(ui.TimeEnd->text(), QString("nonsense"));
            QCOMPARE(ui.TimeEnd->selectedText(), QString("nonsense"));
            QVERIFY2(ui.TimeEnd->toolTip().startsWith("\"nonsense\" is not a time"), qPrintable(ui.TimeEnd->toolTip()));
            ui.TimeEnd->setText("00:00:40");
            ui.spSkinSpeedButton2->click();
            QCOMPARE(ui.TimeEnd->text(), QString("00:00:40"));
            QVERIFY(ui.TimeEnd->toolTip().isEmpty());
            ui.spSkinButton4->click();
            QVERIFY(!AClip.isVisible());
        });
        QCOMPARE(Entry().TimeStart, int64_t(10000000));
        QCOMPARE(Entry().TimeEnd, int64_t(40000000));
        QCOMPARE(Entry().TrimmedLength, int64_t(30000000));
        // The Ogg profile's 128000 bit/s over 30 s: 0.46875 MB.
        QCOMPARE(Entry().EstimatedSize, 128000.0 / 1000 / 8 * 30 / 1024);
        QCOMPARE(Window->Controls().sgList->model()->index(0, 1).data().toString(), QString("00:00:30"));
        QCOMPARE(Window->Controls().sgList->model()->index(0, 2).data().toString(), QString("0.47 MB"));
    }

    void cancelLeavesTheEntryAsItWas() {
        const vt::TAudioFile before = Entry();
        InTrimWindow([](vt::TClipWindow& AClip) {
            const vt::TClipWindow::TControls& ui = AClip.Controls();
            ui.TimeStart->setText("00:00:05");
            ui.spSkinSpeedButton1->click();
            ui.spSkinButton5->click();
            QVERIFY(!AClip.isVisible());
        });
        QCOMPARE(Entry().TimeStart, before.TimeStart);
        QCOMPARE(Entry().TimeEnd, before.TimeEnd);
        QCOMPARE(Entry().TrimmedLength, before.TrimmedLength);
    }

    void handlesStartAtBothEndsAndResetComesBackThere() {
        InTrimWindow([](vt::TClipWindow& AClip) {
            const vt::TClipWindow::TControls& ui = AClip.Controls();
            const int w = ui.trackbar2->width();
            QCOMPARE(w, 456);
            QCOMPARE(ui.imgTrimLeft->x(), 10);
            QCOMPARE(ui.imgTrimRight->x(), w + 10);
            QVERIFY(ui.TrimmedTimeLine->width() > 0);
            // The end typed before the start: both times there, the end handle 11
            // pixels right of the start handle.
            ui.TimeStart->setText("00:00:20");
            ui.spSkinSpeedButton1->click();
            ui.TimeEnd->setText("00:00:10");
            ui.spSkinSpeedButton2->click();
            QCOMPARE(AClip.Model().StartPTS, int64_t(10000000));
            QCOMPARE(AClip.Model().EndPTS, int64_t(10000000));
            QCOMPARE(ui.imgTrimRight->x(), ui.imgTrimLeft->x() + 11);
            ui.spSkinButton6->click();  // Reset
            QCOMPARE(ui.imgTrimLeft->x(), 10);
            QCOMPARE(ui.imgTrimRight->x(), w + 10);
            QCOMPARE(ui.TimeStart->text(), QString("00:00:00"));
            QCOMPARE(ui.trackbar2->value(), 0);
        });
    }
    // A larger window gives the room to the picture; the slider keeps the trim model's
    // width, so the handles stay where the model puts them.
    void aLargerWindowKeepsTheTrimBar() {
        InTrimWindow([](vt::TClipWindow& AClip) {
            const vt::TClipWindow::TControls& ui = AClip.Controls();
            const QSize picture = ui.panPreview->size();
            AClip.resize(AClip.size() + QSize(200, 100));
            QVERIFY(vt::test::Pump([&] { return ui.panPreview->size() == picture + QSize(200, 100); }));
            QCOMPARE(ui.trackbar2->width(), AClip.Model().W);
            ui.TimeStart->setText("00:01:00");
            ui.spSkinSpeedButton1->click();
            QCOMPARE(ui.imgTrimLeft->x(), AClip.Model().TimeToX(60000000));
            ui.spSkinButton6->click();  // Reset
            QCOMPARE(ui.imgTrimLeft->x(), 10);
            QCOMPARE(ui.imgTrimRight->x(), ui.trackbar2->width() + 10);
        });
    }

    void theFirstTrimLeavesTheMainPlayerAlone() {
        // Nothing has played yet: the main window's player has nothing to stop.
        const int before = Window->Controls().VideoTrackBar->value();
        InTrimWindow([](vt::TClipWindow&) {});
        QCOMPARE(Window->Controls().VideoTrackBar->value(), before);
        QVERIFY(Window->Controls().VideoTrackBar->value() != Window->Controls().VideoTrackBar->maximum());
    }

    void typedTimesAreNotOverwrittenWhilePlaying() {
        InTrimWindow([](vt::TClipWindow& AClip) {
            const vt::TClipWindow::TControls& ui = AClip.Controls();
            QVERIFY(vt::test::Pump([&] { return AClip.Model().LastReportedPTS > 0; }));
            ui.TimeStart->setFocus();
            ui.TimeStart->selectAll();
            QTest::keyClicks(ui.TimeStart, "00:01:1");  // half typed
            ui.TimeEnd->setText("00:02:00");
            ui.TimeEnd->setModified(true);  // typed, not yet applied
            const int64_t from = AClip.Model().LastReportedPTS;
            QVERIFY(vt::test::Pump([&] { return AClip.Model().LastReportedPTS > from + 300000; }));
            QCOMPARE(ui.TimeStart->text(), QString("00:01:1"));
            QCOMPARE(ui.TimeEnd->text(), QString("00:02:00"));
            QTest::keyClicks(ui.TimeStart, "5");
            QTest::keyClick(ui.TimeStart, Qt::Key_Return);  // applied: the box shows the model again
            QCOMPARE(AClip.Model().StartPTS, int64_t(75000000));
        });
    }

    void setStartAndSetEndAtThePlayingPosition() {
        InTrimWindow([](vt::TClipWindow& AClip) {
            const vt::TClipWindow::TControls& ui = AClip.Controls();
            QVERIFY(vt::test::Pump([&] { return AClip.Model().LastReportedPTS > 0; }));
            ui.PauseButton->click();
            QVERIFY(vt::test::Pump([&] { return AClip.Preview().State() == vt::pvPause; }));
            QCoreApplication::processEvents();
            const int64_t at = AClip.Model().LastReportedPTS;
            ui.spSkinButton1->click();
            QCOMPARE(AClip.Model().StartPTS, at);
            QCOMPARE(ui.TimeStart->text(), vt::TTrimModel::TimeText(at));
            QCOMPARE(ui.imgTrimLeft->x(), AClip.Model().ValueToX(ui.trackbar2->value()));
            // The end set at the same place: both times there, the end handle 11 pixels
            // right of the start handle and no trim line.
            ui.spSkinButton3->click();
            QCOMPARE(AClip.Model().EndPTS, at);
            QCOMPARE(AClip.Model().StartPTS, at);
            QCOMPARE(ui.imgTrimRight->x(), ui.imgTrimLeft->x() + 11);
            QVERIFY(!ui.TrimmedTimeLine->isVisible());
        });
    }

    void draggingTheStartHandleSeeksAndSetsTheStart() {
        InTrimWindow([](vt::TClipWindow& AClip) {
            const vt::TClipWindow::TControls& ui = AClip.Controls();
            QVERIFY(vt::test::Pump([&] { return AClip.Model().LastReportedPTS > 0; }));
            auto send = [&](QEvent::Type AType, int AX) {
                QMouseEvent e(AType, QPointF(AX, 6), ui.imgTrimLeft->mapToGlobal(QPointF(AX, 6)), Qt::LeftButton,
                              AType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(ui.imgTrimLeft, &e);
            };
            send(QEvent::MouseButtonPress, 6);
            QVERIFY(AClip.Model().TrackStart);
            send(QEvent::MouseMove, 106);
            QCOMPARE(ui.imgTrimLeft->x(), 110);
            QCOMPARE(ui.TrimmedTimeLine->x(), 110 + 6 + 6);
            send(QEvent::MouseButtonRelease, 6);
            // The next report after the seek sets the start once more and ends tracking.
            QVERIFY(vt::test::Pump([&] { return !AClip.Model().TrackStart; }));
            const int64_t wanted = AClip.Model().XToTime(110);
            QVERIFY2(std::abs(AClip.Model().StartPTS - wanted) < 3000000,
                     qPrintable(QString("%1 vs %2").arg(AClip.Model().StartPTS).arg(wanted)));
            QCOMPARE(ui.TimeStart->text(), vt::TTrimModel::TimeText(AClip.Model().StartPTS));
        });
    }

    void playTrimmedLoopsUntilStop() {
        InTrimWindow([](vt::TClipWindow& AClip) {
            const vt::TClipWindow::TControls& ui = AClip.Controls();
            std::vector<int64_t> positions;
            vt::TZOZavura& player = AClip.Preview().Player();
            player.OnPosition = [&, old = player.OnPosition](vt::TCustomPlayer* ASender, int64_t APTS) {
                positions.push_back(APTS);
                old(ASender, APTS);
            };
            QVERIFY(vt::test::Pump([&] { return AClip.Model().LastReportedPTS > 0; }));
            ui.TimeStart->setText("00:01:00");
            ui.spSkinSpeedButton1->click();
            ui.TimeEnd->setText("00:01:02");
            ui.spSkinSpeedButton2->click();
            ui.spSkinButton2->click();
            QVERIFY(AClip.Model().PlayTrimmed);
            // Reaching the end jumps back to the start: a report at or past the end is
            // followed by one inside the trimmed part.
            auto looped = [&] {
                bool pastEnd = false;
                for (int64_t p : positions) {
                    if (p >= 62000000) pastEnd = true;
                    else if (pastEnd && p >= 59000000) return true;
                }
                return false;
            };
            const bool ok = vt::test::Pump(looped);
            QString seen;
            for (int64_t p : positions) seen += QString::number(p / 100000) + " ";
            QVERIFY2(ok, qPrintable(seen + " state " + QString::number(AClip.Preview().State())));
            ui.StopButton->click();
            QVERIFY(!AClip.Model().PlayTrimmed);
            QCOMPARE(ui.lblPlayTime->text(), QString("00:04:00 / 00:04:00"));
            player.OnPosition = nullptr;
        });
    }

    void playTrimmedLoopsAVideoFromItsStartTime() {
        // 10 s whose only key frame is the first picture; each picture's gray tells its
        // second (16 + 20 per second).
        const QString video = QString::fromStdString(vt::test::MakeMedia(
            "trim timed video.mkv",
            "-f lavfi -i \"color=c=black:s=160x120:r=25:d=10,geq=lum='16+20*floor(T)':cb=128:cr=128\" "
            "-f lavfi -i sine=frequency=440:duration=10 -ac 2 -c:v mpeg4 -g 250 -sc_threshold 1000000000 -q:v 2 "
            "-c:a pcm_s16le"));
        Window->ChooseFiles = [video] { return QStringList{video}; };
        Window->AddButtonClick();
        QVERIFY(vt::test::Pump([&] { return !Window->Core().AddingFiles(); }));
        QCOMPARE(int(Window->Core().AudioFiles().size()), 2);
        Window->Controls().sgList->selectRow(1);
        QCOMPARE(Window->Core().SelectedRow(), 2);
        InTrimWindow([](vt::TClipWindow& AClip) {
            const vt::TClipWindow::TControls& ui = AClip.Controls();
            constexpr int64_t start = 4000000, end = 6000000, picture = 40000;
            struct TPicture {
                int64_t PTS;
                int Second;  // what it shows
            };
            std::mutex lock;  // guards pictures: the hook runs on the player's video thread
            std::vector<TPicture> pictures;
            std::vector<int64_t> positions;
            vt::TZOZavura& player = AClip.Preview().Player();
            player.VideoHook = true;
            player.OnVideoHook = [&](vt::TCustomPlayer*, vt::TPlayerBitmap& ABitmap, int64_t APTS, bool&) {
                const int red = ABitmap.Pixels[size_t(ABitmap.Stride) * 60 + 80 * ABitmap.BitsPixel / 8];
                std::lock_guard<std::mutex> g(lock);
                pictures.push_back({APTS, int(std::lround(red * 219.0 / 255.0 / 20))});
            };
            player.OnPosition = [&, old = player.OnPosition](vt::TCustomPlayer* ASender, int64_t APTS) {
                positions.push_back(APTS);
                old(ASender, APTS);
            };
            QVERIFY(vt::test::Pump([&] { return AClip.Model().LastReportedPTS > 0; }));
            ui.TimeStart->setText("4");
            ui.spSkinSpeedButton1->click();
            ui.TimeEnd->setText("6");
            ui.spSkinSpeedButton2->click();
            const size_t clicked = positions.size();
            ui.spSkinButton2->click();
            // Two loops: the position has come back from the end twice and played on.
            auto loopStarts = [&] {
                std::vector<size_t> starts;
                for (size_t i = clicked + 1; i < positions.size(); ++i)
                    if (positions[i] < positions[i - 1] && positions[i - 1] >= end) starts.push_back(i);
                return starts;
            };
            const bool looped = vt::test::Pump([&] {
                const std::vector<size_t> starts = loopStarts();
                return starts.size() >= 2 && positions.back() >= start + 500000;
            });
            ui.StopButton->click();  // waits for the playback's end: the hooks are done
            player.OnVideoHook = nullptr;
            player.OnPosition = nullptr;
            QString seen;
            for (size_t i = clicked; i < positions.size(); ++i) seen += QString::number(positions[i] / 10000) + " ";
            QVERIFY2(looped, qPrintable(seen));

            // From the first report at the start time on, the position stays in the
            // trimmed part (a report or two past its end come before the jump back), and
            // each loop starts again at the start time.
            size_t from = clicked;
            while (from < positions.size() && positions[from] < start - picture) ++from;
            for (size_t i = from; i < positions.size(); ++i)
                QVERIFY2(positions[i] >= start - picture && positions[i] <= end + 300000, qPrintable(seen));
            for (size_t i : loopStarts()) QVERIFY2(positions[i] <= start + 200000, qPrintable(seen));
            // Each picture shows its own time, and each loop's first picture is the start's.
            std::lock_guard<std::mutex> g(lock);
            int jumps = 0;
            for (size_t i = 1; i < pictures.size(); ++i) {
                QCOMPARE(pictures[i].Second, int(pictures[i].PTS / 1000000));
                if (pictures[i].PTS >= pictures[i - 1].PTS) continue;
                ++jumps;
                QVERIFY2(std::llabs(pictures[i].PTS - start) < picture / 2,
                         qPrintable(QString("a loop begins with the picture at %1 us").arg(pictures[i].PTS)));
            }
            QVERIFY(jumps >= 2);
        });
    }
};

VT_UI_TEST_MAIN(TClipWindowTest)
#include "ClipWindowTest.moc"
