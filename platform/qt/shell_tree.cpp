/*
 * Shows several folders as the roots of one tree, each backed by its own QFileSystemModel.
 * ShellTreeModel turns source indexes into its own and back: internal id 0 marks a root, whose row
 * is its place in roots_, and a higher id names the entry of handles_ at id - 1, which holds the
 * source index. Row and data changes are passed on only from under the shown root folder, because
 * a source model also holds the folders above it. ShellTree is the view on top and emits
 * FolderSelected when a valid folder becomes current.
 */
#include "platform/qt/shell_tree.h"

#include "platform/qt/shell_icons.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStorageInfo>
#include <QTimer>
#include <algorithm>

namespace kavelin {
namespace {

QString CleanFolder(const QString& path) {
  if (path.isEmpty()) return {};
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The slash is added so that "/runner" does not count as below "/run"; "/" already ends in one and
// is handled apart.
bool IsBelow(const QString& path, const QString& folder) {
  if (path == folder) return true;
  if (folder == QLatin1String("/")) return path.startsWith('/');
  return path.startsWith(folder + '/');
}

// Mount points that hold system plumbing rather than files a user browses.
bool IsSystemMount(const QStorageInfo& volume) {
  static const char* const kSystemFolders[] = {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var", "/etc",
                                               "/usr", "/tmp"};
  const QString root = volume.rootPath();
  // Has to come before the loop: volumes mounted there are kept, though they lie below "/run".
  if (root.startsWith(QLatin1String("/run/media/"))) return false;
  for (const char* folder : kSystemFolders) {
    if (IsBelow(root, QLatin1String(folder))) return true;
  }
  const QByteArray type = volume.fileSystemType();
  static const char* const kPseudoTypes[] = {"proc", "sysfs", "tmpfs", "devtmpfs", "devpts", "cgroup", "cgroup2",
                                             "overlay", "squashfs", "autofs", "mqueue", "debugfs", "tracefs",
                                             "securityfs", "pstore", "bpf", "fusectl", "configfs", "hugetlbfs",
                                             "binfmt_misc", "nsfs", "ramfs", "efivarfs"};
  for (const char* pseudo : kPseudoTypes) {
    if (type == pseudo) return true;
  }
  return false;
}

}  // namespace

// Home comes first, then "/", then the mounted volumes up to kMaxShellRoots. A volume that is
// already a root, such as a home folder on its own file system, is not listed twice.
std::vector<ShellRoot> DefaultShellRoots() {
  std::vector<ShellRoot> roots;
  const QString home = CleanFolder(QDir::homePath());
  if (!home.isEmpty() && home != QLatin1String("/")) {
    roots.push_back({home, QStringLiteral("Home (") + QDir(home).dirName() + ')'});
  }
  roots.push_back({QStringLiteral("/"), QStringLiteral("File System (/)")});
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (static_cast<int>(roots.size()) >= kMaxShellRoots) break;
    if (!volume.isValid() || !volume.isReady() || volume.isRoot() || IsSystemMount(volume)) continue;
    const QString path = CleanFolder(volume.rootPath());
    if (!QFileInfo(path).isDir()) continue;  // a file mounted over a file (container set-ups)
    if (std::any_of(roots.begin(), roots.end(), [&](const ShellRoot& r) { return r.path == path; })) continue;
    QString label = volume.displayName();
    // Without a volume name Qt gives the mount path, so a disk at /mnt/data becomes "data
    // (/mnt/data)".
    if (label.isEmpty() || label == path) label = QDir(path).dirName();
    roots.push_back({path, label + QStringLiteral(" (") + path + ')'});
  }
  return roots;
}

ShellTreeModel::ShellTreeModel(std::vector<ShellRoot> roots, QObject* parent) : QAbstractItemModel(parent) {
  for (ShellRoot& spec : roots) {
    if (static_cast<int>(roots_.size()) >= kMaxShellRoots) break;
    // IsBelow() and the comparisons in IndexForPath() need cleaned absolute paths.
    spec.path = CleanFolder(spec.path);
    RootEntry entry;
    entry.spec = spec;
    entry.model = new QFileSystemModel(this);
    entry.model->setFilter(QDir::AllDirs | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
    entry.model->setReadOnly(true);
    entry.model->setIconProvider(SharedIconProvider());
    entry.model->setRootPath(spec.path);
    // A folder that does not exist gives an invalid top; its root is still shown, without
    // children.
    entry.top = entry.model->index(spec.path);
    roots_.push_back(std::move(entry));
  }
  for (int r = 0; r < RootCount(); ++r) Connect(r);
}

ShellTreeModel::~ShellTreeModel() = default;

// Passes on the signals of source model r. Each begin call needs its end call, so both handlers of
// a pair apply the same test to the parent.
void ShellTreeModel::Connect(int r) {
  QFileSystemModel* m = roots_[r].model;
  connect(m, &QAbstractItemModel::rowsAboutToBeInserted, this, [this, r](const QModelIndex& p, int first, int last) {
    if (InSubtree(r, p)) beginInsertRows(FromSource(r, p), first, last);
  });
  connect(m, &QAbstractItemModel::rowsInserted, this, [this, r](const QModelIndex& p, int, int) {
    if (InSubtree(r, p)) endInsertRows();
  });
  connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this, r](const QModelIndex& p, int first, int last) {
    if (InSubtree(r, p)) {
      beginRemoveRows(FromSource(r, p), first, last);
    } else if (RemovalTakesTop(r, p, first, last)) {
      // The root folder itself goes (an unmounted volume): its items are dropped wholesale.
      roots_[r].resetting = true;
      beginResetModel();
    }
  });
  connect(m, &QAbstractItemModel::rowsRemoved, this, [this, r](const QModelIndex& p, int, int) {
    // Once the top is gone InSubtree() can no longer tell, so the flag recalls which call was
    // begun.
    if (roots_[r].resetting) {
      roots_[r].resetting = false;
      endResetModel();
    } else if (InSubtree(r, p)) {
      endRemoveRows();
    }
  });
  connect(m, &QAbstractItemModel::dataChanged, this,
          [this, r](const QModelIndex& top_left, const QModelIndex& bottom_right, const QList<int>& roles) {
            const QModelIndex p = top_left.parent();
            if (!InSubtree(r, p)) return;
            // The source has further columns; a change in them is reported on the one column here.
            const QModelIndex from = FromSource(r, top_left.siblingAtColumn(0));
            const QModelIndex to = FromSource(r, bottom_right.siblingAtColumn(0));
            if (from.isValid() && to.isValid()) emit dataChanged(from, to, roles);
          });
  // Sorting in the source moves rows, so the persistent indexes that views hold have to move too.
  // Each is paired beforehand with a persistent source index, which the source updates, and is
  // translated back afterwards. Root rows are skipped: their place in roots_ does not change.
  connect(m, &QAbstractItemModel::layoutAboutToBeChanged, this, [this, r] {
    emit layoutAboutToBeChanged();
    saved_.clear();
    for (const QModelIndex& ours : persistentIndexList()) {
      if (ours.internalId() == 0 || RootOf(ours) != r) continue;
      saved_.push_back({ours, QPersistentModelIndex(ToSource(ours))});
    }
  });
  connect(m, &QAbstractItemModel::layoutChanged, this, [this, r] {
    for (const SavedIndex& s : saved_) changePersistentIndex(s.ours, s.source.isValid() ? FromSource(r, s.source) : QModelIndex());
    saved_.clear();
    emit layoutChanged();
  });
  connect(m, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
  connect(m, &QAbstractItemModel::modelReset, this, [this, r] {
    // A reset voids the source indexes, so the top is looked up again before views ask for rows.
    roots_[r].top = roots_[r].model->index(roots_[r].spec.path);
    endResetModel();
  });
}

int ShellTreeModel::RootOf(const QModelIndex& index) const {
  if (!index.isValid()) return -1;
  if (index.internalId() == 0) return index.row();
  return handles_[index.internalId() - 1].root;
}

QModelIndex ShellTreeModel::ToSource(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  if (index.internalId() == 0) return roots_[static_cast<std::size_t>(index.row())].top;
  return handles_[index.internalId() - 1].source;
}

// Gives a source node its index in this tree. The handle is looked up by root and node pointer, so
// a node keeps its id when its row changes; the first node seen is stored at handles_[0] and gets
// id 1, leaving 0 to the roots. The caller has to make sure that the node lies under the root, as
// InSubtree() tells.
QModelIndex ShellTreeModel::FromSource(int r, const QModelIndex& source) const {
  if (!source.isValid()) return {};
  if (source == roots_[r].top) return createIndex(r, 0, quintptr(0));
  const QModelIndex col0 = source.siblingAtColumn(0);
  const std::pair<int, quintptr> key{r, reinterpret_cast<quintptr>(col0.internalPointer())};
  quintptr id = handle_ids_.value(key, 0);
  if (id == 0) {
    handles_.push_back({r, QPersistentModelIndex(col0)});
    id = handles_.size();
    handle_ids_.insert(key, id);
  } else if (handles_[id - 1].source != col0) {
    // The node this handle named has gone and its memory holds another one now.
    handles_[id - 1].source = QPersistentModelIndex(col0);
  }
  return createIndex(col0.row(), 0, id);
}

// Walks up from source to the top. For a root at /home/u, a change in /home passes "/" without
// meeting the top and gives false.
bool ShellTreeModel::InSubtree(int r, const QModelIndex& source) const {
  const QModelIndex top = roots_[r].top;
  if (!top.isValid()) return false;
  for (QModelIndex x = source; x.isValid(); x = x.parent()) {
    if (x == top) return true;
  }
  return false;
}

// Checks the top and each folder above it: with a top of /media/u/disk, removing "u" from /media
// matches at the second step.
bool ShellTreeModel::RemovalTakesTop(int r, const QModelIndex& parent, int first, int last) const {
  for (QModelIndex x = roots_[r].top; x.isValid(); x = x.parent()) {
    if (x.parent() == parent && x.row() >= first && x.row() <= last) return true;
  }
  return false;
}

QModelIndex ShellTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) return row < RootCount() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
  const int r = RootOf(parent);
  const QModelIndex source_parent = ToSource(parent);
  if (!source_parent.isValid()) return {};
  // A row past the end comes back invalid from the source and stays invalid in FromSource().
  return FromSource(r, roots_[r].model->index(row, 0, source_parent));
}

