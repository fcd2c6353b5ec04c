/*
 * The main window of a media conversion application: it builds the job grid, the output settings
 * panel, the preview player's controls and the menus, and it answers the core's view calls. Each
 * user action goes to a method of FCore, the TMainCore that this window is the view of; the core
 * calls back through ListChanged, SelectGridRow, ProfileViewChanged, ListActionsEnabled,
 * StartEnabled and the message methods. The core numbers its entries from 1 (SelectedRow,
 * SelectRow, Rename, ShowFor) while the model and the grid count from 0, so each crossing adds or
 * subtracts one. FSyncingGrid stops the grid's selection signal from calling back into the core
 * while the window sets that selection itself. The destructor tears things down in a fixed order
 * because the grid, the model, the player and the other windows all read the core.
 */
#include "ui/MainWindow.h"

#include <QAbstractTableModel>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/FileInfo.h"
#include "app/FormatDuration.h"
#include "app/PreviewPlayer.h"
#include "media/base/Folders.h"
#include "media/transcode/FFEncode.h"
#include "ui/AboutWindow.h"
#include "ui/ClipWindow.h"
#include "ui/ConversionWindow.h"
#include "ui/ErrorWindow.h"
#include "ui/FileInfoWindow.h"
#include "ui/LogWindow.h"
#include "ui/PreviewWindow.h"
#include "ui/Skin.h"
#include "ui/VideoPanel.h"

namespace vt {

// The pages that the Help menu and the Support button open through OpenUrl.
const char* const TMainWindow::SupportPageUrl = "https://www.corvane.example/velotune/support/";
const char* const TMainWindow::GuidePageUrl = "https://www.corvane.example/velotune/guide/";

namespace {

// The captions in column order; an index here is the same column in kColumnWidths, in the model
// and in the delegate.
const char* const kColumnCaptions[] = {"Source", "Trimmed Length", "Estimated Size", "Destination File", "Format",
                                      "Status"};
// The designed widths in pixels: SizeGridColumns widens the fixed-text columns to fit their texts,
// and FitNameColumns never makes the two name columns narrower than these.
const int kColumnWidths[] = {132, 92, 87, 115, 48, 74};
// Columns 1, 2 and 4 (trimmed length, estimated size and format) have no constant and are used by
// number in data and in the delegate.
constexpr int kColumns = 6, kSourceColumn = 0, kDestinationColumn = 3, kStatusColumn = 5;

}  // namespace

// The job list as the grid shows it: one row per entry, the texts the cells draw.
class TJobModel : public QAbstractTableModel {
public:
    // The model keeps only a reference to the core and copies nothing, so the core has to outlive
    // it; the window's destructor deletes FModel before its members free the core.
    explicit TJobModel(TMainCore& ACore, QObject* AParent) : QAbstractTableModel(AParent), FCore(ACore) {}
    int rowCount(const QModelIndex& AParent = {}) const override {
        // A flat table: only the invisible root has children, one row per entry, so model row r is
        // the core's entry r + 1.
        return AParent.isValid() ? 0 : static_cast<int>(FCore.AudioFiles().size());
    }
    int columnCount(const QModelIndex& AParent = {}) const override { return AParent.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex& AIndex, int ARole) const override {
        // A row past the end of the core's list gives an empty value instead of indexing past the
        // vector, for example when the view asks before Refresh has run.
        if (!AIndex.isValid() || AIndex.row() >= rowCount()) return {};
        const TAudioFile& f = FCore.AudioFiles()[size_t(AIndex.row())];
        // The tooltips carry what the ellipsis in a cell can hide; columns without a tooltip
        // return an empty value.
        if (ARole == Qt::ToolTipRole) {
            // Why a file failed or was skipped; the whole path of a source.
            if (AIndex.column() == kStatusColumn && !f.StatusReason.isEmpty()) return f.StatusReason;
            if (AIndex.column() == kSourceColumn) return f.Source;
            if (AIndex.column() == kDestinationColumn) return OutputPath(f);
            return {};
        }
        // Other roles, such as alignment or decoration, get nothing, because the delegate lays out
        // and draws the cells itself.
        if (ARole != Qt::DisplayRole) return {};
        switch (AIndex.column()) {
            case kSourceColumn: return f.SourceTitleExt;
            // FormatDuration gives a std::string, which is converted for the cell.
            case 1: return QString::fromStdString(FormatDuration(f.TrimmedLength));
            // An EstimatedSize of 3.456, for example, shows as "3.46 MB".
            case 2: return QString::asprintf("%.2f", f.EstimatedSize) + " MB";  // always a point
            case kDestinationColumn: return f.DestinationTitle;
            case 4: return FormatExt(f);
            // "-" is the status of an entry that has none yet, and it draws as an empty cell.
            case kStatusColumn: return f.Status == "-" ? QString() : f.Status;
        }
        return {};
    }
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override {
        // Only the horizontal header has captions, and only for the six real sections; the
        // vertical header is hidden in SizeGridColumns.
        if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole && ASection >= 0 && ASection < kColumns)
            return QString(kColumnCaptions[ASection]);
        // Every column's caption is centred, whatever the section's own alignment.
        if (AOrientation == Qt::Horizontal && ARole == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
        return {};
    }
    // An empty reset: the data lives in the core, so the reset only makes the views ask for every
    // row again after the core changed its list. A reset also drops the view's selection, which
    // ListChanged puts back afterwards.
    void Refresh() {
        beginResetModel();
        endResetModel();
    }
    // ARow is used as a model row directly, so it counts from 0. Only the status cell is
    // repainted, for both its text and its tooltip, because a reason may come with the new status.
    void StatusChanged(int ARow) {
        const QModelIndex cell = index(ARow, kStatusColumn);
        emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::ToolTipRole});
    }

private:
    // A ProfileInd outside the core's profile list, for example a negative one, gives an empty
    // extension instead of reading outside the vector.
    QString FormatExt(const TAudioFile& AFile) const {
        const auto& profiles = FCore.Profiles();
        return AFile.ProfileInd >= 0 && AFile.ProfileInd < static_cast<int>(profiles.size())
                   ? profiles[size_t(AFile.ProfileInd)].FormatExt
                   : QString();
    }
    // Where the entry's output goes, as far as the list knows it (a run may still number
    // it when a file of that name exists).
    QString OutputPath(const TAudioFile& AFile) const {
        // For example, with DestinationFolder "C:/Out", KeepFolders on, Subfolder "a/b",
        // DestinationTitle "song" and the extension ".mp3", the path is "C:/Out/a/b/song.mp3".
        QString folder = FCore.DestinationFolder;
        // With KeepFolders off, or for an entry with no subfolder, the output goes straight into
        // the destination folder.
        if (FCore.KeepFolders && !AFile.Subfolder.isEmpty()) folder += "/" + AFile.Subfolder;
        // cleanPath removes the doubled slash when the folder already ends with "/", and it turns
        // "." and ".." parts into a plain path.
        return QDir::cleanPath(folder + "/" + AFile.DestinationTitle + FormatExt(AFile));
    }

    TMainCore& FCore;
};

namespace {

// Draws the grid's data cells: the selected row's background, the row icon and the
// texts, each on one line and cut with an ellipsis.
class TGridDelegate : public QStyledItemDelegate {
public:
    // The delegate reads the core's selection, not the view's, so it holds the same core reference
    // as the model.
    TGridDelegate(TMainCore& ACore, QObject* AParent) : QStyledItemDelegate(AParent), FCore(ACore) {}
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
        const QRect r = AOption.rect;
        APainter->save();
        // SelectedRow counts from 1, so the model's row 0 matches SelectedRow 1. A SelectedRow of
        // 0 highlights no row. The highlight follows the core even while FSyncingGrid keeps the
        // selection model out of step.
        const bool selected = AIndex.row() == FCore.SelectedRow() - 1;
        if (selected) {
            // A vertical gradient over the cell's height, from a light blue at the top to a deeper
            // blue at the bottom; each cell of the row gets its own.
            QLinearGradient g(r.topLeft(), r.bottomLeft());
            g.setColorAt(0, QColor(0xd4, 0xe7, 0xf8));
            g.setColorAt(1, QColor(0xa9, 0xcd, 0xee));
            APainter->fillRect(r, g);
        } else {
            // Every other row gets a plain white background, so the view's own selection colouring
            // never shows.
            APainter->fillRect(r, Qt::white);
        }
        APainter->setPen(QColor(0x1d, 0x2b, 0x3a));
        // The text is the model's DisplayRole, so the status "-" already arrives as an empty
        // string here.
        const QString text = AIndex.data().toString();
        const QFontMetrics fm(AOption.font);
        // Each text is cut at the right with an ellipsis to the width of the rectangle it is drawn
        // in, and it is kept to one line.
        auto draw = [&](const QRect& ARect, int AFlags) {
            APainter->drawText(ARect, AFlags | Qt::TextSingleLine, fm.elidedText(text, Qt::ElideRight, ARect.width()));
        };
        switch (AIndex.column()) {
            case 0:
                // The row icon sits 2 px in from the cell's left and 1 px down; the source text
                // starts 23 px in so that it clears the icon.
                APainter->drawPixmap(r.left() + 2, r.top() + 1, RowIcon());
                draw(QRect(QPoint(r.left() + 23, r.top() + 2), r.bottomRight()), Qt::AlignLeft | Qt::AlignTop);
                break;
            case 1:
            // The length and size columns are centred both ways.
            case 2: draw(r, Qt::AlignCenter); break;
            // The destination, format and status columns are left-aligned with a 5 px inset and
            // centred vertically.
            default: draw(QRect(QPoint(r.left() + 5, r.top()), r.bottomRight()), Qt::AlignLeft | Qt::AlignVCenter);
        }
        // Puts back the pen and state saved above, so the next cell starts from the view's painter
        // state.
        APainter->restore();
    }

private:
    TMainCore& FCore;
};

