// The file list of the main window: one folder's entries over a QFileSystemModel (its watcher is
// the change notification) in five view styles, with grid lines, the filter mask, folders hidden
// or shown, the shell verbs and a context menu of our own.
#pragma once

#include <QStringList>
#include <QWidget>

class QAbstractItemView;
class QFileSystemWatcher;
class QItemSelectionModel;
class QListView;
class QMenu;
class QModelIndex;
class QStackedWidget;
class QTableView;
class QTimer;

namespace kavelin {

class ShellFileModel;

enum class ShellViewStyle { Report = 1, List = 2, Icon = 3, SmallIcon = 4, Thumbnails = 5 };

// The mask of the filter box as name filters: patterns separated by ";" (blanks around them
// dropped); "*.*" means every file, as it does on the desktop the masks come from. No pattern
// means no filter.
QStringList MaskToNameFilters(const QString& mask);

class ShellList : public QWidget {
  Q_OBJECT

 public:
  explicit ShellList(QWidget* parent = nullptr);
  ~ShellList() override;

  void SetFolder(const QString& path);
  QString Folder() const { return folder_; }

  void SetViewStyle(ShellViewStyle style);
  ShellViewStyle ViewStyle() const { return style_; }
  void SetGridLines(bool on);
  bool GridLines() const { return grid_; }
  // Hides the folders of the listed folder (the list then shows files only).
  void SetHideFolders(bool hide);
  bool HideFolders() const { return hide_folders_; }
  // Folders are never filtered.
  void SetFileFilter(const QString& mask);

  // Items in list order (folders first, then by name, unless the user sorted otherwise).
  int ItemCount() const;
  QString ItemPath(int row) const;
  bool ItemIsFolder(int row) const;
  // The first selected item, -1 when none is.
  int ItemIndex() const;
  void SelectItem(int row);
  void ClearSelection();
  // The selected items that are not folders, in list order.
  QStringList SelectedFiles() const;
  QStringList SelectedPaths() const;

  void Refresh();
  // The folder above the listed one, through FolderActivated; nothing at "/".
  void GoUp();
  // Makes "New Folder" (or "New Folder (n)") in the listed folder and opens its name for editing.
  bool CreateNewFolder(QString* error = nullptr);
  // The verbs on the listed folder: "paste" (files on the clipboard) and "properties".
  void DoCommandForFolder(const QString& verb);
  void RenameSelected();
  // Asks first, then moves the selected entries to the trash (the Delete key and the menu's
  // "Move to Trash").
  void TrashSelected();
  void CopySelected(bool cut);
  void OpenSelected();

  // The menu shown by a right click beside the items (not owned).
  void SetPopupMenu(QMenu* menu) { popup_ = menu; }
  QAbstractItemView* CurrentView() const;
  ShellFileModel* Model() const { return model_; }

 signals:
  // An item became selected (the first selected item may be another one): at once when through
  // SelectItem, else once the view has handled the user's input that selected it.
  void ItemSelected();
  // The listed folder's entries are in.
  void FillComplete();
  // The user asked to list another folder (opening a folder item, going up).
  void FolderActivated(const QString& path);
  // An item was renamed in place.
  void ItemRenamed(const QString& old_path, const QString& new_path);
  // Items went to the trash from the list's own menu.
  void ItemsTrashed(const QStringList& paths);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InstallModel();
  void ConfigureListView();
  void ShowContextMenu(QAbstractItemView* view, const QPoint& pos);
  void Activated(const QModelIndex& index);
  QModelIndex Row(int row) const;
  QModelIndex RootIndex() const;
  void ApplyFilter();
  // Files dropped onto a view: into the folder item under them, else into the listed folder.
  bool DropEvent(QAbstractItemView* view, QEvent* event);
  void ScheduleFillComplete();
  // A handler of ItemSelected may run the event loop (a picture that decodes meanwhile); run inside
  // a view's own input handler, it would let the user select another item there, and the view,
  // going on once the handler returns, would select its own item again over that one. So a
  // selection made by a view is announced after the view's handling; SelectItem's (and the
  // list's own keys', which do nothing after it) at once, but only once the selection model has
  // made the change whole: the input handled while that handler runs is the views' own again.
  void SelectAtOnce(const QModelIndex& index);
  void AnnounceSelection();
  // Watches the listed folder's files, whose writes the folder's own watch does not see.
  void WatchFiles();

  ShellFileModel* model_ = nullptr;
  QItemSelectionModel* selection_ = nullptr;
  QStackedWidget* stack_;
  QTableView* details_;
  QListView* icons_;
  QMenu* popup_ = nullptr;
  QMenu* item_menu_;
  QTimer* fill_timer_;
  QFileSystemWatcher* file_watcher_;
  QString folder_;
  QStringList name_filters_;
  ShellViewStyle style_ = ShellViewStyle::Report;
  bool grid_ = true;
  bool hide_folders_ = false;
  bool selecting_ = false;         // SelectAtOnce is changing the selection
  bool selected_at_once_ = false;  // ... and the change selected an item
  bool announcement_due_ = false;
};

}  // namespace kavelin
