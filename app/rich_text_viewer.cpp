#include "app/rich_text_viewer.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPrinter>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/commonfunc.h"
#include "app/panel_dialogs.h"
#include "app/rtf/rtf_reader.h"
#include "app/rtf/rtf_writer.h"
#include "app/rtf_qt.h"
#include "platform/qt/message_box.h"
#include "platform/text_file.h"

namespace kavelin {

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
  toolbar_->addAction(QStringLiteral("Undo"), RichEditRtf_, &QTextEdit::undo)->setToolTip(QStringLiteral("Undo"));

  AskSaveName = [this](const QString& title, const QString& folder, const QString& name, const QString& filter) {
    return RunSaveDialog(host_.MainWindow(), title, folder, name, filter);
  };
  AskYesNo = [this](const QString& text) { return AskYesNoQuestion(host_.MainWindow(), text); };
  AskPrint = [this](QPrinter& printer) { return RunPrintDialog(host_.MainWindow(), printer); };
}

RichTextViewer::~RichTextViewer() { QObject::disconnect(RichEditRtf_, nullptr, PanelRtf_, nullptr); }

QWidget* RichTextViewer::ToolBar() { return toolbar_; }

void RichTextViewer::ShowRtf() {
  host_.BringToFront(PanelRtf_);
  const QString path = host_.CurrentPath();
  std::string error;
  const auto data = ReadWholeFile(QFile::encodeName(path).toStdString(), static_cast<std::uint64_t>(kMaxTextFileSize), &error);
  if (!data) {
    loaded_path_.clear();
    host_.ShowErrorCode(11);
    return;
  }
  RichEditRtf_->clear();
  skipped_content_ = false;
  if (rtf::LooksLikeRtf(*data)) {
    const rtf::Document document = rtf::ReadRtf(*data);
    FillTextDocument(document, *RichEditRtf_->document());
    skipped_content_ = document.skipped_content;
  } else {
    RichEditRtf_->setPlainText(ReadTextContent(path, false).Joined());
  }
  RichEditRtf_->moveCursor(QTextCursor::Start);
  loaded_path_ = path;
  host_.ShowFileStatus(path);
  host_.SetShownPanel(12);
  RichEditRtf_->document()->setModified(false);
}

QString RichTextViewer::UnsavedEditsPath() const {
  return RichEditRtf_->document()->isModified() && !loaded_path_.isEmpty() ? loaded_path_ : QString();
}

void RichTextViewer::DiscardEdits() { RichEditRtf_->document()->setModified(false); }

bool RichTextViewer::WriteTo(const QString& path) {
  if (skipped_content_ && QFileInfo(path) == QFileInfo(loaded_path_) &&
      !AskYesNo(QStringLiteral("%1 holds parts this panel does not show (objects, headers, footers or notes). Saving "
                               "writes only what is shown, and those parts are lost.\nSave anyway?")
                    .arg(path))) {
    return false;
  }
  const std::string rtf = rtf::WriteRtf(FromTextDocument(*RichEditRtf_->document()));
  std::string error;
  if (!WriteFileAtomically(QFile::encodeName(path).toStdString(), rtf, &error)) {
    ShowMessage(host_.MainWindow(), QStringLiteral("Failed to save %1.\n%2").arg(path, QString::fromStdString(error)),
                QStringLiteral("Save"), MessageIcon::Error);
    return false;
  }
  if (QFileInfo(path) == QFileInfo(loaded_path_)) skipped_content_ = false;
  RichEditRtf_->document()->setModified(false);
  return true;
}

bool RichTextViewer::Save3Click() {
  if (loaded_path_.isEmpty()) return false;
  return WriteTo(loaded_path_);
}

bool RichTextViewer::SaveAs3Click() {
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
