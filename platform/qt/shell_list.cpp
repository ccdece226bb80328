/*
 * Shows the entries of one folder in a table or an icon view that share one file system model and
 * one selection, so switching between them keeps what is selected. SetFolder() points both views
 * at the folder; loads, row changes and new filters then restart one short timer, whose timeout
 * emits FillComplete and renews the file watches. Selections reach listeners through ItemSelected,
 * at once or from the event loop. Refresh() replaces the model and the selection model, so slots
 * have to read model_ and selection_ when they run.
 */
#include "platform/qt/shell_list.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QSet>
#include <QFileSystemWatcher>
#include <QFileInfo>
#include <QHeaderView>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>

#include "platform/qt/desktop_services.h"
#include "platform/qt/file_clipboard.h"
#include "platform/qt/message_box.h"
#include "platform/qt/properties_dialog.h"
#include "platform/qt/shell_icons.h"
#include "platform/qt/sort_header.h"
#include "platform/qt/thumbnails.h"
#include "platform/qt/file_work.h"
#include "platform/qt/trash_command.h"

namespace kavelin {
namespace {

constexpr int kLargeIconEdge = 48;
constexpr int kThumbnailEdge = 96;

QDir::Filters ListFilters(bool hide_folders) {
  // System: FIFOs, sockets and devices are listed too (the viewers refuse them, the list does not).
  const QDir::Filters common = QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
  // AllDirs: name filters never hide a folder.
  return hide_folders ? common : common | QDir::AllDirs | QDir::Drives;
}

// Each line says what became of its entry: one stands alone, more come under the heading `what`.
void ShowErrors(QWidget* owner, const QString& what, const QStringList& errors) {
  if (errors.isEmpty()) return;
  ShowMessage(owner, errors.size() == 1 ? errors.first() : what + QStringLiteral("\n\n") + errors.join('\n'), {},
              MessageIcon::Warning);
}

}  // namespace

// An empty result means no filter at all, so one catch-all pattern discards the patterns collected
// before it: "*.jpg;*.*" gives an empty list, while " *.jpg ; ;*.png" gives "*.jpg" and "*.png",
// its blank middle part dropped after trimming.
QStringList MaskToNameFilters(const QString& mask) {
  QStringList filters;
  for (QString part : mask.split(';', Qt::SkipEmptyParts)) {
    part = part.trimmed();
    if (part.isEmpty()) continue;
    if (part == QLatin1String("*.*") || part == QLatin1String("*")) return {};
    filters << part;
  }
  return filters;
}

// Builds the views, the timer and the watcher before InstallModel(), which uses the views and
// whose slots start the timer, and calls SetViewStyle() last because it needs model_ and
// selection_.
ShellList::ShellList(QWidget* parent) : QWidget(parent) {
  stack_ = new QStackedWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);

  details_ = new QTableView(stack_);
  details_->setHorizontalHeader(new SortArrowHeader(details_));
  details_->horizontalHeader()->setSectionsClickable(true);  // as the table's own header
  details_->horizontalHeader()->setHighlightSections(true);
  details_->setShowGrid(grid_);
  details_->setSortingEnabled(true);
  details_->verticalHeader()->hide();
  details_->verticalHeader()->setDefaultSectionSize(details_->fontMetrics().height() + 6);
  details_->horizontalHeader()->setStretchLastSection(true);
  details_->setWordWrap(false);
  details_->setSelectionBehavior(QAbstractItemView::SelectRows);
  stack_->addWidget(details_);

