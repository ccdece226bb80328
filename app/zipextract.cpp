/*
 * Lets the user choose a target folder and the options for an extraction. The folder list holds
 * the current folder, and the path field, file list and drive box follow it. Whatever picks a
 * folder (a list entry, a drive, a typed path or a new folder) goes through SetDirectory, whose
 * Changed signal refreshes the rest. Showing the dialog runs FormActivate, which resets the file
 * choice and the path field. Accepting first moves the list to the typed folder, so the caller can
 * read the result there.
 */
#include "app/zipextract.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>

#include "app/prompts.h"
#include "platform/qt/message_box.h"
#include "platform/qt/shell_tree.h"

namespace kavelin {

namespace {

// Each list item keeps its full path under this role, as its text is only an indented folder name.
constexpr int kPathRole = Qt::UserRole + 1;

// A name typed for a new folder that would not name one entry of the listed folder.
bool IsRefusedFolderName(const QString& name) {
  return name.contains('/') || name == QLatin1String(".") || name == QLatin1String("..");
}

}  // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
  setObjectName(QStringLiteral("DirectoryListBox1"));
  // The path is taken out of the item before SetDirectory runs, because Update then deletes every
  // item, the activated one included.
  connect(this, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { SetDirectory(item->data(kPathRole).toString()); });
}

// An empty path or one that is no folder returns false and leaves the list as it was. Otherwise
// the path is made absolute and tidied, so "/home/a/../b/" is kept as "/home/b". The rows are
// rebuilt even for the same folder, which picks up changes on disk, but Changed is sent only when
// the folder differs.
bool TDirectoryListBox::SetDirectory(const QString& path) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isDir()) return false;
  const QString folder = QDir::cleanPath(info.absoluteFilePath());
  const bool changed = folder != directory_;
  directory_ = folder;
  Update();
  if (changed) emit Changed(directory_);
  return true;
}

void TDirectoryListBox::Update() {
  clear();
  if (directory_.isEmpty()) return;
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  // The chain of folders from "/" down to the current one, each indented one step further.
  QStringList chain;
  // For "/home/ann" the chain becomes "/", "/home", "/home/ann", indented by 0, 2 and 4 spaces.
  // The second test ends the loop at a path that is its own parent, which would otherwise repeat
  // for ever.
  for (QString p = directory_;; p = QFileInfo(p).path()) {
    chain.prepend(p);
    if (p == QLatin1String("/") || QFileInfo(p).path() == p) break;
  }
  int depth = 0;
  for (const QString& p : chain) {
    // The root has an empty file name, so its path is shown instead.
    const QString name = p == QLatin1String("/") ? p : QFileInfo(p).fileName();
    auto* item = new QListWidgetItem(open, QString(depth * 2, ' ') + name, this);
    item->setData(kPathRole, p);
    ++depth;
  }
  // The last row is the current folder only until the subfolders are added, so it must be selected
  // here.
  setCurrentRow(count() - 1);
  const QDir dir(directory_);
  for (const QFileInfo& sub : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
    auto* item = new QListWidgetItem(closed, QString(depth * 2, ' ') + sub.fileName(), this);
    item->setData(kPathRole, sub.absoluteFilePath());
  }
}

