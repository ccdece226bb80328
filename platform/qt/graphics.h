// The picture classes and the picture registry: a graphic class per picture format, found by the
// file's extension. The image panel loads BMP, JPEG, ICO, WMF and EMF (and GIF, once the GIF
// unit registers TGIFImage) through TPicture::LoadFromFile, which never guesses a format from the
// content: the registered class for the extension reads the file as its own format or fails.
//
// A graphic class plugs in with one call, before the first picture is loaded:
//   TPicture::RegisterFileFormat("gif", "GIF Image", [] { return std::make_unique<TGIFImage>(); });
// An animated graphic calls OnChange whenever the frame it draws changes; whoever shows it
// repaints then.
#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/decode_stop.h"

class QPainter;
class QRectF;

namespace kavelin {

// The class library's pixel formats, by their numbers 0-8.
enum TPixelFormat : int {
  pfDevice = 0,
  pf1bit = 1,
  pf4bit = 2,
  pf8bit = 3,
  pf15bit = 4,
  pf16bit = 5,
  pf24bit = 6,
  pf32bit = 7,
  pfCustom = 8,
};

// "Device", "1bit", ..., "Custom": the status bar's colour-depth text of a pixel format.
QString PixelFormatText(TPixelFormat format);

// A picture that cannot be read: damaged, of another format than its extension says, too large.
class EInvalidGraphic : public std::runtime_error {
 public:
  explicit EInvalidGraphic(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class TGraphic {
 public:
  virtual ~TGraphic() = default;
  // Reads the file as this class's format; throws EInvalidGraphic when it cannot.
  virtual void LoadFromFile(const QString& path) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Draws the picture (its current frame) stretched into `target`.
  virtual void Draw(QPainter& painter, const QRectF& target) const;
  // The picture at its own size, as a bitmap (its current frame).
  virtual QImage ToImage() const = 0;
  bool Empty() const { return Width() <= 0 || Height() <= 0; }
  // Ends an animation for good (its holder no longer shows it); nothing for a still picture.
  virtual void StopAnimation() {}

  // Called when what Draw paints has changed (the next frame of an animation).
  std::function<void()> OnChange;
  // Set before LoadFromFile, which asks it as it decodes: once it says yes (nobody wants the
  // picture any more) the load ends at its next row or read of the file with EInvalidGraphic,
  // holding no picture. A metafile is read and drawn whole all the same (within a deadline),
  // once its turn in the stop's room has come (DecodeStop::WaitForTurn).
  DecodeStop Stop;
};

using GraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

// A picture holder: LoadFromFile picks the graphic class registered for the file's extension.
class TPicture {
 public:
  // Registers (or replaces) the class for an extension, given without its dot in any case.
  static void RegisterFileFormat(const QString& extension, const QString& description, GraphicFactory factory);
  static void UnregisterFileFormat(const QString& extension);
  // The class for an extension, or nothing.
  static std::unique_ptr<TGraphic> CreateGraphic(const QString& extension);
  // "extension: description" lines of every registered class, sorted by extension.
  static std::vector<QString> RegisteredFormats();

  // Loads `path` through the class of its extension, the load asking `stop` (TGraphic::Stop).
  // Throws EInvalidGraphic for an unknown extension, a file the class cannot read or a load
  // stopped; the picture then stays as it was.
  void LoadFromFile(const QString& path, const DecodeStop& stop = {});
  TGraphic* Graphic() const { return graphic_.get(); }
  std::unique_ptr<TGraphic> TakeGraphic() { return std::move(graphic_); }
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }

 private:
  std::unique_ptr<TGraphic> graphic_;
};

}  // namespace kavelin
