#include "app/text_viewer.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextOption>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <thread>

#include "app/find_dialog.h"
#include "app/panel_dialogs.h"
#include "platform/qt/message_box.h"
#include "platform/text_file.h"

namespace kavelin {

namespace {

// Qt's word wrap takes time quadratic in the length of a line without blanks (a 5 MB line holds
// the window for minutes); wrapping anywhere is linear. Lines longer than this wrap anywhere.
constexpr qsizetype kLongestWordWrappedLine = 10000;
// Files from this size on are read on a worker thread and put into the pane piece by piece.
constexpr qint64 kBackgroundLoadSize = 2 << 20;
// How long one turn of the event loop may spend filling the pane.
constexpr int kFillSliceMs = 40;
// A large file's lines go into the pane up to this many to a paragraph, parted by line
// separators (U+2028): the document's cost per paragraph would otherwise outweigh the text of
// short lines several times over. A paragraph ends at the first line break after this many
// characters too, so that the part laid out at once stays small.
constexpr int kLinesPerParagraph = 64;
constexpr qsizetype kParagraphCharacters = 4096;
// Text whose lines keep a paragraph each (line ends of several kinds) goes in at most about this
// many characters at a time: a paragraph costs the pane far more than a character.
constexpr qsizetype kUngroupedCharacters = 16384;
// A smaller file of at least this many lines goes into the pane piece by piece too: the pane's cost
// per line would hold the window for seconds (a million short lines, 4 s).
constexpr qsizetype kLinesAtOnce = 20000;

// Where GroupLines is in the text across pieces.
struct Grouping {
  int lines = 0;           // line separators in the paragraph so far
  qsizetype characters = 0;  // its characters so far
};

// Turns the line breaks of `text` (CR LF, LF, CR) into line separators but where a paragraph
// ends (a line feed).
void GroupLines(QString& text, Grouping& at) {
  QChar* to = text.data();
  const QChar* from = to;
  const QChar* const end = from + text.size();
  while (from != end) {
    QChar c = *from++;
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && from != end && *from == u'\n') ++from;
      if (++at.lines == kLinesPerParagraph || at.characters >= kParagraphCharacters) {
        c = u'\n';
        at = Grouping{};
      } else {
        c = QChar(QChar::LineSeparator);
      }
    }
    ++at.characters;
    *to++ = c;
  }
  text.truncate(to - text.constData());
}

// The line separators in a paragraph.
int SeparatorsIn(const QTextBlock& block) {
  return static_cast<int>(block.text().count(QChar(QChar::LineSeparator)));
}

qsizetype LongestLine(const std::deque<QString>& pieces) {
  qsizetype longest = 0, run = 0;
  for (const QString& text : pieces) {
    for (const QChar c : text) {
      if (c == '\n' || c == '\r') {
        run = 0;
      } else if (++run > longest) {
        longest = run;
      }
    }
  }
  return longest;
}

// The line breaks of the text, a CR LF counted twice (an estimate of its lines).
qsizetype LineBreaks(const std::deque<QString>& pieces) {
  qsizetype breaks = 0;
  for (const QString& text : pieces) breaks += text.count(u'\n') + text.count(u'\r');
  return breaks;
}

QString FolderOf(const QString& path) { return path.isEmpty() ? QString() : QFileInfo(path).absolutePath(); }

// The property of a paragraph's own character format that holds the end of the line before it,
// where that is not the text's usual one.
constexpr int kLineEndBefore = QTextFormat::UserProperty + 1;

}  // namespace

// A load on its way: the worker fills `content` (and `grouped`) and sets `read`; the pane takes
// the pieces.
struct TextViewer::PendingLoad {
  TextFileContent content;
  bool grouped = false;
  std::atomic<bool> read{false};
  QString path;
  QTimer* timer = nullptr;
  int serial = 0;  // the host's view serial when the load began
};

