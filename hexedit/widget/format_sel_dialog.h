// The dialog that asks which of several offered formats a paste or drop takes, and whether text
// is read as hex text. Built for one choice.
#pragma once

#include <QDialog>
#include <vector>

#include "hexedit/clipboard_formats.h"

class QCheckBox;
class QListWidget;
class QPushButton;

namespace kavelin {

class TFormatSelDialog : public QDialog {
  Q_OBJECT

 public:
  TFormatSelDialog(QWidget* owner, const std::vector<hex::THexClipFormat>& formats, bool hex_text);

  // Runs the dialog; true with the chosen format (and, for text, the hex-text choice) on OK.
  static bool Choose(QWidget* owner, const std::vector<hex::THexClipFormat>& formats, bool& hex_text,
                     hex::THexClipFormat& chosen);
  // The format chosen last (-1 before any), preselected the next time.
  static int LastChosenFormat();
  static void ForgetLastChosenFormat();

  QListWidget* List() const { return list_; }
  QCheckBox* HexTextBox() const { return hex_text_; }
  QPushButton* OkButton() const { return ok_; }
  // The selection as a result (false when nothing is selected).
  bool Result(bool& hex_text, hex::THexClipFormat& chosen) const;

 private:
  void UpdateHexTextBox();

  QListWidget* list_;
  QCheckBox* hex_text_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace kavelin
