// Where a list header's sort arrow points, read from its pixels.
#pragma once

#include <QHeaderView>
#include <QImage>
#include <algorithm>
#include <numeric>
#include <vector>

namespace kavelin::test {

// 1 when the arrow over `section` points up (narrow at its top), -1 down, 0 when there is none.
// The header is drawn again with the arrow of the other direction (the label stays where it is):
// the pixels darker than there are the arrow's.
inline int ArrowDirection(QHeaderView* header, int section) {
  if (!header->isSortIndicatorShown() || header->sortIndicatorSection() != section) return 0;
  const Qt::SortOrder order = header->sortIndicatorOrder();
  const QImage shown = header->grab().toImage();
  header->setSortIndicator(section, order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
  const QImage other = header->grab().toImage();
  header->setSortIndicator(section, order);
  const int left = std::max(0, header->sectionViewportPosition(section));
  const int right = std::min(shown.width(), left + header->sectionSize(section));
  std::vector<int> widths;
  for (int y = 0; y < shown.height(); ++y) {
    int width = 0;
    for (int x = left; x < right; ++x) width += qGray(shown.pixel(x, y)) + 40 < qGray(other.pixel(x, y));
    if (width > 0) widths.push_back(width);
  }
  if (widths.size() < 2) return 0;
  const std::size_t half = widths.size() / 2;
  const int top = std::accumulate(widths.begin(), widths.begin() + half, 0);
  const int bottom = std::accumulate(widths.end() - half, widths.end(), 0);
  return top < bottom ? 1 : top > bottom ? -1 : 0;
}

}  // namespace kavelin::test
