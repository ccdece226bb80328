// The hex control as a Qt widget: a scroll area whose viewport paints the visible rows of the
// core's grid, with a caret of its own, and which hands keys, mouse and wheel to the core. Every
// event handler catches what the core raises and shows it in an error box, so that a refused edit
// never ends the program.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QMenu;

#include "hexedit/hex_editor.h"
#include "hexedit/widget/hex_colors.h"

namespace kavelin {

class TCustomHexEditor : public QAbstractScrollArea, protected hex::HexView {
  Q_OBJECT

 public:
  explicit TCustomHexEditor(QWidget* parent = nullptr);
  ~TCustomHexEditor() override;

  hex::HexEditorCore& Core() { return *core_; }
  const hex::HexEditorCore& Core() const { return *core_; }

  // The operations the hex panel uses.
  void LoadFromFile(const QString& path);
  void SaveToFile(const QString& path, bool adopt);
  bool Undo();
  bool Redo();

  THexColors& Colors() { return colors_; }
  bool FocusFrame = true;
  bool DrawGridLines = false;
  bool DrawGutter3D = true;
  bool HideSelection = false;
  bool GraySelectionIfNotFocused = false;
  bool ShowPositionIfNotFocused = false;
  void SetBorderless(bool none);
  // The control's pop-up menu (right click), shown at the pointer.
  QMenu* PopupMenu = nullptr;

  // Bookmark images: a strip of 200 x 10 px, image n for bookmark n in the hex field and 10 + n in
  // the character field. A null image brings back the built-in strip.
  void SetBookmarkBitmap(const QImage& strip);
  bool HasCustomBookmarkBitmap() const { return custom_bookmarks_; }

  // Takes over painting of one cell: change the text or clear default_draw to draw it yourself.
  std::function<void(QPainter& painter, int col, int row, QString& text, const QRect& rect, bool& default_draw)>
      OnDrawCell;
  // Shows what the control raised (the default is a modal error box).
  static std::function<void(QWidget* parent, const QString& message)>& ErrorHandler();

  // Runs an operation of the core, showing what it raises; false when it raised.
  bool Guarded(const std::function<void()>& operation);

  // For the painting of a cell: the position being painted (-1 for fixed cells) and whether it is
  // selected, readable by an OnDrawCell handler.
  std::int32_t DrawPosition() const { return draw_position_; }
  bool DrawingSelected() const { return drawing_selected_; }

 protected:
  TCustomHexEditor(QWidget* parent, std::unique_ptr<hex::HexEditorCore> core);

  // HexView
  int CharWidth() override;
  int TextHeight() override;
  int ClientWidth() override;
  int ClientHeight() override;
  bool Focused() override;
  bool Enabled() override { return isEnabled(); }
  hex::ShiftState KeyState() override;
  void InvalidateAll() override;
  void InvalidateRect(const hex::HexRect& rect) override;
  void GridChanged() override;
  void CaretChanged() override;
  void PostSelectionChanged() override;
  void PostUpdateCaret() override;
  void SetPointer(hex::HexPointer pointer) override;

  // Painting is held back while this is true (the extended control's updates).
  virtual bool PaintingHeld() const { return false; }

  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void scrollContentsBy(int dx, int dy) override;

  // Hooks of the extended control.
  virtual bool ExtraKeyDown(QKeyEvent* event) { return false; }
  virtual bool WheelStep(bool down, hex::ShiftState shift) { return false; }
  virtual void DoubleClicked(int x, int y) {}

  static hex::HexKey MapKey(int qt_key);
  // The digit of the key pressed, from its place on the keyboard; -1 for keys other than digits.
  static int DigitKey(const QKeyEvent& event);
  static hex::ShiftState MapModifiers(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);

 private:
  void UpdateScrollBars();
  void PaintCell(QPainter& p, int col, int row, const QRect& rect, QString text, const QColor& fill,
                 const QColor& background, const QColor& text_color);
  void PaintDataCell(QPainter& p, int col, int row, const QRect& rect, bool in_char_field, bool active);
  void PaintFrame(QPainter& p, const QRect& rect, const QColor& color, bool focus_rect);
  void BuildDefaultBookmarks();

  std::unique_ptr<hex::HexEditorCore> core_;
  THexColors colors_;
  QImage bookmarks_;
  bool custom_bookmarks_ = false;
  QTimer caret_blink_;
  bool caret_on_ = true;
  QTimer select_timer_;
  QPoint last_mouse_;
  bool updating_scrollbars_ = false;
  std::int32_t draw_position_ = -1;
  bool drawing_selected_ = false;
  std::optional<hex::ShiftState> key_state_;  // set while a key is handled
  static constexpr int kWheelNotch = 120;
  int wheel_delta_ = 0;  // wheel turns not yet a whole notch
};

// The control with every property public; the main window uses THexEditorEx.
class THexEditor : public TCustomHexEditor {
  Q_OBJECT

 public:
  using TCustomHexEditor::TCustomHexEditor;
};

}  // namespace kavelin
