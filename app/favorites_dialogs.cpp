#include "app/favorites_dialogs.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/commonfunc.h"
#include "app/list_files.h"
#include "platform/qt/input_box.h"
#include "platform/qt/message_box.h"

namespace kavelin {

// ---- TFavoritesEdit ----

TFavoritesEdit::TFavoritesEdit(const QString& title, QString path, QWidget* parent)
    : QDialog(parent), path_(std::move(path)) {
  setWindowTitle(title);
  setModal(true);
  ListView1 = NewReportView(this, {QStringLiteral("Description"), QStringLiteral("Path")}, false);
  ListView1->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TFavoritesEdit::ListView1SelectItem);

  bRemove = new QPushButton(QStringLiteral("Remove"), this);
  bModify = new QPushButton(QStringLiteral("Modify"), this);
  Button4 = new QPushButton(QStringLiteral("Close"), this);
  Button4->setDefault(true);
  // No row is selected at first; ListView1SelectItem enables both buttons once one is.
  bRemove->setEnabled(false);
  bModify->setEnabled(false);
  connect(bRemove, &QPushButton::clicked, this, &TFavoritesEdit::bRemoveClick);
  connect(bModify, &QPushButton::clicked, this, &TFavoritesEdit::bModifyClick);
  connect(Button4, &QPushButton::clicked, this, &TFavoritesEdit::Button4Click);

  buttons_ = new QVBoxLayout;
  buttons_->addWidget(bRemove);
  buttons_->addWidget(bModify);
  // The stretch takes up the spare height, which keeps Close at the bottom, apart from the buttons
  // that act on a row.
  buttons_->addStretch(1);
  buttons_->addWidget(Button4);
  auto* row = new QHBoxLayout(this);
  row->addWidget(ListView1, 1);
  row->addLayout(buttons_);
  resize(520, 300);
}

QPushButton* TFavoritesEdit::AddButton(const QString& caption) {
  auto* button = new QPushButton(caption, this);
  // Index 0 is the top of the column, so a second button added this way would land above the
  // first.
  buttons_->insertWidget(0, button);
  return button;
}

// Refills the list from the file before the dialog appears, so reopening the same dialog object
// shows what the file holds by then.
void TFavoritesEdit::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

int TFavoritesEdit::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
  return selected.isEmpty() ? -1 : ListView1->indexOfTopLevelItem(selected.first());
}

void TFavoritesEdit::FillFavoritesList(const QString& path) {
  const QStringList lines = LoadLines(path);
  ListView1->clear();
  for (int i = 0; i < PairCount(lines); ++i) {
    auto* row = new QTreeWidgetItem(ListView1);
    row->setText(0, QString::number(i + 1) + ':' + lines[2 * i]);
    row->setText(1, lines[2 * i + 1]);
  }
  // The new rows start unselected, so this turns Remove and Modify off until the user picks one
  // again.
  ListView1SelectItem();
}

void TFavoritesEdit::ListView1SelectItem() {
  const bool selected = SelectedRow() >= 0;
  bRemove->setEnabled(selected);
  bModify->setEnabled(selected);
}

// Called after a successful save, and also when the chosen entry was no longer in the file. The
// list is refilled first, then the owner is told through OnListChanged, which may be unset.
void TFavoritesEdit::ListChanged() {
  FillFavoritesList(path_);
  if (OnListChanged) OnListChanged();
}

void TFavoritesEdit::bRemoveClick() {
  const int index = SelectedRow();
  if (index < 0) return;
  QStringList lines = LoadLines(path_);
  // The file may have changed since the list was filled: an entry gone is only shown gone.
  if (index < PairCount(lines)) {
    lines.remove(2 * index, 2);
    // When the save reports false, the list and the menu are left as they were.
    if (!SaveLines(this, path_, lines)) return;
  }
  ListChanged();
}

