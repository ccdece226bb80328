// Frames from Qt pictures: a QImage (indexed ones keep their palette; alpha below half becomes
// transparency), or any graphic of the picture registry (metafiles are drawn on white and on
// black, and what differs is the background that shows through).
#pragma once

#include <QImage>

#include "imaging/gif/gif_import.h"
#include "platform/qt/graphics.h"

namespace kavelin {

gif::TBitmapSource BitmapSourceFromImage(const QImage& image);
void ImportImage(gif::TGIFSubImage& frame, const QImage& image);
void ImportGraphic(gif::TGIFSubImage& frame, const TGraphic& graphic);

}  // namespace kavelin
