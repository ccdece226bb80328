#include "app/image_viewer.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QEventLoop>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/imagefunc.h"
#include "app/picture_load.h"
#include "platform/imagekit/image_kit.h"
#include "platform/qt/save_file.h"

namespace kavelin {

namespace {
constexpr int kShownPanelImage = 3;

// Calls back when the watched widget is hidden by the program (not when the window is minimised).
class PanelHideWatcher : public QObject {
 public:
  PanelHideWatcher(QObject* parent, std::function<void()> on_hide) : QObject(parent), on_hide_(std::move(on_hide)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide && !event->spontaneous()) on_hide_();
    return false;
  }

 private:
  std::function<void()> on_hide_;
};

// The hourglass while the panel works on a picture: decoding or turning a large one takes seconds.
class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// Small drawn icons for the picture toolbar.
QIcon ToolIcon(const QString& name) {
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 40, 40), 1.6));
  const QColor fill(70, 110, 190);
  // An open circle with its arrow head at the left end (a counter-clockwise turn) or the right.
  auto arrow_arc = [&](bool counter_clockwise) {
    p.drawArc(QRectF(5, 5, 14, 14), counter_clockwise ? 200 * 16 : -20 * 16, counter_clockwise ? -250 * 16 : 250 * 16);
    QPainterPath head;
    if (counter_clockwise) {
      head.moveTo(3, 10), head.lineTo(9, 10), head.lineTo(6, 15);
    } else {
      head.moveTo(21, 10), head.lineTo(15, 10), head.lineTo(18, 15);
    }
    p.fillPath(head, fill);
  };
  if (name == "menu") {
    for (int y : {7, 12, 17}) p.drawLine(5, y, 19, y);
  } else if (name == "print") {
    p.drawRect(7, 3, 10, 6);
    p.fillRect(QRectF(3, 9, 18, 8), fill);
    p.drawRect(7, 14, 10, 7);
  } else if (name == "mirror-lr") {
    p.drawLine(12, 3, 12, 21);
    QPainterPath l, r;
    l.moveTo(10, 6), l.lineTo(10, 18), l.lineTo(3, 18), l.closeSubpath();
    r.moveTo(14, 6), r.lineTo(14, 18), r.lineTo(21, 18), r.closeSubpath();
    p.fillPath(l, fill);
    p.drawPath(r);
  } else if (name == "mirror-ud") {
    p.drawLine(3, 12, 21, 12);
    QPainterPath t, b;
    t.moveTo(6, 10), t.lineTo(18, 10), t.lineTo(18, 3), t.closeSubpath();
    b.moveTo(6, 14), b.lineTo(18, 14), b.lineTo(18, 21), b.closeSubpath();
    p.fillPath(t, fill);
    p.drawPath(b);
  } else if (name == "rotate-left") {
    arrow_arc(true);
  } else if (name == "rotate-right") {
    arrow_arc(false);
  } else if (name == "zoom-in" || name == "zoom-out") {
    p.drawEllipse(QRectF(3, 3, 13, 13));
    p.setPen(QPen(QColor(40, 40, 40), 3));
    p.drawLine(15, 15, 21, 21);
    p.setPen(QPen(fill, 2));
    p.drawLine(6, 9, 13, 9);
    if (name == "zoom-in") p.drawLine(9, 6, 9, 13);
  } else if (name == "save-pages") {
    p.fillRect(QRectF(4, 4, 16, 16), fill);
    p.fillRect(QRectF(8, 4, 8, 5), Qt::white);
    p.fillRect(QRectF(7, 13, 10, 7), Qt::white);
  } else if (name == "next" || name == "prev") {
    QPainterPath a;
    if (name == "next") {
      a.moveTo(7, 5), a.lineTo(18, 12), a.lineTo(7, 19);
    } else {
      a.moveTo(17, 5), a.lineTo(6, 12), a.lineTo(17, 19);
    }
    a.closeSubpath();
    p.fillPath(a, fill);
  }
  return QIcon(pixmap);
}
}  // namespace

// --- the picture control ----------------------------------------------------------------------

TImageBox::TImageBox(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setMouseTracking(false);
}

void TImageBox::SetPicture(const QImage* image, TGraphic* graphic) {
  image_ = image;
  graphic_ = graphic;
  update();
}

void TImageBox::SetFitted() {
  fitted_ = true;
  unsetCursor();
  update();
}

