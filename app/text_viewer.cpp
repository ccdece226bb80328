#include "app/text_viewer.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextOption>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/commonfunc.h"

namespace kavelin {

namespace {

// Qt's word wrap takes time quadratic in the length of a line without blanks (a 5 MB line holds
// the window for minutes); wrapping anywhere is linear. Lines longer than this wrap anywhere.
constexpr qsizetype kLongestWordWrappedLine = 10000;

qsizetype LongestLine(const QString& text) {
  qsizetype longest = 0, run = 0;
  for (const QChar c : text) {
    if (c == '\n' || c == '\r') {
      run = 0;
    } else if (++run > longest) {
      longest = run;
    }
  }
  return longest;
}

}  // namespace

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
  QObject::connect(richedit_, &QPlainTextEdit::cursorPositionChanged, panel_, [this] { richeditSelectionChange(); });
}

TextViewer::~TextViewer() {
  // The panel goes with the window, after this object: its signals must not reach it.
  QObject::disconnect(richedit_, nullptr, panel_, nullptr);
  QObject::disconnect(utf8_, nullptr, panel_, nullptr);
}

QWidget* TextViewer::ToolBar() { return toolbar_; }

void TextViewer::ShowText() {
  // The caret moves while the text is replaced; the status bar hears of it only from the user.
  const QSignalBlocker quiet(richedit_);
  richedit_->clear();
  host_.BringToFront(panel_);
  richedit_->setLineWrapMode(word_wrap_ ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  const QString path = host_.CurrentPath();
  bool ok = false;
  const QString text = utf8_->isChecked() ? ReadUtf8TextLines(path, &ok) : ReadTextFile(path, &ok);
  if (!ok) {
    host_.ShowErrorCode(8);
    return;
  }
  richedit_->setWordWrapMode(LongestLine(text) > kLongestWordWrappedLine ? QTextOption::WrapAnywhere
                                                                        : QTextOption::WrapAtWordBoundaryOrAnywhere);
  richedit_->setPlainText(text);
  host_.ShowFileStatus(path);
  host_.SetShownPanel(1);
  richedit_->document()->setModified(false);
}

void TextViewer::utf8Click() {
  if (!host_.CurrentPath().isEmpty()) ShowText();
}

void TextViewer::richeditSelectionChange() {
  const QTextCursor caret = richedit_->textCursor();
  host_.SetStatusPanel(4, QStringLiteral("ROW:") + QString::number(caret.blockNumber()));
  host_.SetStatusPanel(5, QStringLiteral("COL:") + QString::number(caret.positionInBlock()));
}

}  // namespace kavelin
