// The plain-text panel: any file as text (the fallback of dispatch and the ASCII display mode).
#pragma once

#include "app/viewer.h"

class QPlainTextEdit;

namespace kavelin {

class TextViewer : public ContentViewer {
 public:
  TextViewer(ViewerHost& host, QWidget* parent);
  ViewerSlot Slot() const override { return ViewerSlot::Text; }
  QWidget* Panel() override { return panel_; }
  void View(const ImageRequest&) override { ShowText(); }

  void ShowText();
  QPlainTextEdit* Editor() const { return richedit_; }

 private:
  ViewerHost& host_;
  QWidget* panel_;
  QPlainTextEdit* richedit_;
};

}  // namespace kavelin