void TImageBox::SetPlaced(QRect rect) {
  fitted_ = false;
  placed_ = rect;
  if (rect.left() < 0 || rect.top() < 0) {
    setCursor(Qt::OpenHandCursor);
  } else {
    unsetCursor();
  }
  update();
}

void TImageBox::SetStale(bool stale, const QString& caption) {
  if (stale == stale_ && caption == stale_caption_) return;
  stale_ = stale;
  stale_caption_ = caption;
  update();
}

QRect TImageBox::ControlRect() const { return fitted_ ? rect() : placed_; }

QRect TImageBox::PictureRect() const {
  if (!fitted_) return placed_;
  const int w = image_ ? image_->width() : graphic_ ? graphic_->Width() : 0;
  const int h = image_ ? image_->height() : graphic_ ? graphic_->Height() : 0;
  if (w <= 0 || h <= 0) return {};
  int dw = w;
  int dh = h;
  if (w > width() || h > height()) {
    // Shrunk proportionally: the side that fits tighter decides.
    const double scale = std::min(static_cast<double>(width()) / w, static_cast<double>(height()) / h);
    dw = std::max(1, static_cast<int>(w * scale));
    dh = std::max(1, static_cast<int>(h * scale));
  }
  return QRect((width() - dw) / 2, (height() - dh) / 2, dw, dh);
}

void TImageBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintPicture(painter);
  if (!stale_) return;
  painter.setClipping(false);
  painter.fillRect(rect(), QColor(0, 0, 0, 170));
  if (!stale_caption_.isEmpty()) {
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, stale_caption_);
  }
}

void TImageBox::PaintPicture(QPainter& painter) {
  const QRect target = PictureRect();
  if (target.isEmpty()) return;
  if (graphic_) {
    painter.setClipRect(rect());
    painter.fillRect(target.intersected(rect()), Qt::white);  // transparency shows white
    graphic_->Draw(painter, target);
    return;
  }
  if (!image_ || image_->isNull()) return;
  const QRect visible = target.intersected(rect());
  if (visible.isEmpty()) return;
  // The part of the picture behind the visible part of the control, in picture pixels.
  const double sx = static_cast<double>(image_->width()) / target.width();
  const double sy = static_cast<double>(image_->height()) / target.height();
  const QRectF source((visible.left() - target.left()) * sx, (visible.top() - target.top()) * sy, visible.width() * sx,
                      visible.height() * sy);
  painter.drawImage(QRectF(visible), *image_, source);
}

void TImageBox::mousePressEvent(QMouseEvent* event) {
  const QRect control = ControlRect();
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    // Only a press on the picture itself starts a drag; one on the black around it does nothing.
    dragging_ = control.contains(at);
    if (dragging_ && OnMouseDown) OnMouseDown(at - control.topLeft());
  }
  QWidget::mousePressEvent(event);
}

void TImageBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

void TImageBox::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton) && OnMouseDrag) {
    OnMouseDrag(event->position().toPoint() - ControlRect().topLeft());
  }
  QWidget::mouseMoveEvent(event);
}

// --- the panel ----------------------------------------------------------------------------------

struct TImageViewer::PictureRequest {
  QString path;
  int kind = 0;
  int page = 0;
  int code = 0;
  std::function<void(const QString&, const std::atomic<bool>&)> before_decode;
  int serial = 0;  // the host's view that asked for it
  // Set when nobody wants the picture any more (a newer request, the panel's end): the decoder
  // ends where it can, and what it made is dropped at once.
  std::atomic<bool> stop{false};
  // Written by the worker before it posts its end to the GUI thread, read there after it.
  LoadedPicture result;
  std::exception_ptr error;
  // GUI thread only.
  bool started = false;
  bool done = false;
  QEventLoop* loop = nullptr;  // the event loop of the ShowImage that waits for it
};

// Where a decode reports its end: the panel, until it is destroyed (a decode may outlive it).
struct TImageViewer::DecodeEnds {
  std::mutex lock;
  TImageViewer* viewer = nullptr;
};

