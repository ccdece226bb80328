// The find dialog of the text panes: the text, "Match whole word only", "Match case" and a
// direction (kept for its place; searches always run forward). Not modal: "Find Next" hands the
// search to its owner and the owner closes the dialog.
#pragma once

#include <QDialog>
#include <QTextDocument>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kavelin {

class TFindDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TFindDialog(QWidget* parent);
  QString FindText() const;
  void SetFindText(const QString& text);
  QTextDocument::FindFlags Options() const;  // whole word and match case only
  QLineEdit* TextEdit() const { return text_; }
  QCheckBox* WholeWord() const { return whole_word_; }
  QCheckBox* MatchCase() const { return match_case_; }
  QPushButton* FindButton() const { return find_; }

 signals:
  void Find();

 private:
  QLineEdit* text_;
  QCheckBox* whole_word_;
  QCheckBox* match_case_;
  QRadioButton* up_;
  QRadioButton* down_;
  QPushButton* find_;
};

}  // namespace kavelin
