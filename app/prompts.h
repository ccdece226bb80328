// The questions of the archive panel and its dialogs: confirmation boxes, input boxes, a file to
// pick and modal dialogs. Each goes through one replaceable object, so that tests answer them
// instead of waiting for a window to be closed (messages alone go through ShowMessage).
#pragma once

#include <QString>
#include <optional>

class QDialog;
class QWidget;

namespace kavelin {

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A box with the buttons Yes and No; true for Yes. `warning` gives the warning icon, else the
  // question icon.
  virtual bool Confirm(QWidget* owner, const QString& caption, const QString& text, bool warning = false);
  // A box with the error icon and the buttons Retry and Cancel; true for Retry.
  virtual bool Retry(QWidget* owner, const QString& caption, const QString& text);
  // An input box; nothing when it was cancelled. `masked` hides what is typed (passwords).
  virtual std::optional<QString> Input(QWidget* owner, const QString& caption, const QString& prompt,
                                       const QString& initial, bool masked = false);
  // An existing file, chosen in the file dialog that starts at `start`; empty when cancelled.
  virtual QString OpenFile(QWidget* owner, const QString& caption, const QString& start);
  // Shows the dialog modally; its result code.
  virtual int Modal(QDialog& dialog);
};

// The prompts in force: the one set by SetPrompts, else the real boxes.
Prompts& CurrentPrompts();
// Replaces the prompts (tests); null goes back to the real boxes. Not owned.
void SetPrompts(Prompts* prompts);

}  // namespace kavelin
