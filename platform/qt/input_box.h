// The class library's standard small dialogs: a one-line input box and the folder selection.
// Like the message boxes, both can be answered by a test instead of a user.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace kavelin {

// Asks for one line of text; nullopt when the user cancels.
std::optional<QString> InputQuery(QWidget* owner, const QString& caption, const QString& prompt,
                                  const QString& preset);

// Asks for a folder; empty when the user cancels.
QString SelectDirectory(QWidget* owner, const QString& caption);

// Replace the dialogs (tests); empty functions go back to them. The input handler gets caption,
// prompt and preset.
using InputHandler = std::function<std::optional<QString>(const QString&, const QString&, const QString&)>;
using FolderHandler = std::function<QString(const QString&)>;
void SetInputHandler(InputHandler handler);
void SetFolderHandler(FolderHandler handler);

}  // namespace kavelin