  icons_ = new QListView(stack_);
  stack_->addWidget(icons_);

  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(details_), static_cast<QAbstractItemView*>(icons_)}) {
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setDragEnabled(true);
    view->setDragDropMode(QAbstractItemView::DragOnly);
    view->installEventFilter(this);
    // Drops are taken by the list itself (the paste rules), not by the model.
    view->viewport()->setAcceptDrops(true);
    // Key presses arrive at the view and drag events at its viewport, so eventFilter() is
    // installed on both.
    view->viewport()->installEventFilter(this);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) { ShowContextMenu(view, pos); });
    connect(view, &QAbstractItemView::activated, this, &ShellList::Activated);
  }

  // Each start() begins the 50 ms again, so a burst ends in one timeout: rows arriving at 0, 30
  // and 60 ms give a single FillComplete at about 110 ms.
  fill_timer_ = new QTimer(this);
  fill_timer_->setSingleShot(true);
  fill_timer_->setInterval(50);
  connect(fill_timer_, &QTimer::timeout, this, &ShellList::FillComplete);
  file_watcher_ = new QFileSystemWatcher(this);
  connect(fill_timer_, &QTimer::timeout, this, &ShellList::WatchFiles);
  connect(file_watcher_, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
    model_->EntryChanged(path);
    // A file replaced by rename is a new inode: watch it again.
    if (QFileInfo(path).isFile() && !file_watcher_->files().contains(path)) file_watcher_->addPath(path);
  });
  InstallModel();

  item_menu_ = new QMenu(this);
  // A command with a key is also added to the list widget itself, since its shortcut has to work
  // while the menu is closed and the focus is in one of the views.
  auto add = [this](const QString& text, const QKeySequence& keys, auto slot) {
    QAction* action = item_menu_->addAction(text, this, slot);
    if (!keys.isEmpty()) {
      action->setShortcut(keys);
      action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      addAction(action);
    }
    return action;
  };
  add(QStringLiteral("&Open"), {}, [this] { OpenSelected(); });
  item_menu_->addSeparator();
  add(QStringLiteral("Cu&t"), QKeySequence::Cut, [this] { CopySelected(true); });
  add(QStringLiteral("&Copy"), QKeySequence::Copy, [this] { CopySelected(false); });
  add(QStringLiteral("&Paste"), QKeySequence::Paste, [this] { DoCommandForFolder(QStringLiteral("paste")); });
  item_menu_->addSeparator();
  add(QStringLiteral("&Rename"), {}, [this] { RenameSelected(); });
  add(QStringLiteral("Move to T&rash"), QKeySequence::Delete, [this] { TrashSelected(); });
  item_menu_->addSeparator();
  add(QStringLiteral("P&roperties"), {}, [this] {
    const QStringList paths = SelectedPaths();
    ShowPropertiesDialog(paths.isEmpty() ? folder_ : paths.first(), window());
  });

  SetViewStyle(ShellViewStyle::Report);
}

ShellList::~ShellList() = default;

QModelIndex ShellList::RootIndex() const { return details_->rootIndex(); }

// Gives an invalid index for a row out of range, -1 included, which SelectItem() and
// RenameSelected() rely on.
QModelIndex ShellList::Row(int row) const { return model_->index(row, 0, RootIndex()); }

QAbstractItemView* ShellList::CurrentView() const {
  return style_ == ShellViewStyle::Report ? static_cast<QAbstractItemView*>(details_) : icons_;
}

// Stores the path absolute and cleaned, the form that the directoryLoaded handler compares with
// and GoUp() tests against "/". A relative path is taken from the current directory.
void ShellList::SetFolder(const QString& path) {
  const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // A folder listed before is not read again, so no load event comes for it.
  const QModelIndex known = model_->index(folder);
  // Asked before setRootPath(), which can start the read itself and so change the answer.
  const bool needs_fetch = !known.isValid() || model_->canFetchMore(known);
  folder_ = folder;
  model_->CancelPendingThumbnails();
  // The model keeps the rows of earlier folders, so their selection would survive the change of
  // root unless cleared here.
  selection_->clear();
  const QModelIndex root = model_->setRootPath(folder_);
  details_->setRootIndex(root);
  icons_->setRootIndex(root);
  if (!needs_fetch) ScheduleFillComplete();
}

void ShellList::ScheduleFillComplete() { fill_timer_->start(); }