// The job grid: column separators drawn with the grid over its whole height, and the
// press that the in-place editor follows.
class TJobGrid : public QTableView {
public:
    using QTableView::QTableView;
    // Set in BuildControls. It runs after the base press handler, with an invalid index when the
    // press lands below the last row.
    std::function<void(const QModelIndex&)> OnPressed;

    // The source and destination names share the room the other columns leave, never
    // narrower than designed (the list scrolls sideways then).
    void FitNameColumns() {
        // For example, with a 600 px viewport and the fixed columns at their designed 92 + 87 + 48
        // + 74 = 301 px, room is 299: the source gets 299 - 149 = 150 and the destination 149.
        // With room 200, both floors apply (132 and 115), the columns overflow the viewport and
        // the list scrolls sideways.
        int room = viewport()->width();
        for (int c = 0; c < kColumns; ++c)
            if (c != kSourceColumn && c != kDestinationColumn) room -= columnWidth(c);
        // room - room / 2 gives the odd pixel to the source column.
        setColumnWidth(kSourceColumn, std::max(kColumnWidths[kSourceColumn], room - room / 2));
        setColumnWidth(kDestinationColumn, std::max(kColumnWidths[kDestinationColumn], room / 2));
    }

protected:
    // The base handler runs first, so the viewport already has its new width when the columns are
    // fitted to it.
    void resizeEvent(QResizeEvent* AEvent) override {
        QTableView::resizeEvent(AEvent);
        FitNameColumns();
    }
    void paintEvent(QPaintEvent* AEvent) override {
        // The cells are painted first and the separators over them. With setShowGrid(false) these
        // are the only vertical lines, and they run to the bottom of the viewport even below the
        // last row.
        QTableView::paintEvent(AEvent);
        QPainter p(viewport());
        p.setPen(QColor(230, 230, 230));
        for (int c = 0; c < model()->columnCount(); ++c) {
            // The right edge of each column in viewport coordinates, so the lines move with the
            // horizontal scroll.
            const int x = columnViewportPosition(c) + columnWidth(c) - 1;
            p.drawLine(x, 0, x, viewport()->height());
        }
    }
    // The selection moves first, and currentRowChanged passes the new row to the core before
    // OnPressed can start a rename.
    void mousePressEvent(QMouseEvent* AEvent) override {
        QTableView::mousePressEvent(AEvent);  // the grid selects the row first
        // The press position is converted to the cell under it; a press on empty space gives an
        // invalid index, which OnPressed ignores.
        if (OnPressed) OnPressed(indexAt(AEvent->position().toPoint()));
    }
};

// Tab focus only: a click on one of these buttons does not take the keyboard focus away from the
// control that has it.
QPushButton* Button(QWidget* AParent, const char* AName, const QString& ACaption, QSize AMinimum = {}) {
    auto* b = new QPushButton(ACaption, AParent);
    b->setObjectName(AName);
    b->setMinimumSize(AMinimum);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// A caption for ABuddy: a click on it or its mnemonic goes to the control, and screen
// readers name the control by it.
QLabel* Caption(QWidget* AParent, const QString& AText, QWidget* ABuddy) {
    // The label is the buddy's caption, so its mnemonic and a click on it give the focus to
    // ABuddy.
    auto* l = new QLabel(AText, AParent);
    l->setBuddy(ABuddy);
    // A copy, because remove changes the string it is called on and AText is const; for example
    // "&Profile:" gives the accessible name "Profile".
    QString name = AText;
    ABuddy->setAccessibleName(name.remove('&').remove(':').trimmed());
    return l;
}

}  // namespace

// The order of the steps matters. The core exists before BuildControls, whose model and delegate
// take *FCore, and before BuildPlayer, whose player is given FCore.get(). BuildMenus adds its
// Remove action to the grid, so the grid has to exist first. LayOut places the controls of the
// three builders, and ChainFocus needs every control.
TMainWindow::TMainWindow(QWidget* AParent) : QMainWindow(AParent) {
    setObjectName("MainForm");
    setWindowTitle("Corvane Velotune");
    ApplySkin(this);
    setAcceptDrops(true);
    // The core gets this window as its view, so the core's calls come back to the methods below.
    FCore = std::make_unique<TMainCore>(*this);
    FPreviewer = std::make_unique<TQtPreviewer>(this);
    // The encoder gets the previewer that RunProgressWindow reopens before each run.
    FCore->Encoder().SetPreviewer(FPreviewer.get());

    auto* client = new QWidget(this);
    client->setObjectName("MainClient");
    setCentralWidget(client);
    BuildControls(client);
    BuildMenus();
    BuildSettingsPanel(client);
    BuildPlayer(client);
    LayOut(client);
    ChainFocus();
    // The designed size is the smallest (larger where the texts need it); the window can
    // grow and be maximised.
    setMinimumSize(minimumSizeHint().expandedTo(QSize(594, 438)));
    // The window opens at its minimum size.
    resize(minimumSize());
    // Long texts show whole in their tooltips.
    connect(FControls.edDestinationFolder, &QLineEdit::textChanged, FControls.edDestinationFolder,
            &QLineEdit::setToolTip);
    connect(FControls.cmbProfile, &QComboBox::currentTextChanged, FControls.cmbProfile, &QComboBox::setToolTip);

    // The other windows, in the order the application makes them; the events log and
    // the error report window exist before the initialisation writes to them.
    FControls.ClipForm = new TClipWindow(*FCore, this);
    FControls.LogForm = new TLogWindow(this);
    FControls.ConvForm = new TConversionWindow(*FCore, this);
    FControls.AboutForm = new TAboutWindow(this);
    FControls.FileInfoForm = new TFileInfoWindow(this);
    FControls.ErrorForm = new TErrorWindow(this);
}

// The callbacks cleared below capture this window. They are cleared so that no player or core code
// calls into it while it is being taken apart.
TMainWindow::~TMainWindow() {
    // The windows that use the core go before it; the panel forgets the player before
    // the player goes.
    delete FControls.ClipForm;
    delete FControls.ConvForm;
    // panPreview is made in BuildPlayer as a TVideoPanel, so this cast holds.
    static_cast<TVideoPanel*>(FControls.panPreview)->SetPlayer(nullptr);
    FPreview->OnFileOpen = nullptr;
    FPreview->OnPosition = nullptr;
    FPreview->OnStopped = nullptr;
    FCore->EnsurePlayerSdl = nullptr;
    FCore->PlayerPlaying = nullptr;
    FCore->StopPlayer = nullptr;
    // The player goes before the panel it draws into; every control that reads the core
    // (the grid asks its model for the row count while it is taken down) goes before
    // the core, which the members' destruction would free first.
    FPreview.reset();
    // takeCentralWidget gives up the client widget, and deleting it takes down the grid, the
    // panels and every control now. Otherwise they would go in the QWidget destructor, which runs
    // after FCore is freed.
    delete takeCentralWidget();
    // The model's parent is the window, not the client, so it is deleted on its own here; clearing
    // the pointer leaves nothing behind that points at the freed model.
    delete FModel;
    FModel = nullptr;
}

