// The about box.
#pragma once

#include <QDialog>
#include <QLabel>

class QPushButton;

namespace kavelin {

// A label that acts as a link: hand cursor, green and underlined, clicked on a press.
class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit LinkLabel(QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

class TfrmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmAbout(QWidget* parent = nullptr);

  void FormShow();
  void bLaterClick();
  void Label4Click();
  void Label7Click();

  QLabel* Label3 = nullptr;
  LinkLabel* Label4 = nullptr;
  LinkLabel* Label7 = nullptr;
  QPushButton* bLater = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace kavelin
