/*
 * Routes message boxes through two independent process-wide handlers, one for plain messages and
 * one for boxes built by the caller; while a handler is empty, its path opens the real modal box.
 */
#include "platform/qt/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace kavelin {
namespace {
std::function<void(const MessageRecord&)>& Handler() {
  static std::function<void(const MessageRecord&)> handler;
  return handler;
}
std::function<int(QMessageBox&)>& BoxHandler() {
  static std::function<int(QMessageBox&)> handler;
  return handler;
}
}  // namespace

void ShowMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon) {
  // Settled before the handler is asked, so a record carries the title the box would have had:
  // with no caption, the application's name.
  const QString title = caption.isEmpty() ? QApplication::applicationName() : caption;
  if (Handler()) {
    Handler()({title, text, icon});
    return;
  }
  switch (icon) {
    case MessageIcon::Information: QMessageBox::information(owner, title, text); break;
    case MessageIcon::Warning: QMessageBox::warning(owner, title, text); break;
    case MessageIcon::Error: QMessageBox::critical(owner, title, text); break;
  }
}

void SetMessageHandler(std::function<void(const MessageRecord&)> handler) { Handler() = std::move(handler); }

int ExecMessageBox(QMessageBox& box) {
  // The handler's result is passed back unchanged, so callers can't tell it from a real click.
  if (BoxHandler()) return BoxHandler()(box);
  return box.exec();
}

void SetMessageBoxHandler(std::function<int(QMessageBox&)> handler) { BoxHandler() = std::move(handler); }

}  // namespace kavelin
