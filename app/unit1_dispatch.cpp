// The main window's dispatch: from a selected file to the viewer that shows it, the status bar
// and caption, next/previous, slide show, display mode and preview.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <QActionGroup>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QStackedWidget>
#include <QTimer>

#include "app/dispatch.h"
#include "app/image_viewer.h"
#include "app/media_viewer.h"
#include "app/unit1.h"
#include "app/web_viewer.h"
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

// An errno of a failed open in the words the error texts use (fixed, whatever the locale).
QString OpenErrorText(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM: return QStringLiteral("Permission denied");
    case ENOENT: return QStringLiteral("No such file");
    case ELOOP: return QStringLiteral("Too many levels of links");
    case ENAMETOOLONG: return QStringLiteral("The name is too long");
    case EIO: return QStringLiteral("The disk reported an error");
    default: return QString::fromStdString(std::error_code(error_number, std::generic_category()).message());
  }
}

// Why a file cannot be opened for reading; empty when it can (then its viewer failed for a reason
// of its own). Only a regular file is opened, and without waiting, so a FIFO or a device is never
// touched.
QString OpenFailureReason(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat link {};
  if (::lstat(name.constData(), &link) != 0) return OpenErrorText(errno);
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) {
    const int error_number = errno;
    if (S_ISLNK(link.st_mode) && error_number == ENOENT) {
      return QStringLiteral("The link points to %1, which does not exist").arg(QFileInfo(path).symLinkTarget());
    }
    return OpenErrorText(error_number);
  }
  if (S_ISDIR(st.st_mode)) return QStringLiteral("Not a regular file (a folder)");
  if (S_ISFIFO(st.st_mode)) return QStringLiteral("Not a regular file (a FIFO)");
  if (S_ISSOCK(st.st_mode)) return QStringLiteral("Not a regular file (a socket)");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("Not a regular file (a device)");
  if (!S_ISREG(st.st_mode)) return QStringLiteral("Not a regular file");
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return OpenErrorText(errno);
  ::close(fd);
  return {};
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
  if (keeping_file_) return;
  const int index = list_->ItemIndex();
  if (index < 0 || list_->ItemIsFolder(index)) return;
  CurrentPath_ = list_->ItemPath(index);
  ViewCurrentFile();
}

void TForm1::listFillComplete() { SetStatusPanel(6, QString::number(list_->ItemCount()) + QStringLiteral("Files")); }

void TForm1::SelectListItem(const QString& path) {
  for (int row = 0; row < list_->ItemCount(); ++row) {
    if (list_->ItemPath(row) != path) continue;
    keeping_file_ = true;
    list_->ClearSelection();
    list_->SelectItem(row);
    keeping_file_ = false;
    break;
  }
}

bool TForm1::SaveRunning() const {
  return std::any_of(viewers_.begin(), viewers_.end(), [](const auto& viewer) { return viewer->SaveRunning(); });
}

bool TForm1::SaveEnded(bool saved) {
  if (!std::exchange(close_after_save_, false) || !saved) return false;
  // Queued: the viewer's save command finishes first.
  QTimer::singleShot(0, this, [this] { close(); });
  return true;
}

void TForm1::KeepShownFile(const QString& path) {
  CurrentPath_ = ViewedPath_ = path;
  SelectListItem(path);
  ShowFileStatus(path);
}

bool TForm1::MayLeaveEditedFile() {
  // The slide show's timer and the file system models keep running while the question is open:
  // what asks meanwhile stays where it is.
  if (asking_) return false;
  for (auto& viewer : viewers_) {
    const QString path = viewer->UnsavedEditsPath();
    if (path.isEmpty()) continue;
    asking_ = true;
    const QMessageBox::StandardButton answer = AskSaveChanges(path);
    asking_ = false;
    if (answer == QMessageBox::Discard) {
      viewer->DiscardEdits();
    } else if (answer != QMessageBox::Save || !viewer->SaveEdits()) {
      // Cancel (or a save that failed): the file stays, and so does the slide show's place.
      if (SlideShow1_->isChecked()) {
        SlideShow1_->setChecked(false);
        SlideShow1Click();
      }
      return false;
    }
  }
  return true;
}