// The function must be callable: FormActivate and RadioGroup1Click call it without a test, and an
// empty one would throw.
TfrmExtract::TfrmExtract(std::function<int()> selected_rows, QWidget* parent)
    : QDialog(parent), selected_rows_(std::move(selected_rows)) {
  setObjectName(QStringLiteral("frmExtract"));
  setWindowTitle(QStringLiteral("Extract"));
  setModal(true);

  auto* label2 = new QLabel(QStringLiteral("Extract &To:"), this);
  Edit1_ = new QLineEdit(this);
  Edit1_->setObjectName(QStringLiteral("Edit1"));
  label2->setBuddy(Edit1_);
  auto* label1 = new QLabel(QStringLiteral("Select Folder:"), this);
  DriveComboBox1_ = new QComboBox(this);
  DriveComboBox1_->setObjectName(QStringLiteral("DriveComboBox1"));
  for (const ShellRoot& root : DefaultShellRoots()) DriveComboBox1_->addItem(root.label, root.path);
  DirectoryListBox1_ = new TDirectoryListBox(this);
  FileListBox1_ = new QListWidget(this);
  FileListBox1_->setObjectName(QStringLiteral("FileListBox1"));
  FileListBox1_->setSelectionMode(QAbstractItemView::NoSelection);

  BitBtn1_ = new QPushButton(QStringLiteral("&Extract"), this);
  BitBtn1_->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1_->setDefault(true);
  BitBtn1_->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtn2_ = new QPushButton(QStringLiteral("Cancel"), this);
  BitBtn2_->setObjectName(QStringLiteral("BitBtn2"));
  BitBtn2_->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  Button3_ = new QPushButton(QStringLiteral("&New Folder"), this);
  Button3_->setObjectName(QStringLiteral("Button3"));
  Button3_->setToolTip(QStringLiteral("Create new folder"));

  RadioGroup1_ = new QGroupBox(QStringLiteral("Extract"), this);
  RadioGroup1_->setObjectName(QStringLiteral("RadioGroup1"));
  // The two buttons share a parent, which makes them exclusive: checking one unchecks the other,
  // and SetRadioGroup1Index relies on that.
  selected_ = new QRadioButton(QStringLiteral("&Selected Files"), RadioGroup1_);
  all_ = new QRadioButton(QStringLiteral("&All Files"), RadioGroup1_);
  selected_->setChecked(true);
  auto* radio_layout = new QVBoxLayout(RadioGroup1_);
  radio_layout->addWidget(selected_);
  radio_layout->addWidget(all_);

  CheckBox1_ = new QCheckBox(QStringLiteral("&Restore Original Folders"), this);
  CheckBox1_->setObjectName(QStringLiteral("CheckBox1"));
  CheckBox1_->setChecked(true);
  CheckBox2_ = new QCheckBox(QStringLiteral("&Confirm file overwrites"), this);
  CheckBox2_->setObjectName(QStringLiteral("CheckBox2"));
  CheckBox2_->setChecked(true);
  auto* label3 = new QLabel(QStringLiteral("DateAttribute:"), this);
  ComboBox1_ = new QComboBox(this);
  ComboBox1_->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1_->addItems({QStringLiteral("FileDate"), QStringLiteral("SystemDate"), QStringLiteral("MaxFileDate")});
  label3->setBuddy(ComboBox1_);
  ComboBox1_->setCurrentIndex(0);  // FormCreate

  auto* grid = new QGridLayout(this);
  grid->addWidget(label2, 0, 0, 1, 2);
  grid->addWidget(Edit1_, 1, 0, 1, 2);
  grid->addWidget(label1, 2, 0);
  grid->addWidget(DriveComboBox1_, 3, 0);
  grid->addWidget(DirectoryListBox1_, 4, 0);
  grid->addWidget(FileListBox1_, 5, 0);
  auto* side = new QVBoxLayout;
  side->addWidget(BitBtn1_);
  side->addWidget(BitBtn2_);
  side->addWidget(Button3_);
  side->addWidget(RadioGroup1_);
  side->addWidget(CheckBox1_);
  side->addWidget(CheckBox2_);
  side->addWidget(label3);
  side->addWidget(ComboBox1_);
  side->addStretch(1);
  grid->addLayout(side, 2, 1, 4, 1);
  grid->setColumnStretch(0, 1);
  resize(520, 420);

  connect(DirectoryListBox1_, &TDirectoryListBox::Changed, this, &TfrmExtract::DirectoryListBox1Change);
  // This signal comes from a user's choice, not from setCurrentIndex. FillFiles can therefore move
  // the drive box to match the folder without sending the list back to that drive's root.
  connect(DriveComboBox1_, &QComboBox::activated, this, &TfrmExtract::DriveChosen);
  connect(selected_, &QRadioButton::clicked, this, &TfrmExtract::RadioGroup1Click);
  connect(all_, &QRadioButton::clicked, this, &TfrmExtract::RadioGroup1Click);
  connect(BitBtn1_, &QPushButton::clicked, this, &TfrmExtract::BitBtn1Click);
  connect(BitBtn2_, &QPushButton::clicked, this, &TfrmExtract::BitBtn2Click);
  connect(Button3_, &QPushButton::clicked, this, &TfrmExtract::Button3Click);
}

int TfrmExtract::RadioGroup1Index() const { return all_->isChecked() ? AllFiles : SelectedFiles; }

void TfrmExtract::SetRadioGroup1Index(int index) { (index == AllFiles ? all_ : selected_)->setChecked(true); }

bool TfrmExtract::RestoreOriginalFolders() const { return CheckBox1_->isChecked(); }
bool TfrmExtract::ConfirmOverwrites() const { return CheckBox2_->isChecked(); }
// With no current entry the index is -1, which is reported as 0, FileDate.
int TfrmExtract::DateAttributeIndex() const { return ComboBox1_->currentIndex() < 0 ? 0 : ComboBox1_->currentIndex(); }