// Brings the watches in line with the rows now listed by changing only the difference: with a and
// b watched and b and c listed, a is removed, c is added and b is left alone. With no folder
// listed, rows is 0 and the watches are all removed.
void ShellList::WatchFiles() {
  // Each watch is a kernel resource of the user's; a folder of very many files keeps its sizes
  // as read, past the first few thousand.
  constexpr int kMaxWatchedFiles = 2000;
  QSet<QString> wanted;
  const QModelIndex root = RootIndex();
  const int rows = folder_.isEmpty() ? 0 : model_->rowCount(root);
  for (int row = 0; row < rows && wanted.size() < kMaxWatchedFiles; ++row) {
    const QFileInfo info = model_->fileInfo(model_->index(row, 0, root));
    if (info.isFile() && !info.isSymLink()) wanted.insert(info.absoluteFilePath());
  }
  const QStringList watched_list = file_watcher_->files();
  const QSet<QString> watched(watched_list.begin(), watched_list.end());
  QStringList gone;
  for (const QString& path : watched_list) {
    if (!wanted.contains(path)) gone << path;
  }
  if (!gone.isEmpty()) file_watcher_->removePaths(gone);
  QStringList added;
  for (const QString& path : wanted) {
    if (!watched.contains(path)) added << path;
  }
  if (!added.isEmpty()) file_watcher_->addPaths(added);
}

// Sets up icons_ for style_, which has to be assigned first. Word wrap, grid size and spacing go
// back to plain values before the switch because a case sets them only where it needs them;
// otherwise the spacing of List would carry over into SmallIcon.
void ShellList::ConfigureListView() {
  icons_->setUniformItemSizes(false);
  icons_->setWrapping(true);
  icons_->setResizeMode(QListView::Adjust);
  icons_->setMovement(QListView::Static);
  icons_->setWordWrap(false);
  icons_->setGridSize(QSize());
  icons_->setSpacing(0);
  const int small = style()->pixelMetric(QStyle::PM_SmallIconSize);
  switch (style_) {
    case ShellViewStyle::List:
      icons_->setViewMode(QListView::ListMode);
      icons_->setFlow(QListView::TopToBottom);
      icons_->setIconSize(QSize(small, small));
      icons_->setSpacing(1);
      break;
    case ShellViewStyle::SmallIcon:
      icons_->setViewMode(QListView::ListMode);
      icons_->setFlow(QListView::LeftToRight);
      icons_->setIconSize(QSize(small, small));
      icons_->setGridSize(QSize(180, small + 6));
      break;
    case ShellViewStyle::Icon:
      icons_->setViewMode(QListView::IconMode);
      icons_->setIconSize(QSize(kLargeIconEdge, kLargeIconEdge));
      // Cells of 100 by 88 pixels around a 48 pixel icon leave room for a wrapped name below it.
      icons_->setGridSize(QSize(kLargeIconEdge + 52, kLargeIconEdge + 40));
      icons_->setWordWrap(true);
      break;
    case ShellViewStyle::Thumbnails:
      icons_->setViewMode(QListView::IconMode);
      icons_->setIconSize(QSize(kThumbnailEdge + 4, kThumbnailEdge + 4));
      icons_->setGridSize(QSize(kThumbnailEdge + 40, kThumbnailEdge + 44));
      icons_->setWordWrap(true);
      break;
    case ShellViewStyle::Report: break;
  }
}

// The thumbnail setting lives in the model, so it is turned off again for the other styles. The
// selection is shared, but each view has its own scroll position, so a selected item is brought
// into sight.
void ShellList::SetViewStyle(ShellViewStyle style) {
  style_ = style;
  model_->SetThumbnails(style == ShellViewStyle::Thumbnails, kThumbnailEdge);
  if (style == ShellViewStyle::Report) {
    stack_->setCurrentWidget(details_);
  } else {
    ConfigureListView();
    stack_->setCurrentWidget(icons_);
  }
  const QModelIndexList selected = selection_->selectedIndexes();
  if (!selected.isEmpty()) CurrentView()->scrollTo(selected.first());
}

