// The column header of the program's lists: its sort arrow points up over rows in ascending order
// (the smallest first) and down over rows in descending order (Qt's own header draws them the
// other way round); its labels sit on the left.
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