QModelIndex ShellTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  const int r = RootOf(child);
  const QModelIndex source = ToSource(child);
  if (!source.isValid()) return {};
  const QModelIndex source_parent = source.parent();
  if (source_parent == roots_[r].top) return createIndex(r, 0, quintptr(0));
  return FromSource(r, source_parent);
}

int ShellTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return RootCount();
  if (parent.column() != 0) return 0;
  const QModelIndex source = ToSource(parent);
  return source.isValid() ? roots_[RootOf(parent)].model->rowCount(source) : 0;
}

int ShellTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ShellTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int r = RootOf(index);
  if (index.internalId() == 0) {
    if (role == Qt::DisplayRole || role == Qt::EditRole) return roots_[r].spec.label;
    if (role == Qt::ToolTipRole) return roots_[r].spec.path;
  }
  // Roles not answered above, such as the icon, come from the source for roots as well.
  const QModelIndex source = ToSource(index);
  return source.isValid() ? roots_[r].model->data(source, role) : QVariant();
}

Qt::ItemFlags ShellTreeModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

bool ShellTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return RootCount() > 0;
  const QModelIndex source = ToSource(parent);
  return source.isValid() && roots_[RootOf(parent)].model->hasChildren(source);
}

bool ShellTreeModel::canFetchMore(const QModelIndex& parent) const {
  const QModelIndex source = ToSource(parent);
  return source.isValid() && roots_[RootOf(parent)].model->canFetchMore(source);
}

