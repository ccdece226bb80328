// The two settings dialogs of the Options menu: "General settings" (TForm3) and "Misc settings"
// (TfrmMisc). Each reads the settings file anew whenever it is shown and writes it on OK; what
// they write takes effect at the next start.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QStringList>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kavelin {

// A group of radio buttons addressed by index, as the class library's radio group is: a value
// above the last item selects the last one, a value below 0 selects none (index -1).
class RadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  RadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent = nullptr);
  int ItemIndex() const;
  void SetItemIndex(int index);
  int Count() const;
  void Click(int index);  // as a user's click on item `index`

 signals:
  void Clicked();

 private:
  QButtonGroup* buttons_;
};

class TForm3 : public QDialog {
  Q_OBJECT

 public:
  TForm3(QString config_path, QString filter_path, QWidget* parent = nullptr);

  void FormShow();
  void Button2Click();  // OK
  void Button3Click();  // Cancel
  void Button1Click();  // "..."
  void RadioGroup1Click();
  void EnableFollowedSettings(bool on);

  // Told at once whether the running settings are written back at close.
  std::function<void(bool)> OnRetainChanged;

  RadioGroup* RadioGroup1;
  QLineEdit* Edit1;
  QPushButton* Button1;
  QComboBox* filter;
  QCheckBox* ShowGrid;
  QCheckBox* ShowFolders;
  RadioGroup* layout;
  RadioGroup* viewmode;
  QPushButton* Button2;
  QPushButton* Button3;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString config_path_;
  QString filter_path_;
  QList<QWidget*> followed_;  // what "Use followed settings" enables
};

// The slide-show step in seconds as the Misc settings offer it: a stored value outside 1 to 20
// comes to the nearer end.
int SlideShowSeconds(int stored);

class TfrmMisc : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmMisc(QString config_path, QWidget* parent = nullptr);

  void FormShow();
  void Button1Click();  // OK
  void Button2Click();  // Cancel

  QCheckBox* SaveHistory;
  QCheckBox* Animate;
  QSpinBox* Interval;
  QPushButton* Button1;
  QPushButton* Button2;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString config_path_;
};

// The filter box's text of one filter entry: description, "(", mask, ")".
QString FilterItemText(const QString& mask, const QString& description);

}  // namespace kavelin
