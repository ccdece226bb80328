#include "app/text_viewer.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/commonfunc.h"

namespace kavelin {

TextViewer::TextViewer(ViewerHost& host, QWidget* parent) : host_(host), panel_(new QWidget(parent)) {
  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(0, 0, 0, 0);
  richedit_ = new QPlainTextEdit(panel_);
  layout->addWidget(richedit_);
}

void TextViewer::ShowText() {
  richedit_->clear();
  host_.BringToFront(panel_);
  bool ok = false;
  const QString text = ReadTextFile(host_.CurrentPath(), &ok);
  if (!ok) {
    host_.ShowErrorCode(8);
    return;
  }
  richedit_->setPlainText(text);
  host_.ShowFileStatus(host_.CurrentPath());
  host_.SetShownPanel(1);
  richedit_->document()->setModified(false);
}

}  // namespace kavelin
