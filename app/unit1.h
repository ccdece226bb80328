// The main window: shell tree, file list, the content pane with one panel per viewer, toolbars,
// menus and status bar; its start-up and close, the dispatch that takes a selected file to its
// viewer, the window frame (layouts, view styles, full screen) and the recent, favourite and
// filter lists.
#pragma once

#include <QLabel>
#include <QDialog>
#include <QMessageBox>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "app/viewer.h"

class QAction;
class QActionGroup;
class QComboBox;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;

namespace kavelin {

class ShellList;
class ShellTree;
class TForm3;
class TForm5;
class TForm6;
class TForm7;
class TFullScreen;
class TfrmAbout;
class TfrmAddFilter;
class TfrmFilter;
class TfrmMisc;

class TForm1 : public QMainWindow, public ViewerHost {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // ViewerHost
  QString CurrentPath() const override { return CurrentPath_; }
  void SetCurrentPath(const QString& path) override { CurrentPath_ = path; }
  void ShowFileStatus(const QString& path) override;
  void ShowSavedFileStatus(const QString& path) override;
  void SetStatusPanel(int index, const QString& text) override;
  void ShowErrorCode(int n) override;
  void BringToFront(QWidget* panel) override;
  void SetShownPanel(int code) override { ShownPanel_ = code; }
  int ShownPanel() const override { return ShownPanel_; }
  QWidget* MainWindow() override { return this; }
  void EnableStopPlay(bool on) override;
  void SelectFolder(const QString& path) override;
  int ViewSerial() const override { return ViewSerial_; }
  bool SaveEnded(bool saved) override;
  void KeepShownFile(const QString& path) override;

  // Start-up and close. FormShow runs at the first show, FormClose when the window closes
  // (close box and "E&xit" alike); each runs once.
  void SetSplash(QWidget* splash) { splash_ = splash; }
  void SetAboutBox(QDialog* about) { about_ = about; }
  void FormShow();
  void FormClose();
  // Length of the exit animation; 0 skips it (it is always skipped on the offscreen platform).
  void SetExitAnimationMs(int ms) { exit_animation_ms_ = ms; }

  // Unsaved edits of a panel are never dropped without a word: before another file, the slide
  // show's next step or closing, the user is asked Save, Discard or Cancel. True when the shown
  // file may be left (saved or discarded, or nothing to ask).
  bool MayLeaveEditedFile() override;
  // The question (QMessageBox::Save, Discard or Cancel); replaceable (tests).
  std::function<QMessageBox::StandardButton(const QString& path)> AskSaveChanges;

  // Dispatch.
  void ViewCurrentFile() override;
  void GoToFile(const QString& path);
  void SetDisplayMode(int mode);  // 0 normal (by extension), 1 ASCII, 2 hex
  void EnablePreview(bool on);
  int DisplayMode() const { return DisplayMode_; }
  bool PreviewEnabled() const { return PreviewEnabled_; }

  // Frame.
  void SetViewStyle(int n);  // 1 details, 2 list, 3 large icons, 4 small icons, 5 thumbnails
  void SetLayout(int n);     // 1-6, see the View menu
  int CurrentViewStyle() const { return CurrentViewStyle_; }
  int CurrentLayout() const { return CurrentLayout_; }
  int LayoutBeforeFullScreen() const { return LayoutBeforeFullScreen_; }

  // Recent files. The loads of the lists give why their file could not be read (empty when it
  // could, or is missing).
  QString LoadRecentList();
  void SaveRecentList();
  void AddRecentFile(const QString& path);
  void BuildRecentMenu();
  bool RecentEnabled() const { return RecentEnabled_; }
  const QStringList& RecentFiles() const { return RecentFiles_; }

  // Favourites and filters.
  QString BuildFavoriteFoldersMenu();
  QString BuildFavoriteFilesMenu();
  void filterSelect();
  void filterKeyPress();

  // File commands that no control is bound to.
  QStringList GetSelectedFiles() const;

  // The dialogs, created with the window and kept.
  TForm3* Form3() const { return Form3_; }
  TfrmMisc* frmMisc() const { return frmMisc_; }
  TForm5* Form5() const { return Form5_; }
  TForm6* Form6() const { return Form6_; }
  TForm7* Form7() const { return Form7_; }
  TfrmFilter* frmFilter() const { return frmFilter_; }
  TfrmAddFilter* frmAddFilter() const { return frmAddFilter_; }
  bool RetainSettingsOnExit() const { return RetainSettingsOnExit_; }