void TForm1::ViewCurrentFile() {
  // Once the window closes nothing is shown any more (its settings are written).
  if (closed_ || !PreviewEnabled_ || CurrentPath_.isEmpty()) return;
  if (!MayLeaveEditedFile()) {
    CurrentPath_ = ViewedPath_;
    SelectListItem(ViewedPath_);
    return;
  }
  ViewedPath_ = CurrentPath_;
  ++ViewSerial_;
  // A picture still decoding for the file shown before is wanted no more, whatever shows next.
  if (auto* image = dynamic_cast<TImageViewer*>(Viewer(ViewerSlot::Image))) image->DropDecode();
  QString failure;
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
  } catch (const std::exception& e) {
    failure = QString::fromLocal8Bit(e.what());
  } catch (...) {
    failure = QStringLiteral("unknown error");
  }
  // A viewer's own failure shows on its panel. One that escaped it would leave the previous
  // file's picture in the pane under this file's name: the pane says why instead.
  if (!failure.isEmpty()) {
    PanelBlank_->setText(QStringLiteral("This file cannot be shown: ") + failure);
    pcontent_->setCurrentWidget(PanelBlank_);
    ShownPanel_ = -1;
  }
  // The caption and the status bar name the file chosen, also when its viewer failed early.
  if (windowTitle() != BaseCaption_ + QStringLiteral(" - ") + CurrentPath_ || !failure.isEmpty()) {
    ShowFileStatus(CurrentPath_);
  }
  if (RecentEnabled_) {
    AddRecentFile(CurrentPath_);
    BuildRecentMenu();
  }
  // A tick of the slide show that came while this file loaded goes on once it is shown.
  if (slide_tick_waiting_ && !ViewLoading()) ResumeSlideShow();
}

bool TForm1::ViewLoading() const {
  const auto* image = dynamic_cast<const TImageViewer*>(Viewer(ViewerSlot::Image));
  return image && image->Decoding();
}

void TForm1::ViewSlot(ViewerSlot slot, const ImageRequest& image) {
  // The first web view makes the window's native window anew; a video widget shown before would
  // be left on the old one (see DropVideoWidget).
  if (slot == ViewerSlot::WebPage) {
    auto* web = dynamic_cast<WebViewer*>(Viewer(ViewerSlot::WebPage));
    auto* media = dynamic_cast<MediaViewer*>(Viewer(ViewerSlot::Media));
    if (web && !web->bs() && media) media->DropVideoWidget();
  }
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
  QString text = QString::fromLatin1(kErrorTexts[n - 1]);
  // "Failed to open this file." says why, when the file is what could not be opened.
  if (n == 8 || n == 9 || n == 11) {
    const QString reason = CurrentPath_.isEmpty() ? QString() : OpenFailureReason(CurrentPath_);
    if (!reason.isEmpty()) text += ' ' + reason + '.';
  }
  PanelBlank_->setText(text);
  pcontent_->setCurrentWidget(PanelBlank_);
}

void TForm1::BringToFront(QWidget* panel) { pcontent_->setCurrentWidget(panel); }

void TForm1::SetStatusPanel(int index, const QString& text) {
  if (index < 0 || index >= 8) return;
  status_[index]->setText(text);
  const int width = status_[index]->fontMetrics().horizontalAdvance(text) + 20;
  if (index == 0) {
    // The path panel gives way when the window is too narrow for it; the others keep their widths.
    status_[0]->setMinimumWidth(std::min(width, 40));
    status_[0]->setMaximumWidth(width);
  } else {
    status_[index]->setFixedWidth(width);
  }
}

QString TForm1::StatusPanelText(int index) const {
  return index >= 0 && index < 8 ? status_[index]->text() : QString();
}

int TForm1::StatusPanelWidth(int index) const { return index >= 0 && index < 8 ? status_[index]->width() : 0; }

QString TForm1::BlankCaption() const { return PanelBlank_->text(); }

