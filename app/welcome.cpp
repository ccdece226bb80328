/*
 * Shows a fixed 300 by 225 picture in a frameless window centred on the primary screen, and turns
 * what a start-up step throws into an error box and a false result.
 */
#include "app/welcome.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

#include <exception>

#include "app/artwork.h"
#include "platform/qt/message_box.h"

namespace kavelin {

namespace {
constexpr int kWidth = 300;
constexpr int kHeight = 225;
constexpr int kCorner = 15;  // width and height of the corner ellipses
}  // namespace

TfrmWelcome::TfrmWelcome(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("frmWelcome"));
  setFixedSize(kWidth, kHeight);
  auto* picture = new QLabel(this);
  picture->setGeometry(0, 0, kWidth, kHeight);
  picture->setPixmap(SplashPicture(QSize(kWidth, kHeight)));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
  }
  FormCreate();
}

void TfrmWelcome::FormCreate() {
  QPainterPath rounded;
  // The radii are half of the corner ellipse: 15 / 2.0 gives 7.5 in each direction. The mask cuts
  // the window itself, so the corners outside the curve are neither painted nor clickable.
  rounded.addRoundedRect(QRectF(0, 0, kWidth, kHeight), kCorner / 2.0, kCorner / 2.0);
  setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

bool RunShowingExceptions(const std::function<void()>& step) {
  QString text;
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    // The text is copied here because the exception is gone by the time the box opens.
    text = QString::fromLocal8Bit(e.what());
  } catch (...) {
  }
  ShowMessage(nullptr, text, QString(), MessageIcon::Error);
  return false;
}

}  // namespace kavelin
