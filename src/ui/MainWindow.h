// The main window ("Corvane Velotune"): the job grid, the settings panel, the player of
// the selected entry, the menus, and the owner of the other windows. Its logic lives in
// TMainCore; this class shows the core's state and forwards the user's commands.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>

#include "app/MainCore.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace vt {

class TAboutWindow;
class TClipWindow;
class TConversionWindow;
class TErrorWindow;
class TFileInfoWindow;
class TJobModel;
class TLogWindow;
class TPreviewPlayer;
class TQtPreviewer;

class TMainWindow : public QMainWindow, public IMainView {
    Q_OBJECT
public:
    explicit TMainWindow(QWidget* AParent = nullptr);
    ~TMainWindow() override;

    // The window's initialisation with the profile catalogue file (false when the
    // catalogue could not be loaded; the window still opens).
    bool Initialize(const QString& AProfilesFile);

    TMainCore& Core() { return *FCore; }
    TPreviewPlayer& Preview() { return *FPreview; }

    // The maker's pages.
    static const char* const SupportPageUrl;
    static const char* const GuidePageUrl;

    // Dialog choices, replaceable so the window can be driven without the desktop's
    // file dialogs (tests set them): the files to add, and a folder (a new output folder,
    // or a folder to add).
    std::function<QStringList()> ChooseFiles;
    std::function<QString()> ChooseFolder;

    // Commands (buttons and menus).
    void AddButtonClick();
    void AddFolderClick();
    void AddDroppedFiles(const QStringList& AFiles, const QStringList& AFolders = {});
    void Remove1Click();
    void ClearAll1Click();
    void Rename1Click();
    void MoveUp1Click();
    void MoveDown1Click();
    void StartButtonClick();
    void ClipButtonClick();
    void FileInformation1Click();
    void PlayButtonClick();
    void PauseButtonClick();
    void StopButtonClick();
    void spSkinButton1Click();  // "Change"
    void spSkinButton3Click();  // "Open"
    void StartRename(int ARow);  // the in-place editor over the row's destination title

    // IMainView
    void ShowInformation(const QString& AText) override;
    void ShowWarning(const QString& AText) override;
    void ShowError(const QString& AText) override;
    void ShowMessage(const QString& AText, const QString& ACaption) override;
    bool ShowErrorWindow(const QString& AMessage, QString& AName, QString& AEmail, QString& ADetails,
                         const QStringList& AWillSend) override;
    void RunProgressWindow() override;
    void CloseProgressWindow() override;
    void ProgressChanged(const std::vector<TFileProgress>& AFiles, int ATotal, const QString& ATimeLeft) override;
    TExistingChoice AskExistingOutput(const QString& AOutput, int AOthers, bool& AApplyToAll, bool& ARemember) override;
    void ShowRunSummary(const QString& ASummary, const QStringList& AFailures) override;
    void EntryStatusChanged(int AIndex) override;
    void OpenFolder(const QString& APath) override;
    void OpenUrl(const QString& AUrl) override;
    void ActionLogged(const QString& ALine) override;
    void ListChanged() override;
    void ProfileViewChanged() override;
    void ListActionsEnabled(bool AEnabled) override;
    void ShowListPage() override;
    void StartEnabled(bool AEnabled) override;
    void ReportSending(bool ASending) override;
    void ReportSent() override;
    void ShowNotice(const QString& AText) override;

    // The controls, named as the window's fields, and the other windows; the tests reach
    // them through Controls().
    struct TControls {
        QPushButton *StartButton, *AddButton, *EditButton, *ClipButton, *SupportButton;
        QToolButton *PlayButton, *PauseButton, *StopButton;
        QSlider *VideoTrackBar, *VolumeTrackBar;
        QLabel* lblPlayTime;
        QStackedWidget* spSkinNotebook1;
        QTableView* sgList;
        QLineEdit* edDestinationTitle;
        QWidget* GettingStartedPanel;
        QLabel* GettingStartedImage;
        QWidget* BottomPanel;
        QComboBox *cmbProfile, *cmbSampleRate, *cmbAudioBitRate, *cmbChannel, *cmbAudioEncoder;
        QSpinBox* edVolume;
        QCheckBox *chApplyToAll, *chMerge;
        QLineEdit* edDestinationFolder;
        QPushButton *spSkinButton1, *spSkinButton3, *SettingsButton, *spSkinButton2;
        QWidget* panPreview;
        QMenu* ListMenu;

        // The other windows, made once and shown when needed.
        TClipWindow* ClipForm = nullptr;
        TLogWindow* LogForm = nullptr;
        TConversionWindow* ConvForm = nullptr;
        TAboutWindow* AboutForm = nullptr;
        TFileInfoWindow* FileInfoForm = nullptr;
        TErrorWindow* ErrorForm = nullptr;
    };
    const TControls& Controls() const { return FControls; }
    bool SliderDragging() const { return FSliderDragging; }

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void BuildControls(QWidget* AClient);
    void BuildMenus();
    void BuildSettingsPanel(QWidget* AClient);
    void BuildPlayer(QWidget* AClient);
    void LayOut(QWidget* AClient);
    void ChainFocus();
    void SizeGridColumns();
    std::array<std::pair<QComboBox*, TMainCore::TSettingsCombo>, 4> SettingsCombos() const;
    void EndRename();
    void SelectGridRow(int ARow);
    void ZOZavuraPosition(int64_t APTS);
    void ZOZavuraStopped();
    void VideoTrackBarLastChange();
    std::unique_ptr<TPreviewPlayer> FPreview;

    // The conversion's preview window, handed to the encoder: declared before the core,
    // so it goes after the encoder that paints into it.
    std::unique_ptr<TQtPreviewer> FPreviewer;
    std::unique_ptr<TMainCore> FCore;
    QLabel* FBanner = nullptr;
    TJobModel* FModel = nullptr;
    bool FSyncingGrid = false;  // set while the window moves the grid's selection itself
    bool FRenaming = false;
    TControls FControls;
    QList<QAction*> FListActions;  // the list menu items that follow the list

    // Player controls.
    bool FTrackChanging = false;  // the window moves the slider itself
    bool FSliderDragging = false;  // the user holds the position slider
};

}  // namespace vt