void TMainWindow::BuildMenus() {
    auto* bar = new QMenuBar(this);
    bar->setObjectName("MainMenu");
    // A menu bar inside the window, even on desktops that would move it to a global bar.
    bar->setNativeMenuBar(false);
    setMenuBar(bar);
    // Every menu item is made here: with a command, the action runs it when triggered; an empty
    // command leaves the action disabled. The action is returned so that the caller can add a
    // shortcut or put it in FListActions.
    auto item = [this](QMenu* AMenu, const char* AName, const QString& ACaption, std::function<void()> ACommand) {
        QAction* a = AMenu->addAction(ACaption);
        a->setObjectName(AName);
        if (ACommand)
            connect(a, &QAction::triggered, this, [c = std::move(ACommand)] { c(); });
        else
            a->setEnabled(false);
        return a;
    };
    // Mnemonics open the menus from the keyboard; the shortcuts are the desktop's usual ones.
    QMenu* file = bar->addMenu("&File");
    // The Open shortcut, Ctrl+O on most desktops, matches the Open file button's tooltip.
    item(file, "Addaudiofiles1", "&Add audio files", [this] { AddButtonClick(); })->setShortcut(QKeySequence::Open);
    item(file, "AddFolder1", "Add &Folder...", [this] { AddFolderClick(); });
    file->addSeparator();
    // The list's commands, in both menus, work only when the list has entries.
    FListActions << item(file, "FileInformation2", "File &Information", [this] { FileInformation1Click(); });
    // Start is kept out of FListActions: StartEnabled switches it, and finds it by this object
    // name.
    QAction* start = item(file, "StartConversion1", "&Start Conversion", [this] { StartButtonClick(); });
    // Return and the keypad's Enter are different keys, so both are listed.
    start->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    start->setEnabled(false);  // until the list has files
    file->addSeparator();
    item(file, "Exit1", "E&xit", [this] { close(); })->setShortcut(QKeySequence::Quit);

    QMenu* edit = bar->addMenu("&Edit");
    QAction* remove = item(edit, "Remove1", "&Remove", [this] { Remove1Click(); });
    // Delete removes an entry only from the list: in a text box it deletes text.
    remove->setShortcut(QKeySequence::Delete);
    remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    FControls.sgList->addAction(remove);
    FListActions << remove;
    FListActions << item(edit, "ClearAll1", "&Clear All", [this] { ClearAll1Click(); });
    QAction* rename = item(edit, "Rename1", "Re&name", [this] { Rename1Click(); });
    rename->setShortcut(Qt::Key_F2);
    FListActions << rename;
    edit->addSeparator();
    FListActions << item(edit, "MoveUp1", "Move &Up", [this] { MoveUp1Click(); });
    FListActions << item(edit, "MoveDown1", "Move &Down", [this] { MoveDown1Click(); });
    edit->addSeparator();
    FListActions << item(edit, "EditAudio1", "&Edit Audio...", [this] { ClipButtonClick(); });

    QMenu* tools = bar->addMenu("&Tools");
    // The log window opens modally; its lines are added whether it is shown or not.
    item(tools, "oolsitem11", "Events &Log", [this] { FControls.LogForm->exec(); });
    // How many files a run converts side by side: one per core at most.
    QMenu* atOnce = tools->addMenu("Files converted at &once");
    atOnce->setObjectName("FilesAtOnce1");
    auto* counts = new QActionGroup(atOnce);
    // One checkable action for each count. The action group makes them exclusive, so only one
    // shows as chosen.
    for (int n = 1; n <= TMainCore::MaxFilesAtOnce(); ++n) {
        QAction* a = item(atOnce, "", QString::number(n), [this, n] { FCore->SetFilesAtOnce(n); });
        // The names are shifted by one because "FilesAtOnce1" is the submenu's own: count 1 is
        // "FilesAtOnce2", count 2 is "FilesAtOnce3".
        a->setObjectName(QString("FilesAtOnce%1").arg(n + 1));
        a->setCheckable(true);
        a->setData(n);
        counts->addAction(a);
    }
    // The checks are taken from the core each time the menu opens, so they show the core's value
    // even when it was changed without this menu.
    connect(atOnce, &QMenu::aboutToShow, this, [this, counts] {
        for (QAction* a : counts->actions()) a->setChecked(a->data().toInt() == FCore->FilesAtOnce());
    });
    // Toggles the core's flag; the check mark is only set when the Tools menu opens.
    QAction* keep = item(tools, "KeepFolders1", "&Keep the folders' structure", [this] {
        FCore->KeepFolders = !FCore->KeepFolders;
    });
    keep->setCheckable(true);
    // The product's rule (only Ogg sources choose their profile) lifted on request.
    QAction* any = item(tools, "AnyProfile1", "Any &profile for every source", [this] {
        FCore->AnyProfile = !FCore->AnyProfile;
        // Selecting the same row again makes the core work out once more whether the profile box
        // is enabled, so the change shows without another click.
        FCore->SelectRow(FCore->SelectedRow());  // the selected entry's box follows at once
    });
    any->setCheckable(true);
    QAction* everyCore = item(tools, "EveryCore1", "&Every core for one file", [this] {
        FCore->EveryCoreForOneFile = !FCore->EveryCoreForOneFile;
    });
    everyCore->setCheckable(true);
    // The three flags are read from the core when Tools opens, so the check marks never fall out
    // of step with it.
    connect(tools, &QMenu::aboutToShow, this, [this, keep, any, everyCore] {
        keep->setChecked(FCore->KeepFolders);
        any->setChecked(FCore->AnyProfile);
        everyCore->setChecked(FCore->EveryCoreForOneFile);
    });
    // What a run does with outputs that exist already (the question's remembered answer).
    QMenu* existing = tools->addMenu("E&xisting outputs");
    existing->setObjectName("ExistingOutputs1");
    auto* choices = new QActionGroup(existing);
    // The four answers in the order they are listed; each action's data holds the enum value that
    // aboutToShow compares with the core's.
    const std::pair<TExistingChoice, const char*> existingChoices[] = {
        {ecAsk, "&Ask"}, {ecReplace, "&Replace"}, {ecSkip, "&Skip"}, {ecKeepBoth, "&Keep both"}};
    for (const auto& [choice, caption] : existingChoices) {
        // The choice is copied into the lambda, so each action sets the answer it was made for.
        QAction* a = item(existing, "", caption, [this, c = choice] { FCore->ExistingOutputs = c; });
        // The object names come from the choices, for example "Existing" followed by
        // ExistingChoiceName(ecSkip).
        a->setObjectName("Existing" + ExistingChoiceName(choice));
        a->setCheckable(true);
        a->setData(int(choice));
        choices->addAction(a);
    }
    connect(existing, &QMenu::aboutToShow, this, [this, choices] {
        for (QAction* a : choices->actions()) a->setChecked(a->data().toInt() == int(FCore->ExistingOutputs));
    });

    QMenu* help = bar->addMenu("&Help");
    // The desktop's usual help key, F1 on most desktops, opens the guide.
    item(help, "Help2", "Online &Guide", [this] { OpenUrl(GuidePageUrl); })->setShortcut(QKeySequence::HelpContents);
    help->addSeparator();
    item(help, "Support1", "&Support", [this] { OpenUrl(SupportPageUrl); });
    help->addSeparator();
    item(help, "About1", "&About", [this] { FControls.AboutForm->exec(); });

    // The list's context menu, opened from the grid. The two Add items are always enabled; the
    // others join FListActions.
    FControls.ListMenu = new QMenu(this);
    FControls.ListMenu->setObjectName("ListMenu");
    item(FControls.ListMenu, "AddFiles1", "&Add Files...", [this] { AddButtonClick(); });
    item(FControls.ListMenu, "AddFolder2", "Add &Folder...", [this] { AddFolderClick(); });
    FControls.ListMenu->addSeparator();
    FListActions << item(FControls.ListMenu, "Remove2", "&Remove", [this] { Remove1Click(); });
    FListActions << item(FControls.ListMenu, "ClearAll2", "&Clear All", [this] { ClearAll1Click(); });
    FListActions << item(FControls.ListMenu, "Rename2", "Re&name", [this] { Rename1Click(); });
    FControls.ListMenu->addSeparator();
    FListActions << item(FControls.ListMenu, "MoveUp2", "Move &Up", [this] { MoveUp1Click(); });
    FListActions << item(FControls.ListMenu, "MoveDown2", "Move &Down", [this] { MoveDown1Click(); });
    FControls.ListMenu->addSeparator();
    FListActions << item(FControls.ListMenu, "TrimAudio1", "&Trim Audio...", [this] { ClipButtonClick(); });
    FControls.ListMenu->addSeparator();
    FListActions << item(FControls.ListMenu, "FileInformation1", "File &Information",
                         [this] { FileInformation1Click(); });
    // Every list command starts disabled, as the list is empty until the first add.
    for (QAction* a : FListActions) a->setEnabled(false);
}