TextViewer::TextViewer(ViewerHost& host, QWidget* parent) : host_(host), panel_(new QWidget(parent)) {
  panel_->setObjectName(QStringLiteral("PanelRichedit"));
  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = new QToolBar(panel_);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  toolbar_->setFixedHeight(30);
  richedit_ = new QPlainTextEdit(panel_);
  richedit_->setObjectName(QStringLiteral("richedit"));
  richedit_->setFrameShape(QFrame::NoFrame);
  QFont mono = richedit_->font();
  mono.setStyleHint(QFont::Monospace);
  richedit_->setFont(mono);
  layout->addWidget(toolbar_);
  layout->addWidget(richedit_);

  popup_ = new QMenu(panel_);
  const auto item = [this](const char* text, auto command) {
    QAction* action = popup_->addAction(QString::fromLatin1(text));
    QObject::connect(action, &QAction::triggered, panel_, [this, command] { (this->*command)(); });
    return action;
  };
  item("Save", &TextViewer::Save1Click);
  item("Save AS...", &TextViewer::SaveAS1Click);
  popup_->addSeparator();
  item("Font...", &TextViewer::Font2Click);
  popup_->addSeparator();
  wrap_ = item("Wrap", &TextViewer::Wrap2Click);
  wrap_->setCheckable(true);
  wrap_->setChecked(true);
  popup_->addSeparator();
  // (Ctrl+F is the main menu's "Add current file  to FavoriteFiles": a second owner would leave
  // the key dead in this pane.)
  item("Find...", &TextViewer::Find2Click);
  item("Find Again", &TextViewer::FindAgain2Click)->setShortcut(QKeySequence::FindNext);
  popup_->addSeparator();
  item("Select All", &TextViewer::SelectAll3Click);
  popup_->addSeparator();
  item("Print...", &TextViewer::Print3Click);
  for (QAction* action : popup_->actions()) {
    if (!action->shortcut().isEmpty()) {
      action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      panel_->addAction(action);
    }
  }
  richedit_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(richedit_, &QWidget::customContextMenuRequested, panel_,
                   [this](const QPoint& at) { popup_->exec(richedit_->viewport()->mapToGlobal(at)); });

  AddMenuButton(toolbar_, popup_);
  toolbar_->addAction(QStringLiteral("Cut"), richedit_, &QPlainTextEdit::cut)->setToolTip(QStringLiteral("Cut"));
  toolbar_->addAction(QStringLiteral("Copy"), richedit_, &QPlainTextEdit::copy)->setToolTip(QStringLiteral("Copy"));
  toolbar_->addAction(QStringLiteral("Paste"), richedit_, &QPlainTextEdit::paste)->setToolTip(QStringLiteral("Paste"));
  toolbar_->addAction(QStringLiteral("Undo"), richedit_, &QPlainTextEdit::undo)->setToolTip(QStringLiteral("Undo"));
  toolbar_->addSeparator();
  utf8_ = toolbar_->addAction(QStringLiteral("Encode With UTF-8"));
  utf8_->setObjectName(QStringLiteral("utf8"));
  utf8_->setToolTip(QStringLiteral("Encode With UTF-8"));
  utf8_->setCheckable(true);
  QObject::connect(utf8_, &QAction::triggered, panel_, [this] { utf8Click(); });
  toolbar_->addSeparator();
  QAction* print = toolbar_->addAction(QStringLiteral("Print..."));
  print->setIconText(print->text());  // a tool button would drop the "..."
  print->setToolTip(QStringLiteral("Print..."));
  QObject::connect(print, &QAction::triggered, panel_, [this] { Print3Click(); });
  QObject::connect(richedit_, &QPlainTextEdit::cursorPositionChanged, panel_, [this] { richeditSelectionChange(); });
  QObject::connect(richedit_, &QPlainTextEdit::cursorPositionChanged, panel_, [this] {
    // In an empty line the caret takes its paragraph's own format, which marks the line end
    // before it: typed text must not carry that mark into the line breaks it types.
    QTextCharFormat current = richedit_->currentCharFormat();
    if (!current.hasProperty(kLineEndBefore)) return;
    current.clearProperty(kLineEndBefore);
    richedit_->setCurrentCharFormat(current);
  });
  QObject::connect(richedit_->document(), &QTextDocument::contentsChange, panel_, [this](int from, int, int added) {
    if (!grouped_) return;
    QTextDocument* document = richedit_->document();
    const QTextBlock last = document->findBlock(from + added);
    for (QTextBlock block = document->findBlock(from); block.isValid(); block = block.next()) {
      block.setUserState(SeparatorsIn(block));
      if (block == last) break;
    }
  });

  AskSaveName = [this](const QString& title, const QString& folder, const QString& name, const QString& filter) {
    return RunSaveDialog(host_.MainWindow(), title, folder, name, filter);
  };
  AskYesNo = [this](const QString& text) { return AskYesNoQuestion(host_.MainWindow(), text); };
  AskPrint = [this](QPrinter& printer) { return RunPrintDialog(host_.MainWindow(), printer); };
  AskFont = [this](QFont& font) {
    bool ok = false;
    font = QFontDialog::getFont(&ok, font, host_.MainWindow());
    return ok;
  };
}