namespace {
// The decode asked for last starts at once, beside the decodes it dropped, which are told to
// stop and end at their next row or read of the file (LoadPicture). Work that cannot stop
// midway (a JPEG 2000 tile, which OpenJPEG decodes whole, and a metafile, read and drawn whole
// within its deadline) waits for its turn in PictureDecodeRoom first: at most four such pieces
// run at once, holding 2 GiB together (or one larger piece alone), so the dropped decodes still
// in there hold a bounded memory however many pictures were passed over, and one told to stop
// while it waits leaves at once. The picture asked for last waits only when it is such work
// itself and the room is full.
constexpr int kMostUnstoppablePieces = 4;
constexpr std::uint64_t kMostUnstoppableBytes = std::uint64_t{2} << 30;
// Dropped decodes still running do not hold the newest back, up to this many: outside the room
// they end at their next row, so this many run only when reads of their files stall (a network
// disk that hangs); a request made then waits for the first of them to end.
constexpr std::size_t kMostDecodesRunning = 16;

// The decode threads of every panel that have not ended yet. Never destroyed: a thread may end
// after main has returned.
struct LiveDecodes {
  std::mutex lock;
  std::condition_variable ended;
  int count = 0;
};
LiveDecodes& Live() {
  static auto* live = new LiveDecodes;
  return *live;
}
}  // namespace

UnstoppableRoom& PictureDecodeRoom() {
  static auto* room = new UnstoppableRoom(kMostUnstoppablePieces, kMostUnstoppableBytes);
  return *room;
}

bool WaitForPictureDecodes(std::chrono::milliseconds most) {
  LiveDecodes& live = Live();
  std::unique_lock<std::mutex> lock(live.lock);
  return live.ended.wait_for(lock, most, [&] { return live.count == 0; });
}

