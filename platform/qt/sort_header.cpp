#include "platform/qt/sort_header.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <vector>

namespace kavelin {

namespace {

// Whether `style` draws a header's SortUp indicator pointing up. Styles disagree (Fusion points it
// up, the Windows style down), so the arrow is drawn once off screen and its rows weighed: the
// base of the triangle is the row of most ink.
bool SortUpPointsUp(const QStyle* style) {
  static QHash<QString, bool> known;
  const auto it = known.constFind(style->name());
  if (it != known.constEnd()) return *it;
  QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QStyleOptionHeader option;
  option.rect = image.rect();
  option.state = QStyle::State_Enabled;
  option.palette = style->standardPalette();
  option.sortIndicator = QStyleOptionHeader::SortUp;
  {
    QPainter painter(&image);
    style->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &option, &painter);
  }
  std::vector<int> widths;
  for (int y = 0; y < image.height(); ++y) {
    int width = 0;
    for (int x = 0; x < image.width(); ++x) width += qAlpha(image.pixel(x, y)) > 64;
    if (width > 0) widths.push_back(width);
  }
  long top = 0;
  long bottom = 0;
  const std::size_t half = widths.size() / 2;
  for (std::size_t i = 0; i < half; ++i) {
    top += widths[i];
    bottom += widths[widths.size() - 1 - i];
  }
  // A style that draws nothing readable keeps the common reading (Fusion's).
  const bool up = top <= bottom;
  known.insert(style->name(), up);
  return up;
}

}  // namespace

SortArrowHeader::SortArrowHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void SortArrowHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const {
  QHeaderView::initStyleOptionForIndex(option, logical_index);
  if (option->sortIndicator == QStyleOptionHeader::None) return;
  const bool ascending = sortIndicatorOrder() == Qt::AscendingOrder;
  const bool up = SortUpPointsUp(style());
  option->sortIndicator = ascending == up ? QStyleOptionHeader::SortUp : QStyleOptionHeader::SortDown;
}

}  // namespace kavelin
