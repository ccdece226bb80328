#include "app/prompts.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace kavelin {

namespace {
Prompts*& Installed() {
  static Prompts* prompts = nullptr;
  return prompts;
}
}  // namespace

bool Prompts::Confirm(QWidget* owner, const QString& caption, const QString& text, bool warning) {
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, caption, text,
                  QMessageBox::Yes | QMessageBox::No, owner);
  return box.exec() == QMessageBox::Yes;
}

bool Prompts::Retry(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Retry | QMessageBox::Cancel, owner);
  return box.exec() == QMessageBox::Retry;
}

namespace {

// The width a box needs for its title bar to show `caption` whole.
int TitleFittingWidth(const QString& caption) {
  // The title bar holds the caption beside the window manager's buttons and the window's icon.
  constexpr int kTitleBarRoom = 160;
  return QFontMetrics(QFontDatabase::systemFont(QFontDatabase::TitleFont)).horizontalAdvance(caption) + kTitleBarRoom;
}

}  // namespace

std::optional<QString> Prompts::Input(QWidget* owner, const QString& caption, const QString& prompt,
                                      const QString& initial, bool masked) {
  QInputDialog dialog(owner);
  dialog.setWindowTitle(caption);
  dialog.setLabelText(prompt);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  dialog.setTextValue(initial);
  // A short prompt makes a box narrower than its own title, which the title bar then cuts. (The
  // box takes its width from its layout: the entry field is widened.)
  if (auto* edit = dialog.findChild<QLineEdit*>()) edit->setMinimumWidth(TitleFittingWidth(caption));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

QString Prompts::OpenFile(QWidget* owner, const QString& caption, const QString& start) {
  return QFileDialog::getOpenFileName(owner, caption, start);
}

int Prompts::Modal(QDialog& dialog) { return dialog.exec(); }

Prompts& CurrentPrompts() {
  static Prompts real;
  return Installed() ? *Installed() : real;
}

void SetPrompts(Prompts* prompts) { Installed() = prompts; }

}  // namespace kavelin