void ShellTreeModel::fetchMore(const QModelIndex& parent) {
  const QModelIndex source = ToSource(parent);
  if (source.isValid()) roots_[RootOf(parent)].model->fetchMore(source);
}

QString ShellTreeModel::filePath(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  if (index.internalId() == 0) return roots_[static_cast<std::size_t>(index.row())].spec.path;
  const QModelIndex source = ToSource(index);
  return source.isValid() ? QDir::cleanPath(roots_[RootOf(index)].model->filePath(source)) : QString();
}

// Finds the index of an existing folder under the root that fits most closely. With roots "/" and
// "/home/u", the path "/home/u/pics" lies below both; the longer root path, 7 characters against
// 1, wins. An equal length keeps the earlier root.
QModelIndex ShellTreeModel::IndexForPath(const QString& path) const {
  const QString folder = CleanFolder(path);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return {};
  int best = -1;
  for (int r = 0; r < RootCount(); ++r) {
    if (!IsBelow(folder, roots_[r].spec.path)) continue;
    if (best < 0 || roots_[r].spec.path.size() > roots_[best].spec.path.size()) best = r;
  }
  if (best < 0) return {};
  if (folder == roots_[best].spec.path) return createIndex(best, 0, quintptr(0));
  const QModelIndex source = roots_[best].model->index(folder);
  if (!source.isValid() || !InSubtree(best, source)) return {};
  return FromSource(best, source);
}

