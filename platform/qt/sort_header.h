// The column header of the program's lists: its sort arrow points up over rows in ascending order
// (the smallest first) and down over rows in descending order, in every style (Qt's own header
// leaves the direction to the style, and styles draw it either way); its labels sit on the left.
#pragma once

#include <QHeaderView>

class QStyleOptionHeader;

namespace kavelin {

class SortArrowHeader : public QHeaderView {
 public:
  explicit SortArrowHeader(QWidget* parent);

 protected:
  void initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const override;
};

}  // namespace kavelin
