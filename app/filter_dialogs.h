// The filter dialogs: "Filter setting" (TfrmFilter) edits the rows of the filter file in a list
// view and writes the whole file on OK; "Add new filter" (TfrmAddFilter) adds one row to it.
#pragma once

#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kavelin {

class TfrmFilter : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmFilter(QString filter_path, QWidget* parent = nullptr);

  void FormShow();
  void Button4Click();  // Add: shows the add dialog
  void Button5Click();  // Delete
  void Button6Click();  // Up
  void Button7Click();  // Down
  void Button1Click();  // &OK
  void Button2Click();  // Cancel

  // Shows "Add new filter" (modal by default; tests drive it without waiting).
  std::function<void()> ShowAddDialog;

  QTreeWidget* ListView1;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button4;
  QPushButton* Button5;
  QPushButton* Button6;
  QPushButton* Button7;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString path_;
};

class TfrmAddFilter : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmAddFilter(TfrmFilter* filter, QWidget* parent = nullptr);

  void Button1Click();  // OK
  void Button2Click();  // Cancel

  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QPushButton* Button1;
  QPushButton* Button2;

 private:
  TfrmFilter* filter_;
};

}  // namespace kavelin