ShellTree::ShellTree(std::vector<ShellRoot> roots, QWidget* parent)
    : QTreeView(parent), model_(new ShellTreeModel(std::move(roots), this)) {
  setModel(model_);
  header()->hide();
  setUniformRowHeights(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHeaderHidden(true);
  // Clearing the current item sends an invalid index here, which is not reported as a folder.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (current.isValid()) emit FolderSelected(model_->filePath(current));
  });
  connect(model_, &QAbstractItemModel::layoutChanged, this, &ShellTree::KeepSelectionVisible);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &ShellTree::KeepSelectionVisible);
}

// Folders still being read can push the selected one out of sight as their rows arrive and are
// sorted. Until the deadline set by SetSelectedPathName() passes, a change scrolls back to it;
// scroll_queued_ merges a burst into one scroll, run from the event loop after the view has taken
// the rows in.
void ShellTree::KeepSelectionVisible() {
  if (keep_visible_.hasExpired() || scroll_queued_) return;
  scroll_queued_ = true;
  QTimer::singleShot(0, this, [this] {
    scroll_queued_ = false;
    if (currentIndex().isValid()) scrollTo(currentIndex(), QAbstractItemView::PositionAtCenter);
  });
}

// Returns false and leaves the selection alone when the path is no existing folder under a root.
// Otherwise FolderSelected goes out once in either branch: directly here, or through
// currentChanged.
bool ShellTree::SetSelectedPathName(const QString& path) {
  const QModelIndex index = model_->IndexForPath(path);
  if (!index.isValid()) return false;
  if (index == currentIndex()) {
    // Selecting the selected folder again refills whatever follows the tree.
    emit FolderSelected(model_->filePath(index));
  } else {
    setCurrentIndex(index);
  }
  scrollTo(index, QAbstractItemView::PositionAtCenter);
  keep_visible_ = QDeadlineTimer(2000);
  return true;
}

QString ShellTree::GetSelectedPathName() const {
  const QModelIndex current = currentIndex();
  // An item can stay current without being selected, and then does not count.
  if (!current.isValid() || !selectionModel()->isSelected(current)) return {};
  return model_->filePath(current);
}

// The current item is dropped as well, so that choosing the same folder next is a change again.
void ShellTree::ClearSelectedPath() {
  selectionModel()->clearSelection();
  selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void ShellTree::mousePressEvent(QMouseEvent* event) {
  // A right click selects the folder under the mouse, as a left click does.
  if (event->button() == Qt::RightButton) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) setCurrentIndex(index);
  }
  QTreeView::mousePressEvent(event);
}

}  // namespace kavelin