void ShellList::SetGridLines(bool on) {
  grid_ = on;
  details_->setShowGrid(on);
}

// The setting is kept for InstallModel() too, which applies it to the model that Refresh() makes.
// A filter change need not cause a load event, so the fill is scheduled here.
void ShellList::SetHideFolders(bool hide) {
  hide_folders_ = hide;
  model_->setFilter(ListFilters(hide));
  ScheduleFillComplete();
}

void ShellList::SetFileFilter(const QString& mask) {
  name_filters_ = MaskToNameFilters(mask);
  model_->setNameFilters(name_filters_);
  ScheduleFillComplete();
}

// An invalid root index stands for the model's own top level, whose rows would be counted if no
// folder were listed, so that case answers 0.
int ShellList::ItemCount() const { return folder_.isEmpty() ? 0 : model_->rowCount(RootIndex()); }

QString ShellList::ItemPath(int row) const { return model_->filePath(Row(row)); }

bool ShellList::ItemIsFolder(int row) const { return model_->isDir(Row(row)); }

// Selected indexes come in the order of selection, and in the details view one for each column, so
// the lowest row is searched for: with rows 4 and 2 selected the answer is 2.
int ShellList::ItemIndex() const {
  int first = -1;
  const QModelIndex root = RootIndex();
  for (const QModelIndex& index : selection_->selectedIndexes()) {
    if (index.parent() != root) continue;
    if (first < 0 || index.row() < first) first = index.row();
  }
  return first;
}

void ShellList::SelectItem(int row) {
  const QModelIndex index = Row(row);
  if (!index.isValid()) return;
  SelectAtOnce(index);
}

void ShellList::SelectAtOnce(const QModelIndex& index) {
  // Announced once the selection model has made the change and the item is in sight, not from
  // the model's signal: the handler may run the event loop (a picture that decodes), and a key
  // handled meanwhile would count as part of this change, announced from inside the view's own
  // handling, which then selects its item again over the newer ones.
  selecting_ = true;
  selection_->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  selecting_ = false;
  CurrentView()->scrollTo(index);
  // AnnounceSelection() set the flag during setCurrentIndex() if the item was newly selected. If
  // it was selected before, nothing is announced, and exchange() leaves the flag clear for the
  // next call.
  if (!std::exchange(selected_at_once_, false)) return;
  announcement_due_ = false;  // this announcement covers one still queued
  emit ItemSelected();
}

// Called on each change that selects something. While selecting_ is set it only leaves a note for
// SelectAtOnce(); otherwise it queues one announcement, and further changes before it runs are
// covered by that one.
void ShellList::AnnounceSelection() {
  if (selecting_) {
    selected_at_once_ = true;
    return;
  }
  if (std::exchange(announcement_due_, true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The flag is cleared before the signal goes out, so a selection made while a handler runs
        // queues an announcement of its own; a flag already cleared by SelectAtOnce() makes this
        // call do nothing.
        if (std::exchange(announcement_due_, false)) emit ItemSelected();
      },
      Qt::QueuedConnection);
}

void ShellList::ClearSelection() { selection_->clearSelection(); }

QStringList ShellList::SelectedPaths() const {
  std::vector<int> rows;
  const QModelIndex root = RootIndex();
  for (const QModelIndex& index : selection_->selectedIndexes()) {
    // The details view selects whole rows with one index per column; taking column 0 alone yields
    // each path once.
    if (index.parent() == root && index.column() == 0) rows.push_back(index.row());
  }
  std::sort(rows.begin(), rows.end());
  QStringList paths;
  for (int row : rows) paths << ItemPath(row);
  return paths;
}

QStringList ShellList::SelectedFiles() const {
  QStringList files;
  for (const QString& path : SelectedPaths()) {
    if (!QFileInfo(path).isDir()) files << path;
  }
  return files;
}

