// The main window's frame: layouts, view styles, the toolbars and status bar, the shell
// commands, full screen and the Help menu.
#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "app/full_screen.h"
#include "app/product.h"
#include "app/unit1.h"
#include "platform/qt/desktop_services.h"
#include "platform/qt/file_clipboard.h"
#include "platform/qt/input_box.h"
#include "platform/qt/message_box.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"
#include "platform/qt/file_work.h"
#include "platform/qt/trash_command.h"

namespace kavelin {

namespace {

constexpr int kListHeight = 200;       // the list above the content, the tree above the list
constexpr int kMiddleListWidth = 228;  // the list between tree and content

// Sizes for a two-pane splitter whose first pane gets `first` pixels.
QList<int> FirstPane(const QSplitter* splitter, int first) {
  const int total = splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
  return {first, std::max(total - first, first)};
}

// A non-negative "n mod m + 1": the step buttons cycle 1..m from any stored value.
int NextInCycle(int n, int m) { return ((n % m) + m) % m + 1; }

}  // namespace

void TForm1::SetViewStyle(int n) {
  if (n == CurrentViewStyle_) return;
  CurrentViewStyle_ = n;
  if (n < 1 || n > 5) return;
  list_->SetViewStyle(static_cast<ShellViewStyle>(n));
  menuVV_[n - 1]->setChecked(true);
  menuPP_[n - 1]->setChecked(true);
  ShellPP_[n - 1]->setChecked(true);
}

void TForm1::SetLayout(int n) {
  if (n == CurrentLayout_) return;
  CurrentLayout_ = n;
  if (n < 1 || n > 6) return;
  // The left column keeps the width it had when it was last shown, also across layouts and full
  // screen that hide it.
  if (PanelLeft_->isVisible() && PanelLeft_->width() > 0) LeftWidth_ = PanelLeft_->width();
  const int left = LeftWidth_;
  switch (n) {
    case 1:  // left: tree above list; right: content
      PanelLeft_->insertWidget(0, tree_);
      PanelLeft_->insertWidget(1, PanelRightTop_);
      tree_->show();
      PanelRightTop_->show();
      PanelLeft_->show();
      PanelLeft_->setSizes(FirstPane(PanelLeft_, kListHeight));
      break;
    case 2:  // left: tree; right: list above content
      PanelLeft_->insertWidget(0, tree_);
      PanelRight_->setOrientation(Qt::Vertical);
      PanelRight_->insertWidget(0, PanelRightTop_);
      tree_->show();
      PanelRightTop_->show();
      PanelLeft_->show();
      PanelRight_->setSizes(FirstPane(PanelRight_, kListHeight));
      break;
    case 3:  // left: list; right: content; no tree
      PanelLeft_->insertWidget(1, PanelRightTop_);
      tree_->hide();
      PanelRightTop_->show();
      PanelLeft_->show();
      break;
    case 4:  // no left column; list above content
      PanelRight_->setOrientation(Qt::Vertical);
      PanelRight_->insertWidget(0, PanelRightTop_);
      PanelRightTop_->show();
      PanelLeft_->hide();
      PanelRight_->setSizes(FirstPane(PanelRight_, kListHeight));
      break;
    case 5:  // the content alone
      PanelLeft_->hide();
      PanelRightTop_->hide();
      break;
    case 6:  // tree, list and content side by side
      PanelLeft_->insertWidget(0, tree_);
      PanelRight_->setOrientation(Qt::Horizontal);
      PanelRight_->insertWidget(0, PanelRightTop_);
      tree_->show();
      PanelRightTop_->show();
      PanelLeft_->show();
      PanelRight_->setSizes(FirstPane(PanelRight_, kMiddleListWidth));
      break;
  }
  if (PanelLeft_->isVisibleTo(this)) PanelContent_->setSizes(FirstPane(PanelContent_, left));
  menuV_[n - 1]->setChecked(true);
  menuL_[n - 1]->setChecked(true);
  // The tree got another size: its selected folder is brought back into view once laid out.
  QTimer::singleShot(0, tree_, [tree = tree_] {
    if (tree->isVisible() && tree->currentIndex().isValid()) {
      tree->scrollTo(tree->currentIndex(), QAbstractItemView::PositionAtCenter);
    }
  });
}

QWidget* TForm1::TreePanel() const { return PanelLeft_; }
QWidget* TForm1::ListPanel() const { return PanelRightTop_; }
QWidget* TForm1::ContentPanel() const { return pcontent_; }

void TForm1::layoutClick() { SetLayout(NextInCycle(CurrentLayout_, 6)); }

void TForm1::bviewtypeClick() { SetViewStyle(NextInCycle(CurrentViewStyle_, 5)); }

void TForm1::viewSBClick() { statusBar()->setVisible(viewSB_->isChecked()); }

void TForm1::ToolBar5Click() { ToolBar1_->setVisible(ToolBar5_->isChecked()); }

void TForm1::Contentwindowtoolbar1Click() {
  for (auto& viewer : viewers_) {
    if (QWidget* bar = viewer->ToolBar()) bar->setVisible(Contentwindowtoolbar1_->isChecked());
  }
}

void TForm1::ShowFileListsGrids1Click() { list_->SetGridLines(ShowFileListsGrids1_->isChecked()); }

void TForm1::ShowFoldersinFileList1Click() {
  list_->SetHideFolders(!ShowFoldersinFileList1_->isChecked());
  const QString folder = tree_->GetSelectedPathName();
  if (!folder.isEmpty()) tree_->SetSelectedPathName(folder);
}

void TForm1::FullScreen1Click() {
  if (FullScreen1_->isChecked()) {
    LayoutBeforeFullScreen_ = CurrentLayout_;
    ToolBar1_->hide();
    SetLayout(5);
  } else {
    // The main toolbar comes back, and its View check says so.
    ToolBar5_->setChecked(true);
    ToolBar1_->show();
    SetLayout(LayoutBeforeFullScreen_);
  }
  FullScreenControl_->SetFullScreenMode(FullScreen1_->isChecked());
}

void TForm1::FolderSelected(const QString& path) {
  list_->SetFolder(path);
  FillFolderCombo(path);
}

void TForm1::FillFolderCombo(const QString& folder) {
  const ShellTreeModel* model = tree_->Model();
  // The root the folder lies under: the longest root path that is the folder or above it.
  int owner = -1;
  for (int r = 0; r < model->RootCount(); ++r) {
    const QString root = model->Root(r).path;
    const bool under = folder == root || folder.startsWith(root.endsWith('/') ? root : root + '/');
    if (under && (owner < 0 || root.size() > model->Root(owner).path.size())) owner = r;
  }
  QSignalBlocker block(PTShellCombo1_);
  PTShellCombo1_->clear();
  int current = -1;
  for (int r = 0; r < model->RootCount(); ++r) {
    const QString root = model->Root(r).path;
    PTShellCombo1_->addItem(root, root);
    if (r != owner) continue;
    if (folder == root) current = PTShellCombo1_->count() - 1;
    const QStringList below = folder.mid(root.size()).split('/', Qt::SkipEmptyParts);
    QString path = root;
    for (int depth = 0; depth < below.size(); ++depth) {
      path = QDir(path).filePath(below[depth]);
      PTShellCombo1_->addItem(QString(2 * (depth + 1), ' ') + below[depth], path);
      current = PTShellCombo1_->count() - 1;
    }
  }
  PTShellCombo1_->setCurrentIndex(current);
  PTShellCombo1_->setEditText(folder);
}

void TForm1::listItemRenamed(const QString& old_path, const QString& new_path) {
  const auto renamed = [&](const QString& path) {
    if (path == old_path) return new_path;
    if (path.startsWith(old_path + '/')) return new_path + path.mid(old_path.size());
    return QString();
  };
  // Unsaved edits stay with their file under its new name: a save writes them there, not to the
  // old name, and the file is not read again over them.
  QString followed;
  for (auto& viewer : viewers_) {
    const QString edited = viewer->UnsavedEditsPath();
    const QString now = edited.isEmpty() ? QString() : renamed(edited);
    if (now.isEmpty()) continue;
    viewer->EditedFileRenamed(now);
    followed = now;
  }
  if (CurrentPath_.isEmpty()) return;
  // The shown file, or a folder above it, got a new name: the window follows it.
  const QString current = renamed(CurrentPath_);
  if (current.isEmpty()) return;
  CurrentPath_ = current;
  if (followed == current) {
    KeepShownFile(current);
    return;
  }
  ViewCurrentFile();
}

void TForm1::listItemsTrashed(const QStringList& paths) {
  for (const QString& path : paths) {
    if (CurrentPath_ == path || CurrentPath_.startsWith(path + '/')) {
      ForgetCurrentFile();
      return;
    }
  }
}

void TForm1::ListFolder(const QString& path) {
  // The list follows the tree; a folder the tree cannot show is listed all the same.
  if (!tree_->SetSelectedPathName(path) && QFileInfo(path).isDir()) list_->SetFolder(path);
}

void TForm1::Refresh1Click() { list_->Refresh(); }

void TForm1::ToolButton33Click() { list_->Refresh(); }

void TForm1::Paste1Click() { list_->DoCommandForFolder(QStringLiteral("paste")); }

void TForm1::Property1Click() { list_->DoCommandForFolder(QStringLiteral("properties")); }

void TForm1::Createnewfolder1Click() {
  QString error;
  if (!list_->CreateNewFolder(&error)) ShowMessage(this, error, QString(), MessageIcon::Warning);
}

void TForm1::ToolButton3Click() { list_->GoUp(); }

void TForm1::CreateNewTextDocument1Click() {
  const QString folder = tree_->GetSelectedPathName();
  if (folder.isEmpty()) {
    ShowMessage(this, QStringLiteral("Please select a folder first."), QString(), MessageIcon::Information);
    return;
  }
  for (int n = 1; n < 1000000; ++n) {
    const QString path = QDir(folder).filePath(QStringLiteral("NewTextDocument%1.txt").arg(n));
    // O_EXCL: a name taken meanwhile by someone else is never truncated.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    if (errno != EEXIST) {
      ShowMessage(this, QStringLiteral("Cannot create ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)),
                  QString(), MessageIcon::Warning);
      return;
    }
  }
}

QStringList TForm1::GetSelectedFiles() const { return list_->SelectedFiles(); }

void TForm1::ToolButton7Click() {
  if (FileWorkRunning()) return;
  QStringList files;
  for (const QString& path : GetSelectedFiles()) {
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) files << path;
  }
  if (files.isEmpty() || !AskToTrash(this, files)) return;
  EnablePreview(false);
  TrashOutcome outcome;
  MoveEntriesToTrash(this, files, &outcome);
  // The file shown may be gone: the pane, caption and status bar do not keep it.
  if (outcome.trashed.contains(CurrentPath_)) ForgetCurrentFile();
  EnablePreview(true);
  list_->Refresh();
  PanelBlank_->setText(QString());
  pcontent_->setCurrentWidget(PanelBlank_);
  ShowTrashFailures(this, outcome);
}