  // What tests and the viewers look at.
  QString StatusPanelText(int index) const;
  int StatusPanelWidth(int index) const;
  QString BlankCaption() const;
  QWidget* FrontPanel() const;
  ContentViewer* Viewer(ViewerSlot slot) const;
  ShellTree* Tree() const { return tree_; }
  ShellList* List() const { return list_; }
  QComboBox* FilterBox() const { return filter_; }
  QComboBox* FolderCombo() const { return PTShellCombo1_; }
  QMenu* FileMenu() const { return FileMenu_; }
  QMenu* FavoriteFoldersMenu() const { return FavoriteFolders_; }
  QMenu* FavoriteFilesMenu() const { return FavoriteFiles_; }
  QMenu* PopupLayout() const { return PopupLayout_; }
  QMenu* PopupViewType() const { return PopupViewType_; }
  QMenu* PopupShell() const { return PopupShell_; }
  QToolBar* MainToolBar() const { return ToolBar1_; }
  QTimer* SlideShowTimer() const { return Timer2_; }
  TFullScreen* FullScreenControl() const { return FullScreenControl_; }
  QWidget* TreePanel() const;     // where the tree is shown (PanelLeft)
  QWidget* ListPanel() const;     // the file list's panel (PanelRightTop)
  QWidget* ContentPanel() const;  // the content pane (pcontent)

 public slots:
  // File menu and toolbar.
  void Exit1Click();
  void bnextClick();
  void bprevClick();
  void HistoryFileClick(QAction* item);
  // View menu.
  void viewSBClick();
  void ToolBar5Click();
  void Contentwindowtoolbar1Click();
  void ShowFileListsGrids1Click();
  void ShowFoldersinFileList1Click();
  void EnablePreview1Click();
  void SlideShow1Click();
  void Timer2Timer();
  void StopSlideShow();  // "Stop play" and Escape
  void FullScreen1Click();
  void layoutClick();
  void bviewtypeClick();
  // Shell commands.
  void Refresh1Click();
  void Paste1Click();
  void Createnewfolder1Click();
  void CreateNewTextDocument1Click();
  void Property1Click();
  void ToolButton3Click();
  void ToolButton33Click();
  // Help menu.
  void Userguide1Click();
  void OnlineHelp1Click();
  void Gotothehomepage1Click();
  void Emailtome1Click();
  void Asciitable1Click();
  void About1Click();
  // Favourites.
  void FavoriteFolderClick(QAction* item);
  void FavoriteFileClick(QAction* item);
  void Addcurrentfoldertofolderlist1Click();
  void AddtoFavoriteFiles1Click();
  void EditFolderList1Click();
  void Editfileslist1Click();
  // Options menu.
  void config2Click();
  void Miscsettings1Click();
  void Filefilterboxsetting1Click();
  // File commands: delete (to the trash), copy and move the selected files.
  void ToolButton7Click();
  void ToolButton28Click();
  void ToolButton29Click();
  void stopClick();

 protected:
  void showEvent(QShowEvent* event) override;
  // The window offers no menu of its own for its toolbars and menu bar: the View menu switches
  // them, and a second switch would leave its checks wrong.
  QMenu* createPopupMenu() override { return nullptr; }
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;  // FormKeyDown

 private:
  void BuildForm();
  void BuildMenus();
  void BuildToolBar();
  void BuildStatusBar();
  QAction* AddCheck(QMenu* menu, const QString& name, const QString& caption, bool checked);

  // A viewer's save is under way (a close waits for it).
  bool SaveRunning() const;
  // The file list's selection back on `path` (the file whose edits stay shown).
  void SelectListItem(const QString& path);
  void listSelectItem();
  void listFillComplete();
  void ViewByExtension();
  void ViewUnknownType();
  void ShowAscii();
  void ShowHex();
  void ViewSlot(ViewerSlot slot, const ImageRequest& image = {});
  // The picture of the file viewed last is still decoding.
  bool ViewLoading() const;
  // The slide show's next tick an interval from now, unless the show was stopped meanwhile.
  void ResumeSlideShow();
  void FolderSelected(const QString& path);
  void ListFolder(const QString& path);
  // The folder combo: the tree's roots, with the folder's ancestors indented under its root.
  void FillFolderCombo(const QString& folder);
  void listItemRenamed(const QString& old_path, const QString& new_path);
  void listItemsTrashed(const QStringList& paths);
  void OpenProgramFile(const QString& path);
  void OpenWebAddress(const QString& url);
  void AnimateAway();
  QString FillFilterBox();
  // The shown file went away (trashed, moved, renamed): nothing of it stays in the window.
  void ForgetCurrentFile();
  void BuildDialogs();
  // Copies or moves the selected files into a folder the user picks.
  void CopyOrMoveSelected(bool move);
  QStringList LoadFavorites(const QString& path) const;
  // The entries of a line-pair favourites file as items after the menu's fixed head.
  QString FillFavoritesMenu(QMenu* menu, std::vector<QAction*>& items, const QString& path,
                            void (TForm1::*click)(QAction*));

