// The extract dialog: the target folder and the options of one extraction. One instance lives as
// long as the main window, so it keeps its folder and options from one extraction to the next.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kavelin {

// A folder list: the folders from the root down to the current one, then the current one's
// sub-folders. Activating an item (double-click, Enter) moves there.
class TDirectoryListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TDirectoryListBox(QWidget* parent = nullptr);
  QString Directory() const { return directory_; }
  // Moves to an existing folder; false (nothing changes) for anything else.
  bool SetDirectory(const QString& path);
  // Reads the current folder again (after a folder was created in it).
  void Update();

 signals:
  void Changed(const QString& directory);

 private:
  QString directory_;
};

class TfrmExtract : public QDialog {
  Q_OBJECT

 public:
  // `selected_rows` tells how many rows of the archive list are selected.
  TfrmExtract(std::function<int()> selected_rows, QWidget* parent = nullptr);

  enum Choice { SelectedFiles = 0, AllFiles = 1 };

  // What the archive panel sets and reads.
  TDirectoryListBox* DirectoryListBox1() const { return DirectoryListBox1_; }
  QLineEdit* Edit1() const { return Edit1_; }
  int RadioGroup1Index() const;
  void SetRadioGroup1Index(int index);
  bool RestoreOriginalFolders() const;  // CheckBox1
  bool ConfirmOverwrites() const;       // CheckBox2
  int DateAttributeIndex() const;       // ComboBox1: 0 FileDate, 1 SystemDate, 2 MaxFileDate
  QComboBox* DriveComboBox1() const { return DriveComboBox1_; }
  QListWidget* FileListBox1() const { return FileListBox1_; }
  QCheckBox* CheckBox1() const { return CheckBox1_; }
  QCheckBox* CheckBox2() const { return CheckBox2_; }
  QComboBox* ComboBox1() const { return ComboBox1_; }
  QRadioButton* SelectedFilesButton() const { return selected_; }
  QRadioButton* AllFilesButton() const { return all_; }

  // Handlers.
  void FormActivate();
  void DirectoryListBox1Change();
  void RadioGroup1Click();
  void BitBtn1Click();
  void BitBtn2Click();
  void Button3Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FillFiles();
  void DriveChosen(int index);

  std::function<int()> selected_rows_;
  QLineEdit* Edit1_;
  QComboBox* DriveComboBox1_;
  TDirectoryListBox* DirectoryListBox1_;
  QListWidget* FileListBox1_;
  QPushButton* BitBtn1_;
  QPushButton* BitBtn2_;
  QPushButton* Button3_;
  QGroupBox* RadioGroup1_;
  QRadioButton* selected_;
  QRadioButton* all_;
  QCheckBox* CheckBox1_;
  QCheckBox* CheckBox2_;
  QComboBox* ComboBox1_;
};

}  // namespace kavelin
