#include "app/hex_viewer.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QToolBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/panel_dialogs.h"
#include "hexedit/hex_error.h"
#include "hexedit/widget/hex_editor_ex.h"
#include "platform/qt/save_file.h"

namespace kavelin {
namespace {

constexpr qint64 kDumpBlock = 16 * 4096;

// The panel's settings of the control: 16 bytes a row in blocks of 4, 8-digit offsets in a flat
// gutter, grid lines and the ruler, sky-blue fields.
void ApplyPanelSettings(THexEditorEx& h) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  h.setFont(font);
  h.SetBorderless(true);
  hex::HexEditorExCore& c = h.Ex();
  c.SetBytesPerRow(16);
  c.SetBytesPerColumn(1);
  c.SetBlockSize(4);
  c.SetSepCharBlocks(false);
  c.SetTranslation(hex::tkAsIs);
  c.SetOffsetFormat("8!10:|");
  // The gutter is as wide as its offsets need (not a fixed 70 px): with the system's fixed font, and
  // after zooming, 70 px would put the bookmark images over the digits.
  c.SetGutterWidth(-1);
  c.SetShowRuler(true);
  c.SetUnicodeBigEndian(true);
  c.ClipboardAsHexText = true;
  c.BackupExtension = ".bak";
  // Printing: the fixed font at 11 pt, the default margins and flags (selection bold, monochrome).
  QFont print_font = font;
  print_font.setPointSize(11);
  c.SetPrintFont(FontSpecOf(print_font, Qt::black));
  c.SetPrintOptions(hex::THexPrintOptions{});
  h.DrawGutter3D = false;
  h.DrawGridLines = true;
  h.FocusFrame = true;
  h.ShowPositionIfNotFocused = true;
  const QPalette pal = h.palette();
  const QColor sky_blue(166, 202, 240), navy(0, 0, 128);
  THexColors& col = h.Colors();
  col.SetBackground(sky_blue);
  col.SetChangedBackground(QColor(255, 255, 168));
  col.SetChangedText(QColor(128, 0, 0));
  col.SetCursorFrame(navy);
  col.SetOffset(Qt::black);
  col.SetOddColumn(navy);
  col.SetEvenColumn(navy);
  col.SetCurrentOffsetBackground(pal.color(QPalette::Dark));
  col.SetOffsetBackGround(pal.color(QPalette::Button));
  col.SetCurrentOffset(pal.color(QPalette::Light));
  col.SetGrid(pal.color(QPalette::Button));
  col.SetNonFocusCursorFrame(QColor(0, 255, 255));
  col.SetActiveFieldBackground(sky_blue);
}

QString FolderOf(const QString& path) { return path.isEmpty() ? QString() : QFileInfo(path).absolutePath(); }

}  // namespace

QString SaveFileAsHexText(const QString& source, const QString& target, const DumpProgress& progress) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return QStringLiteral("Failed to open this file!");
  SaveFile out(target);
  if (!out.open(QIODevice::WriteOnly)) {
    return QStringLiteral("Cannot create file %1. %2").arg(target, out.errorString());
  }
  static const char kDigits[] = "0123456789ABCDEF";
  const qint64 total = in.size();
  qint64 done = 0;
  QByteArray text;
  for (;;) {
    // (The target is not committed: a cancelled dump leaves nothing of its own.)
    if (progress && !progress(done, total)) return QStringLiteral("Operation Cancelled");
    const QByteArray block = in.read(kDumpBlock);
    if (block.isEmpty()) break;
    done += block.size();
    text.clear();
    text.reserve(block.size() * 3 + block.size() / 8 + 2);
    for (qsizetype i = 0; i < block.size(); ++i) {
      const auto b = static_cast<unsigned char>(block[i]);
      text.append(kDigits[b >> 4]).append(kDigits[b & 15]).append(' ');
      if (i % 16 == 15 || i + 1 == block.size()) text.append("\r\n");
    }
    if (out.write(text) != text.size()) return QStringLiteral("Cannot write %1. %2").arg(target, out.errorString());
  }
  if (in.error() != QFileDevice::NoError) return QStringLiteral("Failed to open this file!");
  if (!out.commit()) return QStringLiteral("Cannot write %1. %2").arg(target, out.errorString());
  return QStringLiteral("Successful saved.");
}