void TForm1::ToolButton28Click() { CopyOrMoveSelected(false); }

void TForm1::ToolButton29Click() { CopyOrMoveSelected(true); }

void TForm1::CopyOrMoveSelected(bool move) {
  if (FileWorkRunning()) return;
  const QStringList files = GetSelectedFiles();
  if (files.isEmpty()) return;
  QString folder = SelectDirectory(this, move ? QStringLiteral("Select a folder to move the files:")
                                              : QStringLiteral("Select a folder to copy the files:"));
  if (folder.isEmpty()) return;
  if (!folder.endsWith('/')) folder += '/';
  if (move) EnablePreview(false);
  // Off the GUI thread: a big file copied to another disk takes a while. Never over an existing
  // file: the copy or move of that one fails.
  const PasteResult result = TransferInBackground(this, files, folder, move, NameTaken::kRefuse);
  // Each failure names its file, then says what happened to it and why.
  for (qsizetype i = 0; i < result.failed.size(); ++i) {
    ShowMessage(this, (move ? QStringLiteral("Failed to move the file:") : QStringLiteral("Failed to copy the file:")) +
                          '\n' + result.failed[i] + '\n' + result.errors.value(i));
  }
  const int done = result.done;
  if (move && result.transferred.contains(CurrentPath_)) ForgetCurrentFile();
  if (move) EnablePreview(true);
  ShowMessage(this, QString::number(done) + (move ? QStringLiteral(" files moved.") : QStringLiteral(" files copied.")));
  if (move) {
    list_->Refresh();
    PanelBlank_->setText(QString());
    pcontent_->setCurrentWidget(PanelBlank_);
  }
}

void TForm1::OpenProgramFile(const QString& path) {
  if (!QFileInfo(path).isFile()) {
    ShowMessage(this, QStringLiteral("The file ") + path + QStringLiteral(" is missing."), QString(),
                MessageIcon::Warning);
    return;
  }
  if (!DesktopServices::Instance().OpenUrl(QUrl::fromLocalFile(path))) {
    ShowMessage(this, QStringLiteral("No application could open ") + path + '.', QString(), MessageIcon::Warning);
  }
}

void TForm1::OpenWebAddress(const QString& url) {
  if (!DesktopServices::Instance().OpenUrl(QUrl(url))) {
    ShowMessage(this, QStringLiteral("No application could open ") + url + '.', QString(), MessageIcon::Warning);
  }
}

void TForm1::Userguide1Click() { OpenProgramFile(HelpFilePath_); }

void TForm1::OnlineHelp1Click() { OpenWebAddress(product::kOnlineHelpUrl); }

void TForm1::Gotothehomepage1Click() { OpenWebAddress(product::kHomePageUrl); }

void TForm1::Emailtome1Click() { OpenWebAddress(product::MailtoLink()); }

void TForm1::Asciitable1Click() { OpenProgramFile(AsciiTablePath_); }

}  // namespace kavelin
