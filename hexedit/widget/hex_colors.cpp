/*
 * Holds the default colours of the hex control and the two conversions used to derive others from
 * them. Some defaults are fixed and some come from the application palette at construction time.
 */
#include "hexedit/widget/hex_colors.h"

#include <QApplication>
#include <QPalette>

namespace kavelin {

THexColors::THexColors() {
  const QPalette pal = QApplication::palette();
  Offset_ = Qt::black;
  OddColumn_ = QColor(0, 0, 255);
  EvenColumn_ = QColor(0, 0, 128);
  CursorFrame_ = QColor(0, 0, 128);
  NonFocusCursorFrame_ = QColor(0, 255, 255);
  Background_ = pal.color(QPalette::Base);
  ChangedText_ = QColor(128, 0, 0);
  ChangedBackground_ = QColor(255, 255, 168);
  CurrentOffsetBackground_ = pal.color(QPalette::Dark);
  OffsetBackGround_ = pal.color(QPalette::Button);
  ActiveFieldBackground_ = pal.color(QPalette::Base);
  CurrentOffset_ = pal.color(QPalette::Light);
  Grid_ = pal.color(QPalette::Button);
}

// Goes through the setters, so OnChange runs once for each colour that differs and not at all for
// equal sets. OnChange itself is not copied.
void THexColors::Assign(const THexColors& s) {
  SetBackground(s.Background());
  SetChangedText(s.ChangedText());
  SetCursorFrame(s.CursorFrame());
  SetNonFocusCursorFrame(s.NonFocusCursorFrame());
  SetOffset(s.Offset());
  SetOddColumn(s.OddColumn());
  SetEvenColumn(s.EvenColumn());
  SetChangedBackground(s.ChangedBackground());
  SetCurrentOffsetBackground(s.CurrentOffsetBackground());
  SetCurrentOffset(s.CurrentOffset());
  SetOffsetBackGround(s.OffsetBackGround());
  SetActiveFieldBackground(s.ActiveFieldBackground());
  SetGrid(s.Grid());
}

// Only the low 24 bits flip, so (0, 0, 128) becomes (255, 255, 127).
QColor InvertColor(const QColor& c) { return QColor::fromRgb(c.rgb() ^ 0xFFFFFF); }

// The weights add up to 256, so white stays 255; pure red gives 74 * 255 / 256 = 73.
QColor FadeToGray(const QColor& c) {
  const int g = (74 * c.red() + 146 * c.green() + 36 * c.blue()) / 256;
  return QColor(g, g, g);
}

}  // namespace kavelin