TextViewer::~TextViewer() {
  // The panel goes with the window, after this object: its signals must not reach it.
  QObject::disconnect(richedit_, nullptr, panel_, nullptr);
  QObject::disconnect(richedit_->document(), nullptr, panel_, nullptr);
  QObject::disconnect(utf8_, nullptr, panel_, nullptr);
  if (loading_ && loading_->timer) loading_->timer->stop();
  loading_.reset();
}

QWidget* TextViewer::ToolBar() { return toolbar_; }

TFindDialog* TextViewer::FindDialog() {
  if (!find_dialog_) {
    find_dialog_ = new TFindDialog(host_.MainWindow());
    QObject::connect(find_dialog_, &TFindDialog::Find, panel_, [this] { FindDialog1Find(); });
  }
  return find_dialog_;
}

void TextViewer::GiveUpLoad() {
  if (!loading_) return;
  if (loading_->timer) loading_->timer->deleteLater();
  loading_.reset();
  QApplication::restoreOverrideCursor();
  richedit_->setReadOnly(false);
  richedit_->document()->setUndoRedoEnabled(true);
}

bool TextViewer::GaveUpOvertakenLoad() {
  if (!loading_ || host_.ViewSerial() == loading_->serial) return false;
  // Another file is on show: what came in of this one is no file's text.
  GiveUpLoad();
  const QSignalBlocker quiet(richedit_);
  richedit_->clear();
  richedit_->document()->setModified(false);
  loaded_path_.clear();
  return true;
}

