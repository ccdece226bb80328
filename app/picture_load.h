// Loading a file as a picture of an ImageKind, as the image panel shows it: through the picture
// classes (GIF and BMP by the registry, JPEG, ICO and metafiles directly), the image kit (TIFF
// pages and the kit's formats), the PSD reader or the program's own PNG loader. The panel and the
// bench's imgdecode share it, so that both take exactly the same road.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

#include "platform/decode_stop.h"
#include "platform/qt/graphics.h"

namespace kavelin {

// Image kinds: the first argument of ShowImage.
inline constexpr int kKindGif = 1;
inline constexpr int kKindJpeg = 2;
inline constexpr int kKindBmp = 3;
inline constexpr int kKindPngDib = 4;
inline constexpr int kKindIco = 5;
inline constexpr int kKindMetafile = 6;
inline constexpr int kKindTiffPage = 8;
inline constexpr int kKindImageKit = 9;
inline constexpr int kKindPsd = 10;

struct LoadedPicture {
  enum class Outcome {
    Shown,     // a picture (maybe empty, after a failed PSD or PNG load: the panel shows nothing)
    KitFailed  // the kit refused the file: the panel changes nothing further
  };
  Outcome outcome = Outcome::Shown;
  QImage image;                      // the picture as a bitmap (transparency over white)
  std::unique_ptr<TGraphic> graphic;  // or a picture that draws itself (GIF)
  int width = 0;
  int height = 0;
  QString depth_text;                        // the status bar's colour depth ("24bit", ...)
  std::optional<TPixelFormat> bmp_format;    // a BMP's own depth
  int tiff_page_count = 0;                   // TIFF: the pages found (also when the page failed)
  QString error;                             // why nothing is shown, when so

  bool HasPicture() const { return !image.isNull() || graphic != nullptr; }
};

// The file list's thumbnails of the pictures the panel shows itself are made by LoadPicture, so a
// format the panel shows has a thumbnail (GIF keeps the list's own reader). Safe to call again.
void InstallPictureThumbnails();

// Throws EInvalidGraphic when a picture class cannot read the file (kinds 1, 2, 3, 5, 6). A
// metafile is drawn no larger than `largest_metafile` (its own size shrunk to fit), when given,
// else than TMetafile's own bound. Once `stop` says so (a flag set from any thread: nobody wants
// the picture any more), the decode ends at its next row or read of the file, with no picture
// (thrown, or KitFailed; a PSD gives an empty one): every kind does, but a metafile, drawn whole
// within its deadline, and JPEG 2000, which OpenJPEG decodes a tile at a time; these wait for
// their turn in the stop's room before such work (DecodeStop::WaitForTurn).
LoadedPicture LoadPicture(const QString& path, int kind, int page, int code, QSize largest_metafile = {},
                          const DecodeStop& stop = {});

}  // namespace kavelin
