// Message boxes of the program. Every message the program shows goes through ShowMessage, so that
// tests can record them instead of waiting for a modal box to be closed.
#pragma once

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace kavelin {

enum class MessageIcon { Information, Warning, Error };

struct MessageRecord {
  QString caption;
  QString text;
  MessageIcon icon = MessageIcon::Information;
};

// Shows `text` in a modal box owned by `owner` and returns when it is closed.
void ShowMessage(QWidget* owner, const QString& text, const QString& caption = {},
                 MessageIcon icon = MessageIcon::Information);

// Replaces the modal box (tests); an empty function goes back to it.
void SetMessageHandler(std::function<void(const MessageRecord&)> handler);

// Shows a box the program built (a question with its buttons) modally and returns the button
// clicked, as QMessageBox::exec does.
int ExecMessageBox(QMessageBox& box);
// Replaces the showing of such boxes, not the boxes (tests): the handler reads the box as it
// would be shown and returns the button it picks. An empty function goes back to showing them.
void SetMessageBoxHandler(std::function<int(QMessageBox&)> handler);

}  // namespace kavelin
