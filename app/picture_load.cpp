/*
 * Switches on the picture kind to one decoder and gathers its result in a LoadedPicture: the size,
 * and either a bitmap or a graphic that draws itself. Failures leave by three roads: exceptions of
 * the picture classes pass through to the caller, a refused kit load or an unknown kind gives
 * KitFailed, and the PSD and PNG readers keep the outcome Shown with just an error text. The
 * thumbnail decoder at the end runs files through the same switch and turns each of these failures
 * into a null image.
 */
#include "app/picture_load.h"

#include "app/dispatch.h"
#include "app/imagefunc.h"
#include "app/png_dib.h"
#include "imaging/gif/gif_messages.h"
#include "imaging/gif/qt/gif_graphic.h"
#include "imaging/psd/psd_reader.h"
#include "platform/imagekit/image_kit.h"
#include "platform/qt/picture_classes.h"
#include "platform/qt/thumbnails.h"

namespace kavelin {

namespace {

// The rows must hold 24-bit pixels, since no palette is passed on. DibToImage is not told the
// resolution, so it is set on the image afterwards.
QImage PsdBitmapToImage(const psd::Bitmap& bitmap) {
  QImage image = DibToImage(bitmap.width, bitmap.height, 24, nullptr, 0, bitmap.bits.data(), bitmap.stride);
  image.setDotsPerMeterX(bitmap.x_pels_per_meter);
  image.setDotsPerMeterY(bitmap.y_pels_per_meter);
  return image;
}

void TakeSize(LoadedPicture& loaded, const TGraphic& graphic) {
  loaded.width = graphic.Width();
  loaded.height = graphic.Height();
}
}  // namespace

LoadedPicture LoadPicture(const QString& path, int kind, int page, int code, QSize largest_metafile,
                          const DecodeStop& stop) {
  LoadedPicture loaded;
  switch (kind) {
    case kKindGif:
    case kKindBmp: {
      TPicture picture;
      picture.LoadFromFile(path, stop);
      // The size is read while the picture still holds its graphic; further down a GIF's graphic
      // is moved out.
      TakeSize(loaded, *picture.Graphic());
      if (kind == kKindBmp) {
        // The registry picks the class, so the cast is checked: with a class other than TBitmap,
        // bmp_format stays empty.
        if (auto* bitmap = dynamic_cast<TBitmap*>(picture.Graphic())) loaded.bmp_format = bitmap->PixelFormat;
        // A bitmap with an alpha mask shows over white like every other picture with transparency.
        loaded.image = Flattened(picture.Graphic()->ToImage());
      } else if (auto* gif = dynamic_cast<TGIFImage*>(picture.Graphic()); gif && !gif->HasPicture()) {
        // No frame holds image data: nothing to show, which the panel says as for any picture
        // that cannot be read.
        loaded.error = QString::fromLatin1(gif::sEmptyImage);
      } else {
        // A GIF comes with its first frame composed by the load, here off the GUI thread.
        loaded.graphic = picture.TakeGraphic();
      }
      break;
    }
    case kKindJpeg: {
      TJPEGImage jpeg;
      jpeg.Stop = stop;
      jpeg.LoadFromFile(path);
      TakeSize(loaded, jpeg);
      // JPEG has no transparency, so this image needs no flattening over white.
      loaded.image = jpeg.ToImage();
      loaded.depth_text = QStringLiteral("24bit");
      break;
    }
    case kKindIco:
    case kKindMetafile: {
      std::unique_ptr<TGraphic> graphic;
      if (kind == kKindIco) {
        graphic = std::make_unique<TIcon>();
      } else {
        auto metafile = std::make_unique<TMetafile>();
        // The default QSize() is -1 by -1 and counts as empty, as does any size with a zero side;
        // LargestSize then keeps the value the class gave it.
        if (!largest_metafile.isEmpty()) metafile->LargestSize = largest_metafile;
        graphic = std::move(metafile);
      }
      // The stop has to be in place before the load, as that is the work it interrupts.
      graphic->Stop = stop;
      graphic->LoadFromFile(path);
      TakeSize(loaded, *graphic);
      loaded.image = Flattened(graphic->ToImage());
      break;
    }
    case kKindTiffPage:
    case kKindImageKit: {
      const bool tiff = kind == kKindTiffPage;
      ImageKit kit;
      kit.SetStop(stop);
      // Only a TIFF follows the caller's page; the kit's other formats get frame 0 whatever page
      // was asked for.
      kit.SetFrame(tiff ? page : 0);
      const bool ok = kit.Load(path.toStdString(), code);
      // The page count comes with the page (also when that page cannot be read).
      if (tiff) loaded.tiff_page_count = kit.NumFrames();
      // Returns with no image and a size of 0 by 0, but with the page count already stored for a
      // TIFF.
      if (!ok) {
        loaded.outcome = LoadedPicture::Outcome::KitFailed;
        loaded.error = QString::fromStdString(kit.LastError());
        return loaded;
      }
      loaded.width = kit.Width();
      loaded.height = kit.Height();
      loaded.image = Flattened(TakeKitImage(kit));
      break;
    }
    case kKindPsd: {
      psd::CPSD reader;
      reader.Stop = stop;
      const int result = reader.Load(path.toStdString());
      if (result == psd::kPsdOk) {
        loaded.width = reader.header_info.nWidth;
        loaded.height = reader.header_info.nHeight;
        loaded.image = PsdBitmapToImage(*reader.DetachBitmap());
      } else {
        loaded.error = QStringLiteral("The PSD reader gave %1").arg(result);
      }
      break;
    }
    case kKindPngDib: {
      PngDibRequest request;
      request.pngfilename = path.toStdString();
      const int result = LoadPngDib(request);
      if (result == kPngDibOk) {
        loaded.width = request.width;
        loaded.height = request.height;
        loaded.image = DibToImage(request.width, request.height, static_cast<int>(request.bitcount), request.palette(),
                                  static_cast<int>(request.palette_entries), request.bits(), request.stride);
      } else {
        loaded.error = QStringLiteral("The PNG loader gave %1").arg(result);
      }
      break;
    }
    // Kind 7, for example, has no constant and ends here. No kit ran, yet KitFailed is the outcome
    // that makes the panel leave things as they are.
    default:
      loaded.outcome = LoadedPicture::Outcome::KitFailed;
      loaded.error = QStringLiteral("No picture kind %1").arg(kind);
      break;
  }
  return loaded;
}

namespace {
// Gives nothing for an unknown extension, for a file that belongs to another panel and for a GIF.
// Both thumbnail callbacks ask here, so they agree on which files are taken.
std::optional<ImageRequest> ThumbnailRequest(const QString& path) {
  const auto target = TargetForExtension(LowerExtension(path));
  if (!target || target->slot != ViewerSlot::Image || target->image.kind == kKindGif) return std::nullopt;
  return target->image;
}
}  // namespace

void InstallPictureThumbnails() {
  SetThumbnailDecoder({[](const QString& path) { return ThumbnailRequest(path).has_value(); },
                       [](const QString& path, int edge) -> QImage {
                         const auto request = ThumbnailRequest(path);
                         if (!request) return {};
                         try {
                           // Page 0 makes a TIFF show its first page. The edge bounds only a
                           // metafile; the other kinds are decoded without regard to it.
                           LoadedPicture loaded = LoadPicture(path, request->kind, 0, request->code, QSize(edge, edge));
                           if (!loaded.image.isNull()) return loaded.image;
                           if (loaded.graphic) return loaded.graphic->ToImage();
                         } catch (...) {
                           // A picture that cannot be read has no thumbnail.
                         }
                         // Also reached without an exception, when the kit, PSD or PNG road
                         // reported its failure through the result.
                         return {};
                       }});
}

}  // namespace kavelin