void TfrmExtract::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Both centres are subtracted to get the top left corner: a 520 by 420 dialog on a free area of
  // 1920 by 1080 at the origin moves to (959 - 259, 539 - 209), that is (700, 330).
  if (QScreen* on = screen()) move(on->availableGeometry().center() - rect().center());
  FormActivate();
}

// Runs at every show, so a file choice set before showing is replaced: all files when no row is
// selected, else the selected ones. The files are read again because the folder may have changed
// on disk without a Changed signal.
void TfrmExtract::FormActivate() {
  SetRadioGroup1Index(selected_rows_() == 0 ? AllFiles : SelectedFiles);
  Edit1_->setText(DirectoryListBox1_->Directory());
  Edit1_->selectAll();
  Edit1_->setFocus();
  FillFiles();
}

void TfrmExtract::DirectoryListBox1Change() {
  Edit1_->setText(DirectoryListBox1_->Directory());
  FillFiles();
}

void TfrmExtract::FillFiles() {
  FileListBox1_->clear();
  const QString folder = DirectoryListBox1_->Directory();
  if (folder.isEmpty()) return;
  FileListBox1_->addItems(QDir(folder).entryList(QDir::Files,
                                                 QDir::Name | QDir::IgnoreCase));
  // The drive box names the root that holds the folder (the longest root path in front of it).
  int best = -1;
  qsizetype best_length = -1;
  for (int i = 0; i < DriveComboBox1_->count(); ++i) {
    const QString root = DriveComboBox1_->itemData(i).toString();
    // The added slash keeps "/home/an" from claiming "/home/ann". The root is tested apart, since
    // "//" would match no tidied path. For "/home/ann/docs", the roots "/" and "/home/ann" both
    // hold it, and the second wins with length 9 against 1.
    const bool holds = folder == root || root == QLatin1String("/") || folder.startsWith(root + '/');
    if (holds && root.size() > best_length) {
      best = i;
      best_length = root.size();
    }
  }
  if (best >= 0) DriveComboBox1_->setCurrentIndex(best);
}

void TfrmExtract::DriveChosen(int index) { DirectoryListBox1_->SetDirectory(DriveComboBox1_->itemData(index).toString()); }

void TfrmExtract::RadioGroup1Click() {
  // With no rows selected there is nothing for "Selected Files" to mean, so the choice springs
  // back to all files.
  if (RadioGroup1Index() == SelectedFiles && selected_rows_() == 0) SetRadioGroup1Index(AllFiles);
}

// Empty text does nothing, and text that names no folder gives a message; both leave the dialog
// open, and no folder is created.
void TfrmExtract::BitBtn1Click() {
  const QString text = Edit1_->text();
  if (text.isEmpty()) return;
  if (QFileInfo(text).isDir()) {
    // This must precede accept, so that Directory() returns the typed folder, made absolute.
    DirectoryListBox1_->SetDirectory(text);
    accept();
    return;
  }
  ShowMessage(this, text + QStringLiteral("...not found."));
  Edit1_->setFocus();
}

void TfrmExtract::BitBtn2Click() { reject(); }

void TfrmExtract::Button3Click() {
  const auto answer = CurrentPrompts().Input(this, QStringLiteral("Create New Folder"), QStringLiteral("New folder name:"),
                                             QStringLiteral("NewFolder"));
  if (!answer || answer->isEmpty()) return;
  const QString& name = *answer;
  if (IsRefusedFolderName(name)) {
    ShowMessage(this, QStringLiteral("\"%1\" cannot name a folder.").arg(name), {}, MessageIcon::Warning);
    return;
  }
  QString base = DirectoryListBox1_->Directory();
  if (base.isEmpty()) return;
  // Only the root already ends in a slash, and a second one must not be added to it.
  if (!base.endsWith('/')) base += '/';
  base += name;
  // Any existing entry of that name, file or folder, is skipped: NewFolder, NewFolder1, ...
  QString candidate = base;
  // The link test catches a link whose target is gone: exists() follows it and says no, yet mkdir
  // would fail on the name. The number is added to the base, not to the last candidate, so after
  // NewFolder and NewFolder1 comes NewFolder2.
  for (int n = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
    candidate = base + QString::number(n);
  }
  if (::mkdir(QFile::encodeName(candidate).constData(), 0777) != 0) {
    // The error number is saved at once, before the calls that build the message can overwrite it.
    const int error = errno;
    ShowMessage(this, QStringLiteral("Cannot create the folder %1: %2").arg(candidate, QString::fromLocal8Bit(std::strerror(error))),
                {}, MessageIcon::Error);
    return;
  }
  // The new folder becomes the current one, so Changed puts it in the path field as the target.
  DirectoryListBox1_->SetDirectory(candidate);
}

}  // namespace kavelin
