// The rich-text panel: .rtf files in a rich-text pane (RichEditRtf), read and written by our RTF
// reader and writer, with its toolbar (Menu, Cut, Copy, Paste, Undo) and pop-up menu (Save,
// Save As..., Select All, Wrap, Print...). A file that is not RTF shows as plain text.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/rtf/rtf_document.h"
#include "app/viewer.h"

class QAction;
class QMenu;
class QPrinter;
class QThread;
class QTextEdit;
class QToolBar;

namespace kavelin {

class RichTextViewer : public ContentViewer {
 public:
  RichTextViewer(ViewerHost& host, QWidget* parent);
  ~RichTextViewer() override;
  ViewerSlot Slot() const override { return ViewerSlot::RichText; }
  QWidget* Panel() override { return PanelRtf_; }
  QWidget* ToolBar() override;
  void View(const ImageRequest&) override { ShowRtf(); }
  QString UnsavedEditsPath() const override;
  bool SaveEdits() override { return Save3Click(); }
  void DiscardEdits() override;

  // Shows the current file. It is read and put into a document of its own on a worker thread,
  // the window answering meanwhile; the pane takes the document when it is complete (with an
  // empty undo history). Loading() is true until then.
  void ShowRtf();
  bool Loading() const { return loading_ != nullptr; }
  bool Save3Click();
  bool SaveAs3Click();
  void SelectAll4Click();
  void Wrap3Click();
  void print4Click();

  QTextEdit* RichEditRtf() const { return RichEditRtf_; }
  QAction* UndoButton() const { return undo_; }
  QMenu* PopupMenu() const { return popup_; }

  // The dialogs and questions; replaceable (tests).
  std::function<QString(const QString& title, const QString& folder, const QString& name, const QString& filter)>
      AskSaveName;
  std::function<bool(const QString& text)> AskYesNo;  // default No
  std::function<bool(QPrinter& printer)> AskPrint;

 private:
  struct PendingLoad;
  // The worker: the file read, as RTF through our reader into a document of its own (or as plain
  // text when it is none), the document handed to the GUI thread.
  static void LoadDocument(const std::shared_ptr<PendingLoad>& state, QThread* gui);
  void FinishLoad();
  bool WriteTo(const QString& path);

  ViewerHost& host_;
  QWidget* PanelRtf_;
  QToolBar* toolbar_;
  QTextEdit* RichEditRtf_;
  QMenu* popup_;
  QAction* wrap_;
  QAction* undo_;
  QString loaded_path_;
  unsigned lost_ = 0;  // what the reader left out of loaded_path_ (rtf::Loss flags)
  rtf::Framing framing_;  // what loaded_path_ holds around its text, written back as it was
  // What the pane does not show of a document too long for it: a save writes it after the pane's.
  std::shared_ptr<const rtf::Document> rest_;
  std::shared_ptr<PendingLoad> loading_;
  // The workers of loads that ran or were given up: joined once done, and all before the panel
  // goes (they use Qt's text classes, which must not outlive the application).
  std::vector<std::pair<std::shared_ptr<PendingLoad>, std::thread>> workers_;
};

}  // namespace kavelin
