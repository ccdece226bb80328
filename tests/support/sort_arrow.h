// Where a list header's sort arrow points, read from its pixels.
#pragma once

#include <QHeaderView>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace kavelin::test {

// 1 when the arrow over `section` points up (narrow at its top), -1 down, 0 when there is none.
// The header is drawn again with the arrow of the other direction (the label stays where it is):
// the pixels that differ are the two arrows', and those that stand further from the row's
// background than there are the shown arrow's, whichever colours the style draws it in.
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
  std::vector<int> widths;
  for (int y = 0; y < shown.height(); ++y) {
    std::vector<int> row;
    for (int x = left; x < right; ++x) row.push_back(qGray(shown.pixel(x, y)));
    std::nth_element(row.begin(), row.begin() + row.size() / 2, row.end());
    const int background = row[row.size() / 2];
    int width = 0;
    for (int x = left; x < right; ++x) {
      const int here = qGray(shown.pixel(x, y));
      const int there = qGray(other.pixel(x, y));
      width += std::abs(here - background) > std::abs(there - background) + 8;
    }
    if (width > 0) widths.push_back(width);
  }
  if (widths.size() < 2) return 0;
  const std::size_t half = widths.size() / 2;
  const int top = std::accumulate(widths.begin(), widths.begin() + half, 0);
  const int bottom = std::accumulate(widths.end() - half, widths.end(), 0);
  return top < bottom ? 1 : top > bottom ? -1 : 0;
}

}  // namespace kavelin::test
