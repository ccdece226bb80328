// The picture panel: loads the current file as a picture of an ImageKind (through the picture
// classes, the image kit, the PSD reader or the program's own PNG loader), fits it to the pane or
// shows it at 100 %, zooms through twenty steps, turns and mirrors it, pans an oversized one with
// the mouse, shows TIFF files page by page, and saves, prints or sets the picture as wallpaper.
#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/viewer.h"
#include "platform/qt/graphics.h"

class QAction;
class QLineEdit;
class QMenu;
class QPrinter;
class QToolBar;
class QToolButton;

namespace kavelin {

// The picture control inside its scroll box: paints only the part of the picture that is
// visible, so a large picture at a high zoom never needs a scaled copy of itself.
class TImageBox : public QWidget {
  Q_OBJECT

 public:
  explicit TImageBox(QWidget* parent = nullptr);

  void SetPicture(const QImage* image, TGraphic* graphic);
  // Best fit: the control fills the box and draws the picture shrunk to it when larger, at its own
  // size otherwise, centred.
  void SetFitted();
  // Placed: the control at `rect` (box coordinates), its picture stretched to it.
  void SetPlaced(QRect rect);
  bool Fitted() const { return fitted_; }
  // The picture is not the one of the file the window names (that one still loads, or failed to
  // load): it shows dimmed, with `caption` over it.
  void SetStale(bool stale, const QString& caption = {});
  bool Stale() const { return stale_; }
  QRect ControlRect() const;  // where the control is, in box coordinates
  QRect PictureRect() const;  // where the picture is drawn

  std::function<void(QPoint)> OnMouseDown;   // control coordinates
  std::function<void(QPoint)> OnMouseDrag;   // control coordinates, left button held

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void PaintPicture(QPainter& painter);

  const QImage* image_ = nullptr;
  bool dragging_ = false;
  TGraphic* graphic_ = nullptr;
  bool fitted_ = true;
  QRect placed_;
  bool stale_ = false;
  QString stale_caption_;
};

// Waits until the picture decodes of every panel have ended, at most `most`; false when one still
// runs. A decode nobody wants is not waited for by its panel, so the end of the process asks.
bool WaitForPictureDecodes(std::chrono::milliseconds most);

// Where the picture decodes of every panel wait for their turn before work they cannot stop
// midway (DecodeStop::WaitForTurn). Never destroyed.
UnstoppableRoom& PictureDecodeRoom();

class TImageViewer : public QObject, public ContentViewer {
  Q_OBJECT

 public:
  static constexpr std::array<double, 20> ZoomSteps = {0.02, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3, 0.5, 0.7, 1,
                                                       1.2,  1.5,  2,    3,   5,    7,   10,  20,  30,  50};

  TImageViewer(ViewerHost& host, QWidget* parent);
  ~TImageViewer() override;

  ViewerSlot Slot() const override { return ViewerSlot::Image; }
  QWidget* Panel() override { return PanelImg_; }
  QWidget* ToolBar() override;
  void View(const ImageRequest& image) override { ShowImage(image.kind, image.page, image.code); }

  void ShowImage(int kind, int page, int code);
  void RotateImage(int direction);        // 1 a quarter turn left, 2 right
  void RotateByPixels(int operation);     // 1 left, 2 right, 3 up-down mirror, 4 left-right mirror
  void ZoomImage(int zoom_in);            // 1 in, 0 out
  void FindZoomStep(int zoom_in, double factor);

  // Handlers of the toolbar and the picture menu.
  void rorateClick() { RotateImage(2); }
  void rotateleftClick() { RotateImage(1); }
  void Rotate1Click() { rorateClick(); }
  void updownmirrorClick() { RotateByPixels(3); }
  void leftrightmirrorClick() { RotateByPixels(4); }
  void zoominClick() { ZoomImage(1); }
  void zoomoutClick() { ZoomImage(0); }
  void AutoBestfit1Click();
  void ActualSize1Click();
  void SaveasaJPEG1Click();
  void SaveasaBMP1Click();
  void Centered1Click() { SetWallpaperStyle(1); }
  void Streched1Click() { SetWallpaperStyle(2); }
  void Tiled1Click() { SetWallpaperStyle(3); }
  void Print2Click();
  void ToolButton101Click() { Print2Click(); }
  void ToolButton35Click();  // next page
  void ToolButton36Click();  // previous page
  void ToolButton39Click();  // save pages as separate files

  // Saves the shown picture; false with `error` set when it could not (nothing without a picture).
  bool SavePictureAs(const QString& path, const char* format, QString* error) const;