// Hands both views over to a new model with the current filters. The old selection model may be
// deleted only when both views have let go of it, details_ through setModel() and icons_ through
// setSelectionModel(). The constructor calls this with model_ still null, Refresh() with a model
// to replace.
void ShellList::InstallModel() {
  ShellFileModel* old_model = model_;
  QItemSelectionModel* old_selection = selection_;
  model_ = new ShellFileModel(this);
  model_->setReadOnly(false);  // names are edited in place (rename, new folder)
  model_->setIconProvider(SharedIconProvider());
  model_->setNameFilterDisables(false);
  model_->setFilter(ListFilters(hide_folders_));
  model_->setNameFilters(name_filters_);

  // The user's sorting is read back from the header for the new model; the first model starts by
  // name, ascending.
  const int sort_column = old_model ? details_->horizontalHeader()->sortIndicatorSection() : 0;
  const Qt::SortOrder sort_order = old_model ? details_->horizontalHeader()->sortIndicatorOrder() : Qt::AscendingOrder;
  details_->setModel(model_);
  selection_ = details_->selectionModel();
  icons_->setModel(model_);
  // setModel() gave icons_ a selection model of its own, which the view does not delete when
  // another takes its place.
  QItemSelectionModel* made = icons_->selectionModel();
  icons_->setSelectionModel(selection_);  // one selection, whichever view shows it
  delete made;
  delete old_selection;
  if (old_model) old_model->deleteLater();
  details_->sortByColumn(sort_column, sort_order);
  if (!old_model) {
    details_->setColumnWidth(0, 260);
    details_->setColumnWidth(1, 90);
    details_->setColumnWidth(2, 120);
  }

  connect(selection_, &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection&) {
            if (!selected.isEmpty()) AnnounceSelection();
          });
  connect(model_, &QFileSystemModel::fileRenamed, this,
          [this](const QString& folder, const QString& old_name, const QString& new_name) {
            emit ItemRenamed(QDir(folder).filePath(old_name), QDir(folder).filePath(new_name));
          });
  // Said once the editor has closed: a box shown while it commits would take its focus and
  // commit it again.
  connect(
      model_, &ShellFileModel::RenameRefused, this,
      [this](const QString& path, const QString& new_name, const QString& why) {
        ShowMessage(window(),
                    QStringLiteral("\"%1\" cannot be renamed to \"%2\".\n%3").arg(QFileInfo(path).fileName(), new_name, why),
                    QStringLiteral("Rename"), MessageIcon::Warning);
      },
      Qt::QueuedConnection);
  connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
    // The model also reports folders other than the listed one, such as one left before its load
    // ended; those must not complete this fill.
    if (QDir::cleanPath(path) == folder_) ScheduleFillComplete();
  });
  // Entries that come and go after the fill (the change notification) refresh the count.
  auto changed = [this](const QModelIndex& parent) {
    if (parent == RootIndex()) ScheduleFillComplete();
  };
  connect(model_, &QAbstractItemModel::rowsInserted, this, changed);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, changed);
}

void ShellList::Refresh() {
  // QFileSystemModel has no re-read; listing the folder from a fresh model reads it anew.
  const QString folder = folder_;
  InstallModel();
  // The new model has no root yet, so ItemCount() has to answer 0 until SetFolder() names the
  // folder again.
  folder_.clear();
  // Repeated because the thumbnail setting went with the replaced model.
  SetViewStyle(style_);
  if (!folder.isEmpty()) SetFolder(folder);
}

// Only asks for the change: "/home/u" emits "/home", and the list moves when a receiver calls
// SetFolder().
void ShellList::GoUp() {
  if (folder_.isEmpty() || folder_ == QLatin1String("/")) return;
  emit FolderActivated(QFileInfo(folder_).absolutePath());
}

