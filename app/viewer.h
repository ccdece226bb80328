// The seam between the main window and the content viewers.
//
// The main window's dispatch picks a viewer slot from the display mode and the file's lower-cased
// extension; each viewer panel fills one slot and is handed the host (the main window) to report
// through. A slot with no viewer yet falls back to the plain-text path, so viewers land one by one
// without any change to dispatch: a new viewer is one line in CreateViewers() (viewers.cpp).
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

namespace kavelin {

// What dispatch can ask for. The numbers of `ShownPanel` codes live with the viewers.
enum class ViewerSlot {
  Text,       // plain text (also the fallback and the ASCII display mode)
  RichText,   // ".rtf"
  Hex,        // the hex display mode
  WebPage,    // ".htm", ".html", ".shtm", ".mht", ".shtml"
  Media,      // audio and video
  Image,      // pictures
  PeReport,   // ".exe", ".dll", ".ocx", ".ax"
  Archive,    // archives
};

// The extra arguments of a picture request: ShowImage(kind, page, code).
struct ImageRequest {
  int kind = 0;  // ImageKind: 1 GIF, 2 JPEG, 3 BMP, 4 PNG (own loader), 5 ICO, 6 WMF/EMF, 8 TIFF, 9 kit, 10 PSD
  int page = 0;  // TIFF page
  int code = 0;  // image kit format code (kinds 8 and 9)
};

// What the main window offers its viewers.
class ViewerHost {
 public:
  virtual ~ViewerHost() = default;
  virtual QString CurrentPath() const = 0;
  virtual void SetCurrentPath(const QString& path) = 0;  // Save As commands
  virtual void ShowFileStatus(const QString& path) = 0;   // status panels 0-5 and caption
  // After a save: the file's path, size and date (panels 0-2) and the caption as the save left
  // them; what the viewer wrote in the other panels (the caret's row and column) stays.
  virtual void ShowSavedFileStatus(const QString& path) { ShowFileStatus(path); }
  virtual void SetStatusPanel(int index, const QString& text) = 0;
  virtual void ShowErrorCode(int n) = 0;                   // error text n on the blank panel, in front
  virtual void BringToFront(QWidget* panel) = 0;           // make a viewer panel the visible one
  virtual void SetShownPanel(int code) = 0;                // ShownPanel (0 hex, 1 text, 3 picture, ...)
  virtual int ShownPanel() const = 0;
  virtual QWidget* MainWindow() = 0;                        // owner of dialogs and message boxes
  // Shows the current file again as the display mode and preview switch say (a picture's fit
  // changed).
  virtual void ViewCurrentFile() {}
  // The main toolbar's "Stop play" button (disabled at start); the media viewer enables it while
  // it plays and disables it when playing ends.
  virtual void EnableStopPlay(bool on) {}
  // Shows a folder in the folder tree (after an extraction: the target folder).
  virtual void SelectFolder(const QString& path) {}
  // A viewer's save that lets the event loop run (its progress box) has ended; `saved` when the
  // edits are in the file. A close asked for while it ran goes on after a save that succeeded and
  // is dropped after one that did not (the window stays with the edits); true when the window is
  // about to close, and the viewer then shows no other file.
  virtual bool SaveEnded(bool saved) { return false; }
  // The file asked for while a viewer's save ran is not shown after all (the save failed, and the
  // edits it could not write stay): `path`, the file they belong to, is the current one again, in
  // the file list, the status bar and the caption too.
  virtual void KeepShownFile(const QString& path) { SetCurrentPath(path); }
  // Counts the views the host started; a viewer that finishes a load later than a newer view
  // began drops what it loaded.
  virtual int ViewSerial() const { return 0; }
  // Asks Save, Discard or Cancel about unsaved edits of the panels (a panel about to show its file
  // another way drops them); true when they may go.
  virtual bool MayLeaveEditedFile() { return true; }
};

class ContentViewer {
 public:
  virtual ~ContentViewer() = default;
  virtual ViewerSlot Slot() const = 0;
  // The panel placed in the content pane (created once, lives as long as the window).
  virtual QWidget* Panel() = 0;
  // The panel's own toolbar, hidden and shown with "Content window ToolBar"; may be null.
  virtual QWidget* ToolBar() { return nullptr; }
  // Loads host.CurrentPath() into the panel. `image` is set for ViewerSlot::Image only.
  // A viewer reports its own failures (error texts, report lines); exceptions that escape are
  // dropped by the dispatcher.
  virtual void View(const ImageRequest& image) = 0;
  // Preview was switched off (the media viewer closes its player).
  virtual void PreviewDisabled() {}
  // "Stop play" was pressed (the media viewer stops its player).
  virtual void StopPlay() {}
  // Edits not saved yet: the file they belong to, empty when there are none. The main window asks
  // before another file, the slide show's next step or closing would drop them.
  virtual QString UnsavedEditsPath() const { return {}; }
  // Saves the edits through the panel's own save (which reports its failure); false when they are
  // not saved.
  virtual bool SaveEdits() { return true; }
  // Forgets the edits: they are no longer reported as unsaved.
  virtual void DiscardEdits() {}
  // The file of the unsaved edits now has the name `path` (it, or a folder above it, was renamed):
  // a save writes it there.
  virtual void EditedFileRenamed(const QString& path) {}
  // A save of the edits is under way and lets the event loop run (its progress box): closing the
  // window waits for it (ViewerHost::SaveEnded).
  virtual bool SaveRunning() const { return false; }
};

// Every viewer of the program, created for one main window (viewers.cpp).
std::vector<std::unique_ptr<ContentViewer>> CreateViewers(ViewerHost& host, QWidget* parent);

}  // namespace kavelin
