// The folder tree of the main window: the home folder, "/" and the mounted volumes as roots, each
// over a QFileSystemModel of its own (whose watcher is the change notification).
#pragma once

#include <QAbstractItemModel>
#include <QDeadlineTimer>
#include <QHash>
#include <QPersistentModelIndex>
#include <QTreeView>
#include <utility>
#include <vector>

class QFileSystemModel;

namespace kavelin {

struct ShellRoot {
  QString path;   // absolute folder
  QString label;  // shown in the tree
};

// Home, "/" and the mounted volumes a user would browse (no pseudo file systems, no files
// mounted over files); at most kMaxShellRoots.
std::vector<ShellRoot> DefaultShellRoots();
inline constexpr int kMaxShellRoots = 16;

// Folders only. A row of the top level is a root; below it the rows are those of the root's own
// QFileSystemModel. A folder reachable from two roots (home below "/") is two items, one per root.
class ShellTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit ShellTreeModel(std::vector<ShellRoot> roots, QObject* parent = nullptr);
  ~ShellTreeModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  int RootCount() const { return static_cast<int>(roots_.size()); }
  const ShellRoot& Root(int n) const { return roots_[static_cast<std::size_t>(n)].spec; }
  QString filePath(const QModelIndex& index) const;
  // The item of a folder, under the root whose path is the longest prefix of it; invalid when
  // the folder does not exist.
  QModelIndex IndexForPath(const QString& path) const;

 private:
  struct RootEntry {
    ShellRoot spec;
    QFileSystemModel* model = nullptr;
    QPersistentModelIndex top;  // the root folder in its model
    bool resetting = false;
  };
  struct Handle {
    int root;
    QPersistentModelIndex source;
  };
  struct SavedIndex {
    QModelIndex ours;
    QPersistentModelIndex source;
  };

  void Connect(int root);
  int RootOf(const QModelIndex& index) const;
  QModelIndex ToSource(const QModelIndex& index) const;
  QModelIndex FromSource(int root, const QModelIndex& source) const;
  // True when `source` is the root's folder or lies below it.
  bool InSubtree(int root, const QModelIndex& source) const;
  bool RemovalTakesTop(int root, const QModelIndex& parent, int first, int last) const;

  std::vector<RootEntry> roots_;
  // Our items below the top level carry a handle number (index + 1) naming root and source item.
  mutable std::vector<Handle> handles_;
  mutable QHash<std::pair<int, quintptr>, quintptr> handle_ids_;
  std::vector<SavedIndex> saved_;
};

// The tree control: select a folder by path, read the selected one.
class ShellTree : public QTreeView {
  Q_OBJECT

 public:
  explicit ShellTree(std::vector<ShellRoot> roots, QWidget* parent = nullptr);
  explicit ShellTree(QWidget* parent = nullptr) : ShellTree(DefaultShellRoots(), parent) {}

  ShellTreeModel* Model() const { return model_; }
  // Selects the folder (expanding its parents); false when it is not a folder of the tree.
  bool SetSelectedPathName(const QString& path);
  // The selected folder; empty when none is selected.
  QString GetSelectedPathName() const;
  void ClearSelectedPath();

 signals:
  void FolderSelected(const QString& path);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // Folders are read in the background, so the selected item can move after it was selected;
  // for a moment after a selection, it is scrolled back into view as rows come in.
  void KeepSelectionVisible();

  ShellTreeModel* model_;
  QDeadlineTimer keep_visible_{0};
  bool scroll_queued_ = false;
};

}  // namespace kavelin
