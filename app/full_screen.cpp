/*
 * Moves a window into and out of full screen, saving its geometry and state on entry for the way
 * back.
 */
#include "app/full_screen.h"

#include <QWidget>

namespace kavelin {

void TFullScreen::SaveOldWinState() {
  if (!form_) return;
  saved_geometry_ = form_->geometry();
  saved_state_ = form_->windowState();
}

void TFullScreen::SetFullScreenMode(bool on) {
  if (on != full_screen_) {
    full_screen_ = on;
    if (form_) {
      if (on) {
        SaveOldWinState();
        form_->setWindowState(form_->windowState() | Qt::WindowFullScreen);
      } else {
        form_->setWindowState(saved_state_);
        // For a maximized or minimized window the state alone decides the placement.
        if (!(saved_state_ & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))) {
          form_->setGeometry(saved_geometry_);
        }
      }
      form_->update();
    }
  }
  // Emitted even when the mode was already the requested one.
  emit AfterModeChanged();
}

}  // namespace kavelin
