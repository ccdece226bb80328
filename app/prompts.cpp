#include "app/prompts.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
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

std::optional<QString> Prompts::Input(QWidget* owner, const QString& caption, const QString& prompt,
                                      const QString& initial, bool masked) {
  bool ok = false;
  const QString text = QInputDialog::getText(owner, caption, prompt, masked ? QLineEdit::Password : QLineEdit::Normal,
                                             initial, &ok);
  if (!ok) return std::nullopt;
  return text;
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