// The buttons above the list, the list itself with its in-place name editor, the getting-started
// picture, Start and Support.
void TMainWindow::BuildControls(QWidget* AClient) {
    FControls.AddButton = Button(AClient, "AddButton", "Open file", QSize(113, 41));
    FControls.EditButton = Button(AClient, "EditButton", "Clear", QSize(113, 41));
    FControls.ClipButton = Button(AClient, "ClipButton", "Trim", QSize(113, 41));
    // Clear and Trim stay disabled until ListActionsEnabled(true).
    FControls.EditButton->setEnabled(false);
    FControls.ClipButton->setEnabled(false);
    connect(FControls.AddButton, &QPushButton::clicked, this, &TMainWindow::AddButtonClick);
    connect(FControls.EditButton, &QPushButton::clicked, this, &TMainWindow::Remove1Click);
    connect(FControls.ClipButton, &QPushButton::clicked, this, &TMainWindow::ClipButtonClick);
    // What the buttons do, said as the menus say it ("Clear" removes the selected entry).
    FControls.AddButton->setToolTip("Add audio or video files (Ctrl+O)");
    FControls.EditButton->setToolTip("Remove the selected file from the list (Delete)");
    FControls.ClipButton->setToolTip("Trim the selected file");
    FControls.EditButton->setAccessibleName("Remove");

    FBanner = new QLabel("Corvane Velotune", AClient);
    FBanner->setObjectName("lblBanner");
    FBanner->setStyleSheet("font-size: 20px; font-weight: bold; color: #2f6fa8;");
    FBanner->setMinimumHeight(32);

    // Page 0 greets an empty list and page 1 shows the grid; ShowListPage turns to page 1.
    FControls.spSkinNotebook1 = new QStackedWidget(AClient);
    FControls.spSkinNotebook1->setObjectName("spSkinNotebook1");
    FControls.spSkinNotebook1->setMinimumSize(360, 114);
    auto* defaultPage = new QWidget;
    defaultPage->setObjectName("Default");
    FControls.spSkinNotebook1->addWidget(defaultPage);
    auto* listPage = new QWidget;
    listPage->setObjectName("ListPage");
    FControls.spSkinNotebook1->addWidget(listPage);

    auto* grid = new TJobGrid(listPage);
    FControls.sgList = grid;
    (new QVBoxLayout(listPage))->addWidget(FControls.sgList);
    listPage->layout()->setContentsMargins(0, 0, 0, 0);
    FControls.sgList->setObjectName("sgList");
    FControls.sgList->setAccessibleName("Files to convert");
    // The model's parent is the window, so the destructor deletes it on its own after the client
    // widget.
    FModel = new TJobModel(*FCore, this);
    FControls.sgList->setModel(FModel);
    // The delegate's parent is the grid, so it goes with the grid.
    FControls.sgList->setItemDelegate(new TGridDelegate(*FCore, FControls.sgList));
    FControls.sgList->setShowGrid(false);
    FControls.sgList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FControls.sgList->setSelectionMode(QAbstractItemView::SingleSelection);
    // No editing from the view's own triggers: the only editor is edDestinationTitle, which
    // StartRename places over a cell.
    FControls.sgList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FControls.sgList->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    FControls.sgList->setTextElideMode(Qt::ElideRight);
    // Tab leaves the list for the next control; the arrow keys move inside it.
    FControls.sgList->setTabKeyNavigation(false);
    // This comes after setModel, because column widths can only be set on columns the model has.
    SizeGridColumns();
    FControls.sgList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FControls.sgList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& APos) {
                // The request's position is in viewport coordinates, so it is mapped from the
                // viewport to place the menu under the pointer.
                FControls.ListMenu->popup(FControls.sgList->viewport()->mapToGlobal(APos));
            });
    connect(FControls.sgList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& ACurrent) {
                // The grid's row counts from 0 and the core's from 1. FSyncingGrid skips the call
                // while the window itself sets the selection in SelectGridRow or Refresh, so the
                // core is not told again of a row it chose.
                if (!FSyncingGrid && ACurrent.isValid()) FCore->SelectRow(ACurrent.row() + 1);  // sgListClick
            });
    grid->OnPressed = [this](const QModelIndex& AIndex) {
        // EndRename renames the core's selected row, and the base press has already made this row
        // the selected one, so the name typed here goes to the entry it was typed over.
        if (AIndex.isValid() && AIndex.column() == kDestinationColumn) StartRename(AIndex.row() + 1);
    };

    // A child of the viewport, so the cell rectangle from visualRect places it directly. The event
    // filter commits the name when the editor loses focus and drops the change on Escape.
    FControls.edDestinationTitle = new QLineEdit(FControls.sgList->viewport());
    FControls.edDestinationTitle->setObjectName("edDestinationTitle");
    FControls.edDestinationTitle->setAccessibleName("Destination file name");
    FControls.edDestinationTitle->hide();
    FControls.edDestinationTitle->installEventFilter(this);
    // Return commits the name; EndRename's flag keeps the focus change that follows from renaming
    // a second time.
    connect(FControls.edDestinationTitle, &QLineEdit::returnPressed, this, &TMainWindow::EndRename);

    // The picture that greets an empty list, on the list's first page.
    FControls.GettingStartedPanel = new QWidget(defaultPage);
    FControls.GettingStartedPanel->setObjectName("GettingStartedPanel");
    // With WA_StyledBackground the skin's style sheet can paint the panel's background.
    FControls.GettingStartedPanel->setAttribute(Qt::WA_StyledBackground);
    (new QVBoxLayout(defaultPage))->addWidget(FControls.GettingStartedPanel);
    defaultPage->layout()->setContentsMargins(0, 0, 0, 0);
    FControls.GettingStartedImage = new QLabel(FControls.GettingStartedPanel);
    FControls.GettingStartedImage->setObjectName("GettingStartedImage");
    FControls.GettingStartedImage->setAlignment(Qt::AlignCenter);
    (new QVBoxLayout(FControls.GettingStartedPanel))->addWidget(FControls.GettingStartedImage);
    FControls.GettingStartedPanel->layout()->setContentsMargins(1, 1, 1, 1);

    FControls.StartButton = Button(AClient, "StartButton", "Start", QSize(176, 55));
    FControls.StartButton->setToolTip("Convert the files in the list (Ctrl+Return)");
    FControls.StartButton->setEnabled(false);  // until the list has files
    connect(FControls.StartButton, &QPushButton::clicked, this, &TMainWindow::StartButtonClick);
    // The accessible name drops the spaces that pad the caption.
    FControls.SupportButton = Button(AClient, "SupportButton", "Support   ", QSize(113, 41));
    FControls.SupportButton->setAccessibleName("Support");
    connect(FControls.SupportButton, &QPushButton::clicked, this, [this] { OpenUrl(SupportPageUrl); });
}

// The columns of fixed texts are as wide as their longest text or caption; the source and
// destination names share what is left (see FitNameColumns), and show whole when the
// window gives room.
void TMainWindow::SizeGridColumns() {
    const QFontMetrics fm(FControls.sgList->font());
    const QFontMetrics headerFm(FControls.sgList->horizontalHeader()->font());
    QHeaderView* header = FControls.sgList->horizontalHeader();
    // The header is at least 20 px high, or its font's height plus 6.
    header->setFixedHeight(std::max(20, headerFm.height() + 6));
    header->setTextElideMode(Qt::ElideRight);
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    FControls.sgList->verticalHeader()->hide();
    FControls.sgList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The rows have a fixed height of at least 17 px, or the font's height plus 3.
    FControls.sgList->verticalHeader()->setDefaultSectionSize(std::max(17, fm.height() + 3));
    // The longest text each fixed column is expected to show. The name columns have none, so they
    // are sized from their captions here and then by FitNameColumns.
    const char* const widest[kColumns] = {"", "00:00:00", "9999.99 MB", "", ".flac", "converting"};
    header->setSectionResizeMode(QHeaderView::Interactive);
    for (int c = 0; c < kColumns; ++c) {
        // For example, if "Trimmed Length" measures 85 px and "00:00:00" 50 px, text is 85 and the
        // column gets max(92, 85 + 14) = 99 px.
        const int text = std::max(fm.horizontalAdvance(widest[c]), headerFm.horizontalAdvance(kColumnCaptions[c]));
        FControls.sgList->setColumnWidth(c, std::max(kColumnWidths[c], text + 14));
    }
    // sgList was made as a TJobGrid, so the cast holds; the name columns share what the viewport
    // has left at its present width.
    static_cast<TJobGrid*>(FControls.sgList)->FitNameColumns();
}