  // What the panel shows, for the main window and the tests.
  int CurrentImageKind = 0;
  TPixelFormat BmpPixelFormat = pfDevice;
  int PictureWidth = 0;
  int PictureHeight = 0;
  double ZoomFactor = 1;
  int ZoomIndex = -1;
  int TiffPage = 0;
  int TiffPageCount = 0;
  bool HasPicture() const { return !Picture_.isNull() || Graphic_ != nullptr; }
  // True once the picture of the file the window names is on show. Until then (while it loads,
  // after it failed, before any) the commands that read the picture are disabled and do nothing,
  // so that none acts on the picture of the file shown before.
  bool PictureCurrent() const { return picture_current_; }
  // True while the picture of the host's current view decodes to be shown (or waits to).
  bool Decoding() const;
  // The window goes on to a file (or shows this one again): the picture still decoding is dropped,
  // and the one on show is not the file's until a load brings it.
  void DropDecode();
  // The decodes running, also those whose picture a newer request dropped.
  int DecodesRunning() const { return static_cast<int>(running_.size()); }
  // The picture as a bitmap (the current frame of an animated one).
  QImage PictureImage() const;
  TImageBox* ImageBox() const { return sboximg_; }
  QString PageText() const;
  bool PageControlsVisible() const;
  bool BestFit() const;
  bool RotateEnabled() const;
  QAction* Action(const QString& text) const;  // by caption, for the tests

  // Stand-ins for the dialogs (tests replace them). Each returns an empty string / false when the
  // user cancels.
  std::function<QString(const QString& title, const QString& folder, const QString& filter)> AskSaveFile;
  std::function<QString(const QString& caption)> AskFolder;
  std::function<bool(QPrinter& printer)> AskPrinter;
  std::function<void(const QString& title, const QString& text)> ShowMessage;
  // A question with Yes and No, No the default; true for Yes.
  std::function<bool(const QString& title, const QString& text)> AskYesNo;
  // Called on the worker before each decode with the file's path and whether the picture is still
  // wanted (tests hold a decode back).
  std::function<void(const QString& path, const std::atomic<bool>& dropped)> BeforeDecode;

 private:
  void BuildPanel(QWidget* parent);
  void ApplyFit();
  bool RefitAnimation();
  void PlaceZoomed();
  void SetWallpaperStyle(int style);
  void SaveAs(const QString& title, const QString& filter, const QString& extension, const char* format);
  void SetPicture(QImage image);
  // Loads `path` (the current file, or for a page of a TIFF the file on show) and shows it.
  void ShowPicture(const QString& path, int kind, int page, int code);
  // The picture on show is not the one of the file the window names (see PictureCurrent).
  void SetStale(const QString& caption);
  void EnableCommands();
  // Shows `page` of the TIFF file on show; a page that cannot be loaded is a message titled `title`.
  void TurnPage(int page, const QString& title);

  // A picture decodes on a thread of its own while the event loop runs on, so the window answers
  // during a long decode. A newer request drops the older one: one that waits is given up, and
  // one that decodes is told to stop while the newer one starts at once beside it (see
  // PictureDecodeRoom and kMostDecodesRunning), so that the file asked for last is shown without
  // waiting for the pictures before it. Null when the request was dropped.
  struct PictureRequest;
  struct DecodeEnds;
  std::shared_ptr<PictureRequest> LoadOffThread(const QString& path, int kind, int page, int code);
  void StartWantedDecode();
  void RunDecode(std::shared_ptr<PictureRequest> request);  // on a thread of its own
  void DecodeEnded(const std::shared_ptr<PictureRequest>& request);

 protected:
  // The box got another size: a fitted picture's zoom, and its percentage, follow it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ViewerHost& host_;
  std::shared_ptr<DecodeEnds> ends_;
  std::shared_ptr<PictureRequest> wanted_;  // the request whose picture is to be shown
  std::vector<std::shared_ptr<PictureRequest>> running_;  // the decodes not ended, wanted or dropped

  QWidget* PanelImg_ = nullptr;
  QToolBar* tbimg_ = nullptr;
  TImageBox* sboximg_ = nullptr;
  QMenu* PopupMenuImg_ = nullptr;
  QLineEdit* EditPage_ = nullptr;
  QAction* ActualSize1_ = nullptr;
  QAction* AutoBestfit1_ = nullptr;
  QAction* SetWallPaper1_ = nullptr;
  QAction* SaveasaJPEG1_ = nullptr;
  QAction* SaveasaBMP1_ = nullptr;
  QAction* Print2_ = nullptr;
  QAction* ToolButton101_ = nullptr;  // print
  std::array<QAction*, 3> wallpaper_styles_{};
  std::array<QAction*, 2> zoom_buttons_{};
  std::array<QAction*, 4> turn_buttons_{};
  std::array<QAction*, 4> page_controls_{};
  QPoint DragStart_;
  int CurrentCode_ = 0;  // the kit format code of the last request
  bool picture_current_ = false;
  QString ShownPath_;  // the file whose picture is on show

  QImage Picture_;
  std::unique_ptr<TGraphic> Graphic_;  // a picture that draws itself (GIF)
};

}  // namespace kavelin
