// The PE panel: the executable report of the current .exe, .dll, .ocx or .ax file in a read-only
// text pane, with its toolbar (copy the selection, save the report as text, print it).
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "app/viewer.h"

class QPlainTextEdit;
class QPrinter;
class QToolBar;

namespace kavelin {

class PeViewer : public ContentViewer {
 public:
  PeViewer(ViewerHost& host, QWidget* parent);
  ~PeViewer() override;
  ViewerSlot Slot() const override { return ViewerSlot::PeReport; }
  QWidget* Panel() override { return PanelPe_; }
  QWidget* ToolBar() override;
  void View(const ImageRequest&) override { ShowPeInfo(); }

  // Loads the report of the host's current file into the pane (ShownPanel 11).
  void ShowPeInfo();
  void ToolButton59Click();  // copy the selected text
  void ToolButton58Click();  // save the report as a text file
  void ToolButton98Click();  // print the report

  QPlainTextEdit* RichEditPe() const { return RichEditPe_; }
  const std::vector<std::string>& Lines() const { return lines_; }

 protected:
  // The dialogs, replaced in tests. The save dialog returns the chosen name, empty when cancelled.
  virtual QString AskSaveFileName(const QString& suggested);
  virtual bool AskPrint(QPrinter& printer);
  virtual void ShowSaveError(const QString& text);

 private:
  ViewerHost& host_;
  QWidget* PanelPe_;
  QToolBar* tbpe_;
  QPlainTextEdit* RichEditPe_;
  std::vector<std::string> lines_;  // the report shown, as written by the report module
};

}  // namespace kavelin
