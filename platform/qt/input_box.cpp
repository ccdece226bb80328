/*
 * Each dialog function first looks for an installed handler and returns its answer without opening
 * a window; otherwise it runs the modal Qt dialog.
 */
#include "platform/qt/input_box.h"

#include <QFileDialog>
#include <QInputDialog>

namespace kavelin {
namespace {
// Empty until set, and an empty std::function tests false, which selects the real dialog.
InputHandler& Input() {
  static InputHandler handler;
  return handler;
}
FolderHandler& Folder() {
  static FolderHandler handler;
  return handler;
}
}  // namespace

std::optional<QString> InputQuery(QWidget* owner, const QString& caption, const QString& prompt,
                                  const QString& preset) {
  if (Input()) return Input()(caption, prompt, preset);
  bool ok = false;
  const QString text = QInputDialog::getText(owner, caption, prompt, QLineEdit::Normal, preset, &ok);
  // The flag tells a cancel from an accepted empty line, which is returned as an empty string.
  if (!ok) return std::nullopt;
  return text;
}

QString SelectDirectory(QWidget* owner, const QString& caption) {
  if (Folder()) return Folder()(caption);
  return QFileDialog::getExistingDirectory(owner, caption);
}

void SetInputHandler(InputHandler handler) { Input() = std::move(handler); }
void SetFolderHandler(FolderHandler handler) { Folder() = std::move(handler); }

}  // namespace kavelin