void TextViewer::ShowText() {
  // A file asked for while another is still coming in: that one is given up.
  GiveUpLoad();
  {
    // The caret moves while the text is replaced; the status bar hears of it only from the user.
    const QSignalBlocker quiet(richedit_);
    richedit_->clear();
  }
  grouped_ = false;
  host_.BringToFront(panel_);
  richedit_->setLineWrapMode(word_wrap_ ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  const QString path = host_.CurrentPath();
  loaded_path_ = path;
  // Taken before the file is read: a change while it is read shows as a change at the save.
  loaded_stamp_ = DiskStamp::Of(path);
  const bool utf8_lines = utf8_->isChecked();
  auto state = std::make_shared<PendingLoad>();
  state->path = path;
  state->serial = host_.ViewSerial();
  loading_ = state;
  if (QFileInfo(path).size() < kBackgroundLoadSize) {
    state->content = ReadTextContent(path, utf8_lines);
    if (!state->content.ok) {
      FinishLoad(nullptr);
      return;
    }
    richedit_->setWordWrapMode(LongestLine(state->content.pieces) > kLongestWordWrappedLine
                                   ? QTextOption::WrapAnywhere
                                   : QTextOption::WrapAtWordBoundaryOrAnywhere);
    if (LineBreaks(state->content.pieces) >= kLinesAtOnce) {
      // A small file of many short lines costs the pane as much as a large one: it goes in the
      // same way, piece by piece.
      GroupForThePane(*state);
      state->read = true;
      FillInPieces(state);
      return;
    }
    {
      const QSignalBlocker quiet(richedit_);
      richedit_->setPlainText(state->content.Joined());
    }
    ends_ = state->content.ends;
    ends_marked_ = 0;
    MarkLineEnds();
    FinishLoad(&state->content);
    return;
  }
  // A large file: read and decoded on a worker, then put in piece by piece, the event loop
  // running between the pieces (no frozen window, and no copy of the whole text beside the
  // pane's own).
  richedit_->setWordWrapMode(QTextOption::WrapAnywhere);
  std::thread([state, path, utf8_lines] {
    state->content = ReadTextContent(path, utf8_lines);
    GroupForThePane(*state);
    state->read = true;
  }).detach();
  FillInPieces(state);
}

void TextViewer::GroupForThePane(PendingLoad& state) {
  // Lines share paragraphs where the line separators can stand for line ends of one kind: not
  // in a text that holds line separators of its own or line ends of several kinds.
  state.grouped = state.content.ends.others.empty() && !state.content.ends.line_separators;
  Grouping at;
  if (state.grouped) {
    for (QString& piece : state.content.pieces) GroupLines(piece, at);
  }
}

void TextViewer::FillInPieces(const std::shared_ptr<PendingLoad>& state) {
  QApplication::setOverrideCursor(Qt::BusyCursor);
  richedit_->setReadOnly(true);
  richedit_->document()->setUndoRedoEnabled(false);
  state->timer = new QTimer(panel_);
  state->timer->setInterval(10);
  QObject::connect(state->timer, &QTimer::timeout, panel_, [this, state] {
    if (loading_ != state || GaveUpOvertakenLoad() || !state->read) return;
    state->timer->stop();
    if (!state->content.ok) {
      FinishLoad(nullptr);
      return;
    }
    grouped_ = state->grouped;
    ends_ = std::move(state->content.ends);
    ends_marked_ = 0;
    state->timer->setInterval(0);
    QObject::disconnect(state->timer, nullptr, panel_, nullptr);
    QObject::connect(state->timer, &QTimer::timeout, panel_, [this] { FillNextPiece(); });
    state->timer->start();
  });
  state->timer->start();
}

void TextViewer::FillNextPiece() {
  if (GaveUpOvertakenLoad()) return;
  const std::shared_ptr<PendingLoad> state = loading_;
  if (!state) return;
  QElapsedTimer slice;
  slice.start();
  const QSignalBlocker quiet(richedit_);
  QTextCursor end(richedit_->document());
  end.movePosition(QTextCursor::End);
  // Text and line breaks in a plain format of their own: the last paragraph's may mark the line end
  // before it, which they must not take.
  const QTextCharFormat plain;
  while (!state->content.pieces.empty() && slice.elapsed() < kFillSliceMs) {
    QString& piece = state->content.pieces.front();
    if (!grouped_ && piece.size() > kUngroupedCharacters) {
      // Up to the first line end past the size (a CR LF kept whole).
      qsizetype cut = kUngroupedCharacters;
      while (cut < piece.size() && piece[cut] != u'\n' && piece[cut] != u'\r') ++cut;
      if (cut + 1 < piece.size() && piece[cut] == u'\r' && piece[cut + 1] == u'\n') ++cut;
      if (cut + 1 < piece.size()) {
        end.insertText(piece.left(cut + 1), plain);
        piece.remove(0, cut + 1);
        continue;
      }
    }
    end.insertText(piece, plain);
    state->content.pieces.pop_front();
  }
  MarkLineEnds();
#ifdef __GLIBC__
  // The pieces were made on the worker, in its own arena, which glibc gives back to the system
  // only when asked: else the whole text would stay held twice, in the pane and in freed pieces.
  ::malloc_trim(0);
#endif
  if (!state->content.pieces.empty()) return;
  state->timer->stop();
  state->timer->deleteLater();
  state->timer = nullptr;
  richedit_->moveCursor(QTextCursor::Start);
  richedit_->setReadOnly(false);
  richedit_->document()->setUndoRedoEnabled(true);
  QApplication::restoreOverrideCursor();
  FinishLoad(&state->content);
}

void TextViewer::FinishLoad(const TextFileContent* content) {
  if (loading_ && loading_->timer) {
    loading_->timer->deleteLater();
    loading_->timer = nullptr;
    QApplication::restoreOverrideCursor();
    richedit_->setReadOnly(false);
    richedit_->document()->setUndoRedoEnabled(true);
  }
  loading_.reset();
  if (!content) {
    loaded_path_.clear();
    host_.ShowErrorCode(8);
    return;
  }
  encoding_ = content->encoding;
  cut_ = content->cut;
  break_added_ = content->break_added;
  replaced_ = content->replaced;
  host_.ShowFileStatus(loaded_path_);
  host_.SetShownPanel(1);
  richedit_->document()->setModified(false);
}

void TextViewer::utf8Click() {
  if (host_.CurrentPath().isEmpty()) return;
  // Reading the file another way drops the pane's edits: asked first, as any other way of leaving
  // them is. Cancel leaves the pane and the button as they were.
  if (!host_.MayLeaveEditedFile()) {
    utf8_->setChecked(!utf8_->isChecked());
    return;
  }
  ShowText();
}

void TextViewer::MarkLineEnds() {
  QTextDocument* document = richedit_->document();
  if (ends_marked_ >= ends_.others.size()) return;
  const QSignalBlocker quiet(richedit_);
  const bool undo = document->isUndoRedoEnabled();
  document->setUndoRedoEnabled(false);
  // A line's end is told by the paragraph after it (the end is that paragraph's separator, which
  // goes with it when lines are split or joined).
  for (; ends_marked_ < ends_.others.size(); ++ends_marked_) {
    const auto& [line, end] = ends_.others[ends_marked_];
    const QTextBlock next = document->findBlockByNumber(static_cast<int>(line + 1));
    if (!next.isValid()) break;  // not in the pane yet
    QTextCharFormat format = next.charFormat();
    format.setProperty(kLineEndBefore, end);
    QTextCursor(next).setBlockCharFormat(format);
  }
  document->setUndoRedoEnabled(undo);
}

QString TextViewer::TextToSave() const {
  const QTextDocument* document = richedit_->document();
  QString text;
  text.reserve(document->characterCount());
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    if (block != document->begin()) {
      const QVariant end = block.charFormat().property(kLineEndBefore);
      text += end.isValid() ? end.toString() : ends_.usual;
    }
    // The raw text, for the plain one turns no-break spaces into spaces.
    QString line = block.text();
    if (grouped_) line.replace(QChar(QChar::LineSeparator), ends_.usual);
    text += line;
  }
  // The line break "Encode With UTF-8" gave the last line, while that line is the last.
  if (break_added_ && document->blockCount() > 1 && document->lastBlock().text().isEmpty()) {
    const QVariant end = document->lastBlock().charFormat().property(kLineEndBefore);
    text.chop(end.isValid() ? end.toString().size() : ends_.usual.size());
  }
  return text;
}

