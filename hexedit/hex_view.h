// What the hex control's core needs from the window that shows it: font metrics, the client size,
// focus and key state, repainting, the caret, deferred calls and the mouse pointer. The Qt widget
// implements it; tests use a fake with fixed metrics.
#pragma once

#include <cstdint>

namespace kavelin::hex {

struct HexRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
};

// Keys and mouse buttons held (the class library's shift state).
using ShiftState = std::uint8_t;
constexpr ShiftState ssShift = 1 << 0;
constexpr ShiftState ssAlt = 1 << 1;
constexpr ShiftState ssCtrl = 1 << 2;
constexpr ShiftState ssLeft = 1 << 3;
constexpr ShiftState ssRight = 1 << 4;
constexpr ShiftState ssMiddle = 1 << 5;
constexpr ShiftState ssDouble = 1 << 6;
constexpr ShiftState kModifierMask = ssShift | ssAlt | ssCtrl;

enum class HexPointer { IBeam, Arrow, Wait };

class HexView {
 public:
  virtual ~HexView() = default;
  // Metrics of the control's font: the width of "w" and the height of "yY".
  virtual int CharWidth() = 0;
  virtual int TextHeight() = 0;
  virtual int ClientWidth() = 0;
  virtual int ClientHeight() = 0;
  virtual bool Focused() = 0;
  virtual bool Enabled() { return true; }
  // The keys and mouse buttons held right now.
  virtual ShiftState KeyState() = 0;

  virtual void InvalidateAll() = 0;
  virtual void InvalidateRect(const HexRect& rect) = 0;
  // The row or column counts, widths, the top-left cell or the current cell changed: scroll bars
  // and caret follow.
  virtual void GridChanged() = 0;
  // The caret moved or changed its shape (the core keeps where and what it is).
  virtual void CaretChanged() = 0;

  // Deferred calls, run once the current event is handled: the view calls back
  // HexEditorCore::SelectionChangedMessage() and UpdateCaretMessage().
  virtual void PostSelectionChanged() = 0;
  virtual void PostUpdateCaret() = 0;

  virtual void SetPointer(HexPointer pointer) = 0;
};

}  // namespace kavelin::hex
