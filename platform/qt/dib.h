// Device-independent bitmaps and the reading of pictures through QImageReader, shared by the
// picture classes, the WMF player and the rich-text panel.
#pragma once

#include <QByteArray>
#include <string_view>

namespace kavelin {

// Sets QImageReader's allocation limit from the shared pixel cap (once per process).
void LimitImageReaderAllocation();

// A device-independent bitmap (a BITMAPINFO and its bits, as RTF's \dibitmap and a metafile's
// bitmap records hold it) as a BMP file: the file header it lacks put before it, so that
// QImageReader reads it. Empty when its header is none or its colour table runs past its bytes.
QByteArray DibAsBmp(std::string_view dib);

}  // namespace kavelin