// The output settings in the right column, with the captions in one grid column and the controls
// in the other.
void TMainWindow::BuildSettingsPanel(QWidget* AClient) {
    FControls.BottomPanel = new QWidget(AClient);
    FControls.BottomPanel->setObjectName("BottomPanel");
    FControls.BottomPanel->setAttribute(Qt::WA_StyledBackground);
    auto* title = new QLabel("Output Settings", FControls.BottomPanel);
    title->setObjectName("OutputSettingsTitle");
    title->setAlignment(Qt::AlignCenter);
    title->setMinimumHeight(22);

    FControls.chApplyToAll = new QCheckBox("Apply the settings to all  items", FControls.BottomPanel);
    FControls.chApplyToAll->setObjectName("chApplyToAll");
    // Checked at start. clicked fires only on the user's click, so setting the box in code never
    // calls SetApplyToAll; chMerge, by contrast, uses toggled, so any change of its state reaches
    // Merge.
    FControls.chApplyToAll->setChecked(true);
    connect(FControls.chApplyToAll, &QCheckBox::clicked, this, [this](bool AOn) { FCore->SetApplyToAll(AOn); });
    FControls.chMerge = new QCheckBox("Merge output music to one file", FControls.BottomPanel);
    FControls.chMerge->setObjectName("chMerge");
    connect(FControls.chMerge, &QCheckBox::toggled, this, [this](bool AOn) { FCore->Merge = AOn; });

    auto* rows = new QGridLayout;
    rows->setHorizontalSpacing(4);
    rows->setVerticalSpacing(10);
    rows->setColumnStretch(1, 1);
    // Each call adds the next row: the caption, a buddy of the control, at the left and the
    // control at the right.
    auto row = [&](QWidget* AControl, const char* ACaption) {
        const int r = rows->rowCount();
        rows->addWidget(Caption(FControls.BottomPanel, ACaption, AControl), r, 0);
        rows->addWidget(AControl, r, 1);
    };
    auto combo = [&](const char* ACaption, const char* AName) {
        auto* c = new QComboBox(FControls.BottomPanel);
        c->setObjectName(AName);
        // Long titles show in the open list and the tooltip, never widen the panel.
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // The box is sized for at least 8 characters, whatever its longest item.
        c->setMinimumContentsLength(8);
        row(c, ACaption);
        return c;
    };
    FControls.cmbProfile = combo("&Profile:", "cmbProfile");
    FControls.cmbSampleRate = combo("S&ample:", "cmbSampleRate");
    FControls.cmbAudioBitRate = combo("&Bit rate:", "cmbAudioBitRate");
    FControls.cmbChannel = combo("C&hannels:", "cmbChannel");
    FControls.cmbAudioEncoder = combo("Co&dec:", "cmbAudioEncoder");
    // Profile titles are longer than the box: the list opens wide enough for them.
    FControls.cmbProfile->view()->setMinimumWidth(260);
    // activated fires only on the user's choice, not on the setCurrentIndex calls in
    // ProfileViewChanged, so refilling the boxes does not call back into the core.
    connect(FControls.cmbProfile, &QComboBox::activated, this, [this](int AIndex) { FCore->SelectProfile(AIndex); });
    // Each settings box tells the core which setting was chosen, with the index of the chosen
    // item.
    for (const auto& [box, which] : SettingsCombos())
        connect(box, &QComboBox::activated, this, [this, which](int AIndex) { FCore->ChooseSetting(which, AIndex); });

    FControls.edVolume = new QSpinBox(FControls.BottomPanel);
    FControls.edVolume->setObjectName("edVolume");
    // A percentage from 1 to 5000, starting at 100.
    FControls.edVolume->setRange(1, 5000);
    FControls.edVolume->setSingleStep(1);
    FControls.edVolume->setValue(100);
    row(FControls.edVolume, "&Vol. (%):");
    // valueChanged fires on each change, typed digits and arrow steps alike, so the core always
    // has the box's value.
    connect(FControls.edVolume, &QSpinBox::valueChanged, this, [this](int AValue) { FCore->Volume = AValue; });

    FControls.spSkinButton1 = Button(FControls.BottomPanel, "spSkinButton1", "Change", QSize(54, 24));
    FControls.spSkinButton3 = Button(FControls.BottomPanel, "spSkinButton3", "Open", QSize(54, 24));
    FControls.spSkinButton1->setAccessibleName("Change the output folder");
    FControls.spSkinButton3->setAccessibleName("Open the output folder");
    connect(FControls.spSkinButton1, &QPushButton::clicked, this, &TMainWindow::spSkinButton1Click);
    connect(FControls.spSkinButton3, &QPushButton::clicked, this, &TMainWindow::spSkinButton3Click);
    auto* folderButtons = new QHBoxLayout;
    folderButtons->setSpacing(4);
    folderButtons->addWidget(FControls.spSkinButton1);
    folderButtons->addWidget(FControls.spSkinButton3);
    // The Output row has a plain label with no buddy; the folder's line edit goes below the grid,
    // across the whole panel.
    const int outputRow = rows->rowCount();
    rows->addWidget(new QLabel("Output:", FControls.BottomPanel), outputRow, 0);
    rows->addLayout(folderButtons, outputRow, 1);
    FControls.edDestinationFolder = new QLineEdit(FControls.BottomPanel);
    FControls.edDestinationFolder->setObjectName("edDestinationFolder");
    FControls.edDestinationFolder->setAccessibleName("Output folder");
    // Each change of the text, including the setText calls in Initialize and spSkinButton1Click,
    // writes the folder to the core.
    connect(FControls.edDestinationFolder, &QLineEdit::textChanged, this,
            [this](const QString& AText) {
                FCore->DestinationFolder = AText;
                FControls.edDestinationFolder->setToolTip(AText);
            });

    auto* panel = new QVBoxLayout(FControls.BottomPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);
    panel->addWidget(title);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(4, 6, 8, 12);
    body->setSpacing(6);
    body->addWidget(FControls.chApplyToAll);
    body->addWidget(FControls.chMerge);
    body->addSpacing(6);
    body->addLayout(rows);
    body->addSpacing(2);
    body->addWidget(FControls.edDestinationFolder);
    panel->addLayout(body);
    panel->addStretch(1);

    // Below the panel's visible area, as the panel was designed: never shown, no commands.
    FControls.SettingsButton = Button(FControls.BottomPanel, "SettingsButton", "Settings...");
    FControls.SettingsButton->setEnabled(false);
    FControls.spSkinButton2 = Button(FControls.BottomPanel, "spSkinButton2", "Find target");
    FControls.SettingsButton->hide();
    FControls.spSkinButton2->hide();
}

