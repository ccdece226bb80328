// The plain-text panel: any file as text (the fallback of dispatch and the ASCII display mode),
// with its toolbar (Menu, Cut, Copy, Paste, Undo, "Encode With UTF-8", Print...) and pop-up menu
// (Save, Save AS..., Font..., Wrap, Find..., Find Again, Select All, Print...).
#pragma once

#include <QFont>
#include <QPointer>
#include <QTextDocument>
#include <deque>
#include <functional>
#include <memory>

#include "app/commonfunc.h"
#include "app/viewer.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QPrinter;
class QToolBar;

namespace kavelin {

class TFindDialog;

class TextViewer : public ContentViewer {
 public:
  TextViewer(ViewerHost& host, QWidget* parent);
  ~TextViewer() override;
  ViewerSlot Slot() const override { return ViewerSlot::Text; }
  QWidget* Panel() override { return panel_; }
  QWidget* ToolBar() override;
  void View(const ImageRequest&) override { ShowText(); }
  QString UnsavedEditsPath() const override;
  bool SaveEdits() override { return Save1Click(); }
  void DiscardEdits() override;
  void EditedFileRenamed(const QString& path) override;

  // Shows the current file. A large file is read and decoded on a worker thread and put into the
  // pane a piece at a time, the window answering meanwhile, as is a small one of many lines;
  // Loading() is true until it is all in.
  void ShowText();
  bool Loading() const { return loading_ != nullptr; }
  // "Encode With UTF-8": flips the button and shows the current file again.
  void utf8Click();
  // The caret's line and column (both from 0) into status panels 4 and 5.
  void richeditSelectionChange();

  // Pop-up menu commands. The saves return true when the file was written.
  bool Save1Click();
  bool SaveAS1Click();
  void Font2Click();
  void Wrap2Click();
  void Find2Click();
  void FindAgain2Click();
  void SelectAll3Click();
  void Print3Click();
  void FindDialog1Find();

  QPlainTextEdit* Editor() const { return richedit_; }
  QAction* Utf8Button() const { return utf8_; }
  QMenu* PopupMenu() const { return popup_; }
  TFindDialog* FindDialog();
  TextEncoding Encoding() const { return encoding_; }

  // The dialogs and questions; replaceable (tests).
  std::function<QString(const QString& title, const QString& folder, const QString& name, const QString& filter)>
      AskSaveName;
  std::function<bool(const QString& text)> AskYesNo;  // default No
  std::function<bool(QPrinter& printer)> AskPrint;
  std::function<bool(QFont& font)> AskFont;

 private:
  struct PendingLoad;
  // `content` tells how the file was read (its pieces may be gone); null when it could not be.
  void FinishLoad(const TextFileContent* content);
  // Puts the lines of a load's text into paragraphs several to one where it can (the worker's
  // work, or the GUI thread's for a small file).
  static void GroupForThePane(PendingLoad& state);
  // Takes the load's text into the pane piece by piece once it is read, the window answering.
  void FillInPieces(const std::shared_ptr<PendingLoad>& state);
  void FillNextPiece();
  // Ends the load under way, leaving what came in of it.
  void GiveUpLoad();
  // When the host has shown another file since the load began (in this panel or another), the
  // load's end would name this one in the caption and status bar over it: the load is given up
  // and the pane emptied. True when it was.
  bool GaveUpOvertakenLoad();
  // Marks the paragraphs of the pane that follow a line end other than the usual one, as far as
  // the pane holds them.
  void MarkLineEnds();
  // The pane's text as the file holds it: each line with the end it was read with.
  QString TextToSave() const;
  // Writes the pane to `path` in the encoding read (asking before a file another program changed
  // since it was read is written over, before a cut file is replaced, before
  // replacement marks of bytes that were not UTF-8 are written, or when a character would not
  // fit); shows the failure. True when written.
  bool WriteTo(const QString& path);

  ViewerHost& host_;
  QWidget* panel_;
  QToolBar* toolbar_;
  QPlainTextEdit* richedit_;
  QMenu* popup_;
  QAction* utf8_;
  QAction* wrap_;
  QPointer<TFindDialog> find_dialog_;
  bool word_wrap_ = true;
  QString loaded_path_;  // the file the pane holds
  DiskStamp loaded_stamp_;  // loaded_path_ when it was read, or as the pane's last save left it
  TextEncoding encoding_ = TextEncoding::Ansi;
  bool cut_ = false;  // the pane holds only the start of loaded_path_
  LineEnds ends_;     // of loaded_path_
  std::size_t ends_marked_ = 0;  // of ends_.others
  bool break_added_ = false;  // the pane's last line break is not the file's
  bool replaced_ = false;     // the pane shows bytes of loaded_path_ that are not UTF-8 as U+FFFD
  // The pane's paragraphs hold several lines each, parted by line separators; each paragraph's
  // user state is the number of separators in it (kept up to date as the text is edited).
  bool grouped_ = false;
  std::shared_ptr<PendingLoad> loading_;
};

}  // namespace kavelin
