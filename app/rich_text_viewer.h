// The rich-text panel: .rtf files in a rich-text pane (RichEditRtf), read and written by our RTF
// reader and writer, with its toolbar (Menu, Cut, Copy, Paste, Undo) and pop-up menu (Save,
// Save As..., Select All, Wrap, Print...). A file that is not RTF shows as plain text.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/commonfunc.h"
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
  void EditedFileRenamed(const QString& path) override;

  // Shows the current file. It is read and put into a document of its own on a worker thread,
  // the window answering meanwhile; the pane takes the document when it is complete (with an
  // empty undo history). Loading() is true until then.
  void ShowRtf();
  bool Loading() const { return loading_ != nullptr; }
  // A document too long for the pane (rtf_qt.h bounds what it holds) is shown a part at a time:
  // "Previous part" and "Next part" on the toolbar show the part before or after the shown one,
  // put into the pane on the worker as a file is. The edits of a part stay when another is shown,
  // and a save writes every part.
  void ShowPart(int step);  // -1 the previous part, +1 the next
  qint64 PartShown() const;  // from 1
  qint64 PartCount() const;
  QAction* PreviousPartButton() const { return previous_part_; }
  QAction* NextPartButton() const { return next_part_; }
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
  // A part of a document not in the pane, and the parts of the pane it takes.
  struct Part {
    std::shared_ptr<rtf::Document> model;
    qint64 parts = 1;
  };
  // The worker: the file read, as RTF through our reader into a document of its own (or as plain
  // text when it is none), or a part put into one; the document handed to the GUI thread.
  static void LoadDocument(const std::shared_ptr<PendingLoad>& state, QThread* gui);
  void StartLoad(const std::shared_ptr<PendingLoad>& state);
  void FinishLoad();
  // Ends the load under way (its worker stops at its next look at the flag).
  void GiveUpLoad();
  // The file, its parts and what was lost of it: none.
  void ForgetDocument();
  // Waits for a part on its way into the pane (a save must not miss it); false when none was.
  bool FinishPartLoad();
  void ShowPartButtons();
  bool WriteTo(const QString& path);

  ViewerHost& host_;
  QWidget* PanelRtf_;
  QToolBar* toolbar_;
  QTextEdit* RichEditRtf_;
  QMenu* popup_;
  QAction* wrap_;
  QAction* undo_;
  QAction* previous_part_;
  QAction* next_part_;
  QAction* part_label_;
  QString loaded_path_;
  DiskStamp loaded_stamp_;  // loaded_path_ when it was read, or as the panel's last save left it
  unsigned lost_ = 0;  // what the reader left out of loaded_path_ (rtf::Loss flags)
  rtf::Framing framing_;  // what loaded_path_ holds around its text, written back as it was
  // The file's bytes as they were read, or as they were last saved: what a save of the document
  // unedited since writes back.
  std::shared_ptr<const std::string> loaded_bytes_;
  // The parts of a document too long for the pane before the shown one (in order) and after it
  // (the nearest last; the farthest may be the rest of the file, not yet shown); whether a part no
  // longer shown was edited.
  std::vector<Part> earlier_;
  std::vector<Part> later_;
  // The shown part as it was read or last saved: what a part left unedited goes back as, and is
  // saved as.
  std::shared_ptr<rtf::Document> shown_;
  bool parts_edited_ = false;
  std::shared_ptr<PendingLoad> loading_;
  // The workers of loads that ran or were given up: joined once done, and all before the panel
  // goes (they use Qt's text classes, which must not outlive the application).
  std::vector<std::pair<std::shared_ptr<PendingLoad>, std::thread>> workers_;
};

}  // namespace kavelin
