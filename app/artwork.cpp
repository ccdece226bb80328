/*
 * Paints the program's pictures with QPainter into new pixmaps at each call, keeping no state
 * between calls. The icons and the logo start from a transparent canvas, while the splash picture
 * covers its whole area with a gradient and then lays rows, logo and text over it. One drawing of
 * the logo serves both sizes, because its shapes are given in units that are scaled to the target
 * box. QPixmap needs a running GUI application, so none of this can be called before that exists.
 */
#include "app/artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "app/product.h"

namespace kavelin {
namespace {

// The logo: an open folder whose front is a lens, for "browse and look inside".
void DrawLogo(QPainter& p, const QRectF& box) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The shapes below lie on a grid 32 units wide. A box 104 pixels wide gives u = 3.25, so the
  // folder's left edge at 2 lands 6.5 pixels into the box, and pen widths grow by the same factor.
  const qreal u = box.width() / 32.0;
  // The move comes before the scaling; the other way round the box's offset would be multiplied by
  // u.
  p.translate(box.topLeft());
  p.scale(u, u);
  QPainterPath back;
  back.moveTo(2, 8);
  back.lineTo(12, 8);
  back.lineTo(14, 10);
  back.lineTo(30, 10);
  back.lineTo(30, 27);
  back.lineTo(2, 27);
  back.closeSubpath();
  p.setPen(QPen(QColor(120, 80, 10), 0.8));
  p.setBrush(QColor(232, 170, 52));
  p.drawPath(back);
  QPainterPath front;
  front.moveTo(2, 27);
  front.lineTo(6, 14);
  front.lineTo(31, 14);
  front.lineTo(30, 27);
  front.closeSubpath();
  p.setBrush(QColor(250, 204, 92));
  p.drawPath(front);
  QRadialGradient glass(QPointF(17, 19), 7, QPointF(15, 17));
  glass.setColorAt(0, QColor(235, 250, 255));
  glass.setColorAt(1, QColor(60, 140, 200));
  p.setBrush(glass);
  p.setPen(QPen(QColor(30, 50, 80), 1.6));
  p.drawEllipse(QPointF(17, 19.5), 5.5, 5.5);
  p.setPen(QPen(QColor(30, 50, 80), 2.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(21, 23.5), QPointF(26, 28.5));
  // Takes back the scaling, pen and brush, so that the splash text painted afterwards uses plain
  // pixel coordinates.
  p.restore();
}

QPixmap Canvas(int edge) {
  QPixmap pixmap(edge, edge);
  // A new pixmap's contents are undefined until it is filled.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

}  // namespace

QPixmap KavelinLogo(int edge) {
  QPixmap pixmap = Canvas(edge);
  QPainter p(&pixmap);
  DrawLogo(p, QRectF(0, 0, edge, edge));
  return pixmap;
}

QPixmap SplashPicture(const QSize& size) {
  QPixmap pixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0, QColor(22, 58, 96));
  sky.setColorAt(1, QColor(10, 24, 44));
  p.fillRect(pixmap.rect(), sky);
  // Faint rows of a file list behind the logo.
  p.setPen(Qt::NoPen);
  // The rows are 14 pixels apart and 8 high, and end above the bottom edge. Their opacity
  // alternates and their width shrinks by 0, 14 and 28 in turn: 168, 154 and 140 pixels at a width
  // of 400.
  for (int y = 18, i = 0; y < size.height() - 10; y += 14, ++i) {
    p.setBrush(QColor(255, 255, 255, i % 2 ? 10 : 18));
    p.drawRoundedRect(QRectF(size.width() * 0.52, y, size.width() * 0.42 - (i % 3) * 14, 8), 3, 3);
  }
  DrawLogo(p, QRectF(24, 40, 104, 104));
  QFont title = p.font();
  title.setPixelSize(30);
  title.setBold(true);
  p.setFont(title);
  p.setPen(QColor(250, 204, 92));
  p.drawText(QRectF(0, 150, size.width(), 36), Qt::AlignHCenter | Qt::AlignVCenter, product::kApplicationTitle);
  QFont small = p.font();
  small.setPixelSize(12);
  small.setBold(false);
  p.setFont(small);
  p.setPen(QColor(205, 222, 240));
  p.drawText(QRectF(140, 60, size.width() - 150, 60), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
             QStringLiteral("File browser and\nuniversal file viewer"));
  p.drawText(QRectF(0, 188, size.width(), 20), Qt::AlignHCenter, QStringLiteral("Version 6.0  -  starting..."));
  return pixmap;
}

QIcon LayoutIcon() {
  QPixmap pixmap = Canvas(20);
  QPainter p(&pixmap);
  p.setPen(QColor(40, 60, 90));
  p.setBrush(QColor(255, 255, 255));
  p.drawRect(1, 2, 17, 15);
  p.setBrush(QColor(120, 170, 220));
  p.drawRect(1, 2, 6, 15);
  p.setBrush(QColor(200, 220, 240));
  p.drawRect(7, 2, 11, 5);
  return QIcon(pixmap);
}

QIcon ViewsIcon() {
  QPixmap pixmap = Canvas(20);
  QPainter p(&pixmap);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 110, 170));
  for (int r = 0; r < 3; ++r) {
    // Squares of 4 pixels at 2, 8 and 14 end at 18, which leaves 2 pixels free on both sides.
    for (int c = 0; c < 3; ++c) p.drawRect(2 + c * 6, 2 + r * 6, 4, 4);
  }
  return QIcon(pixmap);
}

QIcon GlyphIcon(const QString& text, const QColor& color) {
  QPixmap pixmap = Canvas(20);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font = p.font();
  // The size counts UTF-16 units, so a single character stored as a surrogate pair also gets the
  // smaller font.
  font.setPixelSize(text.size() > 1 ? 10 : 14);
  font.setBold(true);
  p.setFont(font);
  p.setPen(color);
  p.drawText(pixmap.rect(), Qt::AlignCenter, text);
  return QIcon(pixmap);
}

QIcon NormalModeIcon() {
  QPixmap pixmap = Canvas(20);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(40, 60, 90));
  p.setBrush(QColor(190, 225, 250));
  p.drawRect(2, 3, 15, 13);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 150, 70));
  p.drawPolygon(QPolygonF({QPointF(3, 15), QPointF(8, 8), QPointF(12, 13), QPointF(14, 10), QPointF(16, 15)}));
  p.setBrush(QColor(250, 200, 60));
  p.drawEllipse(QPointF(13, 7), 2, 2);
  return QIcon(pixmap);
}

}  // namespace kavelin