// The position slider, the play, pause and stop buttons, the player's volume and time, and the
// preview panel with its player.
void TMainWindow::BuildPlayer(QWidget* AClient) {
    FControls.VideoTrackBar = new QSlider(Qt::Horizontal, AClient);
    FControls.VideoTrackBar->setObjectName("VideoTrackBar");
    FControls.VideoTrackBar->setAccessibleName("Position");
    // Positions are in steps of a thousandth of the file; SliderValue and SeekToSlider convert
    // between a PTS and a slider value using the maximum.
    FControls.VideoTrackBar->setRange(0, 1000);
    FControls.VideoTrackBar->setValue(0);
    auto tool = [AClient](const char* AName, TGlyph AGlyph, const char* ACaption) {
        return GlyphButton(AClient, AName, AGlyph, ACaption);
    };
    FControls.PlayButton = tool("PlayButton", TGlyph::Play, "Play");
    FControls.PauseButton = tool("PauseButton", TGlyph::Pause, "Pause");
    FControls.StopButton = tool("StopButton", TGlyph::Stop, "Stop");
    connect(FControls.PlayButton, &QToolButton::clicked, this, &TMainWindow::PlayButtonClick);
    connect(FControls.PauseButton, &QToolButton::clicked, this, &TMainWindow::PauseButtonClick);
    connect(FControls.StopButton, &QToolButton::clicked, this, &TMainWindow::StopButtonClick);
    FControls.VolumeTrackBar = new QSlider(Qt::Horizontal, AClient);
    FControls.VolumeTrackBar->setObjectName("VolumeTrackBar");
    FControls.VolumeTrackBar->setRange(0, 128);
    // The player's volume runs from 0 to 128 and starts at the top; each change goes straight to
    // SetVolume.
    FControls.VolumeTrackBar->setValue(128);
    FControls.VolumeTrackBar->setToolTip("Volume");
    FControls.VolumeTrackBar->setAccessibleName("Volume");
    FControls.lblPlayTime = new QLabel("00:00:00 / 00:00:00", AClient);
    FControls.lblPlayTime->setObjectName("lblPlayTime");
    FControls.lblPlayTime->setAccessibleName("Play time");

    // Seeking happens once, when the user lets the slider go (or on a click or key).
    connect(FControls.VideoTrackBar, &QSlider::sliderPressed, this, [this] { FSliderDragging = true; });
    connect(FControls.VideoTrackBar, &QSlider::sliderReleased, this, &TMainWindow::VideoTrackBarLastChange);
    connect(FControls.VideoTrackBar, &QSlider::valueChanged, this, [this] {
        // A click on the groove or a key moves the value with no drag, and it seeks at once;
        // during a drag only the release seeks.
        if (!FControls.VideoTrackBar->isSliderDown()) VideoTrackBarLastChange();
    });

    auto* panel = new TVideoPanel(AClient);
    FControls.panPreview = panel;
    // Made here with the core, and given to the panel to draw into.
    FPreview = std::make_unique<TPreviewPlayer>(TPreviewPlayer::pkMain, FCore.get());
    panel->SetPlayer(FPreview.get());
    // On opening a file, the player is given the panel's size in pixels.
    FPreview->OnFileOpen = [this](int& AW, int& AH) {
        const QSize size = static_cast<TVideoPanel*>(FControls.panPreview)->PixelSize();
        AW = size.width();
        AH = size.height();
    };
    FPreview->OnPosition = [this](int64_t APTS) { ZOZavuraPosition(APTS); };
    FPreview->OnStopped = [this] { ZOZavuraStopped(); };
    connect(FControls.VolumeTrackBar, &QSlider::valueChanged, this,
            [this](int AValue) { FPreview->SetVolume(AValue); });
    // The core reaches the player only through these three functions, which the destructor clears
    // before the player goes.
    FCore->EnsurePlayerSdl = [this](QString& AError) { return FPreview->LoadSdl(AError); };
    FCore->PlayerPlaying = [this] { return FPreview->Playing(); };
    FCore->StopPlayer = [this] { StopButtonClick(); };
    FControls.panPreview->setObjectName("panPreview");
    // The player's surface: hidden, outside the layout, its window handle given to the player.
    FControls.panPreview->setGeometry(8, 115, 160, 120);
    FControls.panPreview->hide();
}

// The list and the player's controls on the left take the room a larger window gives;
// the settings and Start keep their width at the right.
void TMainWindow::LayOut(QWidget* AClient) {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    for (QWidget* b : {FControls.AddButton, FControls.EditButton, FControls.ClipButton}) buttons->addWidget(b);
    auto* player = new QHBoxLayout;
    player->setSpacing(6);
    for (QWidget* b : {FControls.PlayButton, FControls.PauseButton, FControls.StopButton}) player->addWidget(b);
    player->addWidget(FControls.VolumeTrackBar, 1);
    player->addWidget(FControls.lblPlayTime);
    auto* support = new QHBoxLayout;
    support->setContentsMargins(10, 0, 0, 0);
    support->addWidget(FControls.SupportButton);
    support->addStretch(1);

    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    left->addWidget(FBanner);
    left->addLayout(buttons);
    // The list's stack takes the extra height of a taller window.
    left->addWidget(FControls.spSkinNotebook1, 1);
    left->addSpacing(6);
    left->addWidget(FControls.VideoTrackBar);
    left->addLayout(player);
    left->addSpacing(12);
    left->addLayout(support);

    auto* right = new QVBoxLayout;
    right->setSpacing(6);
    right->addWidget(FControls.BottomPanel);
    right->addStretch(1);
    right->addWidget(FControls.StartButton);

    auto* client = new QHBoxLayout(AClient);
    client->setContentsMargins(8, 6, 18, 10);
    client->setSpacing(30);
    client->addLayout(left, 1);
    client->addLayout(right, 0);
    // The right column is at least 177 px wide, or as wide as the panel's size hint; Start gets
    // the same width so the two line up.
    const int rightWidth = std::max(177, FControls.BottomPanel->sizeHint().width());
    FControls.BottomPanel->setFixedWidth(rightWidth);
    FControls.StartButton->setFixedWidth(rightWidth);
}

