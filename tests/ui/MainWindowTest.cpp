// The main window with the real core and encoder on real files: adding fills the grid
// (a bad file is skipped with its message), selection locks the profile box for
// non-Ogg sources, Delete/Move/rename in place act on the selected row, dropping adds,
// removing the last entry disables the list commands, and the grid's texts.
#include <QMimeData>
#include <QtTest>
#include <QtWidgets>

#include "AudioCheck.h"
#include "Fixtures.h"
#include "media/base/FFLoad.h"
#include "ui/LogWindow.h"
#include "ui/MainWindow.h"
#include "UiTestSupport.h"

using vt::TMainWindow;

namespace {

// Writes a mono 44100 Hz tone of 440 Hz, PCM by default; ACodec lets a test write an Ogg source
// instead.
QString Tone(const char* AName, double ASeconds, const char* ACodec = "-c:a pcm_s16le") {
    return QString::fromStdString(vt::test::MakeTone(AName, 440, ASeconds, 44100, 1, ACodec));
}

// Reads a cell's display text through the grid's model, which is what the view shows.
QString Cell(TMainWindow& AWindow, int ARow, int AColumn) {
    return AWindow.Controls().sgList->model()->index(ARow, AColumn).data().toString();
}

// Reads the titles from the core's list rather than from the grid, so the checks see the stored
// order and text.
QStringList Titles(TMainWindow& AWindow) {
    QStringList titles;
    for (const vt::TAudioFile& f : AWindow.Core().AudioFiles()) titles << f.DestinationTitle;
    return titles;
}

// Actions are looked up by object name.
QAction* Action(TMainWindow& AWindow, const char* AName) { return AWindow.findChild<QAction*>(AName); }

}  // namespace

class TMainWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TMainWindow> Window;
    QString Dir;

