// The main window's dispatch: from a selected file to the viewer that shows it, the status bar
// and caption, next/previous, slide show, display mode and preview.
#include <sys/stat.h>

#include <QActionGroup>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QStackedWidget>
#include <QTimer>

#include "app/dispatch.h"
#include "app/unit1.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"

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

// An existing entry that is not a regular file (a FIFO, socket or device, a folder): no viewer
// may open it, since reading a FIFO or a device can block for ever.
bool IsSpecialFile(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode);
}


// The locale's long time without the zone name, as the desktop's "long time" reads.
QString LongTimeFormat(const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::LongFormat);
  QString out;
  bool quoted = false;
  for (QChar c : format) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == 't') continue;
    out += c;
  }
  return out.simplified();
}

// A file's date and time in the locale's short date and long time; the date alone at exactly
// midnight. Whole seconds count, as the file systems the lists come from keep them.
QString FileDateTimeText(const QDateTime& stamp, const QLocale& locale) {
  const QTime time(stamp.time().hour(), stamp.time().minute(), stamp.time().second());
  const QString date = locale.toString(stamp.date(), QLocale::ShortFormat);
  if (time == QTime(0, 0)) return date;
  return date + ' ' + locale.toString(time, LongTimeFormat(locale));
}

}  // namespace

void TForm1::listSelectItem() {
  const int index = list_->ItemIndex();
  if (index < 0 || list_->ItemIsFolder(index)) return;
  CurrentPath_ = list_->ItemPath(index);
  ViewCurrentFile();
}

void TForm1::listFillComplete() { SetStatusPanel(6, QString::number(list_->ItemCount()) + QStringLiteral("Files")); }

void TForm1::ViewCurrentFile() {
  if (!PreviewEnabled_ || CurrentPath_.isEmpty()) return;
  try {
    if (IsSpecialFile(CurrentPath_)) {
      ShowFileStatus(CurrentPath_);
      ShowErrorCode(DisplayMode_ == 2 ? 9 : 8);
    } else {
      switch (DisplayMode_) {
        case 0: ViewByExtension(); break;
        case 1: ShowAscii(); break;
        case 2: ShowHex(); break;
        default: break;
      }
    }
  } catch (...) {
    // A viewer's own failure shows on its panel; anything that escapes it is dropped here.
  }
  if (RecentEnabled_) {
    AddRecentFile(CurrentPath_);
    BuildRecentMenu();
  }
}

void TForm1::ViewSlot(ViewerSlot slot, const ImageRequest& image) {
  if (ContentViewer* viewer = Viewer(slot)) {
    viewer->View(image);
  } else {
    ViewUnknownType();  // a viewer not built yet: the file shows as text meanwhile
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

ContentViewer* TForm1::Viewer(ViewerSlot slot) const {
  for (const auto& viewer : viewers_) {
    if (viewer->Slot() == slot) return viewer.get();
  }
  return nullptr;
}

void TForm1::ShowErrorCode(int n) {
  if (n < 1 || n > 13) return;
  PanelBlank_->setText(QString::fromLatin1(kErrorTexts[n - 1]));
  pcontent_->setCurrentWidget(PanelBlank_);
}

void TForm1::BringToFront(QWidget* panel) { pcontent_->setCurrentWidget(panel); }

void TForm1::SetStatusPanel(int index, const QString& text) {
  if (index < 0 || index >= 8) return;
  status_[index]->setText(text);
  status_[index]->setFixedWidth(status_[index]->fontMetrics().horizontalAdvance(text) + 20);
}

QString TForm1::StatusPanelText(int index) const {
  return index >= 0 && index < 8 ? status_[index]->text() : QString();
}

int TForm1::StatusPanelWidth(int index) const { return index >= 0 && index < 8 ? status_[index]->width() : 0; }

QString TForm1::BlankCaption() const { return PanelBlank_->text(); }

QWidget* TForm1::FrontPanel() const { return pcontent_->currentWidget(); }

void TForm1::ShowFileStatus(const QString& path) {
  SetStatusPanel(0, path);
  const QFileInfo info(path);
  const bool found = info.exists();
  SetStatusPanel(1, QString::number(found ? info.size() : 0) + QStringLiteral("Bytes"));
  const QLocale locale;
  // A file that is not there has the date-time 0, which shows as the time alone.
  SetStatusPanel(2, found ? FileDateTimeText(info.lastModified(), locale)
                          : locale.toString(QTime(0, 0), LongTimeFormat(locale)));
  for (int i = 3; i <= 5; ++i) status_[i]->clear();
  setWindowTitle(BaseCaption_ + QStringLiteral(" - ") + path);
}

void TForm1::GoToFile(const QString& path) {
  tree_->SetSelectedPathName(QFileInfo(path).absolutePath());
  CurrentPath_ = path;
  ViewCurrentFile();
}

void TForm1::SetDisplayMode(int mode) {
  if (mode < 0 || mode > 2) return;
  mode_buttons_[mode]->setChecked(true);
  mode_menu_[mode]->setChecked(true);
  DisplayMode_ = mode;
  if (!CurrentPath_.isEmpty()) ViewCurrentFile();
}

void TForm1::EnablePreview(bool on) {
  PreviewEnabled_ = on;
  if (on) {
    ViewCurrentFile();
  } else if (ShownPanel_ == 7) {
    for (auto& viewer : viewers_) viewer->PreviewDisabled();
  }
}

void TForm1::EnablePreview1Click() { EnablePreview(EnablePreview1_->isChecked()); }

void TForm1::bnextClick() {
  const int count = list_->ItemCount();
  if (count == 0) return;
  const int i = list_->ItemIndex();
  list_->ClearSelection();
  list_->SelectItem(i < count - 1 ? i + 1 : 0);
}

void TForm1::bprevClick() {
  const int count = list_->ItemCount();
  if (count == 0) return;
  const int i = list_->ItemIndex();
  list_->ClearSelection();
  list_->SelectItem(i > 0 ? i - 1 : count - 1);
}

void TForm1::SlideShow1Click() {
  // A timer of 0 ms would fire without pause: an interval of 0 or less starts none.
  if (SlideShow1_->isChecked() && Timer2_->interval() > 0) {
    Timer2_->start();
  } else {
    Timer2_->stop();
  }
}

void TForm1::Timer2Timer() { bnextClick(); }

void TForm1::EnableStopPlay(bool on) { stop_->setEnabled(on); }

void TForm1::SelectFolder(const QString& path) { tree_->SetSelectedPathName(path); }

void TForm1::stopClick() {
  for (auto& viewer : viewers_) viewer->StopPlay();
  stop_->setEnabled(false);
}

}  // namespace kavelin