void TextViewer::richeditSelectionChange() {
  const QTextCursor caret = richedit_->textCursor();
  qsizetype row = caret.blockNumber();
  qsizetype column = caret.positionInBlock();
  if (grouped_) {
    // Lines parted by line separators: each paragraph before holds one more line than it has.
    const QTextBlock current = caret.block();
    const QString text = current.text();
    const QStringView before = QStringView(text).left(column);
    row += before.count(QChar(QChar::LineSeparator));
    column -= before.lastIndexOf(QChar(QChar::LineSeparator)) + 1;
    for (QTextBlock block = richedit_->document()->firstBlock(); block.isValid() && block != current;
         block = block.next()) {
      row += std::max(block.userState(), 0);
    }
  }
  host_.SetStatusPanel(4, QStringLiteral("ROW:") + QString::number(row));
  host_.SetStatusPanel(5, QStringLiteral("COL:") + QString::number(column));
}

QString TextViewer::UnsavedEditsPath() const {
  // While a large file comes in, the pieces put in mark the document modified: no edits yet.
  if (Loading()) return {};
  return richedit_->document()->isModified() && !loaded_path_.isEmpty() ? loaded_path_ : QString();
}

void TextViewer::DiscardEdits() { richedit_->document()->setModified(false); }

void TextViewer::EditedFileRenamed(const QString& path) { loaded_path_ = path; }

