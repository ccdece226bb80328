// The image kit: decodes the pictures the image panel shows through it (PNG, TIFF page by page,
// JPEG, JPEG 2000 as JP2 or bare code stream, TGA, PCX, WBMP, PGX, PNM and Sun raster) into
// 32-bit pixels at the picture's own size (a PNG also shrunk as it is read), and saves a picture as
// a TIFF file. Plain C++: no Qt.
//
// Pixel layout, the same for every format: rows top-down, no padding between rows, each pixel one
// std::uint32_t 0xAARRGGBB in native byte order, alpha NOT premultiplied (0xFF = opaque). That is
// exactly QImage::Format_ARGB32, so the Qt side wraps the buffer without conversion:
//   QImage(reinterpret_cast<const uchar*>(kit.Pixels()), kit.Width(), kit.Height(),
//          kit.BytesPerLine(), QImage::Format_ARGB32)
//
// The format code picks the decoder; when that decoder refuses the data, the kit tries the others
// by content (a bare JPEG 2000 code stream named .jp2, a PNG named .tga). JPEG pictures come
// turned to their EXIF orientation. Every decoder refuses a
// picture larger than kMaxImagePixels, and one whose size the data cannot hold, before it
// allocates the picture; a damaged or hostile file is refused, never a crash, hang or message on
// the standard streams.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/decode_stop.h"
#include "platform/zeroed_memory.h"

namespace kavelin {

// Memory whose large blocks are the kernel's zero pages until written (ZeroedAllocator): a
// picture allocated whole costs only the rows a decoder has written so far.
using PixelBuffer = std::vector<std::uint32_t, ZeroedAllocator<std::uint32_t>>;

// The kit's format codes, as the viewer dispatch passes them.
enum ImageKitFormat : int {
  kImageKitUnknown = 0,
  kImageKitBmp = 1,
  kImageKitGif = 2,
  kImageKitJpeg = 3,
  kImageKitPng = 4,
  kImageKitIco = 5,
  kImageKitTiff = 6,
  kImageKitTga = 7,
  kImageKitPcx = 8,
  kImageKitWbmp = 9,
  kImageKitWmf = 10,
  kImageKitJp2 = 11,
  kImageKitJpc = 12,
  kImageKitPgx = 13,
  kImageKitPnm = 14,
  kImageKitRas = 15,
};

// The one pixel-count cap for every picture decoder of the program: the kit's own decoders and
// QImageReader's allocation limit on the Qt side (2^28 pixels = 1 GiB of 32-bit pixels). A picture
// over it is refused like a damaged one.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 28;

// Largest file the kit reads into memory (TIFF files are read page by page from the file instead).
inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{2} << 30;

// Why a decode that was told to stop (ImageKit::SetStop) failed.
inline constexpr char kDecodeStopped[] = "the decode was stopped";

class ImageKit {
 public:
  ImageKit() = default;

  // The page the next Load or Decode decodes, from 0 (TIFF pages; every other format has only
  // page 0). A page beyond the last makes the load fail, so a caller can walk the pages until a
  // load fails.
  void SetFrame(int frame);
  int Frame() const { return frame_; }

  // A picture nobody waits for any more need not be decoded to its end: once `stop` says so
  // (DecodeStop: a flag set from any thread), a decode under way ends at its next row or read of
  // the file, and fails with kDecodeStopped. JPEG 2000 is the exception: OpenJPEG decodes each
  // tile whole, so it stops only between the tiles (and the pieces of the file) it reads, and
  // its decode waits for its turn in the stop's room first (DecodeStop::WaitForTurn).
  void SetStop(DecodeStop stop) { stop_ = std::move(stop); }

  // Decodes the file (or bytes) as format `format`, falling back to detection by content. On
  // failure the picture is empty and LastError() says why.
  bool Load(const std::filesystem::path& path, int format);
  bool Decode(std::span<const std::uint8_t> data, int format);

  // Decodes a PNG file shrunk to `width` x `height` (each side at most the picture's own), each
  // pixel the average of those it covers, a row at a time: the picture is never held at its own
  // size, and no more than `max_spare_pixels` pixels are held besides the result (a row; an
  // interlaced picture, whose rows come in seven passes, whole). A picture that needs more is
  // refused.
  bool DecodePngShrunk(std::span<const std::uint8_t> data, int width, int height, std::uint64_t max_spare_pixels);

  // Pages found by the last load: the TIFF page count (known even when the chosen page could not
  // be decoded), 1 for other formats, 0 when nothing was recognised.
  int NumFrames() const { return frames_; }

  bool IsValid() const { return !pixels_.empty(); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::size_t BytesPerLine() const { return static_cast<std::size_t>(width_) * 4; }
  // The format that decoded the picture: the one asked for, or the one found by content.
  int Format() const { return format_; }
  const std::uint32_t* Pixels() const { return pixels_.data(); }
  std::uint32_t Pixel(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
  }
  // Hands the pixel buffer over (Width() * Height() pixels) and leaves the kit empty.
  PixelBuffer TakePixels();

  const std::string& LastError() const { return error_; }

  // Writes the picture as a file of `format` (only kImageKitTiff), replacing `path` atomically: the
  // target is either untouched or the whole new file.
  bool Save(const std::filesystem::path& path, int format);

 private:
  void Clear();
  // Takes a decoder's result: the picture on success, an empty kit (and the error kept) otherwise.
  bool Adopt(bool ok, int width, int height, PixelBuffer&& pixels, int format);

  DecodeStop stop_;
  int frame_ = 0;
  int frames_ = 0;
  int format_ = kImageKitUnknown;
  int width_ = 0;
  int height_ = 0;
  PixelBuffer pixels_;
  std::string error_;
};

}  // namespace kavelin
