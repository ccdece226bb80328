// The colours of the hex control. Every change repaints the control that owns them.
#pragma once

#include <QColor>
#include <functional>

namespace kavelin {

class THexColors {
 public:
  THexColors();
  // The owner's repaint (and its background colour for Background).
  std::function<void()> OnChange;

  void Assign(const THexColors& source);

#define KAVELIN_HEX_COLOR(Name)                  \
  QColor Name() const { return Name##_; }         \
  void Set##Name(const QColor& value) {           \
    if (value == Name##_) return;                 \
    Name##_ = value;                              \
    if (OnChange) OnChange();                     \
  }
  KAVELIN_HEX_COLOR(Background)
  KAVELIN_HEX_COLOR(ChangedBackground)
  KAVELIN_HEX_COLOR(ChangedText)
  KAVELIN_HEX_COLOR(CursorFrame)
  KAVELIN_HEX_COLOR(Offset)
  KAVELIN_HEX_COLOR(OddColumn)
  KAVELIN_HEX_COLOR(EvenColumn)
  KAVELIN_HEX_COLOR(CurrentOffsetBackground)
  KAVELIN_HEX_COLOR(OffsetBackGround)
  KAVELIN_HEX_COLOR(CurrentOffset)
  KAVELIN_HEX_COLOR(Grid)
  KAVELIN_HEX_COLOR(NonFocusCursorFrame)
  KAVELIN_HEX_COLOR(ActiveFieldBackground)
#undef KAVELIN_HEX_COLOR

 private:
  QColor Background_, ChangedBackground_, ChangedText_, CursorFrame_, Offset_, OddColumn_, EvenColumn_,
      CurrentOffsetBackground_, OffsetBackGround_, CurrentOffset_, Grid_, NonFocusCursorFrame_,
      ActiveFieldBackground_;
};

// A selection shows its colours inverted: RGB xor 0xFFFFFF.
QColor InvertColor(const QColor& c);
// g = (74 R + 146 G + 36 B) / 256 as RGB(g, g, g).
QColor FadeToGray(const QColor& c);

}  // namespace kavelin
