// The main window: shell tree, file list, the content pane with one panel per viewer, the status
// bar, and the dispatch that takes a selected file to its viewer.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "app/viewer.h"

class QFileSystemModel;
class QStackedWidget;
class QTreeView;
class QModelIndex;

namespace kavelin {

class TForm1 : public QMainWindow, public ViewerHost {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // ViewerHost
  QString CurrentPath() const override { return CurrentPath_; }
  void SetCurrentPath(const QString& path) override { CurrentPath_ = path; }
  void ShowFileStatus(const QString& path) override;
  void SetStatusPanel(int index, const QString& text) override;
  void ShowErrorCode(int n) override;
  void BringToFront(QWidget* panel) override;
  void SetShownPanel(int code) override { ShownPanel_ = code; }
  int ShownPanel() const override { return ShownPanel_; }
  QWidget* MainWindow() override { return this; }

  // Display mode: 0 normal (by extension), 1 ASCII, 2 hex.
  void SetDisplayMode(int mode);
  int DisplayMode() const { return DisplayMode_; }
  void ViewCurrentFile();
  void GoToFile(const QString& path);

  QString StatusPanelText(int index) const;
  QString BlankCaption() const;
  QWidget* FrontPanel() const;
  ContentViewer* Viewer(ViewerSlot slot) const;

 private:
  void listSelectItem(const QModelIndex& index);
  void ViewByExtension();
  void ViewUnknownType();
  void ShowAscii();
  void ShowHex();
  void ViewSlot(ViewerSlot slot, const ImageRequest& image = {});

  QString CurrentPath_;
  QString BaseCaption_;
  int DisplayMode_ = 0;
  int ShownPanel_ = -1;
  bool PreviewEnabled_ = true;

  QFileSystemModel* dirs_ = nullptr;
  QFileSystemModel* files_ = nullptr;
  QTreeView* tree_ = nullptr;
  QTreeView* list_ = nullptr;
  QStackedWidget* pcontent_ = nullptr;
  QLabel* PanelBlank_ = nullptr;
  std::array<QLabel*, 8> status_{};
  std::vector<std::unique_ptr<ContentViewer>> viewers_;
};

}  // namespace kavelin
