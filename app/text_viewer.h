// The plain-text panel: any file as text (the fallback of dispatch and the ASCII display mode).
#pragma once

#include "app/viewer.h"

class QAction;
class QPlainTextEdit;
class QToolBar;

namespace kavelin {

class TextViewer : public ContentViewer {
 public:
  TextViewer(ViewerHost& host, QWidget* parent);
  ~TextViewer() override;
  ViewerSlot Slot() const override { return ViewerSlot::Text; }
  QWidget* Panel() override { return panel_; }
  QWidget* ToolBar() override;
  void View(const ImageRequest&) override { ShowText(); }

  void ShowText();
  // "Encode With UTF-8": flips the button and shows the current file again.
  void utf8Click();
  // The caret's line and column (both from 0) into status panels 4 and 5.
  void richeditSelectionChange();

  QPlainTextEdit* Editor() const { return richedit_; }
  QAction* Utf8Button() const { return utf8_; }

 private:
  ViewerHost& host_;
  QWidget* panel_;
  QToolBar* toolbar_;
  QPlainTextEdit* richedit_;
  QAction* utf8_;
  bool word_wrap_ = true;
};

}  // namespace kavelin