TImageViewer::TImageViewer(ViewerHost& host, QWidget* parent) : host_(host), ends_(std::make_shared<DecodeEnds>()) {
  ends_->viewer = this;
  BuildPanel(parent);
  // An animation ends when the panel leaves the front or the window closes.
  PanelImg_->installEventFilter(new PanelHideWatcher(this, [this] {
    if (Graphic_) Graphic_->StopAnimation();
  }));
  AskSaveFile = [this](const QString& title, const QString& folder, const QString& filter) {
    return QFileDialog::getSaveFileName(host_.MainWindow(), title, folder, filter);
  };
  AskFolder = [this](const QString& caption) { return QFileDialog::getExistingDirectory(host_.MainWindow(), caption); };
  AskPrinter = [this](QPrinter& printer) {
    QPrintDialog dialog(&printer, host_.MainWindow());
    return dialog.exec() == QDialog::Accepted;
  };
  ShowMessage = [this](const QString& title, const QString& text) {
    QMessageBox::information(host_.MainWindow(), title, text);
  };
  AskYesNo = [this](const QString& title, const QString& text) {
    return QMessageBox::question(host_.MainWindow(), title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };
}

TImageViewer::~TImageViewer() {
  // Nothing waits for the decodes still running: each writes into its own request, its end is
  // reported to nobody, and one that can stop does so at its next row.
  {
    std::lock_guard<std::mutex> guard(ends_->lock);
    ends_->viewer = nullptr;
  }
  if (wanted_) wanted_->stop = true;
  for (const auto& request : running_) request->stop = true;
}

std::shared_ptr<TImageViewer::PictureRequest> TImageViewer::LoadOffThread(const QString& path, int kind, int page,
                                                                          int code) {
  auto request = std::make_shared<PictureRequest>();
  request->path = path;
  request->kind = kind;
  request->page = page;
  request->code = code;
  request->before_decode = BeforeDecode;
  request->serial = host_.ViewSerial();
  if (wanted_) {
    // Its ShowImage returns (once this one's does, which runs inside its event loop).
    wanted_->stop = true;
    if (wanted_->loop) wanted_->loop->quit();
  }
  wanted_ = request;
  StartWantedDecode();
  QEventLoop loop;
  request->loop = &loop;
  if (!request->done && !request->stop) loop.exec();
  request->loop = nullptr;
  // Neither done nor dropped: the application is quitting.
  if (request->stop || !request->done) return nullptr;
  return request;
}

void TImageViewer::DropDecode() {
  SetStale(QString());
  if (!wanted_) return;
  // Its ShowImage returns; the decode ends where it can.
  wanted_->stop = true;
  if (wanted_->loop) wanted_->loop->quit();
  wanted_.reset();
}

void TImageViewer::StartWantedDecode() {
  if (!wanted_ || wanted_->started || running_.size() >= kMostDecodesRunning) return;
  auto request = wanted_;
  request->started = true;
  running_.push_back(request);
  {
    std::lock_guard<std::mutex> guard(Live().lock);
    ++Live().count;
  }
  try {
    RunDecode(request);
  } catch (const std::system_error&) {
    // No thread to be had: the request ends as a load that failed, saying why.
    {
      std::lock_guard<std::mutex> guard(Live().lock);
      --Live().count;
    }
    request->error = std::current_exception();
    DecodeEnded(request);
  }
}

void TImageViewer::RunDecode(std::shared_ptr<PictureRequest> request) {
  std::thread([request = std::move(request), ends = ends_]() mutable {
    if (request->before_decode) request->before_decode(request->path, request->stop);
    if (!request->stop) {
      try {
        request->result = LoadPicture(request->path, request->kind, request->page, request->code, {},
                                      DecodeStop(&request->stop, &PictureDecodeRoom()));
      } catch (...) {
        request->error = std::current_exception();
      }
    }
    if (request->stop) {
      // Nobody wants the picture: its memory goes now, not once the panel hears of the end.
      request->result = LoadedPicture();
      request->error = nullptr;
    }
    {
      std::lock_guard<std::mutex> guard(ends->lock);
      if (TImageViewer* viewer = ends->viewer) {
        QMetaObject::invokeMethod(viewer, [viewer, request] { viewer->DecodeEnded(request); }, Qt::QueuedConnection);
      }
    }
    // What the thread holds goes before it counts as ended.
    request.reset();
    ends.reset();
    LiveDecodes& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    --live.count;
    live.ended.notify_all();
  }).detach();
}

void TImageViewer::DecodeEnded(const std::shared_ptr<PictureRequest>& request) {
  std::erase(running_, request);
  request->done = true;
  if (request->stop) request->result = LoadedPicture();
  if (wanted_ == request) wanted_.reset();
  if (request->loop) request->loop->quit();
  StartWantedDecode();
}

QWidget* TImageViewer::ToolBar() { return tbimg_; }

void TImageViewer::BuildPanel(QWidget* parent) {
  PanelImg_ = new QWidget(parent);
  auto* layout = new QVBoxLayout(PanelImg_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tbimg_ = new QToolBar(PanelImg_);
  tbimg_->setIconSize(QSize(24, 24));
  sboximg_ = new TImageBox(PanelImg_);
  sboximg_->installEventFilter(this);
  layout->addWidget(tbimg_);
  layout->addWidget(sboximg_, 1);

  PopupMenuImg_ = new QMenu(PanelImg_);
  ActualSize1_ = PopupMenuImg_->addAction(QStringLiteral("Actual Size"), this, [this] { ActualSize1Click(); });
  AutoBestfit1_ = PopupMenuImg_->addAction(QStringLiteral("Best fit"), this, [this] { AutoBestfit1Click(); });
  ActualSize1_->setCheckable(true);
  AutoBestfit1_->setCheckable(true);
  AutoBestfit1_->setChecked(true);
  auto* fit_group = new QActionGroup(PopupMenuImg_);
  fit_group->setExclusive(true);
  fit_group->addAction(ActualSize1_);
  fit_group->addAction(AutoBestfit1_);
  PopupMenuImg_->addSeparator();
  QMenu* wallpaper = PopupMenuImg_->addMenu(QStringLiteral("Set WallPaper"));
  SetWallPaper1_ = wallpaper->menuAction();
  wallpaper_styles_[0] = wallpaper->addAction(QStringLiteral("Centered"), this, [this] { Centered1Click(); });
  wallpaper_styles_[1] = wallpaper->addAction(QStringLiteral("Tiled"), this, [this] { Tiled1Click(); });
  wallpaper_styles_[2] = wallpaper->addAction(QStringLiteral("Streched"), this, [this] { Streched1Click(); });
  PopupMenuImg_->addSeparator();
  SaveasaJPEG1_ = PopupMenuImg_->addAction(QStringLiteral("Save as a JPEG..."), this, [this] { SaveasaJPEG1Click(); });
  SaveasaBMP1_ = PopupMenuImg_->addAction(QStringLiteral("Save as a BMP..."), this, [this] { SaveasaBMP1Click(); });
  PopupMenuImg_->addSeparator();
  Print2_ = PopupMenuImg_->addAction(QStringLiteral("Print..."), this, [this] { Print2Click(); });

  auto button = [this](const char* icon, const char* hint, auto handler) {
    QAction* action = tbimg_->addAction(ToolIcon(QString::fromLatin1(icon)), QString::fromLatin1(hint));
    action->setToolTip(QString::fromLatin1(hint));
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  QAction* menu = tbimg_->addAction(ToolIcon(QStringLiteral("menu")), QStringLiteral("Menu"));
  menu->setMenu(PopupMenuImg_);
  if (auto* tool = qobject_cast<QToolButton*>(tbimg_->widgetForAction(menu))) tool->setPopupMode(QToolButton::InstantPopup);
  ToolButton101_ = button("print", "Print...", [this] { ToolButton101Click(); });
  tbimg_->addSeparator();
  turn_buttons_[0] = button("mirror-lr", "left-right mirror", [this] { leftrightmirrorClick(); });
  turn_buttons_[1] = button("mirror-ud", "up-down mirror", [this] { updownmirrorClick(); });
  turn_buttons_[2] = button("rotate-left", "Image Rotate to Left", [this] { rotateleftClick(); });
  turn_buttons_[3] = button("rotate-right", "Image Rotate to Right", [this] { rorateClick(); });
  tbimg_->addSeparator();
  zoom_buttons_[0] = button("zoom-in", "Zoom in", [this] { zoominClick(); });
  zoom_buttons_[1] = button("zoom-out", "Zoom out", [this] { zoomoutClick(); });
  tbimg_->addSeparator();
  page_controls_[0] = button("save-pages", "Save pages to  files", [this] { ToolButton39Click(); });
  page_controls_[1] = button("next", "Next page", [this] { ToolButton35Click(); });
  page_controls_[2] = button("prev", "Prev page", [this] { ToolButton36Click(); });
  EditPage_ = new QLineEdit(tbimg_);
  EditPage_->setReadOnly(true);
  EditPage_->setMaximumWidth(90);
  page_controls_[3] = tbimg_->addWidget(EditPage_);
  for (QAction* a : page_controls_) a->setVisible(false);
  EnableCommands();  // none before a picture

  // The picture menu is the toolbar's pop-up menu too.
  tbimg_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tbimg_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenuImg_->popup(tbimg_->mapToGlobal(at)); });
  sboximg_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(sboximg_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenuImg_->popup(sboximg_->mapToGlobal(at)); });
  sboximg_->OnMouseDown = [this](QPoint at) { DragStart_ = at; };
  sboximg_->OnMouseDrag = [this](QPoint at) {
    if (sboximg_->Fitted()) return;
    const QRect control = sboximg_->ControlRect();
    const QPoint moved = PanImage(at, DragStart_, sboximg_->size(), control);
    if (moved != control.topLeft()) sboximg_->SetPlaced(QRect(moved, control.size()));
  };
}