HexViewer::HexViewer(ViewerHost& host, QWidget* parent) : host_(host), PanelHex_(new QWidget(parent)) {
  auto* layout = new QVBoxLayout(PanelHex_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = new QToolBar(PanelHex_);
  toolbar_->setFixedHeight(30);
  hexedit_ = new THexEditorEx(PanelHex_);
  hexedit_->setObjectName(QStringLiteral("hexedit"));
  ApplyPanelSettings(*hexedit_);
  layout->addWidget(toolbar_);
  layout->addWidget(hexedit_, 1);

  popup_ = new QMenu(PanelHex_);
  QObject::connect(popup_->addAction(QStringLiteral("Save")), &QAction::triggered, [this] { Save4Click(); });
  QObject::connect(popup_->addAction(QStringLiteral("Save As...")), &QAction::triggered, [this] { SaveAs4Click(); });
  popup_->addSeparator();
  QObject::connect(popup_->addAction(QStringLiteral("Save current file in HEX mode...")), &QAction::triggered,
                   [this] { SaveafileasHEXmode1Click(); });
  hexedit_->PopupMenu = popup_;

  AddMenuButton(toolbar_, popup_);
  const auto add = [this](const char* text, void (HexViewer::*command)()) {
    QAction* action = toolbar_->addAction(QString::fromLatin1(text));
    action->setToolTip(QString::fromLatin1(text));
    QObject::connect(action, &QAction::triggered, [this, command] { (this->*command)(); });
  };
  add("Cut", &HexViewer::ToolButton56Click);
  add("Copy", &HexViewer::ToolButton64Click);
  add("Paste", &HexViewer::ToolButton68Click);
  add("Undo", &HexViewer::ToolButton69Click);
  add("Redo", &HexViewer::ToolButton73Click);

  AskSaveName = [this](const QString& title, const QString& folder, const QString& filter, const QString& suffix) {
    return RunSaveDialog(host_.MainWindow(), title, folder, QString(), filter, suffix);
  };
  ShowMessage = [this](const QString& text) {
    QMessageBox::information(host_.MainWindow(), QCoreApplication::applicationName(), text);
  };
  AskYesNo = [this](const QString& text) { return AskYesNoQuestion(host_.MainWindow(), text); };
  hexedit_->Core().OnProgress = [this](hex::THexProgressKind kind, const std::string& name, std::uint8_t percent,
                                        bool& cancel) { OnProgress(kind, name, percent, cancel); };
}

HexViewer::~HexViewer() { delete progress_; }

QWidget* HexViewer::ToolBar() { return toolbar_; }

void HexViewer::OnProgress(int kind, const std::string& name, int percent, bool& cancel) {
  if (kind == hex::pkFind) return;
  if (!progress_) {
    progress_ = new QProgressDialog(host_.MainWindow());
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(400);
    progress_->setAutoReset(false);
    progress_->setAutoClose(false);
    progress_->setRange(0, 100);
  }
  progress_->setLabelText((kind == hex::pkLoad ? QStringLiteral("Loading %1") : QStringLiteral("Saving %1"))
                              .arg(QString::fromStdString(name)));
  progress_->setValue(percent);
  // Until the dialog stands in front of the window, the user's clicks wait: they must not start
  // another load into the one that runs.
  QCoreApplication::processEvents(progress_->isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  if (progress_->wasCanceled()) cancel = true;
}

bool HexViewer::RunFileOperation(const std::function<void()>& operation, bool save) {
  busy_ = true;
  saving_ = save;
  bool ok = false;
  QString failure = QStringLiteral("Unknown error");
  try {
    operation();
    ok = true;
  } catch (const std::exception& e) {
    failure = QString::fromStdString(e.what());
  } catch (...) {
  }
  busy_ = saving_ = false;
  // Gone at once, not later: its timer would show it over the message below, which then takes
  // neither a click nor a key.
  delete std::exchange(progress_, nullptr);
  if (!ok && save) TCustomHexEditor::ErrorHandler()(hexedit_, failure);
  return ok;
}

bool HexViewer::MayOverwrite(const QString& path) {
  if (!hexedit_->Core().HasFile()) return true;
  const QString shown = QString::fromStdString(hexedit_->Core().FileName());
  const QString question = ChangedOnDiskQuestion(path, shown, loaded_stamp_);
  return question.isEmpty() || AskYesNo(question);
}

bool HexViewer::ShowPendingFile() {
  if (!show_pending_) return false;
  show_pending_ = false;
  // Queued, so that a slide show faster than the loads does not pile its steps on the stack.
  QTimer::singleShot(0, PanelHex_, [this] { ShowHex(); });
  return true;
}

void HexViewer::ShowHex() {
  // A load or save shows its progress and lets the event loop run, where a timer (the slide show)
  // may ask for another file: that file is shown once the operation is over, never read into the
  // data the operation still fills or writes.
  if (busy_) {
    show_pending_ = true;
    return;
  }
  host_.BringToFront(PanelHex_);
  const QString path = host_.CurrentPath();
  // Taken before the file is read: a change while it is read shows as a change at the save.
  const DiskStamp stamp = DiskStamp::Of(path);
  const bool ok = RunFileOperation([&] { hexedit_->LoadFromFile(path); }, false);
  loaded_stamp_ = ok ? stamp : DiskStamp{};
  if (ShowPendingFile()) return;
  if (!ok) {
    host_.ShowErrorCode(9);
    return;
  }
  host_.ShowFileStatus(path);
  host_.SetShownPanel(0);
}

QString HexViewer::UnsavedEditsPath() const {
  // While a load or save runs, a file asked for waits for it (ShowPendingFile) and the save is the
  // answer already.
  if (busy_ || !hexedit_->Core().GetModified()) return {};
  const std::string& name = hexedit_->Core().FileName();
  return name.empty() ? host_.CurrentPath() : QString::fromStdString(name);
}

bool HexViewer::SaveEdits() {
  if (busy_) return false;
  const QString path = QString::fromStdString(hexedit_->Core().FileName());
  if (!MayOverwrite(path)) return false;
  const bool saved = RunFileOperation([&] { hexedit_->Save(); }, true);
  const bool closing = host_.SaveEnded(saved);
  if (!saved) {
    DropPendingFile();
    return false;
  }
  loaded_stamp_ = DiskStamp::Of(path);
  if (closing) DropPendingFile();
  if (!ShowPendingFile()) host_.ShowSavedFileStatus(QString::fromStdString(hexedit_->Core().FileName()));
  return true;
}

void HexViewer::DropPendingFile() {
  // The edits a failed save could not write stay: a file asked for meanwhile is not shown over them.
  // (Nor is it read into a window about to close.)
  if (!show_pending_) return;
  show_pending_ = false;
  host_.KeepShownFile(QString::fromStdString(hexedit_->Core().FileName()));
}

void HexViewer::DiscardEdits() { hexedit_->Core().SetModified(false); }

void HexViewer::EditedFileRenamed(const QString& path) { hexedit_->Core().FileRenamed(path.toStdString()); }

void HexViewer::ToolButton56Click() { hexedit_->Guarded([&] { hexedit_->CBCut(); }); }
void HexViewer::ToolButton64Click() { hexedit_->Guarded([&] { hexedit_->CBCopy(); }); }
void HexViewer::ToolButton68Click() { hexedit_->Guarded([&] { hexedit_->CBPaste(); }); }
void HexViewer::ToolButton69Click() { hexedit_->Guarded([&] { hexedit_->Undo(); }); }
void HexViewer::ToolButton73Click() { hexedit_->Guarded([&] { hexedit_->Redo(); }); }

void HexViewer::Save4Click() { SaveEdits(); }

void HexViewer::SaveAs4Click() {
  const QString name = AskSaveName(QStringLiteral("Save as"), FolderOf(host_.CurrentPath()),
                                   QStringLiteral("All(*.*) (*)"), QString());
  if (name.isEmpty() || busy_ || !MayOverwrite(name)) return;
  const bool saved = RunFileOperation([&] { hexedit_->SaveToFile(name, true); }, true);
  const bool closing = host_.SaveEnded(saved);
  // A file asked for meanwhile comes next; otherwise only a file that was written becomes the
  // current one (after a failure the edits stay with the file they came from).
  if (!saved) {
    DropPendingFile();
    return;
  }
  if (closing) {
    show_pending_ = false;
    host_.KeepShownFile(name);
    return;
  }
  if (ShowPendingFile()) return;
  host_.SetCurrentPath(name);
  ShowHex();
}

void HexViewer::SaveafileasHEXmode1Click() {
  if (host_.CurrentPath().isEmpty()) {
    ShowMessage(QStringLiteral("No file is opened."));
    return;
  }
  const QString name = AskSaveName(QStringLiteral("Save as In hex mode"), FolderOf(host_.CurrentPath()),
                                   QStringLiteral("All(*.txt) (*.txt)"), QStringLiteral("txt"));
  if (name.isEmpty() || busy_) return;
  // A large file's dump takes a while (three bytes of text for each byte, all flushed to the
  // disk): it runs on its own thread under a progress box whose Cancel leaves no file, and the
  // window answers meanwhile. Counted as a save, so that a close of the window waits for it.
  struct Dump {
    std::atomic<bool> cancel{false};
    std::atomic<int> percent{0};
    QString message;
  };
  const auto dump = std::make_shared<Dump>();
  QProgressDialog box(QStringLiteral("Saving %1").arg(name), QStringLiteral("Cancel"), 0, 100, host_.MainWindow());
  box.setWindowModality(Qt::WindowModal);
  box.setMinimumDuration(400);
  box.setAutoReset(false);
  box.setAutoClose(false);
  box.setValue(0);
  QEventLoop loop;
  QPointer<QEventLoop> waiting(&loop);
  QPointer<QProgressDialog> shown(&box);
  busy_ = saving_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const auto run = [dump, source = host_.CurrentPath(), name, receiver = QPointer<QWidget>(PanelHex_), waiting, shown] {
    dump->message = SaveFileAsHexText(source, name, [&](qint64 done, qint64 total) {
      const int percent = total > 0 ? static_cast<int>(std::min<qint64>(100, done * 100 / total)) : 0;
      if (dump->percent.exchange(percent) != percent && receiver) {
        QMetaObject::invokeMethod(receiver, [shown, dump] {
          if (shown) shown->setValue(dump->percent);
        }, Qt::QueuedConnection);
      }
      return !dump->cancel.load();
    });
    if (receiver) {
      QMetaObject::invokeMethod(receiver, [waiting] {
        if (waiting) waiting->quit();
      }, Qt::QueuedConnection);
    }
  };
  bool threaded = true;
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the dump runs here, as a plain wait.
    threaded = false;
    run();
  }
  QObject::connect(&box, &QProgressDialog::canceled, [dump] { dump->cancel = true; });
  if (threaded) loop.exec();
  QApplication::restoreOverrideCursor();
  busy_ = saving_ = false;
  box.hide();
  const bool saved = dump->message == QStringLiteral("Successful saved.");
  const bool closing = host_.SaveEnded(saved);
  if (!closing) ShowMessage(dump->message);
  ShowPendingFile();
}

void ApplyHexPanelSettings(THexEditorEx& h) { ApplyPanelSettings(h); }

}  // namespace kavelin