private slots:
    void init() {
        Window = vt::test::ShowMainWindow<TMainWindow>(Dir);
        QVERIFY(Window);
        Window->activateWindow();
        // The keyboard tests need an active window, or key presses would not reach its widgets.
        QVERIFY(QTest::qWaitForWindowActive(Window.get()));
    }
    void cleanup() { Window.reset(); }

    void addingFilesFillsTheGrid() {
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        QCOMPARE(w.windowTitle(), QString("Corvane Velotune"));
        QVERIFY(ui.GettingStartedPanel->isVisible());
        QVERIFY(!ui.EditButton->isEnabled() && !ui.ClipButton->isEnabled());
        QVERIFY(!ui.StartButton->isEnabled() && !Action(w, "StartConversion1")->isEnabled());  // nothing to start
        QVERIFY(!Action(w, "Remove2")->isEnabled() && Action(w, "AddFiles1")->isEnabled());
        for (const char* name : {"FileInformation2", "Remove1", "ClearAll1", "Rename1", "MoveUp1", "MoveDown1", "EditAudio1"})
            QVERIFY2(!Action(w, name)->isEnabled(), name);  // nothing to act on in an empty list

        // The file has a .wav name but text content, so only probing can reject it.
        const QString bad = Dir + "not media.wav";
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("plain text, not audio");
        f.close();
        const QString a = Tone("grid a.wav", 3), b = Tone("grid b.b.wav", 2);
        // The bad file sits between two good ones: it is skipped and the files after it are still
        // added.
        w.ChooseFiles = [&] { return QStringList{a, bad, b}; };
        QString information;
        // The handler reads the text through the message box's own label name and accepts the box,
        // so adding continues.
        vt::test::WhenModal([&](QWidget* AModal) {
            information = AModal->findChild<QLabel*>("qt_msgbox_label")->text();
            static_cast<QDialog*>(AModal)->accept();
        });
        ui.AddButton->click();
        QVERIFY(vt::test::Pump([&] { return !w.Core().AddingFiles(); }));  // probed off the window's thread

        QCOMPARE(information, "File " + bad + " is not a valid media file or its format is not supported.");
        QCOMPARE(ui.sgList->model()->rowCount(), 2);
        QCOMPARE(ui.sgList->model()->columnCount(), 6);
        const QStringList captions{"Source", "Trimmed Length", "Estimated Size", "Destination File", "Format", "Status"};
        for (int c = 0; c < 6; ++c)
            QCOMPARE(ui.sgList->model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
        // A wav source is converted with the first Ogg profile (128000 bit/s here):
        // 128000 / 1000 / 8 × 3 / 1024 MB.
        QCOMPARE(Cell(w, 0, 0), QString("grid a.wav"));
        QCOMPARE(Cell(w, 0, 1), QString("00:00:03"));
        // 128000 / 1000 / 8 gives 16 KB per second; over 3 s that is 48 KB, and 48 / 1024 = 0.047,
        // shown as 0.05.
        QCOMPARE(Cell(w, 0, 2), QString("0.05 MB"));
        QCOMPARE(Cell(w, 0, 3), QString("grid a"));
        QCOMPARE(Cell(w, 0, 4), QString(".ogg"));
        // Only the last extension is dropped, so "grid b.b.wav" keeps "grid b.b".
        QCOMPARE(Cell(w, 1, 3), QString("grid b.b"));
        QVERIFY(ui.sgList->columnWidth(0) >= 132 && ui.sgList->columnWidth(3) >= 115);
        QCOMPARE(ui.sgList->horizontalHeader()->height(), 20);
        // Every caption shows whole.
        const QFontMetrics header(ui.sgList->horizontalHeader()->font());
        for (int c = 0; c < 6; ++c)
            QVERIFY2(ui.sgList->columnWidth(c) > header.horizontalAdvance(captions[c]), qPrintable(captions[c]));
        QCOMPARE(ui.sgList->currentIndex().row(), 0);  // row 1 selected

        QVERIFY(!ui.GettingStartedPanel->isVisible());
        // Once files are listed, the getting-started panel gives way to page 1 of the notebook.
        QCOMPARE(ui.spSkinNotebook1->currentIndex(), 1);
        QVERIFY(ui.EditButton->isEnabled() && ui.ClipButton->isEnabled());
        for (const char* name : {"Remove2", "ClearAll2", "Rename2", "MoveUp2", "MoveDown2", "TrimAudio1", "FileInformation1",
                                 "FileInformation2", "Remove1", "ClearAll1", "Rename1", "MoveUp1", "MoveDown1", "EditAudio1"})
            QVERIFY2(Action(w, name)->isEnabled(), name);
        QVERIFY(ui.StartButton->isEnabled() && Action(w, "StartConversion1")->isEnabled());
        const QString log = ui.LogForm->Controls().mmoLog->toPlainText();
        QVERIFY(log.contains("-> Added file " + a));
        // The log records the good file as added and the bad one as a load error.
        QVERIFY(log.contains("-> File load error: "));
    }

    void selectingLocksTheProfileBoxForNonOggSources() {
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        const QString wav = Tone("select.wav", 1), ogg = Tone("select.ogg", 1, "-c:a libvorbis"),
                      upper = Tone("select upper.OGG", 1, "-c:a libvorbis -f ogg");
        w.ChooseFiles = [&] { return QStringList{wav, ogg, upper}; };
        w.AddButtonClick();
        QVERIFY(vt::test::Pump([&] { return !w.Core().AddingFiles(); }));  // probed off the window's thread
        QCOMPARE(ui.sgList->model()->rowCount(), 3);
        // The first row, a wav, is selected, so the profile box is locked on Ogg Vorbis.
        QVERIFY(!ui.cmbProfile->isEnabled());
        QCOMPARE(ui.cmbProfile->currentText(), QString("Ogg Vorbis"));

        // A click on the Ogg row frees the box; a choice goes to every entry.
        const QRect oggRow = ui.sgList->visualRect(ui.sgList->model()->index(1, 0));
        QTest::mouseClick(ui.sgList->viewport(), Qt::LeftButton, {}, oggRow.center());
        // Clicking view row 1 makes the core report row 2, because the core counts rows from 1.
        QCOMPARE(w.Core().SelectedRow(), 2);
        QVERIFY(ui.cmbProfile->isEnabled());
        ui.cmbProfile->setCurrentIndex(0);
        // setCurrentIndex alone does not emit activated, so the signal is emitted to apply the
        // change as a user's choice would.
        emit ui.cmbProfile->activated(0);
        // The choice is applied to every entry, not only the selected one.
        for (int r = 0; r < 3; ++r) QCOMPARE(Cell(w, r, 4), QString(".mp3"));
        QCOMPARE(ui.cmbAudioEncoder->currentText(), QString("LAME MP3"));
        QCOMPARE(ui.cmbSampleRate->count(), 2);

        // The extension test is case-sensitive: ".OGG" is not Ogg.
        QTest::keyClick(ui.sgList, Qt::Key_Down);
        QCOMPARE(w.Core().SelectedRow(), 3);
        QVERIFY(!ui.cmbProfile->isEnabled());
        // Back on a locked row, the box returns to index 1 and that row's format returns to .ogg.
        QCOMPARE(ui.cmbProfile->currentIndex(), 1);
        QCOMPARE(Cell(w, 2, 4), QString(".ogg"));
        QVERIFY2(ui.cmbProfile->toolTip().contains("Tools > Any profile for every source"),
                 qPrintable(ui.cmbProfile->toolTip()));

        // On request every source chooses: the box stays free and keeps the choice.
        QAction* everyCore = Action(w, "EveryCore1");  // on by default, off on request
        // This option is on at the start and toggles both ways; it is left on as it was found.
        QVERIFY(everyCore && w.Core().EveryCoreForOneFile);
        everyCore->trigger();
        QVERIFY(!w.Core().EveryCoreForOneFile);
        everyCore->trigger();
        QVERIFY(w.Core().EveryCoreForOneFile);
        QAction* any = Action(w, "AnyProfile1");
        QVERIFY(any && !w.Core().AnyProfile);
        any->trigger();
        QVERIFY(w.Core().AnyProfile);
        // With AnyProfile on, the box stays free even on a non-Ogg row, and the choice stays on
        // the rows.
        QVERIFY(ui.cmbProfile->isEnabled());
        ui.cmbProfile->setCurrentIndex(0);
        emit ui.cmbProfile->activated(0);
        QTest::keyClick(ui.sgList, Qt::Key_Up);
        QTest::keyClick(ui.sgList, Qt::Key_Up);
        // Two Up presses move from core row 3 to row 1.
        QCOMPARE(w.Core().SelectedRow(), 1);  // the WAV row
        QVERIFY(ui.cmbProfile->isEnabled());
        QCOMPARE(Cell(w, 0, 4), QString(".mp3"));
        any->trigger();  // the rule again
        QVERIFY(!ui.cmbProfile->isEnabled());
        QCOMPARE(ui.cmbProfile->currentText(), QString("Ogg Vorbis"));
    }

    void deleteMoveAndRenameInPlace() {
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        const QString a = Tone("list a.wav", 1), b = Tone("list b.wav", 1), c = Tone("list c.wav", 1),
                      d = Tone("list d.wav", 1);
        w.ChooseFiles = [&] { return QStringList{a, b, c, d}; };
        w.AddButtonClick();
        QVERIFY(vt::test::Pump([&] { return !w.Core().AddingFiles(); }));  // probed off the window's thread
        QTest::mouseClick(ui.sgList->viewport(), Qt::LeftButton, {},
                          ui.sgList->visualRect(ui.sgList->model()->index(1, 0)).center());
        // View row 1 is core row 2, the "list b" entry.
        QCOMPARE(w.Core().SelectedRow(), 2);

        // Delete on the grid removes the selected entry; the next one becomes selected.
        ui.sgList->setFocus();
        // Delete removes "list b". The core index stays 2 and now names "list c", which is view
        // row 1.
        QTest::keyClick(ui.sgList, Qt::Key_Delete);
        QCOMPARE(Titles(w), QStringList({"list a", "list c", "list d"}));
        QCOMPARE(w.Core().SelectedRow(), 2);
        QCOMPARE(ui.sgList->currentIndex().row(), 1);

        // Moving down swaps "list c" with "list d", and the selection follows to core row 3.
        Action(w, "MoveDown1")->trigger();
        QCOMPARE(Titles(w), QStringList({"list a", "list d", "list c"}));
        QCOMPARE(w.Core().SelectedRow(), 3);
        Action(w, "MoveDown2")->trigger();  // the last row stays
        QCOMPARE(Titles(w), QStringList({"list a", "list d", "list c"}));
        Action(w, "MoveUp2")->trigger();
        // Two moves up bring "list c" from row 3 to the top, and the selection follows it to row
        // 1.
        Action(w, "MoveUp1")->trigger();
        QCOMPARE(Titles(w), QStringList({"list c", "list a", "list d"}));
        QCOMPARE(w.Core().SelectedRow(), 1);

        // A press on the destination cell opens the editor over it; Enter stores the
        // text as typed.
        const QRect cell = ui.sgList->visualRect(ui.sgList->model()->index(1, 3));
        QTest::mouseClick(ui.sgList->viewport(), Qt::LeftButton, {}, cell.center());
        QVERIFY(ui.edDestinationTitle->isVisible());
        // The editor sits one pixel above the cell and spans the destination column exactly.
        QCOMPARE(ui.edDestinationTitle->geometry().top(), cell.top() - 1);
        QCOMPARE(ui.edDestinationTitle->width(), ui.sgList->columnWidth(3));
        // The whole title starts selected, so typed text replaces it.
        QCOMPARE(ui.edDestinationTitle->selectedText(), QString("list a"));
        QTest::keyClicks(ui.edDestinationTitle, " renamed ");
        QTest::keyClick(ui.edDestinationTitle, Qt::Key_Return);
        QVERIFY(!ui.edDestinationTitle->isVisible());
        QCOMPARE(Titles(w), QStringList({"list c", " renamed ", "list d"}));

        // The menu's Rename uses the selected row; leaving the editor stores too.
        Action(w, "Rename1")->trigger();
        QVERIFY(ui.edDestinationTitle->isVisible());
        ui.edDestinationTitle->setText("by menu");
        // Moving focus away commits the edit. The test waits up to five seconds for the editor to
        // hide.
        ui.edVolume->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return !ui.edDestinationTitle->isVisible(); }, 5000));
        QCOMPARE(Titles(w)[1], QString("by menu"));

        // Removing down to nothing: the last Remove clears and disables the list commands.
        for (int i = 0; i < 3; ++i) ui.EditButton->click();
        QCOMPARE(ui.sgList->model()->rowCount(), 0);
        QVERIFY(!ui.EditButton->isEnabled() && !ui.ClipButton->isEnabled());
        QVERIFY(!ui.StartButton->isEnabled() && !Action(w, "StartConversion1")->isEnabled());
        QVERIFY(!Action(w, "Remove2")->isEnabled() && !Action(w, "FileInformation1")->isEnabled());
        QVERIFY(!ui.GettingStartedPanel->isVisible());  // Clear All does not bring it back
    }

    // Tab walks every control once, in and out of the list (where the arrows move); each
    // control has a name for screen readers; the shortcuts and mnemonics do their commands.
    void theKeyboardReachesEveryControl() {
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        const QString a = Tone("keys a.wav", 1), b = Tone("keys b.wav", 1);
        int chosen = 0;
        w.ChooseFiles = [&] {
            ++chosen;
            return QStringList{a, b};
        };
        // Ctrl+O calls ChooseFiles exactly once.
        QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(chosen, 1);
        QVERIFY(vt::test::Pump([&] { return !w.Core().AddingFiles(); }));
        QCOMPARE(ui.sgList->model()->rowCount(), 2);

        ui.AddButton->setFocus(Qt::TabFocusReason);
        QList<QWidget*> walked{ui.AddButton};
        // Tab is pressed at most 40 times, stopping once focus comes back to AddButton. The size
        // check keeps the loop from stopping on the first entry, which is AddButton itself.
        for (int i = 0; i < 40 && (walked.size() == 1 || walked.last() != ui.AddButton); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << QApplication::focusWidget();
        }
        QCOMPARE(walked.last(), ui.AddButton);  // round, back at the start
        walked.removeLast();
        // The list appears once, because Tab leaves it instead of stepping through its rows.
        QCOMPARE(walked.count(ui.sgList), 1);  // Tab left the list at once
        const QList<QWidget*> expected{ui.AddButton,  ui.EditButton,  ui.ClipButton, ui.sgList, ui.VideoTrackBar,
                                       ui.PlayButton, ui.PauseButton, ui.StopButton};
        QCOMPARE(walked.mid(0, expected.size()), expected);
        // Start is reached after the destination folder box.
        QVERIFY(walked.indexOf(ui.StartButton) > walked.indexOf(ui.edDestinationFolder));
        // Every widget that can take Tab focus must appear in the walk. The skipped cases are:
        // hidden, disabled, no tab focus, focus proxied, in another window, a scroll area's
        // viewport, children of the list such as the title editor, and the menu bar.
        for (QWidget* control : w.findChildren<QWidget*>()) {
            const bool tabbable = control->isVisibleTo(&w) && control->isEnabled() &&
                                  (control->focusPolicy() & Qt::TabFocus) && !control->focusProxy() &&
                                  control->window() == &w && !qobject_cast<QAbstractScrollArea*>(control->parentWidget());
            if (!tabbable || control->parentWidget() == ui.sgList || qobject_cast<QMenuBar*>(control)) continue;
            QVERIFY2(walked.contains(control), qPrintable(control->objectName()));
        }
        for (QWidget* control : walked) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
            // Every reached control must give screen readers a non-blank name.
            QVERIFY2(face && !face->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(control->objectName()));
        }

        // The arrows move in the list; F2 renames, Delete removes there (not in a text box).
        ui.sgList->setFocus(Qt::TabFocusReason);
        QTest::keyClick(ui.sgList, Qt::Key_Down);
        // Down moves from core row 1 to row 2.
        QCOMPARE(w.Core().SelectedRow(), 2);
        QTest::keyClick(ui.sgList, Qt::Key_F2);
        QVERIFY(ui.edDestinationTitle->isVisible());
        QTest::keyClick(ui.edDestinationTitle, Qt::Key_Delete);  // deletes the selected text
        QCOMPARE(ui.sgList->model()->rowCount(), 2);
        QTest::keyClick(ui.edDestinationTitle, Qt::Key_Escape);
        // Escape closes the editor without storing, so both titles are unchanged.
        QCOMPARE(Titles(w), QStringList({"keys a", "keys b"}));  // Escape keeps the name
        ui.edDestinationFolder->setFocus();
        QTest::keyClick(ui.edDestinationFolder, Qt::Key_Delete);
        // Delete in the folder box edits text and removes no row.
        QCOMPARE(ui.sgList->model()->rowCount(), 2);
        ui.sgList->setFocus();
        QTest::keyClick(ui.sgList, Qt::Key_Delete);
        // Delete in the list removes the selected row, "keys b".
        QCOMPARE(Titles(w), QStringList{"keys a"});

        // Alt+F opens the File menu.
        auto* file = w.findChild<QMenuBar*>("MainMenu")->actions().first()->menu();
        QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);
        QVERIFY(QTest::qWaitFor([&] { return file->isVisible(); }, 5000));
        // The first Escape closes the menu, and the second leaves the menu bar so later keys reach
        // the window.
        QTest::keyClick(file, Qt::Key_Escape);
        QTest::keyClick(w.findChild<QMenuBar*>("MainMenu"), Qt::Key_Escape);

        // Ctrl+Return starts the run, which ends in its summary.
        w.ChooseFolder = [&] { return Dir; };
        // With ChooseFolder returning Dir, the Change button points the destination at the test
        // folder.
        ui.spSkinButton1->click();
        ui.sgList->setFocus();
        QTest::keyClick(ui.sgList, Qt::Key_Return, Qt::ControlModifier);
        QMessageBox* summary = nullptr;
        // Pump waits until the summary box, found by its object name, exists.
        QVERIFY(vt::test::Pump([&] { return (summary = w.findChild<QMessageBox*>("RunSummary")) != nullptr; }));
        QVERIFY2(summary->text().startsWith("1 converted"), qPrintable(summary->text()));
        summary->close();
        QVERIFY(vt::test::CheckAudio((Dir + "keys a.ogg").toStdString()).Ok);
    }

    void droppedFilesAreAdded() {
        TMainWindow& w = *Window;
        const QString a = Tone("drop a.wav", 1), b = Tone("drop b.wav", 1);
        // The dropped folder holds its media only in a nested folder, so adding must descend into
        // it.
        QVERIFY(QDir().mkpath(Dir + "dropped/inner"));
        QVERIFY(QFile::copy(Tone("drop c.wav", 1), Dir + "dropped/inner/drop c.wav"));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(Dir + "dropped")});
        const QPoint at(100, 150);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &enter);
        // The drop is only taken after the drag-enter event has been accepted.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &drop);
        QVERIFY(vt::test::Pump([&] { return !w.Core().AddingFiles() && w.Core().AudioFiles().size() == 3; }, 10));
        QCOMPARE(Titles(w), QStringList({"drop a", "drop b", "drop c"}));  // a folder gives its media files
        // The nested file keeps its path relative to the parent of the dropped folder, including
        // the dropped folder's own name.
        QCOMPARE(w.Core().AudioFiles()[2].Subfolder, QString("dropped/inner"));
        QVERIFY(w.Controls().EditButton->isEnabled());
    }

    // A re-run with an earlier output and a file gone since it was listed: the window asks
    // about the output, each row says how the run left it, and the summary stays.
    void aRunShowsEachFilesStatusAndEndsWithItsSummary() {
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        const QString a = Tone("status a.wav", 1);
        // The copy is listed first and deleted before the run, so it fails when converted.
        QVERIFY(QFile::copy(a, Dir + "status gone.wav"));
        w.ChooseFiles = [&] { return QStringList{a, Dir + "status gone.wav"}; };
        ui.AddButton->click();
        QVERIFY(vt::test::Pump([&] { return !w.Core().AddingFiles() && w.Core().AudioFiles().size() == 2; }));
        QCOMPARE(Cell(w, 0, 5), QString());  // no run yet
        QFile::remove(Dir + "status gone.wav");
        {
            QFile earlier(Dir + "status a.ogg");
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("an earlier conversion");
        }
        w.Core().DestinationFolder = Dir;
        // The option is set on the core directly, so no folder is opened at the end.
        w.Core().OpenOutput = false;
        QString asked;
        // Only message boxes are answered; the "&" in "&Keep both" marks its mnemonic.
        vt::test::WhenModal([&](QWidget* AModal) {
            auto* box = qobject_cast<QMessageBox*>(AModal);
            if (!box) return;
            asked = box->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == "&Keep both") b->click();
        });
        ui.StartButton->click();
        // Pump waits until the core reports that the run is over.
        QVERIFY(vt::test::Pump([&] { return !w.Core().Converting(); }, 60));
        QVERIFY2(asked.startsWith("\"status a.ogg\" exists already"), qPrintable(asked));
        auto* summary = w.findChild<QMessageBox*>("RunSummary");
        QVERIFY(summary && summary->isVisible());
        // Neither file is skipped: the good one converts and the removed one fails.
        QVERIFY2(summary->text().startsWith("1 converted, 1 failed, 0 skipped, in 0:0"), qPrintable(summary->text()));
        QVERIFY(summary->detailedText().startsWith("\"status gone.wav\": No such file or directory"));
        QCOMPARE(Cell(w, 0, 5), QString("converted"));
        QCOMPARE(Cell(w, 1, 5), QString("failed"));
        QVERIFY(ui.sgList->model()->index(1, 5).data(Qt::ToolTipRole).toString().startsWith("No such file or directory"));
        // The source cell's tooltip shows the full path.
        QCOMPARE(ui.sgList->model()->index(0, 0).data(Qt::ToolTipRole).toString(), a);
        QFile earlier(Dir + "status a.ogg");
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        // Keep both leaves the earlier output untouched and writes the new one under a " (2)"
        // name.
        QCOMPARE(earlier.readAll(), QByteArray("an earlier conversion"));
        QVERIFY(vt::test::CheckAudio((Dir + "status a (2).ogg").toStdString()).Ok);
        summary->close();
    }

    void aLargerWindowGivesTheRoomToTheList() {
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        QCOMPARE(w.minimumSize(), QSize(594, 438));
        QVERIFY(w.maximumWidth() > 594 && w.maximumHeight() > 438);  // it can be maximised
        w.ShowListPage();
        const QRect list = ui.spSkinNotebook1->geometry(), panel = ui.BottomPanel->geometry();
        const QRect start = ui.StartButton->geometry(), slider = ui.VideoTrackBar->geometry();
        const int client = w.centralWidget()->width(), sourceColumn = ui.sgList->columnWidth(0);
        w.resize(w.width() + 300, w.height() + 200);
        // Pump waits until the layout has applied the new width.
        QVERIFY(vt::test::Pump([&] { return w.centralWidget()->width() == client + 300; }));
        // The notebook grows by the whole size change and keeps its top-left corner.
        QCOMPARE(ui.spSkinNotebook1->geometry(), QRect(list.topLeft(), list.size() + QSize(300, 200)));
        QCOMPARE(ui.sgList->size(), ui.spSkinNotebook1->size());
        // The names take the room: the columns fill the list, which no longer scrolls sideways.
        QVERIFY(ui.sgList->columnWidth(0) > sourceColumn && ui.sgList->columnWidth(3) > 115);
        int columns = 0;
        for (int c = 0; c < 6; ++c) columns += ui.sgList->columnWidth(c);
        // The column widths add up to the viewport width exactly.
        QCOMPARE(columns, ui.sgList->viewport()->width());
        // The settings panel moves right but keeps its width and height.
        QCOMPARE(ui.BottomPanel->geometry(), panel.translated(300, 0));  // the settings keep their width
        QCOMPARE(ui.StartButton->geometry(), start.translated(300, 200));
        // The slider moves down and grows only in width.
        QCOMPARE(ui.VideoTrackBar->geometry(), QRect(slider.topLeft() + QPoint(0, 200), slider.size() + QSize(300, 0)));
        ui.edDestinationFolder->setText("/a/very/long/folder/name/that/does/not/fit/in/the/box/at/all");
        // The tooltip follows the folder text, so a path too long for the box can still be read.
        QCOMPARE(ui.edDestinationFolder->toolTip(), ui.edDestinationFolder->text());
    }

    void settingsPanelStartsAsDesigned() {
        TMainWindow& w = *Window;
        const TMainWindow::TControls& ui = w.Controls();
        QCOMPARE(ui.edVolume->minimum(), 1);
        QCOMPARE(ui.edVolume->maximum(), 5000);
        // The volume runs from 1 to 5000 and starts at 100; the box writes straight to the core.
        QCOMPARE(ui.edVolume->value(), 100);
        ui.edVolume->setValue(50);
        QCOMPARE(w.Core().Volume, 50);
        QVERIFY(ui.chApplyToAll->isChecked());
        // The caption is compared as it stands, with its double space.
        QCOMPARE(ui.chApplyToAll->text(), QString("Apply the settings to all  items"));
        QVERIFY(!ui.chMerge->isChecked());
        ui.chMerge->click();
        // Merge is written through to the core on click.
        QVERIFY(w.Core().Merge);
        QCOMPARE(ui.VolumeTrackBar->maximum(), 128);
        QCOMPARE(ui.VolumeTrackBar->value(), 128);
        QCOMPARE(ui.VideoTrackBar->maximum(), 1000);
        QCOMPARE(ui.lblPlayTime->text(), QString("00:00:00 / 00:00:00"));
        QCOMPARE(ui.SupportButton->text(), QString("Support   "));
        QVERIFY(ui.panPreview->testAttribute(Qt::WA_NativeWindow));

        // "Change" takes the chosen folder; "Open" opens the text as typed.
        w.ChooseFolder = [&] { return Dir; };
        ui.spSkinButton1->click();
        // Change stores the chosen folder both in the box and in the core.
        QCOMPARE(ui.edDestinationFolder->text(), Dir);
        QCOMPARE(w.Core().DestinationFolder, Dir);
        vt::test::OpenedUrls().clear();
        ui.edDestinationFolder->setText(Dir + "not there");
        ui.spSkinButton3->click();
        // Open passes the box's text as a local-file URL, even when the folder does not exist.
        QCOMPARE(vt::test::OpenedUrls(), QStringList{QUrl::fromLocalFile(Dir + "not there").toString()});
    }
};

VT_UI_TEST_MAIN(TMainWindowTest)
#include "MainWindowTest.moc"
