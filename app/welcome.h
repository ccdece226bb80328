// The splash window shown while the program starts; the main window closes it when first shown.
#pragma once

#include <QWidget>
#include <functional>

namespace kavelin {

class TfrmWelcome : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmWelcome(QWidget* parent = nullptr);
  void FormCreate();
};

// The start-up's exception box: runs one step of the start-up and shows what it throws in an
// error box with the application's name (an exception of no known kind shows an empty text).
// False when the step threw.
bool RunShowingExceptions(const std::function<void()>& step);

}  // namespace kavelin
