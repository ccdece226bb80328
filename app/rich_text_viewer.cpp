#include "app/rich_text_viewer.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPrinter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextDocumentWriter>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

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
  DiskStamp stamp;  // the file's, taken before it is read
  QFont font;  // the pane's
  // The part to show instead of the file, and where it is from the shown one (-1, +1).
  std::shared_ptr<rtf::Document> part;
  int step = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  QTextDocument* document = nullptr;
  std::shared_ptr<rtf::Document> shown;  // what the document shows, as read
  bool withheld = false;                 // a notice in place of a table row too large for it
  std::shared_ptr<rtf::Document> rest;   // what it does not show
  qint64 rest_parts = 0;
  bool ok = false;
  std::shared_ptr<const std::string> bytes;  // the file's
  unsigned lost = 0;  // rtf::Loss flags
  bool damaged = false;  // the file ends before its document does
  rtf::Framing framing;
  QTimer* timer = nullptr;
  int serial = 0;  // the host's view serial when the load began
  ~PendingLoad() { delete document; }
};

namespace {

// The pane's text copied (to the clipboard, or dragged) from a fragment made for it: as plain text,
// HTML and ODF, as Qt copies, each made when it is asked for.
class FragmentMimeData : public QMimeData {
 public:
  explicit FragmentMimeData(QTextDocumentFragment fragment) : fragment_(std::move(fragment)) {}
  QStringList formats() const override {
    QStringList formats{QStringLiteral("text/plain"), QStringLiteral("text/html")};
    if (QTextDocumentWriter::supportedDocumentFormats().contains("ODF")) formats << QString::fromLatin1(kOdf);
    return formats;
  }

 protected:
  QVariant retrieveData(const QString& type, QMetaType) const override {
    if (type == QLatin1String("text/plain")) return fragment_.toPlainText();
    if (type == QLatin1String("text/html")) return fragment_.toHtml();
    if (type == QLatin1String(kOdf)) {
      QBuffer buffer;
      buffer.open(QIODevice::WriteOnly);
      QTextDocumentWriter(&buffer, "ODF").write(fragment_);
      return buffer.data();
    }
    return {};
  }

 private:
  static constexpr const char* kOdf = "application/vnd.oasis.opendocument.text";
  QTextDocumentFragment fragment_;
};

// The rich-text pane. The panel does not track changes: what the user types, composes or pastes
// (or drops) is live text, of the format around it but of no tracked change. (Qt gives typed text
// the format of the character before it: inside a deletion or right after one the user's words
// would be deleted ones, which a reader of the final document does not show.) Text copied out of a
// tracked change is copied without it, and without the strike or underline that shows it.
class RichTextPane : public QTextEdit {
 public:
  using QTextEdit::QTextEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // (An undo or redo puts text back as it was.)
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
      QTextEdit::keyPressEvent(event);
      return;
    }
    // (A key of a printable character and no modifier but Shift types it, in place of the selection.)
    const QString text = event->text();
    const bool types = !text.isEmpty() && text.front().isPrint() &&
                       !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    Untracked([&] { QTextEdit::keyPressEvent(event); }, types);
  }
  void inputMethodEvent(QInputMethodEvent* event) override {
    Untracked([&] { QTextEdit::inputMethodEvent(event); }, false);
  }
  void insertFromMimeData(const QMimeData* source) override {
    TakenOff([&] { QTextEdit::insertFromMimeData(source); });
  }
  QMimeData* createMimeDataFromSelection() const override {
    const QTextCursor cursor = textCursor();
    if (!HasTrackedChanges(*document(), cursor.selectionStart(), cursor.selectionEnd())) {
      return QTextEdit::createMimeDataFromSelection();
    }
    QTextDocument copy;
    QTextCursor start(&copy);
    start.insertFragment(cursor.selection());
    TakeOffTrackedChanges(copy, 0, copy.characterCount());
    // (And the format of the first paragraph, which no character before it holds.)
    start.movePosition(QTextCursor::Start);
    if (IsTrackedChange(start.blockCharFormat())) start.setBlockCharFormat(WithoutTrackedChange(start.blockCharFormat()));
    return new FragmentMimeData(QTextDocumentFragment(&copy));
  }

 private:
  // Runs `input`, which may put text where the cursor is (`types`: it does, in place of the
  // selection): in the format Qt gives it there, but without a tracked change.
  void Untracked(const std::function<void()>& input, bool types) {
    QTextCursor cursor = textCursor();
    const QTextCharFormat format = cursor.charFormat();  // what Qt gives text put there
    if (!IsTrackedChange(format)) {
      input();
    } else if (!cursor.hasSelection()) {
      // The format to type in (the cursor's until it moves): the typing of a word stays one step to undo.
      setCurrentCharFormat(WithoutTrackedChange(format));
      input();
    } else if (types) {
      // The same once the selection is gone (in the same step).
      cursor.beginEditBlock();
      cursor.removeSelectedText();
      setTextCursor(cursor);
      setCurrentCharFormat(WithoutTrackedChange(format));
      input();
      cursor.endEditBlock();
    } else {
      TakenOff(input);
    }
  }
  // Runs `input`, then takes tracked changes off the text it put in place of the selection (or at
  // the cursor): one step to undo.
  void TakenOff(const std::function<void()>& input) {
    QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    // Where the selection ends: at its start once text is put in its place (and not before).
    QTextCursor end(document());
    end.setPosition(cursor.selectionEnd());
    end.setKeepPositionOnInsert(true);
    cursor.beginEditBlock();
    input();
    const int to = textCursor().position();
    if (end.position() == start && to > start) TakeOffTrackedChanges(*document(), start, to);
    cursor.endEditBlock();
  }
};

}  // namespace

