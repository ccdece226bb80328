// Where a list header's sort arrow points, read from its pixels.
#pragma once

#include <QHeaderView>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kavelin::test {

// 1 when the arrow over `section` points up (narrow at its top), -1 down, 0 when there is none.
// The header is drawn again with the arrow of the other direction (the label stays where it is):
// the pixels that differ are the two arrows'. A triangle's weight lies towards its base, so the
// arrow whose ink (its distance from the row's background, whichever colours the style draws it
// in) weighs lower there points up.
inline int ArrowDirection(QHeaderView* header, int section) {
  if (!header->isSortIndicatorShown() || header->sortIndicatorSection() != section) return 0;
  const Qt::SortOrder order = header->sortIndicatorOrder();
  const QImage shown = header->grab().toImage();
  header->setSortIndicator(section, order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
  const QImage other = header->grab().toImage();
  header->setSortIndicator(section, order);
  const int left = std::max(0, header->sectionViewportPosition(section));
  const int right = std::min(shown.width(), left + header->sectionSize(section));
  if (right - left < 2) return 0;
  int x0 = right, x1 = -1, y0 = shown.height(), y1 = -1;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = left; x < right; ++x) {
      if (std::abs(qGray(shown.pixel(x, y)) - qGray(other.pixel(x, y))) <= 8) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  if (y1 <= y0) return 0;
  double shown_ink = 0, shown_moment = 0, other_ink = 0, other_moment = 0;
  for (int y = y0; y <= y1; ++y) {
    std::vector<int> row;
    for (int x = left; x < right; ++x) row.push_back(qGray(shown.pixel(x, y)));
    std::nth_element(row.begin(), row.begin() + row.size() / 2, row.end());
    const int background = row[row.size() / 2];
    for (int x = x0; x <= x1; ++x) {
      const int here = std::abs(qGray(shown.pixel(x, y)) - background);
      const int there = std::abs(qGray(other.pixel(x, y)) - background);
      shown_ink += here, shown_moment += here * y, other_ink += there, other_moment += there * y;
    }
  }
  if (shown_ink == 0 || other_ink == 0) return 0;
  const double lower_by = shown_moment / shown_ink - other_moment / other_ink;
  return lower_by > 0.25 ? 1 : lower_by < -0.25 ? -1 : 0;
}

}  // namespace kavelin::test
