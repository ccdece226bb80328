// The hex control of the main window's hex panel: the control with its clipboard (its own block,
// text and files, with the format dialog when several formats fit), saving under the loaded name
// with a backup, wheel zoom, the offset pop-up menu and drag-and-drop of the selection.
#pragma once

#include <QPointer>

#include "hexedit/hex_editor_ex.h"
#include "hexedit/widget/hex_editor_widget.h"

class QMenu;
class QMimeData;
class QPainter;
class QPicture;
class QPrinter;

namespace kavelin {

class THexEditorEx : public TCustomHexEditor {
  Q_OBJECT

 public:
  explicit THexEditorEx(QWidget* parent = nullptr);
  ~THexEditorEx() override;

  hex::HexEditorExCore& Ex() { return static_cast<hex::HexEditorExCore&>(Core()); }

  bool CanCopy() { return Ex().CanCopy(); }
  bool CanCut() { return Ex().CanCut(); }
  bool CanPaste();
  bool CBCopy();
  bool CBCut();
  bool CBPaste();
  void Save() { Ex().Save(); }

  int BeginUpdate() { return Ex().BeginUpdate(); }
  int EndUpdate() { return Ex().EndUpdate(); }

  bool OwnsClipBoard() const;
  void ReleaseClipboard(bool flush);
  bool FlushClipboardAtShutDown = false;

  void SetOleDragDrop(bool value);
  QMenu* OffsetPopupMenu = nullptr;

  // Paste and drop through any data object (the clipboard's, a drag's, or a test's).
  bool InsertMimeData(const QMimeData* mime, hex::THexOLEOperation operation, hex::DropEffect& effect,
                      hex::ShiftState keys = 0);
  // Asks which format to take when several fit (the format dialog by default).
  hex::FormatChooser ChooseFormat;

  // Printing onto `printer`'s pages, with the print options of the core. PrintPreview gives page
  // `page` (from 1; 0 only counts the pages) as a picture in the printer's pixels; Print draws a
  // page onto a painter that is open on the printer. Both raise what the layout raises.
  QPicture PrintPreview(int page, QPrinter& printer);
  int PrintNumPages(QPrinter& printer);
  void Print(int page, QPrinter& printer, QPainter& painter);
  // The font pages are printed in: the control's, or the print font.
  QFont PrintingFont() const;
  int LastPrintPageCount() const { return print_pages_; }

 protected:
  bool PaintingHeld() const override;
  bool ExtraKeyDown(QKeyEvent* event) override;
  bool WheelStep(bool down, hex::ShiftState shift) override;
  void DoubleClicked(int x, int y) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void StartDrag();
  void AddWindowProperties();

  QPointer<QMimeData> clipboard_data_;
  bool drag_pending_ = false;
  QPoint press_point_;
  bool after_double_click_ = false;
  std::int32_t font_charset_ = 1;
  int print_pages_ = 0;
};

// Colours as the settings keep them (0x00BBGGRR) and fonts as their records.
std::uint32_t ColorToBgr(const QColor& c);
QColor BgrToColor(std::uint32_t bgr);
hex::THexFontSpec FontSpecOf(const QFont& font, const QColor& color);
QFont FontOf(const hex::THexFontSpec& spec);

}  // namespace kavelin
