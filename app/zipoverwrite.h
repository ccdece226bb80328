// The overwrite question of an extraction: may an existing file be replaced?
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kavelin {

class TfrmOverwrite : public QDialog {
  Q_OBJECT

 public:
  // The results besides Rejected (the window closed by its title-bar button: Cancel).
  enum Result { Yes = 10, No = 11 };

  explicit TfrmOverwrite(QWidget* parent = nullptr);

  QLabel* Label1() const { return Label1_; }
  QCheckBox* CheckBox1() const { return CheckBox1_; }  // "Don't ask again"
  QPushButton* YesButton() const { return BitBtn1_; }
  QPushButton* NoButton() const { return BitBtn2_; }
  void FormActivate();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* Label1_;
  QPushButton* BitBtn1_;
  QPushButton* BitBtn2_;
  QCheckBox* CheckBox1_;
};

}  // namespace kavelin