bool TextViewer::WriteTo(const QString& path) {
  // Another program's change since the load is not written over unasked; No keeps both.
  const DiskStamp seen = DiskStamp::Of(path);
  if (const QString changed = ChangedOnDiskQuestion(path, loaded_path_, loaded_stamp_);
      !changed.isEmpty() && !AskYesNo(changed)) {
    return false;
  }
  if (cut_ && SameFile(path, loaded_path_) &&
      !AskYesNo(QStringLiteral("Only the start of %1 is shown (the text ends at a zero byte). Saving replaces the "
                               "whole file with what is shown, and the rest of it is lost.\nSave anyway?")
                    .arg(path))) {
    return false;
  }
  const QString text = TextToSave();
  if (replaced_ && text.contains(QChar(QChar::ReplacementCharacter)) &&
      !AskYesNo(QStringLiteral("%1 was read as UTF-8, but holds bytes that are not UTF-8: they show as replacement "
                               "marks (\uFFFD), and saving writes those marks in their place, so the characters "
                               "they were are lost.\nSave anyway?")
                    .arg(QFileInfo(loaded_path_).fileName()))) {
    return false;
  }
  TextEncoding encoding = encoding_;
  std::string bytes;
  if (!EncodeText(text, encoding, bytes)) {
    if (!AskYesNo(QStringLiteral("The text holds characters that Windows-1252 cannot hold.\nSave it as UTF-8?"))) {
      return false;
    }
    encoding = TextEncoding::Utf8;
    EncodeText(text, encoding, bytes);
  }
  // Nor one made while a question was open.
  if (!MayWriteOverChanges(path, seen, AskYesNo)) return false;
  std::string error;
  if (!WriteFileAtomically(QFile::encodeName(path).toStdString(), bytes, &error)) {
    ShowMessage(host_.MainWindow(), QStringLiteral("Failed to save %1.\n%2").arg(path, QString::fromStdString(error)),
                QStringLiteral("Save"), MessageIcon::Error);
    return false;
  }
  encoding_ = encoding;
  if (SameFile(path, loaded_path_)) {
    cut_ = replaced_ = false;
    loaded_stamp_ = DiskStamp::Of(loaded_path_);
  }
  richedit_->document()->setModified(false);
  return true;
}

bool TextViewer::Save1Click() {
  if (loaded_path_.isEmpty() || Loading() || !WriteTo(loaded_path_)) return false;
  host_.ShowSavedFileStatus(loaded_path_);
  return true;
}

bool TextViewer::SaveAS1Click() {
  if (Loading()) return false;
  const QString current = host_.CurrentPath();
  const QString name =
      AskSaveName(QStringLiteral("Save as"), FolderOf(current), current, QStringLiteral("All(*.*) (*)"));
  if (name.isEmpty() || !WriteTo(name)) return false;
  host_.SetCurrentPath(name);
  ShowText();
  return true;
}

void TextViewer::Font2Click() {
  QFont font = richedit_->font();
  if (AskFont(font)) richedit_->setFont(font);
}

void TextViewer::Wrap2Click() {
  word_wrap_ = !word_wrap_;
  wrap_->setChecked(word_wrap_);
  richedit_->setLineWrapMode(word_wrap_ ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TextViewer::Find2Click() {
  TFindDialog* dialog = FindDialog();
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

void TextViewer::FindAgain2Click() {
  if (!find_dialog_ || find_dialog_->FindText().isEmpty()) {
    Find2Click();
    return;
  }
  FindDialog1Find();
}

void TextViewer::SelectAll3Click() { richedit_->selectAll(); }

void TextViewer::Print3Click() { PrintTextDocument(*richedit_->document(), host_.CurrentPath(), AskPrint); }

void TextViewer::FindDialog1Find() {
  TFindDialog* dialog = FindDialog();
  // Forward from the end of the selection (the caret when nothing is selected).
  const QTextCursor caret = richedit_->textCursor();
  const QTextCursor hit = richedit_->document()->find(dialog->FindText(), caret.selectionEnd(), dialog->Options());
  dialog->close();
  if (hit.isNull()) {
    ShowMessage(host_.MainWindow(), QStringLiteral("No found!"), QStringLiteral("Find"), MessageIcon::Information);
    return;
  }
  richedit_->setFocus();
  richedit_->setTextCursor(hit);
  richedit_->ensureCursorVisible();
}

}  // namespace kavelin