// A true result means that the folder exists on disk; its name opens for editing later, from the
// timer, if it shows up in the list.
bool ShellList::CreateNewFolder(QString* error) {
  if (folder_.isEmpty()) {
    if (error) *error = QStringLiteral("No folder is listed.");
    return false;
  }
  const QString name = UniqueNameIn(folder_, QStringLiteral("New Folder"));
  if (!QDir(folder_).mkdir(name)) {
    if (error) *error = QStringLiteral("Cannot create a folder in ") + folder_ + '.';
    return false;
  }
  const QString path = QDir(folder_).filePath(name);
  // The watcher brings the new folder in; open its name for editing once it is there.
  auto attempts = std::make_shared<int>(0);
  auto* timer = new QTimer(this);
  timer->setInterval(20);
  connect(timer, &QTimer::timeout, this, [this, timer, path, attempts] {
    const QModelIndex index = model_->index(path);
    // The parent test fails when the user has gone to another folder meanwhile, so no editor opens
    // there.
    if (index.isValid() && index.parent() == RootIndex()) {
      timer->deleteLater();
      selection_->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      CurrentView()->scrollTo(index);
      CurrentView()->edit(index);
    } else if (++*attempts > 100) {
      // Gives up after about 2 seconds, 100 ticks of 20 ms; the folder itself stays.
      timer->deleteLater();
    }
  });
  timer->start();
  return true;
}

void ShellList::DoCommandForFolder(const QString& verb) {
  if (folder_.isEmpty()) return;
  if (verb == QLatin1String("paste")) {
    if (FileWorkRunning()) return;
    QStringList sources;
    bool cut = false;
    if (!ClipboardFiles(&sources, &cut)) return;
    const PasteResult result =
        TransferInBackground(window(), sources, folder_, cut, NameTaken::kFreeName, TransferVerb::kPasted);
    // A cut whose entries all went is done with; one that was cancelled or failed stays to paste.
    if (cut && result.errors.isEmpty() && !result.cancelled && result.done > 0) QGuiApplication::clipboard()->clear();
    ShowErrors(window(), QStringLiteral("Some entries could not be pasted:"), result.errors);
  } else if (verb == QLatin1String("properties")) {
    ShowPropertiesDialog(folder_, window());
  }
}

// The current item can be unselected, for instance after a Ctrl click took it out, so the first
// selected row stands in for it. With nothing selected Row(-1) is invalid and no editor opens.
void ShellList::RenameSelected() {
  const QModelIndex current = selection_->currentIndex();
  const QModelIndex index = current.isValid() && selection_->isSelected(current) ? current.siblingAtColumn(0)
                                                                                    : Row(ItemIndex());
  if (index.isValid()) CurrentView()->edit(index);
}

void ShellList::TrashSelected() {
  // One move at a time: a Delete pressed while one runs does nothing.
  if (FileWorkRunning()) return;
  const QStringList paths = SelectedPaths();
  if (paths.isEmpty() || !AskToTrash(window(), paths)) return;
  TrashOutcome outcome;
  if (!MoveEntriesToTrash(window(), paths, &outcome)) return;
  if (!outcome.trashed.isEmpty()) emit ItemsTrashed(outcome.trashed);
  ShowTrashFailures(window(), outcome);
}

void ShellList::CopySelected(bool cut) {
  const QStringList paths = SelectedPaths();
  if (!paths.isEmpty()) PutFilesOnClipboard(paths, cut);
}

// A single folder is opened by asking to list it. In a larger selection folders are skipped and
// the files alone are opened, so two selected folders do nothing.
void ShellList::OpenSelected() {
  const QStringList paths = SelectedPaths();
  if (paths.size() == 1 && QFileInfo(paths.first()).isDir()) {
    emit FolderActivated(paths.first());
    return;
  }
  for (const QString& path : paths) {
    if (!QFileInfo(path).isDir()) DesktopServices::Instance().OpenUrl(QUrl::fromLocalFile(path));
  }
}

void ShellList::Activated(const QModelIndex& index) {
  const QString path = model_->filePath(index.siblingAtColumn(0));
  if (model_->isDir(index)) {
    emit FolderActivated(path);
  } else {
    DesktopServices::Instance().OpenUrl(QUrl::fromLocalFile(path));
  }
}

