#include "app/rich_text_viewer.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QPrinter>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>

#include "app/commonfunc.h"
#include "app/panel_dialogs.h"
#include "app/rtf/rtf_reader.h"
#include "app/rtf/rtf_writer.h"
#include "app/rtf_qt.h"
#include "platform/qt/message_box.h"
#include "platform/text_file.h"

namespace kavelin {

// A load on its way: the worker sets `document` (moved to the GUI thread), `ok`, `lost` and
// `framing`, then `done`; it gives up when `stop` is set. Released on the GUI thread (the panel joins the
// worker before it lets go of the load), which owns a document nobody took.
struct RichTextViewer::PendingLoad {
  QString path;
  QFont font;  // the pane's
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  QTextDocument* document = nullptr;
  std::shared_ptr<rtf::Document> rest;  // what the document does not show
  bool ok = false;
  unsigned lost = 0;  // rtf::Loss flags
  rtf::Framing framing;
  QTimer* timer = nullptr;
  ~PendingLoad() { delete document; }
};

RichTextViewer::RichTextViewer(ViewerHost& host, QWidget* parent) : host_(host), PanelRtf_(new QWidget(parent)) {
  PanelRtf_->setObjectName(QStringLiteral("PanelRtf"));
  auto* layout = new QVBoxLayout(PanelRtf_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = new QToolBar(PanelRtf_);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  toolbar_->setFixedHeight(30);
  RichEditRtf_ = new QTextEdit(PanelRtf_);
  RichEditRtf_->setObjectName(QStringLiteral("RichEditRtf"));
  RichEditRtf_->setFrameShape(QFrame::NoFrame);
  RichEditRtf_->setAcceptRichText(true);
  layout->addWidget(toolbar_);
  layout->addWidget(RichEditRtf_);

  popup_ = new QMenu(PanelRtf_);
  const auto item = [this](const char* text, auto command) {
    QAction* action = popup_->addAction(QString::fromLatin1(text));
    QObject::connect(action, &QAction::triggered, PanelRtf_, [this, command] { (this->*command)(); });
    return action;
  };
  item("Save", &RichTextViewer::Save3Click);
  item("Save As...", &RichTextViewer::SaveAs3Click);
  popup_->addSeparator();
  item("Select All", &RichTextViewer::SelectAll4Click);
  popup_->addSeparator();
  wrap_ = item("Wrap", &RichTextViewer::Wrap3Click);
  wrap_->setCheckable(true);
  wrap_->setChecked(true);
  popup_->addSeparator();
  item("Print...", &RichTextViewer::print4Click);
  RichEditRtf_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(RichEditRtf_, &QWidget::customContextMenuRequested, PanelRtf_,
                   [this](const QPoint& at) { popup_->exec(RichEditRtf_->viewport()->mapToGlobal(at)); });

  AddMenuButton(toolbar_, popup_);
  toolbar_->addAction(QStringLiteral("Cut"), RichEditRtf_, &QTextEdit::cut)->setToolTip(QStringLiteral("Cut"));
  toolbar_->addAction(QStringLiteral("Copy"), RichEditRtf_, &QTextEdit::copy)->setToolTip(QStringLiteral("Copy"));
  toolbar_->addAction(QStringLiteral("Paste"), RichEditRtf_, &QTextEdit::paste)->setToolTip(QStringLiteral("Paste"));
  undo_ = toolbar_->addAction(QStringLiteral("Undo"), RichEditRtf_, &QTextEdit::undo);
  undo_->setToolTip(QStringLiteral("Undo"));

  AskSaveName = [this](const QString& title, const QString& folder, const QString& name, const QString& filter) {
    return RunSaveDialog(host_.MainWindow(), title, folder, name, filter);
  };
  AskYesNo = [this](const QString& text) { return AskYesNoQuestion(host_.MainWindow(), text); };
  AskPrint = [this](QPrinter& printer) { return RunPrintDialog(host_.MainWindow(), printer); };
}

RichTextViewer::~RichTextViewer() {
  QObject::disconnect(RichEditRtf_, nullptr, PanelRtf_, nullptr);
  if (loading_) QApplication::restoreOverrideCursor();
  loading_.reset();
  for (auto& [state, worker] : workers_) {
    state->stop = true;
    worker.join();
  }
}

QWidget* RichTextViewer::ToolBar() { return toolbar_; }

void RichTextViewer::ShowRtf() {
  if (loading_) {
    // A file asked for while another is still coming in: that one is given up.
    loading_->stop = true;
    loading_->timer->deleteLater();
    loading_.reset();
    QApplication::restoreOverrideCursor();
  }
  host_.BringToFront(PanelRtf_);
  // The previous file goes at once; the pane takes no typing until the new one is in.
  RichEditRtf_->clear();
  RichEditRtf_->setReadOnly(true);
  loaded_path_.clear();
  lost_ = 0;
  framing_ = {};
  rest_.reset();
  auto state = std::make_shared<PendingLoad>();
  state->path = host_.CurrentPath();
  state->font = RichEditRtf_->document()->defaultFont();
  loading_ = state;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  workers_.emplace_back(state, std::thread(LoadDocument, state, QThread::currentThread()));
  state->timer = new QTimer(PanelRtf_);
  state->timer->setInterval(10);
  QObject::connect(state->timer, &QTimer::timeout, PanelRtf_, [this, state] {
    if (loading_ == state && state->done) FinishLoad();
  });
  state->timer->start();
}

void RichTextViewer::LoadDocument(const std::shared_ptr<PendingLoad>& state, QThread* gui) {
  std::optional<std::string> data =
      ReadWholeFile(QFile::encodeName(state->path).toStdString(), static_cast<std::uint64_t>(kMaxTextFileSize));
  if (data && !state->stop) {
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(state->font);
    if (rtf::LooksLikeRtf(*data)) {
      rtf::Document model = rtf::ReadRtf(*data);
      data.reset();
      state->lost = model.lost;
      state->framing = std::move(model.framing);
      auto rest = std::make_shared<rtf::Document>(
          FillTextDocument(std::move(model), *document, [&] { return state->stop.load(); }));
      if (!rest->blocks.empty()) state->rest = std::move(rest);
    } else {
      document->setPlainText(ReadTextContent(state->path, false).Joined());
    }
    if (!state->stop) {
      document->moveToThread(gui);
      state->document = document.release();
      state->ok = true;
    }
  }
  state->done = true;
}

void RichTextViewer::FinishLoad() {
  const std::shared_ptr<PendingLoad> state = std::move(loading_);
  state->timer->deleteLater();
  QApplication::restoreOverrideCursor();
  RichEditRtf_->setReadOnly(false);
  // Workers that are done (this one and any given up before) are joined.
  std::erase_if(workers_, [](auto& entry) {
    if (!entry.first->done) return false;
    entry.second.join();
    return true;
  });
  if (!state->ok) {
    host_.ShowErrorCode(11);
    return;
  }
  // The pane's first document is its own (Qt deletes it); those of earlier loads are ours.
  QPointer<QTextDocument> previous = RichEditRtf_->document();
  const bool ours = previous->parent() == RichEditRtf_;
  QTextDocument* document = std::exchange(state->document, nullptr);
  document->setParent(RichEditRtf_);
  RichEditRtf_->setDocument(document);
  if (ours) delete previous.data();
  // Recording starts now: an undo cannot take back the loaded text.
  document->setUndoRedoEnabled(true);
  RichEditRtf_->moveCursor(QTextCursor::Start);
  loaded_path_ = state->path;
  lost_ = state->lost;
  framing_ = std::move(state->framing);
  rest_ = std::move(state->rest);
  host_.ShowFileStatus(loaded_path_);
  host_.SetShownPanel(12);
  document->setModified(false);
  if (rest_) {
    ShowMessage(host_.MainWindow(),
                QStringLiteral("%1 is longer than the pane can show: it shows the start of it. A save keeps the rest "
                               "as it is.")
                    .arg(loaded_path_),
                QStringLiteral("Rich text"), MessageIcon::Information);
  }
}

QString RichTextViewer::UnsavedEditsPath() const {
  return RichEditRtf_->document()->isModified() && !loaded_path_.isEmpty() ? loaded_path_ : QString();
}

void RichTextViewer::DiscardEdits() { RichEditRtf_->document()->setModified(false); }

bool RichTextViewer::WriteTo(const QString& path) {
  if (lost_ && QFileInfo(path) == QFileInfo(loaded_path_) &&
      !AskYesNo(QStringLiteral("%1 holds parts this panel does not keep: %2. Saving writes only what is shown, and "
                               "those parts are lost.\nSave anyway?")
                    .arg(path, QString::fromStdString(rtf::LossNames(lost_))))) {
    return false;
  }
  rtf::Document model = FromTextDocument(*RichEditRtf_->document());
  if (rest_) rtf::AppendBlocks(model, *rest_);
  model.framing = framing_;
  const std::string rtf = rtf::WriteRtf(model);
  std::string error;
  if (!WriteFileAtomically(QFile::encodeName(path).toStdString(), rtf, &error)) {
    ShowMessage(host_.MainWindow(), QStringLiteral("Failed to save %1.\n%2").arg(path, QString::fromStdString(error)),
                QStringLiteral("Save"), MessageIcon::Error);
    return false;
  }
  if (QFileInfo(path) == QFileInfo(loaded_path_)) lost_ = 0;
  RichEditRtf_->document()->setModified(false);
  return true;
}

bool RichTextViewer::Save3Click() {
  if (loaded_path_.isEmpty()) return false;
  return WriteTo(loaded_path_);
}

bool RichTextViewer::SaveAs3Click() {
  if (Loading()) return false;
  const QString current = host_.CurrentPath();
  const QString folder = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
  const QString name = AskSaveName(QStringLiteral("Save as"), folder, current, QStringLiteral("All(*.*) (*)"));
  if (name.isEmpty() || !WriteTo(name)) return false;
  host_.SetCurrentPath(name);
  ShowRtf();
  return true;
}

void RichTextViewer::SelectAll4Click() { RichEditRtf_->selectAll(); }

void RichTextViewer::Wrap3Click() {
  const bool wrap = RichEditRtf_->lineWrapMode() == QTextEdit::NoWrap;
  RichEditRtf_->setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
  wrap_->setChecked(wrap);
}

void RichTextViewer::print4Click() { PrintTextDocument(*RichEditRtf_->document(), host_.CurrentPath(), AskPrint); }

}  // namespace kavelin