QAction* TImageViewer::Action(const QString& text) const {
  const auto find = [&](const QList<QAction*>& actions) -> QAction* {
    for (QAction* a : actions) {
      if (a->text() == text) return a;
    }
    return nullptr;
  };
  if (QAction* a = find(tbimg_->actions())) return a;
  if (QAction* a = find(PopupMenuImg_->actions())) return a;
  return find(SetWallPaper1_->menu()->actions());
}

bool TImageViewer::BestFit() const { return AutoBestfit1_->isChecked(); }

bool TImageViewer::eventFilter(QObject* watched, QEvent* event) {
  // (Not the picture still on show while the file named loads: its zoom is not that file's.)
  if (watched == sboximg_ && event->type() == QEvent::Resize && sboximg_->Fitted() && picture_current_ && HasPicture() &&
      host_.ShownPanel() == kShownPanelImage) {
    ApplyFit();
    host_.SetStatusPanel(5, QStringLiteral("%1%").arg(static_cast<int>(std::trunc(ZoomFactor * 100))));
  }
  return QObject::eventFilter(watched, event);
}
bool TImageViewer::Decoding() const { return wanted_ && wanted_->serial == host_.ViewSerial(); }

bool TImageViewer::PageControlsVisible() const { return page_controls_[1]->isVisible(); }
QString TImageViewer::PageText() const { return EditPage_->text(); }
bool TImageViewer::RotateEnabled() const { return turn_buttons_[0]->isEnabled(); }

QImage TImageViewer::PictureImage() const { return Graphic_ ? Graphic_->ToImage() : Picture_; }

void TImageViewer::SetPicture(QImage image) {
  Graphic_.reset();
  Picture_ = std::move(image);
  sboximg_->SetPicture(&Picture_, nullptr);
}

void TImageViewer::SetStale(const QString& caption) {
  picture_current_ = false;
  sboximg_->SetStale(true, caption);
  EnableCommands();
}

