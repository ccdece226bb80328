// The program's pictures, drawn rather than stored: the logo, the splash picture and the
// toolbar glyphs that the style does not provide.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kavelin {

QPixmap KavelinLogo(int edge);
QPixmap SplashPicture(const QSize& size);
QIcon LayoutIcon();
QIcon ViewsIcon();
QIcon GlyphIcon(const QString& text, const QColor& color);
QIcon NormalModeIcon();

}  // namespace kavelin
