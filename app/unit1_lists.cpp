// The main window's small lists: recent files, favourite folders and files, the filter box.
#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <algorithm>

#include "app/favorites_dialogs.h"
#include "app/filter_dialogs.h"
#include "app/list_files.h"
#include "app/settings_dialogs.h"
#include "app/unit1.h"
#include "platform/qt/input_box.h"
#include "platform/qt/message_box.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"
#include "platform/text_file.h"

namespace kavelin {

namespace {

constexpr int kMaxRecentFiles = 10;

// A menu caption shows "&" as a mnemonic mark; a path's own "&" must be doubled to show.
QString MenuText(const QString& text) {
  QString escaped = text;
  return escaped.replace('&', QStringLiteral("&&"));
}

// The caption of a menu item that names a path (a recent file, a favourite): a long one gives way
// in the middle, so that the menu stays narrow enough to show its shortcut hints. The item still
// opens the whole path, which shows as its tooltip and status tip.
QString MenuPathText(const QMenu* menu, const QString& text) {
  constexpr int kMaxCharacters = 60;
  const QFontMetrics metrics(menu->font());
  int limit = metrics.averageCharWidth() * kMaxCharacters;
  if (const QScreen* screen = menu->screen()) limit = std::min(limit, std::max(screen->availableGeometry().width() / 3, 1));
  return MenuText(metrics.elidedText(text, Qt::ElideMiddle, limit));
}

void ShowFullPath(QMenu* menu, QAction* item, const QString& path) {
  menu->setToolTipsVisible(true);
  item->setToolTip(path);
  item->setStatusTip(path);
}

// Takes menu items out of their menu. They go only once the event loop runs again: the item
// whose click led here is still in its own signal handler.
void ReleaseItems(QMenu* menu, std::vector<QAction*>& items) {
  for (QAction* item : items) {
    menu->removeAction(item);
    item->deleteLater();
  }
  items.clear();
}

}  // namespace

// ---- Recent files ----

QString TForm1::LoadRecentList() {
  RecentFiles_.clear();
  QString error;
  for (const QString& line : LoadLines(RecentFilePath_, &error)) {
    if (line.isEmpty() || HasLineBreak(line)) continue;
    if (RecentFiles_.size() >= kMaxRecentFiles) break;
    RecentFiles_ << line;
  }
  BuildRecentMenu();
  return error;
}

void TForm1::AddRecentFile(const QString& path) {
  // The list file holds one path a line: a path with a line break in it cannot be kept.
  if (path.isEmpty() || HasLineBreak(path)) return;
  RecentFiles_.removeOne(path);  // exact comparison: letter case counts
  RecentFiles_.prepend(path);
  while (RecentFiles_.size() > kMaxRecentFiles) RecentFiles_.removeLast();
}

void TForm1::BuildRecentMenu() {
  ReleaseItems(FileMenu_, recent_items_);
  if (recent_separator_) {
    std::vector<QAction*> separator{recent_separator_};
    ReleaseItems(FileMenu_, separator);
    recent_separator_ = nullptr;
  }
  for (int i = 0; i < RecentFiles_.size(); ++i) {
    // The caption is "&" + number + ":" + path; the path itself rides along as the item's data.
    auto* item = new QAction(QStringLiteral("&%1:").arg(i + 1) + MenuPathText(FileMenu_, RecentFiles_[i]), FileMenu_);
    item->setData(RecentFiles_[i]);
    ShowFullPath(FileMenu_, item, RecentFiles_[i]);
    connect(item, &QAction::triggered, this, [this, item] { HistoryFileClick(item); });
    FileMenu_->insertAction(Exit1_, item);
    recent_items_.push_back(item);
  }
  if (!RecentFiles_.isEmpty()) recent_separator_ = FileMenu_->insertSeparator(Exit1_);
}

void TForm1::SaveRecentList() { SaveLines(this, RecentFilePath_, RecentFiles_); }

void TForm1::HistoryFileClick(QAction* item) {
  const QString path = item->data().toString();
  GoToFile(path);
  filter_->setCurrentIndex(0);
  filterSelect();
}

// ---- Favourites ----

QStringList TForm1::LoadFavorites(const QString& path) const { return LoadLines(path); }

QString TForm1::FillFavoritesMenu(QMenu* menu, std::vector<QAction*>& items, const QString& path,
                                  void (TForm1::*click)(QAction*)) {
  ReleaseItems(menu, items);
  QString error;
  const QStringList lines = LoadLines(path, &error);
  for (int i = 0; i + 1 < lines.size(); i += 2) {
    QAction* item = menu->addAction(MenuPathText(menu, lines[i]));
    item->setData(i / 2);  // the entry's number
    ShowFullPath(menu, item, lines[i + 1]);
    connect(item, &QAction::triggered, this, [this, item, click] { (this->*click)(item); });
    items.push_back(item);
  }
  return error;
}

QString TForm1::BuildFavoriteFoldersMenu() {
  return FillFavoritesMenu(FavoriteFolders_, favorite_folder_items_, FavoriteFoldersPath_, &TForm1::FavoriteFolderClick);
}

QString TForm1::BuildFavoriteFilesMenu() {
  return FillFavoritesMenu(FavoriteFiles_, favorite_file_items_, FavoriteFilesPath_, &TForm1::FavoriteFileClick);
}

void TForm1::FavoriteFolderClick(QAction* item) {
  // The file is read again: the menu acts on what it holds now, and an entry gone meanwhile
  // only brings the menu up to date.
  const QStringList lines = LoadFavorites(FavoriteFoldersPath_);
  const int entry = item->data().toInt();
  if (entry < PairCount(lines)) {
    tree_->SetSelectedPathName(lines[2 * entry + 1]);
  } else {
    BuildFavoriteFoldersMenu();
  }
}

void TForm1::FavoriteFileClick(QAction* item) {
  const QStringList lines = LoadFavorites(FavoriteFilesPath_);
  const int entry = item->data().toInt();
  if (entry < PairCount(lines)) {
    GoToFile(lines[2 * entry + 1]);
  } else {
    BuildFavoriteFilesMenu();
  }
}

void TForm1::Addcurrentfoldertofolderlist1Click() {
  const QString folder = tree_->GetSelectedPathName();
  if (folder.isEmpty()) {
    ShowMessage(this, QStringLiteral("No folder is selected."));
    return;
  }
  const auto description =
      InputQuery(this, QStringLiteral("Description"), QStringLiteral("Description of the folder:"), folder);
  if (!description) return;
  if (!OneLine(this, QStringLiteral("The description and the path"), {*description, folder})) return;
  QStringList lines = LoadLines(FavoriteFoldersPath_);
  AppendPair(lines, *description, folder);
  if (SaveLines(this, FavoriteFoldersPath_, lines)) BuildFavoriteFoldersMenu();
}

void TForm1::AddtoFavoriteFiles1Click() {
  if (CurrentPath_.isEmpty()) {
    ShowMessage(this, QStringLiteral("No file is opened."));
    return;
  }
  const QString path = CurrentPath_;
  const auto description = InputQuery(this, QStringLiteral("Description"), QStringLiteral("Description of the file:"), path);
  if (!description) return;
  if (!OneLine(this, QStringLiteral("The description and the path"), {*description, path})) return;
  QStringList lines = LoadLines(FavoriteFilesPath_);
  AppendPair(lines, *description, path);
  if (SaveLines(this, FavoriteFilesPath_, lines)) BuildFavoriteFilesMenu();
}

void TForm1::EditFolderList1Click() { Form5_->exec(); }

void TForm1::Editfileslist1Click() { Form7_->exec(); }

// ---- Dialogs ----

void TForm1::BuildDialogs() {
  Form3_ = new TForm3(ConfigFilePath_, FilterFilePath_, this);
  Form3_->OnRetainChanged = [this](bool on) { RetainSettingsOnExit_ = on; };
  frmMisc_ = new TfrmMisc(ConfigFilePath_, this);
  Form5_ = new TForm5(FavoriteFoldersPath_, this);
  Form5_->OnListChanged = [this] { BuildFavoriteFoldersMenu(); };
  Form6_ = new TForm6(FavoriteFoldersPath_, Form5_, Form5_);
  Form5_->ShowAddDialog = [this] { Form6_->exec(); };
  Form7_ = new TForm7(FavoriteFilesPath_, this);
  Form7_->OnListChanged = [this] { BuildFavoriteFilesMenu(); };
  frmFilter_ = new TfrmFilter(FilterFilePath_, this);
  frmAddFilter_ = new TfrmAddFilter(frmFilter_, frmFilter_);
  frmFilter_->ShowAddDialog = [this] { frmAddFilter_->exec(); };
}

void TForm1::config2Click() { Form3_->exec(); }

void TForm1::Miscsettings1Click() { frmMisc_->exec(); }

void TForm1::Filefilterboxsetting1Click() { frmFilter_->exec(); }

// ---- Filter box ----

QString TForm1::FillFilterBox() {
  QString error;
  FilterList_ = LoadLines(FilterFilePath_, &error);
  filter_->clear();
  for (int i = 0; i < PairCount(FilterList_); ++i) filter_->addItem(FilterItemText(FilterList_[2 * i], FilterList_[2 * i + 1]));
  return error;
}

void TForm1::filterSelect() {
  if (filter_->count() == 0) return;
  int i = filter_->currentIndex();
  if (i < 0 || i >= filter_->count()) {
    i = 0;
    filter_->setCurrentIndex(0);
  }
  if (2 * i < FilterList_.size()) list_->SetFileFilter(FilterList_[2 * i]);
  SetStatusPanel(6, QString::number(list_->ItemCount()) + QStringLiteral("Files"));
}

void TForm1::filterKeyPress() {
  const QString typed = filter_->lineEdit()->text();
  // A text picked from the list is that entry, not a mask of its own.
  const int entry = filter_->findText(typed, Qt::MatchExactly);
  if (entry >= 0) {
    filter_->setCurrentIndex(entry);
    filterSelect();
    return;
  }
  list_->SetFileFilter(typed);
  SetStatusPanel(6, QString::number(list_->ItemCount()) + QStringLiteral("Files"));
}

}  // namespace kavelin