// The commands that read the picture are available only while the picture on show is the named
// file's; those that turn it or make a bitmap of it not for a GIF.
void TImageViewer::EnableCommands() {
  const bool shown = picture_current_;
  const bool turnable = shown && CurrentImageKind != kKindGif;
  for (QAction* a : turn_buttons_) a->setEnabled(turnable);
  SetWallPaper1_->setEnabled(turnable);
  for (QAction* a : wallpaper_styles_) a->setEnabled(turnable);
  SaveasaJPEG1_->setEnabled(turnable);
  SaveasaBMP1_->setEnabled(turnable);
  for (QAction* a : {ActualSize1_, AutoBestfit1_, Print2_, ToolButton101_, zoom_buttons_[0], zoom_buttons_[1],
                     page_controls_[0], page_controls_[1], page_controls_[2]}) {
    a->setEnabled(shown);
  }
}

void TImageViewer::ShowImage(int kind, int page, int code) { ShowPicture(host_.CurrentPath(), kind, page, code); }

void TImageViewer::ShowPicture(const QString& path, int kind, int page, int code) {
  const bool tiff = kind == kKindTiffPage;
  QString depth_text;
  int w = 0;
  int h = 0;

  // A file a picture class cannot read throws out of here, as the decode ends; a request that a
  // newer one replaced meanwhile changes nothing.
  LoadedPicture loaded;
  {
    WaitCursor wait;
    // A long decode: meanwhile the caption and status bar already name the file asked for, and
    // say that it is loading; the previous picture stays in the pane, dimmed, until it is there,
    // and no command acts on it.
    host_.ShowFileStatus(path);
    host_.SetStatusPanel(3, QStringLiteral("Loading..."));
    SetStale(QStringLiteral("Loading..."));
    auto request = LoadOffThread(path, kind, page, code);
    // The user chose another file (or mode) while this one decoded: that one is on show.
    if (!request || host_.ViewSerial() != request->serial) return;
    host_.SetStatusPanel(3, QString());
    if (request->error) {
      SetStale(QString());
      std::rethrow_exception(request->error);
    }
    loaded = std::move(request->result);
  }
  for (QAction* a : page_controls_) a->setVisible(tiff);
  ZoomIndex = -1;
  CurrentImageKind = kind;
  CurrentCode_ = code;
  if (tiff) {
    TiffPageCount = loaded.tiff_page_count;
    TiffPage = page;
  }
  // A picture that cannot be read must not leave the previous one on show under this file's
  // name: the failure goes to the dispatch, which says so in the pane.
  if (loaded.outcome == LoadedPicture::Outcome::KitFailed || !loaded.HasPicture()) {
    Graphic_.reset();
    SetPicture(QImage());
    PictureWidth = 0;
    PictureHeight = 0;
    SetStale(QString());
    throw EInvalidGraphic(loaded.error.isEmpty() ? QStringLiteral("the picture is damaged") : loaded.error);
  }
  if (loaded.bmp_format) BmpPixelFormat = *loaded.bmp_format;
  if (kind == kKindBmp) depth_text = PixelFormatText(BmpPixelFormat);
  if (!loaded.depth_text.isEmpty()) depth_text = loaded.depth_text;
  w = loaded.width;
  h = loaded.height;
  if (loaded.graphic) {
    Picture_ = QImage();
    Graphic_ = std::move(loaded.graphic);
    Graphic_->OnChange = [this] { sboximg_->update(); };
    sboximg_->SetPicture(nullptr, Graphic_.get());
  } else {
    // After a failed PSD or PNG load the picture is empty: the previous file's must not stay on
    // show under this file's name.
    SetPicture(std::move(loaded.image));
  }
  if (tiff) EditPage_->setText(QStringLiteral("%1 / %2").arg(page + 1).arg(TiffPageCount));

  PictureWidth = w;
  PictureHeight = h;
  // In front first, so that the box has its real size to fit to.
  host_.BringToFront(PanelImg_);
  PanelImg_->layout()->activate();
  ApplyFit();

  ShownPath_ = path;
  picture_current_ = true;
  sboximg_->SetStale(false);
  EnableCommands();

  host_.ShowFileStatus(path);
  host_.SetStatusPanel(4, QStringLiteral("%1x%2").arg(w).arg(h));
  host_.SetStatusPanel(5, QStringLiteral("%1%").arg(static_cast<int>(std::trunc(ZoomFactor * 100))));
  host_.SetStatusPanel(3, depth_text);
  host_.SetShownPanel(kShownPanelImage);
}