RichTextViewer::RichTextViewer(ViewerHost& host, QWidget* parent) : host_(host), PanelRtf_(new QWidget(parent)) {
  PanelRtf_->setObjectName(QStringLiteral("PanelRtf"));
  auto* layout = new QVBoxLayout(PanelRtf_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = new QToolBar(PanelRtf_);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  toolbar_->setFixedHeight(30);
  RichEditRtf_ = new RichTextPane(PanelRtf_);
  RichEditRtf_->setObjectName(QStringLiteral("RichEditRtf"));
  RichEditRtf_->setFrameShape(QFrame::NoFrame);
  RichEditRtf_->setAcceptRichText(true);
  // A vertical scroll bar that came and went would change the pane's width, and Qt lays the whole
  // document out again for each width.
  RichEditRtf_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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
  // (Arrows, so that the three fit beside the other buttons in a pane of half a window.)
  previous_part_ = toolbar_->addAction(QStringLiteral("\u25C0"), PanelRtf_, [this] { ShowPart(-1); });
  previous_part_->setToolTip(QStringLiteral("Previous part"));
  part_label_ = toolbar_->addWidget(new QLabel(toolbar_));
  next_part_ = toolbar_->addAction(QStringLiteral("\u25B6"), PanelRtf_, [this] { ShowPart(+1); });
  next_part_->setToolTip(QStringLiteral("Next part"));
  ShowPartButtons();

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

void RichTextViewer::GiveUpLoad() {
  if (!loading_) return;
  loading_->stop = true;
  loading_->timer->deleteLater();
  loading_.reset();
  QApplication::restoreOverrideCursor();
}

void RichTextViewer::ForgetDocument() {
  loaded_path_.clear();
  loaded_stamp_ = {};
  lost_ = 0;
  framing_ = {};
  loaded_bytes_.reset();
  earlier_.clear();
  later_.clear();
  shown_.reset();
  parts_edited_ = false;
}

void RichTextViewer::ShowRtf() {
  // A file asked for while another (or a part) is still coming in: that one is given up.
  GiveUpLoad();
  host_.BringToFront(PanelRtf_);
  ForgetDocument();
  auto state = std::make_shared<PendingLoad>();
  state->path = host_.CurrentPath();
  state->stamp = DiskStamp::Of(state->path);
  StartLoad(state);
}

void RichTextViewer::StartLoad(const std::shared_ptr<PendingLoad>& state) {
  // What the pane showed goes at once; it takes no typing until the new document is in.
  RichEditRtf_->clear();
  RichEditRtf_->document()->setModified(false);
  RichEditRtf_->setReadOnly(true);
  state->font = RichEditRtf_->document()->defaultFont();
  state->serial = host_.ViewSerial();
  loading_ = state;
  ShowPartButtons();
  QApplication::setOverrideCursor(Qt::BusyCursor);
  workers_.emplace_back(state, std::thread(LoadDocument, state, QThread::currentThread()));
  state->timer = new QTimer(PanelRtf_);
  state->timer->setInterval(10);
  QObject::connect(state->timer, &QTimer::timeout, PanelRtf_, [this, state] {
    if (loading_ != state) return;
    if (host_.ViewSerial() != state->serial) {
      // Another file is on show: the load's end would name this one in the caption and status
      // bar over it. What the pane held of the document is gone with it.
      GiveUpLoad();
      ForgetDocument();
      RichEditRtf_->setReadOnly(false);
      ShowPartButtons();
    } else if (state->done) {
      FinishLoad();
    }
  });
  state->timer->start();
}

void RichTextViewer::ShowPart(int step) {
  std::vector<Part>& from = step < 0 ? earlier_ : later_;
  std::vector<Part>& to = step < 0 ? later_ : earlier_;
  if (Loading() || from.empty()) return;
  // The shown part goes back into the document, as it was read or with its edits.
  QTextDocument* pane = RichEditRtf_->document();
  if (pane->isModified() || !shown_) {
    parts_edited_ = parts_edited_ || pane->isModified();
    auto model = std::make_shared<rtf::Document>(FromTextDocument(*pane));
    const qint64 parts = kavelin::PartCount(*model);
    to.push_back({std::move(model), parts});
  } else {
    to.push_back({std::move(shown_), 1});
  }
  shown_.reset();
  auto state = std::make_shared<PendingLoad>();
  state->path = loaded_path_;
  state->part = std::move(from.back().model);
  state->step = step;
  from.pop_back();
  StartLoad(state);
}

qint64 RichTextViewer::PartShown() const {
  qint64 before = 0;
  for (const Part& part : earlier_) before += part.parts;
  return before + 1;
}

qint64 RichTextViewer::PartCount() const {
  qint64 after = 0;
  for (const Part& part : later_) after += part.parts;
  return PartShown() + after;
}

void RichTextViewer::ShowPartButtons() {
  const bool parts = !earlier_.empty() || !later_.empty();
  for (QAction* action : {previous_part_, part_label_, next_part_}) action->setVisible(parts);
  previous_part_->setEnabled(!Loading() && !earlier_.empty());
  next_part_->setEnabled(!Loading() && !later_.empty());
  static_cast<QLabel*>(toolbar_->widgetForAction(part_label_))
      ->setText(QStringLiteral(" Part %1 of %2 ").arg(PartShown()).arg(PartCount()));
}

void RichTextViewer::LoadDocument(const std::shared_ptr<PendingLoad>& state, QThread* gui) {
  std::optional<rtf::Document> model;
  if (state->part) {
    model = std::move(*state->part);
    state->part.reset();
  } else {
    std::optional<std::string> data =
        ReadWholeFile(QFile::encodeName(state->path).toStdString(), static_cast<std::uint64_t>(kMaxTextFileSize));
    if (!data) {
      state->done = true;
      return;
    }
    const auto bytes = std::make_shared<const std::string>(std::move(*data));
    state->bytes = bytes;
    if (rtf::LooksLikeRtf(*bytes)) {
      model = rtf::ReadRtf(*bytes);
      state->lost = model->lost;
      state->damaged = model->damaged;
      state->framing = std::move(model->framing);
    }
  }
  if (!state->stop) {
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(state->font);
    if (model) {
      FillOutcome outcome;
      auto rest = std::make_shared<rtf::Document>(
          FillTextDocument(std::move(*model), *document, [&] { return state->stop.load(); }, &outcome));
      state->shown = std::make_shared<rtf::Document>(std::move(outcome.shown));
      state->withheld = outcome.withheld;
      model.reset();
      if (!rest->blocks.empty()) {
        state->rest_parts = kavelin::PartCount(*rest);
        state->rest = std::move(rest);
      }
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
    ShowPartButtons();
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
  if (state->step == 0) {
    loaded_path_ = state->path;
    loaded_stamp_ = state->stamp;
    lost_ = state->lost;
    framing_ = std::move(state->framing);
    loaded_bytes_ = std::move(state->bytes);
  }
  shown_ = std::move(state->shown);
  RichEditRtf_->setReadOnly(state->withheld);
  // What the pane does not hold of the part comes right after it.
  if (state->rest) later_.push_back({std::move(state->rest), state->rest_parts});
  ShowPartButtons();
  host_.ShowFileStatus(loaded_path_);
  host_.SetShownPanel(12);
  document->setModified(false);
  if (state->step != 0) return;
  QStringList notes;
  if (state->damaged) {
    notes << QStringLiteral("%1 ends before its document does (it is cut short or damaged): the panel holds the "
                            "document up to that point.")
                 .arg(loaded_path_);
  }
  if (lost_ & rtf::kLostEnd) {
    notes << QStringLiteral("%1 is too large for this panel to hold whole: it holds the document up to the point "
                            "where its bound was reached. A save there would drop the rest, and asks first.")
                 .arg(loaded_path_);
  }
  if (!later_.empty()) {
    notes << QStringLiteral("%1 is longer than the pane can show at once: it shows %2 in %3 parts, the first now "
                            "(\"Next part\" and \"Previous part\", the arrows on the toolbar, show the others). "
                            "A save keeps every part.")
                 .arg(loaded_path_, lost_ & rtf::kLostEnd ? QStringLiteral("what it holds") : QStringLiteral("it"))
                 .arg(PartCount());
  }
  if (!notes.isEmpty()) {
    ShowMessage(host_.MainWindow(), notes.join(QStringLiteral("\n\n")), QStringLiteral("Rich text"),
                MessageIcon::Information);
  }
}

bool RichTextViewer::FinishPartLoad() {
  if (!loading_ || loading_->step == 0) return false;
  // (A part takes the worker a second or two at the most: the pane's bounds hold it.)
  while (!loading_->done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  FinishLoad();
  return true;
}

QString RichTextViewer::UnsavedEditsPath() const {
  const bool edited = RichEditRtf_->document()->isModified() || parts_edited_;
  return edited && !loaded_path_.isEmpty() ? loaded_path_ : QString();
}

void RichTextViewer::EditedFileRenamed(const QString& path) { loaded_path_ = path; }

void RichTextViewer::DiscardEdits() {
  RichEditRtf_->document()->setModified(false);
  parts_edited_ = false;
}

bool RichTextViewer::WriteTo(const QString& path) {
  // Another program's change since the load is not written over unasked (not even by the bytes
  // read, for an unedited document); No keeps both.
  const DiskStamp seen = DiskStamp::Of(path);
  if (const QString changed = ChangedOnDiskQuestion(path, loaded_path_, loaded_stamp_);
      !changed.isEmpty() && !AskYesNo(changed)) {
    return false;
  }
  const bool same_file = SameFile(path, loaded_path_);
  const auto write = [&](const std::string& bytes) {
    // Nor one made while a question was open.
    if (!MayWriteOverChanges(path, seen, AskYesNo)) return false;
    std::string error;
    if (WriteFileAtomically(QFile::encodeName(path).toStdString(), bytes, &error)) {
      if (same_file) loaded_stamp_ = DiskStamp::Of(loaded_path_);
      return true;
    }
    ShowMessage(host_.MainWindow(), QStringLiteral("Failed to save %1.\n%2").arg(path, QString::fromStdString(error)),
                QStringLiteral("Save"), MessageIcon::Error);
    return false;
  };
  // Unedited since it was read or saved, the document is the file it came from: written back as it
  // was, byte for byte (nothing of it is lost, whatever the reader leaves out).
  if (!RichEditRtf_->document()->isModified() && !parts_edited_ && loaded_bytes_) return write(*loaded_bytes_);
  if (lost_ && same_file &&
      !AskYesNo(QStringLiteral("%1 holds parts this panel does not keep: %2. Saving writes only what is shown, and "
                               "those parts are lost.\nSave anyway?")
                    .arg(path, QString::fromStdString(rtf::LossNames(lost_))))) {
    return false;
  }
  // The shown part as it was read while it is unedited (a withheld row too), else as the pane has it.
  const bool edited = RichEditRtf_->document()->isModified() || !shown_;
  const std::shared_ptr<rtf::Document> pane =
      edited ? std::make_shared<rtf::Document>(FromTextDocument(*RichEditRtf_->document())) : shown_;
  rtf::Document parts;
  for (const Part& part : earlier_) rtf::AppendBlocks(parts, *part.model);
  if (!earlier_.empty() || !later_.empty()) rtf::AppendBlocks(parts, *pane);
  for (auto part = later_.rbegin(); part != later_.rend(); ++part) rtf::AppendBlocks(parts, *part->model);
  rtf::Document& whole = earlier_.empty() && later_.empty() ? *pane : parts;
  whole.framing = framing_;
  auto rtf = std::make_shared<const std::string>(rtf::WriteRtf(whole));
  if (!write(*rtf)) return false;
  if (same_file) {
    lost_ = 0;
    loaded_bytes_ = std::move(rtf);
  }
  RichEditRtf_->document()->setModified(false);
  parts_edited_ = false;
  shown_ = pane;  // what the unedited pane now holds
  return true;
}

bool RichTextViewer::Save3Click() {
  FinishPartLoad();
  if (loaded_path_.isEmpty() || !WriteTo(loaded_path_)) return false;
  host_.ShowSavedFileStatus(loaded_path_);
  return true;
}

bool RichTextViewer::SaveAs3Click() {
  FinishPartLoad();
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