  // Paths of the program's files (program home + relative path).
  QString ConfigFilePath_;
  QString HelpFilePath_;
  QString AsciiTablePath_;
  QString RecentFilePath_;
  QString FilterFilePath_;
  QString FavoriteFoldersPath_;
  QString FavoriteFilesPath_;

  QString CurrentPath_;
  QString BaseCaption_;
  int DisplayMode_ = 0;
  int ShownPanel_ = -1;
  int ViewSerial_ = 0;
  bool MediaPlaying_ = false;  // the media viewer asked for "Stop play"
  bool PreviewEnabled_ = true;
  bool RecentEnabled_ = false;
  bool GridLinesOn_ = true;
  bool AnimateOnExit_ = true;
  bool RetainSettingsOnExit_ = true;
  int SlideSeconds_ = 4;
  int CurrentViewStyle_ = 0;
  int CurrentLayout_ = 0;
  int LayoutBeforeFullScreen_ = 0;
  int LeftWidth_ = 225;  // PanelLeft's width as last shown (dragged by the user)
  QStringList RecentFiles_;
  QStringList FilterList_;  // the lines of the filter file: mask, description, mask, ...

  bool shown_ = false;
  bool closed_ = false;
  bool asking_ = false;        // the unsaved-edits question is open
  bool close_after_save_ = false;  // a close came while a viewer's save ran
  bool keeping_file_ = false;  // the list goes back to the edited file
  QString ViewedPath_;         // the file last dispatched to a viewer
  int exit_animation_ms_ = 2000;
  bool slide_tick_waiting_ = false;  // a tick of the slide show came while a file loaded
  QPointer<QWidget> splash_;
  QPointer<QDialog> about_;
  TFullScreen* FullScreenControl_ = nullptr;
  QTimer* Timer2_ = nullptr;
  QAction* EscapeSlideShow_ = nullptr;  // Escape while a slide show runs

  // The frame.
  QToolBar* ToolBar1_ = nullptr;
  QComboBox* PTShellCombo1_ = nullptr;
  QComboBox* filter_ = nullptr;
  QToolButton* layout_ = nullptr;
  QToolButton* bviewtype_ = nullptr;
  QAction* stop_ = nullptr;
  QSplitter* PanelContent_ = nullptr;
  QSplitter* PanelLeft_ = nullptr;
  QSplitter* PanelRight_ = nullptr;
  QWidget* PanelRightTop_ = nullptr;
  ShellTree* tree_ = nullptr;
  ShellList* list_ = nullptr;
  QStackedWidget* pcontent_ = nullptr;
  QLabel* PanelBlank_ = nullptr;
  std::array<QLabel*, 8> status_{};

  // Menus and their check items.
  QMenu* FileMenu_ = nullptr;
  QAction* Exit1_ = nullptr;
  std::vector<QAction*> recent_items_;
  QAction* recent_separator_ = nullptr;
  std::array<QAction*, 3> mode_menu_{};
  std::array<QAction*, 3> mode_buttons_{};
  QAction* viewSB_ = nullptr;
  QAction* ToolBar5_ = nullptr;
  QAction* Contentwindowtoolbar1_ = nullptr;
  std::array<QAction*, 5> menuVV_{};
  std::array<QAction*, 5> menuPP_{};
  std::array<QAction*, 5> ShellPP_{};
  std::array<QAction*, 6> menuV_{};
  std::array<QAction*, 6> menuL_{};
  QAction* ShowFileListsGrids1_ = nullptr;
  QAction* ShowFoldersinFileList1_ = nullptr;
  QAction* EnablePreview1_ = nullptr;
  QAction* SlideShow1_ = nullptr;
  QAction* FullScreen1_ = nullptr;
  QMenu* PopupLayout_ = nullptr;
  QMenu* PopupViewType_ = nullptr;
  QMenu* PopupShell_ = nullptr;
  QMenu* FavoriteFolders_ = nullptr;
  QMenu* FavoriteFiles_ = nullptr;
  std::vector<QAction*> favorite_folder_items_;
  std::vector<QAction*> favorite_file_items_;

  TForm3* Form3_ = nullptr;
  TfrmMisc* frmMisc_ = nullptr;
  TForm5* Form5_ = nullptr;
  TForm6* Form6_ = nullptr;
  TForm7* Form7_ = nullptr;
  TfrmFilter* frmFilter_ = nullptr;
  TfrmAddFilter* frmAddFilter_ = nullptr;

  std::vector<std::unique_ptr<ContentViewer>> viewers_;
};

}  // namespace kavelin
