// The favourites dialogs: "Edit FoldersList" (TForm5) and "Edit FilesList" (TForm7) list the
// entries of their line-pair file and remove or rename one at a time; "Add to folderlist"
// (TForm6) adds a folder. Every action reads the file anew and rewrites it at once.
#pragma once

#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

namespace kavelin {

class TFavoritesEdit : public QDialog {
  Q_OBJECT

 public:
  // The row index of the selected row, -1 when none is.
  int SelectedRow() const;

  void FormShow() { FillFavoritesList(path_); }
  void FillFavoritesList(const QString& path);
  void ListView1SelectItem();
  void bRemoveClick();
  void bModifyClick();
  void Button4Click();  // Close

  // Rebuilds the favourites menu that shows this file.
  std::function<void()> OnListChanged;

  QTreeWidget* ListView1;
  QPushButton* bRemove;
  QPushButton* bModify;
  QPushButton* Button4;

 protected:
  TFavoritesEdit(const QString& title, QString path, QWidget* parent);
  void showEvent(QShowEvent* event) override;
  void ListChanged();
  QPushButton* AddButton(const QString& caption);  // a button above Remove

 private:
  QString path_;
  QVBoxLayout* buttons_;
};

class TForm5 : public TFavoritesEdit {
  Q_OBJECT

 public:
  TForm5(QString folders_path, QWidget* parent = nullptr);
  void Button1Click();  // Add: shows the add dialog

  // Shows "Add to folderlist" (modal by default; tests drive it without waiting).
  std::function<void()> ShowAddDialog;
  QPushButton* Button1;
};

class TForm7 : public TFavoritesEdit {
  Q_OBJECT

 public:
  TForm7(QString files_path, QWidget* parent = nullptr);
};

class TForm6 : public QDialog {
  Q_OBJECT

 public:
  TForm6(QString folders_path, TForm5* list, QWidget* parent = nullptr);

  void Button1Click();  // Select...
  void Button2Click();  // Add
  void Button3Click();  // Close

  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;

 private:
  QString path_;
  TForm5* list_;
};

}  // namespace kavelin