void TImageViewer::ApplyFit() {
  const int w = PictureWidth;
  const int h = PictureHeight;
  const QSize box = sboximg_->size();
  if (BestFit()) {
    sboximg_->SetFitted();
    ZoomFactor = 1;
    if (w != 0 && h != 0) {
      const double rx = static_cast<double>(box.width()) / w;
      const double ry = static_cast<double>(box.height()) / h;
      if (rx < 1 || ry < 1) ZoomFactor = std::min(rx, ry);
    }
  } else {
    ZoomFactor = 1;
    sboximg_->SetPlaced(QRect((box.width() - w) / 2, (box.height() - h) / 2, w, h));
  }
}

// The file is shown again through the dispatch: by its display mode, not as the picture it was,
// and not at all while preview is off.
void TImageViewer::AutoBestfit1Click() {
  if (!picture_current_) return;
  AutoBestfit1_->setChecked(true);
  ActualSize1_->setChecked(false);
  if (RefitAnimation()) return;
  if (!host_.CurrentPath().isEmpty()) host_.ViewCurrentFile();
}

void TImageViewer::ActualSize1Click() {
  if (!picture_current_) return;
  ActualSize1_->setChecked(true);
  AutoBestfit1_->setChecked(false);
  if (RefitAnimation()) return;
  if (!host_.CurrentPath().isEmpty()) host_.ViewCurrentFile();
}

// A GIF is fitted again in place: loading it again would start its animation from the beginning.
bool TImageViewer::RefitAnimation() {
  if (CurrentImageKind != kKindGif || !Graphic_) return false;
  ZoomIndex = -1;
  ApplyFit();
  host_.SetStatusPanel(5, QStringLiteral("%1%").arg(static_cast<int>(std::trunc(ZoomFactor * 100))));
  return true;
}

void TImageViewer::FindZoomStep(int zoom_in, double factor) {
  if (zoom_in) {
    for (int i = 0; i < static_cast<int>(ZoomSteps.size()); ++i) {
      if (factor < ZoomSteps[i]) {
        ZoomIndex = i;
        return;
      }
    }
  } else {
    for (int i = static_cast<int>(ZoomSteps.size()) - 1; i >= 0; --i) {
      if (ZoomSteps[i] < factor) {
        ZoomIndex = i;
        return;
      }
    }
  }
}

void TImageViewer::PlaceZoomed() {
  const int width = static_cast<int>(std::trunc(PictureWidth * ZoomFactor));
  const int height = static_cast<int>(std::trunc(PictureHeight * ZoomFactor));
  const QSize box = sboximg_->size();
  sboximg_->SetPlaced(QRect((box.width() - width) / 2, (box.height() - height) / 2, width, height));
}

void TImageViewer::ZoomImage(int zoom_in) {
  if (!picture_current_) return;
  if (ZoomIndex == -1) {
    FindZoomStep(zoom_in, ZoomFactor);
  } else if (!zoom_in && ZoomIndex > 0) {
    --ZoomIndex;
  } else if (zoom_in && ZoomIndex < static_cast<int>(ZoomSteps.size()) - 1) {
    ++ZoomIndex;
  }
  if (ZoomIndex == -1) return;
  ZoomFactor = ZoomSteps[ZoomIndex];
  PlaceZoomed();
  host_.SetStatusPanel(5, QStringLiteral("%1%").arg(static_cast<int>(std::trunc(ZoomFactor * 100))));
}

void TImageViewer::RotateImage(int direction) {
  // Every kind turns the same way here: the picture is a bitmap whatever its file was.
  RotateByPixels(direction);
}

void TImageViewer::RotateByPixels(int operation) {
  if (!picture_current_ || Picture_.isNull() || operation < 1 || operation > 4) return;
  WaitCursor wait;
  QImage turned;
  switch (operation) {
    case 1: turned = Picture_.transformed(QTransform().rotate(-90)); break;
    case 2: turned = Picture_.transformed(QTransform().rotate(90)); break;
    case 3: turned = Picture_.mirrored(false, true); break;
    case 4: turned = Picture_.mirrored(true, false); break;
  }
  if (!turned.isNull()) {
    if (operation <= 2) std::swap(PictureWidth, PictureHeight);
    SetPicture(std::move(turned));
    PlaceZoomed();
  }
}

bool TImageViewer::SavePictureAs(const QString& path, const char* format, QString* error) const {
  const QImage picture = PictureImage();
  if (picture.isNull()) return false;
  SaveFile file(path);
  QImageWriter writer(&file, format);
  if (QByteArray(format) == "jpeg") writer.setQuality(90);
  if (!file.open(QIODevice::WriteOnly) || !writer.write(Flattened(picture)) || !file.commit()) {
    if (error) {
      *error = QStringLiteral("Cannot write %1: %2").arg(path, writer.error() != QImageWriter::UnknownError ? writer.errorString() : file.errorString());
    }
    return false;
  }
  return true;
}

