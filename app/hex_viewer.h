// The hex panel of the main window: any file in the hex control, edited in place, with its
// toolbar (Menu, Cut, Copy, Paste, Undo, Redo) and pop-up menu (Save, Save As..., Save current
// file in HEX mode...). A long load or save shows its progress in the main window and can be
// cancelled there.
#pragma once

#include <QString>
#include <functional>

#include "app/commonfunc.h"
#include "app/viewer.h"

class QMenu;
class QProgressDialog;
class QToolBar;

namespace kavelin {

class THexEditorEx;

// Writes `source` as hex-dump text: rows of 16 bytes, each byte as two upper-case digits and a
// blank, each row ended by CR LF. Returns the message to show ("Successful saved." or the
// failure). `progress` (bytes read so far, the file's size) comes before each block, on the
// calling thread; false stops the dump ("Operation Cancelled"), and no target is left then.
using DumpProgress = std::function<bool(qint64 done, qint64 total)>;
QString SaveFileAsHexText(const QString& source, const QString& target, const DumpProgress& progress = {});

// The settings the panel gives its hex control (layout, colours, print font and options).
void ApplyHexPanelSettings(THexEditorEx& h);

class HexViewer : public ContentViewer {
 public:
  HexViewer(ViewerHost& host, QWidget* parent);
  ~HexViewer() override;
  ViewerSlot Slot() const override { return ViewerSlot::Hex; }
  QWidget* Panel() override { return PanelHex_; }
  QWidget* ToolBar() override;
  void View(const ImageRequest&) override { ShowHex(); }
  QString UnsavedEditsPath() const override;
  bool SaveEdits() override;
  void DiscardEdits() override;
  void EditedFileRenamed(const QString& path) override;
  bool SaveRunning() const override { return saving_; }

  void ShowHex();
  THexEditorEx* hexedit() const { return hexedit_; }
  QMenu* PopupMenu() const { return popup_; }

  // Toolbar and menu commands.
  void ToolButton56Click();  // Cut
  void ToolButton64Click();  // Copy
  void ToolButton68Click();  // Paste
  void ToolButton69Click();  // Undo
  void ToolButton73Click();  // Redo
  void Save4Click();
  void SaveAs4Click();
  void SaveafileasHEXmode1Click();

  // The save dialog (title, folder, filter, default suffix), the message box and the yes/no
  // question (default No); replaceable.
  std::function<QString(const QString& title, const QString& folder, const QString& filter, const QString& suffix)>
      AskSaveName;
  std::function<void(const QString& text)> ShowMessage;
  std::function<bool(const QString& text)> AskYesNo;

 private:
  void OnProgress(int kind, const std::string& name, int percent, bool& cancel);
  // Runs a load or, with `save`, a save of the control (which may report progress) and closes the
  // progress box; then shows a save's failure (a message under the modal progress box would take
  // no key). True when it succeeded.
  bool RunFileOperation(const std::function<void()>& operation, bool save);
  // Asks before a save writes `path` over another program's change to the file shown; false for No.
  bool MayOverwrite(const QString& path);
  // Shows the file asked for while an operation ran, once it is over; true when one was.
  bool ShowPendingFile();
  // Forgets the file asked for while a save ran that failed (the edits stay shown) or after which
  // the window closes.
  void DropPendingFile();

  ViewerHost& host_;
  QWidget* PanelHex_;
  QToolBar* toolbar_;
  QMenu* popup_;
  THexEditorEx* hexedit_;
  QProgressDialog* progress_ = nullptr;
  DiskStamp loaded_stamp_;  // the control's file when it was read, or as its last save left it
  bool busy_ = false;
  bool saving_ = false;  // (busy_ with a save)
  bool show_pending_ = false;
};

}  // namespace kavelin