// The place of the click decides: the item menu over an item, else the popup set by
// SetPopupMenu(), else a small built-in one. exec() blocks, so the local menu lives until it is
// closed.
void ShellList::ShowContextMenu(QAbstractItemView* view, const QPoint& pos) {
  const QModelIndex index = view->indexAt(pos);
  const QPoint global = view->viewport()->mapToGlobal(pos);
  if (index.isValid()) {
    // A right click on an item outside the selection selects that item alone.
    if (!selection_->isSelected(index)) {
      selection_->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    item_menu_->exec(global);
    return;
  }
  if (popup_) {
    popup_->exec(global);
    return;
  }
  QMenu menu;
  menu.addAction(QStringLiteral("&Paste"), this, [this] { DoCommandForFolder(QStringLiteral("paste")); });
  menu.addAction(QStringLiteral("P&roperties"), this, [this] { DoCommandForFolder(QStringLiteral("properties")); });
  menu.exec(global);
}

// Handles enter, move and drop events alike and returns true for them, so the view's own drag
// handling never sees them.
bool ShellList::DropEvent(QAbstractItemView* view, QEvent* event) {
  auto* drop = static_cast<QDropEvent*>(event);
  // Nothing is taken while another file work runs.
  if (folder_.isEmpty() || !drop->mimeData()->hasUrls() || FileWorkRunning()) {
    drop->ignore();
    return true;
  }
  // Shift means move, anything else copy; the action is set on enter and move events too, so the
  // drag can show it before the drop.
  const bool move = drop->modifiers() & Qt::ShiftModifier;
  drop->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
  drop->accept();
  if (event->type() != QEvent::Drop) return true;
  const QModelIndex under = view->indexAt(drop->position().toPoint());
  const QString target = under.isValid() && model_->isDir(under) ? model_->filePath(under.siblingAtColumn(0)) : folder_;
  QStringList sources;
  for (const QUrl& url : drop->mimeData()->urls()) {
    // A drag that ends on its own folder is no request to copy the entry beside itself.
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).absolutePath() != QDir::cleanPath(target)) {
      sources << url.toLocalFile();
    }
  }
  const PasteResult result = TransferInBackground(window(), sources, target, move);
  ShowErrors(window(), move ? QStringLiteral("Some entries could not be moved:") : QStringLiteral("Some entries could not be copied:"),
             result.errors);
  return true;
}

bool ShellList::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop) {
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(details_), static_cast<QAbstractItemView*>(icons_)}) {
      if (watched == view->viewport()) return DropEvent(view, event);
    }
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The details view is a table: its Home and End keys go to the first and last column of the
    // row. In a file list they go to the first and last item (with Shift, selecting up to it).
    if (watched == details_ && (key->key() == Qt::Key_Home || key->key() == Qt::Key_End) &&
        !(key->modifiers() & Qt::ControlModifier) && ItemCount() > 0) {
      const QModelIndex target = Row(key->key() == Qt::Key_Home ? 0 : ItemCount() - 1);
      const QModelIndex from = selection_->currentIndex();
      // With Shift the range runs from the current item to the end asked for: from row 3 of 10,
      // End selects rows 3 to 9. It is made outside SelectAtOnce(), so its announcement is queued.
      // The current item is then moved with NoUpdate to keep the range selected.
      if ((key->modifiers() & Qt::ShiftModifier) && from.isValid()) {
        selection_->select(QItemSelection(from.siblingAtColumn(0), target), QItemSelectionModel::ClearAndSelect |
                                                                             QItemSelectionModel::Rows);
        selection_->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
        details_->scrollTo(target);
      } else {
        SelectAtOnce(target);
      }
      return true;
    }
    // A name being edited takes its own keys, so a Backspace that reaches the view is ours.
    if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier &&
        qobject_cast<QAbstractItemView*>(watched)) {
      GoUp();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kavelin