void TImageViewer::SaveAs(const QString& title, const QString& filter, const QString& extension, const char* format) {
  if (!picture_current_) return;
  QString target = AskSaveFile(title, QFileInfo(ShownPath_).absolutePath(), filter);
  if (target.isEmpty()) return;
  if (QFileInfo(target).suffix().isEmpty()) {
    target += "." + extension;
    // The dialog asked about the name chosen, not about this one.
    const QFileInfo named(target);
    if ((named.exists() || named.isSymLink()) &&
        !AskYesNo(title, QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(target))) {
      return;
    }
  }
  QString error;
  if (!SavePictureAs(target, format, &error)) ShowMessage(title, error);
}

void TImageViewer::SaveasaJPEG1Click() {
  SaveAs(QStringLiteral("Save as a JPEG"), QStringLiteral("JPEG images(*.jpg,*.jpeg) (*.jpg *.jpeg)"), QStringLiteral("jpg"), "jpeg");
}

void TImageViewer::SaveasaBMP1Click() {
  SaveAs(QStringLiteral("Save as a BMP"), QStringLiteral("BMP images(*.bmp) (*.bmp)"), QStringLiteral("bmp"), "bmp");
}

void TImageViewer::SetWallpaperStyle(int style) {
  if (!picture_current_) return;
  QString error;
  if (!SetWallpaper(style, PictureImage(), &error)) ShowMessage(QStringLiteral("Set WallPaper"), error);
}

void TImageViewer::Print2Click() {
  if (!picture_current_) return;
  QPrinter printer(QPrinter::HighResolution);
  if (!AskPrinter(printer)) return;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!PrintImage(printer, PictureImage(), screen ? screen->logicalDotsPerInch() : 96.0)) {
    ShowMessage(QStringLiteral("Print"), QStringLiteral("The picture could not be printed."));
  }
}

// The pages are those of the file on show (with preview off another file may be current).
void TImageViewer::ToolButton35Click() {
  if (picture_current_ && TiffPage < TiffPageCount - 1) TurnPage(TiffPage + 1, QStringLiteral("Next page"));
}

void TImageViewer::ToolButton36Click() {
  if (picture_current_ && TiffPage > 0) TurnPage(TiffPage - 1, QStringLiteral("Prev page"));
}

void TImageViewer::TurnPage(int page, const QString& title) {
  // No dispatch stands around a button to catch a load that fails (the file changed or went since
  // its first page): the failure is said here, and the page numbers stay those of the page shown.
  const int shown_page = TiffPage;
  const int shown_count = TiffPageCount;
  try {
    ShowPicture(ShownPath_, kKindTiffPage, page, kImageKitTiff);
  } catch (const std::exception& e) {
    TiffPage = shown_page;
    TiffPageCount = shown_count;
    ShowMessage(title, QStringLiteral("Page %1 of %2 cannot be shown: %3")
                           .arg(page + 1)
                           .arg(ShownPath_, QString::fromLocal8Bit(e.what())));
  }
}

void TImageViewer::ToolButton39Click() {
  if (!picture_current_) return;
  const QString folder = AskFolder(QStringLiteral("Select a directory to save the files:"));
  if (folder.isEmpty()) return;
  // The folder was chosen, not the names in it: pages saved there before (or other files of those
  // names) are replaced only when the user says so.
  QStringList taken;
  for (int n = 1; n <= TiffPageCount; ++n) {
    const QFileInfo page(QDir(folder).filePath(TiffPageFileName(ShownPath_, n)));
    if (page.exists() || page.isSymLink()) taken << page.fileName();
  }
  if (!taken.isEmpty() &&
      !AskYesNo(QStringLiteral("Save pages to  files"),
                QStringLiteral("%1 already holds %2.\nDo you want to replace %3?")
                    .arg(folder, taken.join(QStringLiteral(", ")),
                         taken.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")))) {
    return;
  }
  QString error;
  const int saved = SaveTiffPages(ShownPath_, TiffPageCount, folder, &error);
  if (!error.isEmpty()) ShowMessage(QStringLiteral("Save pages to  files"), error);
  ShowMessage(QStringLiteral("Save pages to  files"), QStringLiteral("%1 files saved!").arg(saved));
}

}  // namespace kavelin