void TFavoritesEdit::bModifyClick() {
  const auto answer = InputQuery(this, QStringLiteral("Modify Description"), QStringLiteral("Please input a new Description:"),
                                 QStringLiteral("New Description"));
  // Cancelling leaves the file and the list alone but still calls OnListChanged; an empty answer,
  // below, ends without that call.
  if (!answer) {
    if (OnListChanged) OnListChanged();
    return;
  }
  if (answer->isEmpty()) return;
  // A description has to stay on one line, since an extra line in the file would shift all the
  // pairs after it.
  if (!OneLine(this, QStringLiteral("The description"), {*answer})) return;
  // The selection is read after the prompt has closed, so the row selected at that moment is the
  // one renamed.
  const int index = SelectedRow();
  if (index < 0) return;
  QStringList lines = LoadLines(path_);
  if (index < PairCount(lines)) {
    lines[2 * index] = *answer;
    if (!SaveLines(this, path_, lines)) return;
  }
  ListChanged();
}

void TFavoritesEdit::Button4Click() { accept(); }

// ---- TForm5, TForm7 ----

TForm5::TForm5(QString folders_path, QWidget* parent)
    : TFavoritesEdit(QStringLiteral("Edit FoldersList"), std::move(folders_path), parent) {
  setObjectName(QStringLiteral("Form5"));
  Button1 = AddButton(QStringLiteral("Add"));
  connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
}

void TForm5::Button1Click() {
  // Does nothing until the owner has set ShowAddDialog.
  if (ShowAddDialog) ShowAddDialog();
}

TForm7::TForm7(QString files_path, QWidget* parent)
    : TFavoritesEdit(QStringLiteral("Edit FilesList"), std::move(files_path), parent) {
  setObjectName(QStringLiteral("Form7"));
}

// ---- TForm6 ----

TForm6::TForm6(QString folders_path, TForm5* list, QWidget* parent)
    : QDialog(parent), path_(std::move(folders_path)), list_(list) {
  setObjectName(QStringLiteral("Form6"));
  setWindowTitle(QStringLiteral("Add to folderlist"));
  setModal(true);
  Edit1 = new QLineEdit(this);
  Edit2 = new QLineEdit(this);
  Button1 = new QPushButton(QStringLiteral("Select..."), this);
  Button2 = new QPushButton(QStringLiteral("Add"), this);
  Button3 = new QPushButton(QStringLiteral("Close"), this);
  connect(Button1, &QPushButton::clicked, this, &TForm6::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm6::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm6::Button3Click);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Description:"), this), 0, 0);
  grid->addWidget(Edit1, 0, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Path:"), this), 1, 0);
  grid->addWidget(Edit2, 1, 1);
  grid->addWidget(Button1, 1, 2);
  grid->addLayout(DialogButtonRow(Button2, Button3), 2, 0, 1, 3);
  resize(440, 120);
}

void TForm6::Button1Click() {
  QString folder = SelectDirectory(this, QStringLiteral("Select Path to search"));
  if (folder.isEmpty()) return;
  // A chosen folder is entered with one slash at its end: "/home/a" becomes "/home/a/", while "/"
  // stays as it is. A path typed by hand does not pass through here and is stored as typed.
  if (!folder.endsWith('/')) folder += '/';
  Edit2->setText(folder);
}

void TForm6::Button2Click() {
  const QString description = Edit1->text();
  const QString folder = Edit2->text();
  if (description.isEmpty() || folder.isEmpty()) return;
  if (!OneLine(this, QStringLiteral("The description and the path"), {description, folder})) return;
  // isDir is false for a missing path as well as for a plain file, so both are refused before the
  // favourites file is loaded.
  if (!QFileInfo(folder).isDir()) {
    ShowMessage(this, QStringLiteral("Path is invalid."));
    return;
  }
  QStringList lines = LoadLines(path_);
  AppendPair(lines, description, folder);
  if (!SaveLines(this, path_, lines)) return;
  // The list is optional. Its owner has to be told separately, because FillFavoritesList only
  // redraws the rows. The add dialog stays open afterwards with its fields unchanged.
  if (list_) {
    list_->FillFavoritesList(path_);
    if (list_->OnListChanged) list_->OnListChanged();
  }
}

void TForm6::Button3Click() { accept(); }

}  // namespace kavelin