QWidget* TForm1::FrontPanel() const { return pcontent_->currentWidget(); }

void TForm1::ShowFileStatus(const QString& path) {
  ShowSavedFileStatus(path);
  for (int i = 3; i <= 5; ++i) status_[i]->clear();
}

void TForm1::ShowSavedFileStatus(const QString& path) {
  SetStatusPanel(0, path);
  const QFileInfo info(path);
  const bool found = info.exists();
  SetStatusPanel(1, QString::number(found ? info.size() : 0) + QStringLiteral("Bytes"));
  const QLocale locale;
  // A file that is not there has the date-time 0, which shows as the time alone.
  SetStatusPanel(2, found ? FileDateTimeText(info.lastModified(), locale)
                          : locale.toString(QTime(0, 0), LongTimeFormat(locale)));
  // "[*]" in a title is the window's modified mark, which Qt takes out; doubled it shows as such.
  QString shown = path;
  shown.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  setWindowTitle(BaseCaption_ + QStringLiteral(" - ") + shown);
}

void TForm1::ForgetCurrentFile() {
  CurrentPath_.clear();
  for (int i = 0; i <= 5; ++i) status_[i]->clear();
  setWindowTitle(BaseCaption_);
  PanelBlank_->setText(QString());
  pcontent_->setCurrentWidget(PanelBlank_);
  ShownPanel_ = -1;
}

void TForm1::GoToFile(const QString& path) {
  if (!MayLeaveEditedFile()) return;  // before the tree leaves the edited file's folder
  tree_->SetSelectedPathName(QFileInfo(path).absolutePath());
  CurrentPath_ = path;
  ViewCurrentFile();
}

void TForm1::SetDisplayMode(int mode) {
  if (mode < 0 || mode > 2) return;
  // Showing the file in another mode would drop its edits: Cancel keeps the mode too.
  if (!CurrentPath_.isEmpty() && PreviewEnabled_ && !MayLeaveEditedFile()) {
    mode_buttons_[DisplayMode_]->setChecked(true);
    mode_menu_[DisplayMode_]->setChecked(true);
    return;
  }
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
  slide_tick_waiting_ = false;
  // A timer of 0 ms would fire without pause: an interval of 0 or less starts none.
  if (SlideShow1_->isChecked() && Timer2_->interval() > 0) {
    Timer2_->start();
  } else {
    Timer2_->stop();
  }
  // "Stop play" stops a running slide show too.
  stop_->setEnabled(MediaPlaying_ || Timer2_->isActive());
  EscapeSlideShow_->setEnabled(Timer2_->isActive());
}

void TForm1::StopSlideShow() {
  if (!SlideShow1_->isChecked() && !Timer2_->isActive()) return;
  SlideShow1_->setChecked(false);
  SlideShow1Click();
}

// Each file of a slide show is on screen for a whole interval, counted from when it is shown: the
// timer stands still while the next file loads (a picture decodes while the event loop runs on),
// and a tick that comes while the file shown last is still loading waits for it. Else a picture
// slower than the interval would never be on screen under its own name.
void TForm1::Timer2Timer() {
  Timer2_->stop();
  if (ViewLoading()) {
    slide_tick_waiting_ = true;  // ViewCurrentFile goes on once the file is shown
    return;
  }
  bnextClick();
  ResumeSlideShow();
}

void TForm1::ResumeSlideShow() {
  slide_tick_waiting_ = false;
  if (!closed_ && SlideShow1_->isChecked() && Timer2_->interval() > 0) Timer2_->start();
}

void TForm1::EnableStopPlay(bool on) {
  MediaPlaying_ = on;
  stop_->setEnabled(on || Timer2_->isActive());
}

void TForm1::SelectFolder(const QString& path) { tree_->SetSelectedPathName(path); }

void TForm1::stopClick() {
  for (auto& viewer : viewers_) viewer->StopPlay();
  MediaPlaying_ = false;
  StopSlideShow();
  stop_->setEnabled(false);
}

}  // namespace kavelin
