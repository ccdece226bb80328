// The main window's small lists: recent files, favourite folders and files, the filter box.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>

#include "app/unit1.h"
#include "platform/qt/message_box.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"
#include "platform/text_file.h"

namespace kavelin {

namespace {

constexpr int kMaxRecentFiles = 10;

QStringList LoadLines(const QString& path) {
  QStringList lines;
  for (const std::string& line : LoadTextLines(path.toStdString())) lines << QString::fromStdString(line);
  return lines;
}

bool SaveLines(const QString& path, const QStringList& lines, std::string* error) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(lines.size()));
  for (const QString& line : lines) out.push_back(line.toStdString());
  return SaveTextLines(path.toStdString(), out, error);
}

// A menu caption shows "&" as a mnemonic mark; a path's own "&" must be doubled to show.
QString MenuText(const QString& text) {
  QString escaped = text;
  return escaped.replace('&', QStringLiteral("&&"));
}

}  // namespace

// ---- Recent files ----

void TForm1::LoadRecentList() {
  RecentFiles_.clear();
  for (const QString& line : LoadLines(RecentFilePath_)) {
    if (line.isEmpty()) continue;
    if (RecentFiles_.size() >= kMaxRecentFiles) break;
    RecentFiles_ << line;
  }
  BuildRecentMenu();
}

void TForm1::AddRecentFile(const QString& path) {
  RecentFiles_.removeOne(path);  // exact comparison: letter case counts
  RecentFiles_.prepend(path);
  while (RecentFiles_.size() > kMaxRecentFiles) RecentFiles_.removeLast();
}

void TForm1::BuildRecentMenu() {
  for (QAction* item : recent_items_) delete item;
  recent_items_.clear();
  delete recent_separator_;
  recent_separator_ = nullptr;
  for (int i = 0; i < RecentFiles_.size(); ++i) {
    // The caption is "&" + number + ":" + path; the path itself rides along as the item's data.
    auto* item = new QAction(QStringLiteral("&%1:").arg(i + 1) + MenuText(RecentFiles_[i]), FileMenu_);
    item->setData(RecentFiles_[i]);
    connect(item, &QAction::triggered, this, [this, item] { HistoryFileClick(item); });
    FileMenu_->insertAction(Exit1_, item);
    recent_items_.push_back(item);
  }
  if (!RecentFiles_.isEmpty()) recent_separator_ = FileMenu_->insertSeparator(Exit1_);
}

void TForm1::SaveRecentList() {
  std::string error;
  if (!SaveLines(RecentFilePath_, RecentFiles_, &error)) {
    ShowMessage(this, QStringLiteral("The list of recent files could not be saved.\n") + QString::fromStdString(error),
                QString(), MessageIcon::Warning);
  }
}

void TForm1::HistoryFileClick(QAction* item) {
  const QString path = item->data().toString();
  GoToFile(path);
  filter_->setCurrentIndex(0);
  filterSelect();
}

// ---- Favourites ----

QStringList TForm1::LoadFavorites(const QString& path) const { return LoadLines(path); }

void TForm1::FillFavoritesMenu(QMenu* menu, std::vector<QAction*>& items, const QString& path,
                               void (TForm1::*click)(QAction*)) {
  for (QAction* item : items) delete item;
  items.clear();
  const QStringList lines = LoadFavorites(path);
  for (int i = 0; i + 1 < lines.size(); i += 2) {
    QAction* item = menu->addAction(MenuText(lines[i]));
    item->setData(i / 2);  // the entry's number
    connect(item, &QAction::triggered, this, [this, item, click] { (this->*click)(item); });
    items.push_back(item);
  }
}

void TForm1::BuildFavoriteFoldersMenu() {
  FillFavoritesMenu(FavoriteFolders_, favorite_folder_items_, FavoriteFoldersPath_, &TForm1::FavoriteFolderClick);
}

void TForm1::BuildFavoriteFilesMenu() {
  FillFavoritesMenu(FavoriteFiles_, favorite_file_items_, FavoriteFilesPath_, &TForm1::FavoriteFileClick);
}

void TForm1::FavoriteFolderClick(QAction* item) {
  // The file is read again: the menu acts on what it holds now.
  const QStringList lines = LoadFavorites(FavoriteFoldersPath_);
  const int line = 2 * item->data().toInt() + 1;
  if (line < lines.size()) tree_->SetSelectedPathName(lines[line]);
}

void TForm1::FavoriteFileClick(QAction* item) {
  const QStringList lines = LoadFavorites(FavoriteFilesPath_);
  const int line = 2 * item->data().toInt() + 1;
  if (line < lines.size()) GoToFile(lines[line]);
}

// ---- Filter box ----

void TForm1::FillFilterBox() {
  FilterList_ = LoadLines(FilterFilePath_);
  filter_->clear();
  for (int i = 0; i + 1 < FilterList_.size(); i += 2) {
    filter_->addItem(FilterList_[i + 1] + '(' + FilterList_[i] + ')');
  }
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
