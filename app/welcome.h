// The splash window shown while the program starts; the main window closes it when first shown.
#pragma once

#include <QWidget>

namespace kavelin {

class TfrmWelcome : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmWelcome(QWidget* parent = nullptr);
  void FormCreate();
};

}  // namespace kavelin
