// Full-screen mode of a window: the frame and caption go, the window covers the screen; the
// previous size, place and state come back when it ends.
#pragma once

#include <QObject>
#include <QRect>
#include <QPointer>

class QWidget;

namespace kavelin {

class TFullScreen : public QObject {
  Q_OBJECT

 public:
  explicit TFullScreen(QObject* owner = nullptr) : QObject(owner) {}

  void SetForm(QWidget* form) { form_ = form; }
  QWidget* Form() const { return form_; }
  bool FullScreen() const { return full_screen_; }

  void SetFullScreenMode(bool on);
  void SaveOldWinState();

 signals:
  void AfterModeChanged();

 private:
  bool full_screen_ = false;
  QPointer<QWidget> form_;
  QRect saved_geometry_;
  Qt::WindowStates saved_state_ = Qt::WindowNoState;
};

}  // namespace kavelin
