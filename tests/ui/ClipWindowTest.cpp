// The trim window on a real entry: typed times and OK store the trim into the entry
// with a new estimate; Cancel leaves it as it was; Set start/end and Reset follow the
// trim model; an entry never trimmed opens with the handles at both ends. The window's
// own player (SDL's "disk" and "dummy" drivers) drives Set start/end, the dragged
// handles and the "Play trimmed audio" loop.
#include <QtTest>
#include <QtWidgets>

#include "ClipWindow.h"
#include "FFPlay.h"
#include "FFLoad.h"
#include "Fixtures.h"
#include "MainWindow.h"
#include "PreviewPlayer.h"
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
        Window->ClipButton->click();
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
            QCOMPARE(AClip.windowTitle(), QString("Trim"));
            QCOMPARE(AClip.TimeStart->text(), QString("00:00:00"));
            QCOMPARE(AClip.TimeEnd->text(), QString("00:04:00"));
            QCOMPARE(AClip.spSkinButton2->toolTip(), QString("Play trimmed audio"));
            // Seconds, m:ss and h:mm:ss are read, and shown as the boxes write times.
            AClip.TimeStart->setText("10");
            AClip.spSkinSpeedButton1->click();
            QCOMPARE(AClip.TimeStart->text(), QString("00:00:10"));
            AClip.TimeEnd->setText("0:40.5");
            AClip.spSkinSpeedButton2->click();
            QCOMPARE(AClip.TimeEnd->text(), QString("00:00:40.5"));
            // Text that is no time stays, selected, with what is wrong; nothing moves.
            AClip.TimeEnd->setText("nonsense");
            AClip.spSkinSpeedButton2->click();
            QCOMPARE(AClip.TimeEnd->text(), QString("nonsense"));
            QCOMPARE(AClip.TimeEnd->selectedText(), QString("nonsense"));
            QVERIFY2(AClip.TimeEnd->toolTip().startsWith("\"nonsense\" is not a time"), qPrintable(AClip.TimeEnd->toolTip()));
            AClip.TimeEnd->setText("00:00:40");
            AClip.spSkinSpeedButton2->click();
            QCOMPARE(AClip.TimeEnd->text(), QString("00:00:40"));
            QVERIFY(AClip.TimeEnd->toolTip().isEmpty());
            AClip.spSkinButton4->click();
            QVERIFY(!AClip.isVisible());
        });
        QCOMPARE(Entry().TimeStart, int64_t(10000000));
        QCOMPARE(Entry().TimeEnd, int64_t(40000000));
        QCOMPARE(Entry().TrimmedLength, int64_t(30000000));
        // The Ogg profile's 128000 bit/s over 30 s: 0.46875 MB.
        QCOMPARE(Entry().EstimatedSize, 128000.0 / 1000 / 8 * 30 / 1024);
        QCOMPARE(Window->sgList->model()->index(0, 1).data().toString(), QString("00:00:30"));
        QCOMPARE(Window->sgList->model()->index(0, 2).data().toString(), QString("0.47 MB"));
    }

    void cancelLeavesTheEntryAsItWas() {
        const vt::TAudioFile before = Entry();
        InTrimWindow([](vt::TClipWindow& AClip) {
            AClip.TimeStart->setText("00:00:05");
            AClip.spSkinSpeedButton1->click();
            AClip.spSkinButton5->click();
            QVERIFY(!AClip.isVisible());
        });
        QCOMPARE(Entry().TimeStart, before.TimeStart);
        QCOMPARE(Entry().TimeEnd, before.TimeEnd);
        QCOMPARE(Entry().TrimmedLength, before.TrimmedLength);
    }

    void handlesStartAtBothEndsAndResetComesBackThere() {
        InTrimWindow([](vt::TClipWindow& AClip) {
            const int w = AClip.trackbar2->width();
            QCOMPARE(w, 456);
            QCOMPARE(AClip.imgTrimLeft->x(), 10);
            QCOMPARE(AClip.imgTrimRight->x(), w + 10);
            QVERIFY(AClip.TrimmedTimeLine->width() > 0);
            // The end typed before the start: both times there, the end handle 11
            // pixels right of the start handle.
            AClip.TimeStart->setText("00:00:20");
            AClip.spSkinSpeedButton1->click();
            AClip.TimeEnd->setText("00:00:10");
            AClip.spSkinSpeedButton2->click();
            QCOMPARE(AClip.Model().StartPTS, int64_t(10000000));
            QCOMPARE(AClip.Model().EndPTS, int64_t(10000000));
            QCOMPARE(AClip.imgTrimRight->x(), AClip.imgTrimLeft->x() + 11);
            AClip.spSkinButton6->click();  // Reset
            QCOMPARE(AClip.imgTrimLeft->x(), 10);
            QCOMPARE(AClip.imgTrimRight->x(), w + 10);
            QCOMPARE(AClip.TimeStart->text(), QString("00:00:00"));
            QCOMPARE(AClip.trackbar2->value(), 0);
        });
    }
    void theFirstTrimLeavesTheMainPlayerAlone() {
        // Nothing has played yet: the main window's player has nothing to stop.
        const int before = Window->VideoTrackBar->value();
        InTrimWindow([](vt::TClipWindow&) {});
        QCOMPARE(Window->VideoTrackBar->value(), before);
        QVERIFY(Window->VideoTrackBar->value() != Window->VideoTrackBar->maximum());
    }

    void typedTimesAreNotOverwrittenWhilePlaying() {
        InTrimWindow([](vt::TClipWindow& AClip) {
            QVERIFY(vt::test::Pump([&] { return AClip.Model().LastReportedPTS > 0; }));
            AClip.TimeStart->setFocus();
            AClip.TimeStart->selectAll();
            QTest::keyClicks(AClip.TimeStart, "00:01:1");  // half typed
            AClip.TimeEnd->setText("00:02:00");
            AClip.TimeEnd->setModified(true);  // typed, not yet applied
            const int64_t from = AClip.Model().LastReportedPTS;
            QVERIFY(vt::test::Pump([&] { return AClip.Model().LastReportedPTS > from + 300000; }));
            QCOMPARE(AClip.TimeStart->text(), QString("00:01:1"));
            QCOMPARE(AClip.TimeEnd->text(), QString("00:02:00"));
            QTest::keyClicks(AClip.TimeStart, "5");
            QTest::keyClick(AClip.TimeStart, Qt::Key_Return);  // applied: the box shows the model again
            QCOMPARE(AClip.Model().StartPTS, int64_t(75000000));
        });
    }

    void setStartAndSetEndAtThePlayingPosition() {
        InTrimWindow([](vt::TClipWindow& AClip) {
            QVERIFY(vt::test::Pump([&] { return AClip.Model().LastReportedPTS > 0; }));
            AClip.PauseButton->click();
            QVERIFY(vt::test::Pump([&] { return AClip.Preview().State() == vt::pvPause; }));
            QCoreApplication::processEvents();
            const int64_t at = AClip.Model().LastReportedPTS;
            AClip.spSkinButton1->click();
            QCOMPARE(AClip.Model().StartPTS, at);
            QCOMPARE(AClip.TimeStart->text(), vt::TTrimModel::TimeText(at));
            QCOMPARE(AClip.imgTrimLeft->x(), AClip.Model().ValueToX(AClip.trackbar2->value()));
            // The end set at the same place: both times there, the end handle 11 pixels
            // right of the start handle and no trim line.
            AClip.spSkinButton3->click();
            QCOMPARE(AClip.Model().EndPTS, at);
            QCOMPARE(AClip.Model().StartPTS, at);
            QCOMPARE(AClip.imgTrimRight->x(), AClip.imgTrimLeft->x() + 11);
            QVERIFY(!AClip.TrimmedTimeLine->isVisible());
        });
    }

    void draggingTheStartHandleSeeksAndSetsTheStart() {
        InTrimWindow([](vt::TClipWindow& AClip) {
            QVERIFY(vt::test::Pump([&] { return AClip.Model().LastReportedPTS > 0; }));
            auto send = [&](QEvent::Type AType, int AX) {
                QMouseEvent e(AType, QPointF(AX, 6), AClip.imgTrimLeft->mapToGlobal(QPointF(AX, 6)), Qt::LeftButton,
                              AType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(AClip.imgTrimLeft, &e);
            };
            send(QEvent::MouseButtonPress, 6);
            QVERIFY(AClip.Model().TrackStart);
            send(QEvent::MouseMove, 106);
            QCOMPARE(AClip.imgTrimLeft->x(), 110);
            QCOMPARE(AClip.TrimmedTimeLine->x(), 110 + 6 + 6);
            send(QEvent::MouseButtonRelease, 6);
            // The next report after the seek sets the start once more and ends tracking.
            QVERIFY(vt::test::Pump([&] { return !AClip.Model().TrackStart; }));
            const int64_t wanted = AClip.Model().XToTime(110);
            QVERIFY2(std::abs(AClip.Model().StartPTS - wanted) < 3000000,
                     qPrintable(QString("%1 vs %2").arg(AClip.Model().StartPTS).arg(wanted)));
            QCOMPARE(AClip.TimeStart->text(), vt::TTrimModel::TimeText(AClip.Model().StartPTS));
        });
    }

    void playTrimmedLoopsUntilStop() {
        InTrimWindow([](vt::TClipWindow& AClip) {
            std::vector<int64_t> positions;
            vt::TZOZavura& player = AClip.Preview().Player();
            player.OnPosition = [&, old = player.OnPosition](vt::TCustomPlayer* ASender, int64_t APTS) {
                positions.push_back(APTS);
                old(ASender, APTS);
            };
            QVERIFY(vt::test::Pump([&] { return AClip.Model().LastReportedPTS > 0; }));
            AClip.TimeStart->setText("00:01:00");
            AClip.spSkinSpeedButton1->click();
            AClip.TimeEnd->setText("00:01:02");
            AClip.spSkinSpeedButton2->click();
            AClip.spSkinButton2->click();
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
            AClip.StopButton->click();
            QVERIFY(!AClip.Model().PlayTrimmed);
            QCOMPARE(AClip.lblPlayTime->text(), QString("00:04:00 / 00:04:00"));
            player.OnPosition = nullptr;
        });
    }
};

VT_UI_TEST_MAIN(TClipWindowTest)
#include "ClipWindowTest.moc"
