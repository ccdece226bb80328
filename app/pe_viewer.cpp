#include "app/pe_viewer.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QTextOption>
#include <QToolBar>
#include <QVBoxLayout>
#include <memory>

#include "app/pe/pe_info.h"
#include "platform/text_file.h"

namespace kavelin {

namespace {
constexpr double kPrintPointSize = 10;
constexpr double kMinPrintPointSize = 6;

// The report as printed on `printer`'s pages. Its tables are wider than a page at the pane's font
// size: the printed font shrinks until the widest line fits (down to a size still readable), and
// only a line wider than that wraps, instead of losing its last columns. Tabs become the spaces up
// to the next stop of 8, as the pane shows them.
std::unique_ptr<QTextDocument> PrintableReport(const std::vector<std::string>& lines, QFont font, QPrinter& printer) {
  QString text;
  int columns = 0;
  for (const std::string& line : lines) {
    QString expanded;
    for (QChar c : QString::fromStdString(line)) {
      if (c == '\t') {
        expanded += QString(8 - expanded.size() % 8, ' ');
      } else {
        expanded += c;
      }
    }
    columns = std::max(columns, static_cast<int>(expanded.size()));
    text += expanded + '\n';
  }
  font.setPointSizeF(kPrintPointSize);
  const double margin = 2 * printer.resolution() / 2.54;  // the 2 cm QTextDocument::print leaves
  const double width = printer.pageLayout().paintRectPixels(printer.resolution()).width() - 2 * margin;
  const double advance = QFontMetricsF(font, &printer).horizontalAdvance(QLatin1Char('0'));
  if (columns > 0 && advance > 0 && columns * advance > width) {
    font.setPointSizeF(std::max(kMinPrintPointSize, kPrintPointSize * width / (columns * advance) * 0.98));
  }
  auto document = std::make_unique<QTextDocument>();
  document->setDefaultFont(font);
  QTextOption option = document->defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document->setDefaultTextOption(option);
  document->setPlainText(text);
  return document;
}
}  // namespace

PeViewer::PeViewer(ViewerHost& host, QWidget* parent) : host_(host), PanelPe_(new QWidget(parent)) {
  PanelPe_->setObjectName(QStringLiteral("PanelPe"));
  auto* layout = new QVBoxLayout(PanelPe_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  tbpe_ = new QToolBar(PanelPe_);
  tbpe_->setObjectName(QStringLiteral("tbpe"));
  tbpe_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto add = [this](const char* name, const char* icon, const char* text, const char* hint, void (PeViewer::*handler)()) {
    QAction* action = tbpe_->addAction(QIcon::fromTheme(QString::fromLatin1(icon)), QString::fromLatin1(text));
    action->setObjectName(QString::fromLatin1(name));
    action->setToolTip(QString::fromLatin1(hint));
    QObject::connect(action, &QAction::triggered, PanelPe_, [this, handler] { (this->*handler)(); });
  };
  add("ToolButton59", "edit-copy", "Copy", "Copy selected text", &PeViewer::ToolButton59Click);
  add("ToolButton58", "document-save-as", "Save", "Save the info to a text file...", &PeViewer::ToolButton58Click);
  add("ToolButton98", "document-print", "Print", "Print...", &PeViewer::ToolButton98Click);
  layout->addWidget(tbpe_);

  RichEditPe_ = new QPlainTextEdit(PanelPe_);
  RichEditPe_->setObjectName(QStringLiteral("RichEditPe"));
  RichEditPe_->setReadOnly(true);
  RichEditPe_->setLineWrapMode(QPlainTextEdit::NoWrap);
  RichEditPe_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The report's columns are laid out for a fixed-pitch font with a tab stop every 8 characters.
  const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  RichEditPe_->setFont(font);
  RichEditPe_->setTabStopDistance(8 * QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')));
  layout->addWidget(RichEditPe_);
}

PeViewer::~PeViewer() = default;

QWidget* PeViewer::ToolBar() { return tbpe_; }

void PeViewer::ShowPeInfo() {
  RichEditPe_->clear();
  host_.BringToFront(PanelPe_);
  const QString path = host_.CurrentPath();
  lines_.clear();
  GetPeFileInfo(QFile::encodeName(path).toStdString(), lines_);
  QString text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) text += QLatin1Char('\n');
    text += QString::fromStdString(lines_[i]);
  }
  RichEditPe_->setPlainText(text);
  host_.ShowFileStatus(path);
  host_.SetShownPanel(11);
}

void PeViewer::ToolButton59Click() { RichEditPe_->copy(); }

void PeViewer::ToolButton58Click() {
  const QString name = AskSaveFileName(host_.CurrentPath() + QStringLiteral(".txt"));
  if (name.isEmpty()) return;
  std::string error;
  if (!SaveTextLines(QFile::encodeName(name).toStdString(), lines_, &error)) {
    ShowSaveError(QStringLiteral("Failed to save %1: %2").arg(name, QString::fromStdString(error)));
  }
}

void PeViewer::ToolButton98Click() {
  QPrinter printer(QPrinter::HighResolution);
  // Qt's dialog names its default PDF file after the document, in the home folder: a full path
  // there would make it "/home/u//dir/file.pdf", which cannot be written.
  printer.setDocName(QFileInfo(host_.CurrentPath()).fileName());
  if (!AskPrint(printer)) return;
  printer.setDocName(host_.CurrentPath());
  PrintableReport(lines_, RichEditPe_->font(), printer)->print(&printer);
}

QString PeViewer::AskSaveFileName(const QString& suggested) {
  // Opens in the current file's folder with the report's name filled in.
  return QFileDialog::getSaveFileName(host_.MainWindow(), QStringLiteral("Save as"), suggested,
                                      QStringLiteral("text file(*.txt)"));
}

bool PeViewer::AskPrint(QPrinter& printer) {
  QPrintDialog dialog(&printer, host_.MainWindow());
  return dialog.exec() == QDialog::Accepted;
}

void PeViewer::ShowSaveError(const QString& text) {
  QMessageBox::warning(host_.MainWindow(), QStringLiteral("Save as"), text);
}

}  // namespace kavelin