// The order Tab walks: the list's buttons, the list, the player, the settings, Start.
void TMainWindow::ChainFocus() {
    const TControls& c = FControls;
    const QList<QWidget*> chain = {c.AddButton,     c.EditButton,      c.ClipButton,      c.sgList,
                                   c.VideoTrackBar, c.PlayButton,      c.PauseButton,     c.StopButton,
                                   c.VolumeTrackBar, c.chApplyToAll,   c.chMerge,         c.cmbProfile,
                                   c.cmbSampleRate, c.cmbAudioBitRate, c.cmbChannel,      c.cmbAudioEncoder,
                                   c.edVolume,      c.spSkinButton1,   c.spSkinButton3,   c.edDestinationFolder,
                                   c.StartButton,   c.SupportButton};
    // Each control is chained to the one after it, in the order of the list above.
    for (int i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

// Returns false, with the controls left as they were built, when the core cannot load
// AProfilesFile.
bool TMainWindow::Initialize(const QString& AProfilesFile) {
    const bool loaded = FCore->Initialize(AProfilesFile);
    if (!loaded) return false;
    // setText fires textChanged, which writes the same folder back to the core.
    FControls.edDestinationFolder->setText(FCore->DestinationFolder);
    FControls.cmbProfile->clear();
    // The titles go in the core's order, so a box index is a profile index for SelectProfile.
    for (const TProfile& p : FCore->Profiles()) FControls.cmbProfile->addItem(p.Title);
    // Selects the profile and fills the four settings boxes from the core.
    ProfileViewChanged();
    const QString picture = FCore->GettingStartedPicture();
    // With no picture, the empty list shows no greeting panel at all.
    if (picture.isEmpty()) {
        FControls.GettingStartedPanel->hide();
    } else {
        const QPixmap pixmap(picture);
        // The picture is scaled to the label's size at this time, keeping its proportions.
        FControls.GettingStartedImage->setPixmap(
            pixmap.scaled(FControls.GettingStartedImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return true;
}

// ---- list commands ----

void TMainWindow::AddButtonClick() {
    // The core can refuse an add before any dialog opens.
    if (!FCore->PrepareAdd()) return;
    QStringList files;
    // When the ChooseFiles hook is set, it gives the files instead of the dialog.
    if (ChooseFiles) {
        files = ChooseFiles();
    } else {
        QFileDialog dialog(this, "Open file", FCore->OpenDialogFolder);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilters(TMainCore::OpenDialogNameFilters());
        if (dialog.exec() == QDialog::Accepted) files = dialog.selectedFiles();
    }
    // An empty list, a cancelled dialog for example, adds nothing.
    if (files.isEmpty()) return;
    FCore->AddFiles(files);
}

void TMainWindow::AddFolderClick() {
    if (!FCore->PrepareAdd()) return;
    // Like AddButtonClick, ChooseFolder replaces the dialog when it is set; an empty folder means
    // nothing was chosen.
    const QString folder = ChooseFolder
                               ? ChooseFolder()
                               : QFileDialog::getExistingDirectory(this, "Add a folder", FCore->OpenDialogFolder);
    if (!folder.isEmpty()) FCore->AddFolders({folder});
}

void TMainWindow::AddDroppedFiles(const QStringList& AFiles, const QStringList& AFolders) {
    // A drop with no local files or folders does not even ask the core.
    if ((AFiles.isEmpty() && AFolders.isEmpty()) || !FCore->PrepareAdd()) return;
    FCore->AddFiles(AFiles);
    FCore->AddFolders(AFolders);
}

void TMainWindow::Remove1Click() { FCore->Remove(); }
void TMainWindow::ClearAll1Click() { FCore->ClearAll(); }
void TMainWindow::MoveUp1Click() { FCore->MoveUp(); }
void TMainWindow::MoveDown1Click() { FCore->MoveDown(); }
// The rename from the menu or F2 applies to the entry the core has selected.
void TMainWindow::Rename1Click() { StartRename(FCore->SelectedRow()); }

void TMainWindow::StartRename(int ARow) {
    // ARow counts from 1; a row of 0 (no selection) or past the end starts nothing.
    if (ARow < 1 || ARow > static_cast<int>(FCore->AudioFiles().size())) return;
    const QModelIndex cell = FModel->index(ARow - 1, kDestinationColumn);
    // Scrolled first so the rectangle below is the cell's place on screen.
    FControls.sgList->scrollTo(cell);
    const QRect r = FControls.sgList->visualRect(cell);
    // The editor covers the whole column width and reaches 1 px above and below the cell.
    FControls.edDestinationTitle->setGeometry(r.left(), r.top() - 1, FControls.sgList->columnWidth(kDestinationColumn),
                                              r.height() + 2);
    FControls.edDestinationTitle->setText(FCore->AudioFiles()[size_t(ARow - 1)].DestinationTitle);
    // Set before the editor gets the focus, so the focus-out that ends the edit finds a rename to
    // commit.
    FRenaming = true;
    FControls.edDestinationTitle->show();
    FControls.edDestinationTitle->setFocus();
    FControls.edDestinationTitle->selectAll();
}

void TMainWindow::EndRename() {
    // The flag makes the commit happen once: returnPressed calls this, then hiding the editor
    // takes its focus and the focus-out calls it again.
    if (!FRenaming) return;
    FRenaming = false;
    FControls.edDestinationTitle->hide();
    // The name goes to the core's selected row, which StartRename's callers have already made the
    // edited one.
    FCore->Rename(FCore->SelectedRow(), FControls.edDestinationTitle->text());  // as typed
}

bool TMainWindow::eventFilter(QObject* AWatched, QEvent* AEvent) {
    // Losing the focus commits the name; the event is not consumed, so the editor still handles
    // it.
    if (AWatched == FControls.edDestinationTitle && AEvent->type() == QEvent::FocusOut) EndRename();
    // Escape leaves the name as it was.
    if (AWatched == FControls.edDestinationTitle && AEvent->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Escape) {
        // The flag is cleared before the editor is hidden, so the focus-out that hiding causes
        // commits nothing.
        FRenaming = false;
        FControls.edDestinationTitle->hide();
        FControls.sgList->setFocus();
        // Consumed, so the Escape goes no further than the editor.
        return true;
    }
    return QMainWindow::eventFilter(AWatched, AEvent);
}

void TMainWindow::StartButtonClick() { FCore->StartConversion(); }

void TMainWindow::ClipButtonClick() {
    const int row = FCore->SelectedRow();
    if (row < 1 || row > static_cast<int>(FCore->AudioFiles().size())) return;
    // The main preview is stopped before the trim window opens.
    if (FCore->PlayerPlaying && FCore->PlayerPlaying()) StopButtonClick();
    FControls.ClipForm->ShowFor(row);
    // The list is redrawn afterwards, showing what the trim window changed, for example the
    // trimmed length.
    ListChanged();
}

void TMainWindow::FileInformation1Click() {
    TFileInfoTexts texts = FControls.FileInfoForm->Texts();  // a file without audio keeps the last audio values
    // FileInformation fills texts from the core; when it gives false, no window opens.
    if (!FileInformation(*FCore, texts)) return;
    FControls.FileInfoForm->ShowTexts(texts);
    FControls.FileInfoForm->exec();
}

void TMainWindow::spSkinButton1Click() {
    QString folder;
    // ChooseFolder, when set, replaces the dialog; the dialog starts at the folder now in the box.
    if (ChooseFolder)
        folder = ChooseFolder();
    else
        folder = QFileDialog::getExistingDirectory(this, "Select folder", FControls.edDestinationFolder->text());
    // A new folder goes through the box, whose textChanged writes it to the core.
    if (!folder.isEmpty()) FControls.edDestinationFolder->setText(folder);
}

void TMainWindow::spSkinButton3Click() { OpenFolder(FControls.edDestinationFolder->text()); }

// ---- the player ----

void TMainWindow::PlayButtonClick() {
    // When paused, Play resumes the file already open instead of opening it again.
    if (FPreview->State() == pvPause) {
        FPreview->Resume();
        return;
    }
    const int row = FCore->SelectedRow();
    if (row < 1 || row > static_cast<int>(FCore->AudioFiles().size())) return;
    const QString source = FCore->AudioFiles()[size_t(row - 1)].Source;
    // A source that no longer exists on disk plays nothing, and no message is shown.
    if (QFileInfo::exists(source))
        FPreview->Open(source, static_cast<TVideoPanel*>(FControls.panPreview)->ScreenHandle());
}

void TMainWindow::PauseButtonClick() { FPreview->TogglePause(); }

// The end of the file stops too (ZOZavuraStopped follows).
void TMainWindow::StopButtonClick() { FPreview->Stop(); }

void TMainWindow::ZOZavuraStopped() {
    // FTrackChanging keeps the slider's valueChanged from seeking while the slider is moved to its
    // end.
    FTrackChanging = true;
    FControls.VideoTrackBar->setValue(FControls.VideoTrackBar->maximum());
    FTrackChanging = false;
    FControls.panPreview->update();
    // After a stop the time shows the whole duration.
    FControls.lblPlayTime->setText(FPreview->PlayTimeText(FPreview->Duration()));
}

void TMainWindow::VideoTrackBarLastChange() {
    // Returns while the window itself moves the slider or while the primary mouse button is held,
    // so a drag seeks only once, on its release.
    if (FTrackChanging || PrimaryMouseButtonDown()) return;
    FPreview->SeekToSlider(FControls.VideoTrackBar->value(), FControls.VideoTrackBar->maximum());
    FSliderDragging = false;
}

void TMainWindow::ZOZavuraPosition(int64_t APTS) {
    if (!PrimaryMouseButtonDown() && !FSliderDragging) {
        // A negative value from SliderValue leaves the slider where it is.
        if (const int value = FPreview->SliderValue(APTS, FControls.VideoTrackBar->maximum()); value >= 0) {
            FTrackChanging = true;
            FControls.VideoTrackBar->setValue(value);
            FTrackChanging = false;
        }
    }
    // A PTS of 0 or less leaves the time label as it was.
    if (APTS > 0) FControls.lblPlayTime->setText(FPreview->PlayTimeText(APTS));
}

// ---- IMainView ----

void TMainWindow::ShowInformation(const QString& AText) {
    // The information, warning and error messages all take the window's current title, which
    // ReportSending can change.
    QMessageBox::information(this, windowTitle(), AText, QMessageBox::Ok);
}

void TMainWindow::ShowWarning(const QString& AText) {
    QMessageBox::warning(this, windowTitle(), AText, QMessageBox::Ok);
}

void TMainWindow::ShowError(const QString& AText) {
    QMessageBox::critical(this, windowTitle(), AText, QMessageBox::Ok);
}

void TMainWindow::ShowMessage(const QString& AText, const QString& ACaption) {
    // A message with no icon and its own caption, drawn with the skin.
    QMessageBox box(QMessageBox::NoIcon, ACaption, AText, QMessageBox::Ok);
    ApplySkin(&box);
    box.exec();
}

bool TMainWindow::ShowErrorWindow(const QString& AMessage, QString& AName, QString& AEmail, QString& ADetails,
                                  const QStringList& AWillSend) {
    // Forwards to the error window, which gives the three texts back as the user left them.
    return FControls.ErrorForm->Ask(AMessage, AName, AEmail, ADetails, AWillSend);
}

void TMainWindow::RunProgressWindow() {
    // Reopens the previewer before the progress window runs.
    FPreviewer->Reopen();  // a preview closed in the last run shows again
    FControls.ConvForm->Run();
}
void TMainWindow::CloseProgressWindow() { FControls.ConvForm->Finish(); }
void TMainWindow::ProgressChanged(const std::vector<TFileProgress>& AFiles, int ATotal, const QString& ATimeLeft) {
    FControls.ConvForm->SetProgress(AFiles, ATotal, ATimeLeft);
}

TExistingChoice TMainWindow::AskExistingOutput(const QString& AOutput, int AOthers, bool& AApplyToAll,
                                               bool& ARemember) {
    QMessageBox box(
        QMessageBox::Question, windowTitle(),
        "\"" + QFileInfo(AOutput).fileName() + "\" exists already in \"" + QFileInfo(AOutput).path() + "\".",
        QMessageBox::NoButton, this);
    box.setInformativeText("Replace it with the new file, skip this entry, or keep both (the new file gets a number)?");
    QPushButton* replace = box.addButton("&Replace", QMessageBox::AcceptRole);
    QPushButton* skip = box.addButton("&Skip", QMessageBox::RejectRole);
    QPushButton* both = box.addButton("&Keep both", QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    // Keep both is the default, so Return neither replaces nor skips.
    box.setDefaultButton(both);
    auto* extra = new QWidget(&box);
    auto* layout = new QVBoxLayout(extra);
    layout->setContentsMargins(0, 0, 0, 0);
    // Checked at start and hidden when AOthers is 0; even hidden, its checked state is still what
    // goes back in AApplyToAll.
    auto* all = new QCheckBox(QString("&Apply to all %1 other existing outputs of this run").arg(AOthers), extra);
    all->setChecked(true);
    all->setVisible(AOthers > 0);
    auto* remember = new QCheckBox("Re&member my choice (Tools > Existing outputs)", extra);
    layout->addWidget(all);
    layout->addWidget(remember);
    // The check boxes go in a new last row of the message box's layout, across all its columns, if
    // that layout is a grid.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) grid->addWidget(extra, grid->rowCount(), 0, 1, -1);
    ApplySkin(&box);
    box.exec();
    AApplyToAll = all->isChecked();
    ARemember = remember->isChecked();
    // Cancel or closing the box matches none of the three buttons and gives ecAsk.
    if (box.clickedButton() == replace) return ecReplace;
    if (box.clickedButton() == skip) return ecSkip;
    if (box.clickedButton() == both) return ecKeepBoth;
    return ecAsk;
}

// The summary stays until the user closes it; the run's end goes on meanwhile.
void TMainWindow::ShowRunSummary(const QString& ASummary, const QStringList& AFailures) {
    // A warning icon when any file failed, otherwise an information icon.
    auto* box = new QMessageBox(AFailures.isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
                                "Conversion finished", ASummary, QMessageBox::Ok, this);
    box->setObjectName("RunSummary");
    // The box frees itself when closed; open() returns at once, so the caller goes on while it is
    // shown.
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (!AFailures.isEmpty()) {
        // "One file" for a single failure, "Some files" for more, with the failures listed one to
        // a line in the details.
        box->setInformativeText(QString("%1 could not be converted; the list's Status column says why.")
                                    .arg(AFailures.size() == 1 ? QString("One file") : QString("Some files")));
        box->setDetailedText(AFailures.join('\n'));
    }
    ApplySkin(box);
    box->open();
}

// AIndex counts from 0, because it is the model's row as it stands.
void TMainWindow::EntryStatusChanged(int AIndex) { FModel->StatusChanged(AIndex); }

// The local path becomes a file URL for the desktop's file manager.
void TMainWindow::OpenFolder(const QString& APath) { QDesktopServices::openUrl(QUrl::fromLocalFile(APath)); }

// A tolerant parse, so an address with stray characters still opens.
void TMainWindow::OpenUrl(const QString& AUrl) { QDesktopServices::openUrl(QUrl(AUrl, QUrl::TolerantMode)); }

void TMainWindow::ActionLogged(const QString& ALine) { FControls.LogForm->AddLine(ALine); }

void TMainWindow::SelectGridRow(int ARow) {
    FSyncingGrid = true;
    // A row of 0 or past the end clears the grid's selection. FSyncingGrid keeps currentRowChanged
    // from passing the row back to the core.
    if (ARow >= 1 && ARow <= FModel->rowCount()) {
        const QModelIndex index = FModel->index(ARow - 1, 0);
        FControls.sgList->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        FControls.sgList->selectionModel()->clear();
    }
    FSyncingGrid = false;
}

void TMainWindow::ListChanged() {
    // A rename in progress is committed first, because the reset below would leave the editor over
    // a row that may have moved.
    if (FRenaming) EndRename();
    // The sideways scroll is kept across the reset, so the columns do not jump back to the left.
    const int column = FControls.sgList->horizontalScrollBar() ? FControls.sgList->horizontalScrollBar()->value() : 0;
    // The reset clears the current row and would report it to the core.
    FSyncingGrid = true;
    FModel->Refresh();
    FSyncingGrid = false;
    // The reset drops the selection; the core's selected row is selected again.
    SelectGridRow(FCore->SelectedRow());
    FControls.sgList->horizontalScrollBar()->setValue(column);
    // The delegate draws the highlight from the core's selection, so the whole viewport is
    // repainted.
    FControls.sgList->viewport()->update();
}

// The boxes of the settings the core lists, each with the setting it shows.
std::array<std::pair<QComboBox*, TMainCore::TSettingsCombo>, 4> TMainWindow::SettingsCombos() const {
    // The same order is used to connect the boxes in BuildSettingsPanel and to refill them in
    // ProfileViewChanged.
    return {{{FControls.cmbSampleRate, TMainCore::scSampleRate},
             {FControls.cmbChannel, TMainCore::scChannel},
             {FControls.cmbAudioEncoder, TMainCore::scAudioEncoder},
             {FControls.cmbAudioBitRate, TMainCore::scAudioBitRate}}};
}

void TMainWindow::ProfileViewChanged() {
    // The selected profile and whether it can be changed both come from the core.
    FControls.cmbProfile->setCurrentIndex(FCore->ProfileComboIndex());
    FControls.cmbProfile->setEnabled(FCore->ProfileComboEnabled());
    // A locked box says why, and where to change that.
    FControls.cmbProfile->setToolTip(FCore->ProfileComboEnabled()
                               ? FControls.cmbProfile->currentText()
                               : "Only Ogg sources choose their profile; this file is converted with the first Ogg "
                                 "profile. Tools > Any profile for every source lets every file choose.");
    // Each settings box is emptied and refilled from the core's state; these calls do not fire
    // activated, so nothing goes back to the core.
    for (const auto& [box, which] : SettingsCombos()) {
        const TComboState& state = FCore->SettingsCombo(which);
        box->clear();
        box->addItems(state.Items);
        box->setCurrentIndex(state.Selected);
    }
}

void TMainWindow::ListActionsEnabled(bool AEnabled) {
    FControls.EditButton->setEnabled(AEnabled);
    FControls.ClipButton->setEnabled(AEnabled);
    // SettingsButton is hidden, but its enabled state still follows the list.
    FControls.SettingsButton->setEnabled(AEnabled);
    for (QAction* a : FListActions) a->setEnabled(AEnabled);
    // The greeting hides once the list has entries; nothing here shows it again.
    if (AEnabled) FControls.GettingStartedPanel->hide();
}

void TMainWindow::StartEnabled(bool AEnabled) {
    FControls.StartButton->setEnabled(AEnabled);
    // Looked up by the object name given in BuildMenus, and skipped if the action is not found.
    if (QAction* start = findChild<QAction*>("StartConversion1")) start->setEnabled(AEnabled);
}

void TMainWindow::ReportSending(bool ASending) {
    // The title says a report is being sent until the core calls this with false.
    setWindowTitle(ASending ? "Corvane Velotune - sending the error report..." : "Corvane Velotune");
}

void TMainWindow::ReportSent() {
    // Not modal and freed when closed, so the window stays usable behind it.
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(),
                                "The error report was sent to the developers. Thank you.", QMessageBox::Ok, this);
    box->setObjectName("ReportSent");
    box->setAttribute(Qt::WA_DeleteOnClose);
    ApplySkin(box);
    box->open();
}

// Not modal, over whichever window the user is in (the trim window is modal itself), so
// the playback it is about goes on.
void TMainWindow::ShowNotice(const QString& AText) {
    // Owned by the modal window in front when there is one, so the notice shows above it.
    QWidget* owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this;
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), AText, QMessageBox::Ok, owner);
    box->setObjectName("Notice");
    box->setInformativeText("Files play without sound until then: check that a sound device is connected and "
                            "free, then play again.");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    ApplySkin(box);
    box->show();
}

void TMainWindow::ShowListPage() {
    // Hides the greeting and turns to the list's page.
    FControls.GettingStartedPanel->hide();
    FControls.spSkinNotebook1->setCurrentIndex(1);
}

// ---- window events ----

void TMainWindow::closeEvent(QCloseEvent* AEvent) {
    // Playback stops before the core closes, and the base handler then accepts the close.
    StopButtonClick();
    FCore->Close();
    QMainWindow::closeEvent(AEvent);
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* AEvent) {
    // Only drags that carry URLs are accepted; a drop's non-local URLs are filtered out in
    // dropEvent.
    if (AEvent->mimeData()->hasUrls()) AEvent->acceptProposedAction();
}

void TMainWindow::dropEvent(QDropEvent* AEvent) {
    QStringList files, folders;
    for (const QUrl& url : AEvent->mimeData()->urls()) {
        // Only local files and folders count; a path that is neither a file nor a folder, for
        // example one that no longer exists, is dropped.
        if (!url.isLocalFile()) continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isFile()) files << info.filePath();
        if (info.isDir()) folders << info.filePath();  // its media files, found in the background
    }
    AEvent->acceptProposedAction();
    // Added after the drop has finished, so the file manager is not kept waiting by
    // probing or by a message box.
    QMetaObject::invokeMethod(this, [this, files, folders] { AddDroppedFiles(files, folders); }, Qt::QueuedConnection);
}

}  // namespace vt
