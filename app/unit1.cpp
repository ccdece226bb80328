#include "app/unit1.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTreeView>
#include <exception>

#include "app/dispatch.h"

namespace kavelin {

namespace {
const char* const kErrorTexts[13] = {
    "ErrorCode=1:Unknown file type and file size is big!",
    "ErrorCode=2:Failed to play this file. Decoder not found.",
    "ErrorCode=3:Failed to play this file.",
    "ErrorCode=4:Password wrong or the pdf file is corrupt.",
    "ErrorCode=5:Failed to view this file.",
    "ErrorCode=6:Failed to view this file.",
    "ErrorCode=7:Failed to play this file.Decoder not found.",
    "ErrorCode=8:Failed to open this file.",
    "ErrorCode=9:Failed to open this file.",
    "ErrorCode=10:Failed to open this file.",
    "ErrorCode=11:Failed to open this file.",
    "ErrorCode=12:Failed to open this file.",
    "ErrorCode=13:Failed to view this file.",
};
}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Kavelin Orvo 6.0"));

  dirs_ = new QFileSystemModel(this);
  dirs_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
  dirs_->setRootPath(QStringLiteral("/"));
  files_ = new QFileSystemModel(this);
  files_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

  auto* columns = new QSplitter(Qt::Horizontal, this);
  tree_ = new QTreeView(columns);
  tree_->setModel(dirs_);
  for (int c = 1; c < dirs_->columnCount(); ++c) tree_->hideColumn(c);
  tree_->header()->hide();

  auto* right = new QSplitter(Qt::Vertical, columns);
  list_ = new QTreeView(right);
  list_->setModel(files_);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  pcontent_ = new QStackedWidget(right);
  PanelBlank_ = new QLabel(pcontent_);
  PanelBlank_->setAlignment(Qt::AlignCenter);
  PanelBlank_->setAutoFillBackground(true);
  PanelBlank_->setStyleSheet(QStringLiteral("background: white;"));
  pcontent_->addWidget(PanelBlank_);
  columns->setStretchFactor(1, 1);
  right->setStretchFactor(1, 1);
  setCentralWidget(columns);

  for (int i = 0; i < 8; ++i) {
    status_[i] = new QLabel(this);
    statusBar()->addWidget(status_[i]);
  }

  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
    const QString path = dirs_->filePath(index);
    list_->setRootIndex(files_->setRootPath(path));
  });
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) { listSelectItem(index); });

  viewers_ = CreateViewers(*this, pcontent_);
  for (auto& viewer : viewers_) pcontent_->addWidget(viewer->Panel());
  pcontent_->setCurrentWidget(PanelBlank_);
  BaseCaption_ = windowTitle();
}

TForm1::~TForm1() = default;

ContentViewer* TForm1::Viewer(ViewerSlot slot) const {
  for (const auto& viewer : viewers_) {
    if (viewer->Slot() == slot) return viewer.get();
  }
  return nullptr;
}

void TForm1::listSelectItem(const QModelIndex& index) {
  if (!index.isValid() || files_->isDir(index)) return;
  CurrentPath_ = files_->filePath(index);
  ViewCurrentFile();
}

void TForm1::GoToFile(const QString& path) {
  tree_->setCurrentIndex(dirs_->index(QFileInfo(path).absolutePath()));
  CurrentPath_ = path;
  ViewCurrentFile();
}

void TForm1::SetDisplayMode(int mode) {
  DisplayMode_ = mode;
  if (!CurrentPath_.isEmpty()) ViewCurrentFile();
}

void TForm1::ViewCurrentFile() {
  if (!PreviewEnabled_ || CurrentPath_.isEmpty()) return;
  try {
    switch (DisplayMode_) {
      case 0: ViewByExtension(); break;
      case 1: ShowAscii(); break;
      case 2: ShowHex(); break;
      default: break;
    }
  } catch (...) {
    // A viewer's own failure shows on its panel; anything that escapes it is dropped here.
  }
}

void TForm1::ViewSlot(ViewerSlot slot, const ImageRequest& image) {
  if (ContentViewer* viewer = Viewer(slot)) {
    viewer->View(image);
  } else {
    ViewUnknownType();
  }
}

void TForm1::ViewByExtension() {
  const auto target = TargetForExtension(LowerExtension(CurrentPath_));
  if (!target) {
    ViewUnknownType();
    return;
  }
  ViewSlot(target->slot, target->image);
}

void TForm1::ViewUnknownType() {
  const QFileInfo info(CurrentPath_);
  const qint64 size = info.exists() ? info.size() : 0;
  if (size >= kUnknownTypeSizeLimit) {
    ShowFileStatus(CurrentPath_);
    ShowErrorCode(1);
  } else {
    ShowAscii();
  }
}

void TForm1::ShowAscii() {
  if (ContentViewer* viewer = Viewer(ViewerSlot::Text)) viewer->View({});
}

void TForm1::ShowHex() { ViewSlot(ViewerSlot::Hex); }

void TForm1::ShowErrorCode(int n) {
  if (n < 1 || n > 13) return;
  PanelBlank_->setText(QString::fromLatin1(kErrorTexts[n - 1]));
  pcontent_->setCurrentWidget(PanelBlank_);
}

void TForm1::BringToFront(QWidget* panel) { pcontent_->setCurrentWidget(panel); }

void TForm1::SetStatusPanel(int index, const QString& text) {
  if (index < 0 || index >= 8) return;
  status_[index]->setText(text);
  status_[index]->setMinimumWidth(status_[index]->fontMetrics().horizontalAdvance(text) + 20);
}

QString TForm1::StatusPanelText(int index) const {
  return index >= 0 && index < 8 ? status_[index]->text() : QString();
}

QString TForm1::BlankCaption() const { return PanelBlank_->text(); }

QWidget* TForm1::FrontPanel() const { return pcontent_->currentWidget(); }

void TForm1::ShowFileStatus(const QString& path) {
  SetStatusPanel(0, path);
  const QFileInfo info(path);
  const bool found = info.exists();
  SetStatusPanel(1, QString::number(found ? info.size() : 0) + QStringLiteral("Bytes"));
  const QLocale locale;
  QString when;
  if (!found) {
    when = locale.toString(QTime(0, 0), QLocale::LongFormat);
  } else {
    const QDateTime stamp = info.lastModified();
    if (stamp.time() == QTime(0, 0)) {
      when = locale.toString(stamp.date(), QLocale::ShortFormat);
    } else {
      when = locale.toString(stamp.date(), QLocale::ShortFormat) + ' ' + locale.toString(stamp.time(), QLocale::LongFormat);
    }
  }
  SetStatusPanel(2, when);
  for (int i = 3; i <= 5; ++i) status_[i]->clear();
  setWindowTitle(BaseCaption_ + QStringLiteral(" - ") + path);
}

}  // namespace kavelin
