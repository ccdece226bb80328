/*
 * Loads a picture from a file or from memory, keeps its pixels, and writes them out as TIFF. Load
 * looks at the first bytes: a TIFF is decoded straight from the descriptor, anything else is read
 * whole and passed to Decode. Decode tries the decoder for the given format and, if that fails,
 * may try one chosen by the content. Load, Decode and DecodePngShrunk start with Clear, and a
 * decoder's result goes through Adopt, which either stores the picture or leaves none with an
 * error set. Exceptions during a decode or an encode become an error text.
 */
#include "platform/imagekit/image_kit.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "platform/imagekit/decoder.h"
#include "platform/text_file.h"

namespace kavelin {
namespace {

using imagekit::Bytes;
using imagekit::Picture;

using imagekit::StopFlag;
using Decoder = bool (*)(Bytes, Picture&, std::string&, StopFlag);

// The kit's decoder for a format code; TIFF is read page by page and is handled apart. BMP, GIF,
// ICO and WMF are not the kit's: the program's picture classes show them.
Decoder DecoderFor(int format) {
  switch (format) {
    case kImageKitJpeg: return imagekit::DecodeJpeg;
    case kImageKitPng: return imagekit::DecodePng;
    case kImageKitTga: return imagekit::DecodeTga;
    case kImageKitPcx: return imagekit::DecodePcx;
    case kImageKitWbmp: return imagekit::DecodeWbmp;
    case kImageKitJp2:
    case kImageKitJpc: return imagekit::DecodeJpeg2000;
    case kImageKitPgx: return imagekit::DecodePgx;
    case kImageKitPnm: return imagekit::DecodePnm;
    case kImageKitRas: return imagekit::DecodeRas;
    // TIFF lands here too, so Decode has to handle it before it asks for a decoder.
    default: return nullptr;
  }
}

// Pieces a file is read in, `stop` asked before each: a large file (a PNM of 300 MB) read from a
// slow disk takes seconds.
constexpr std::size_t kReadPiece = std::size_t{4} << 20;

// The whole of the open regular file `fd`, `size` bytes as its status said; nothing (and `error`
// set) when it cannot be read, changes size meanwhile, or `stop` says so.
std::optional<std::string> ReadWhole(int fd, std::uint64_t size, StopFlag stop, std::string& error) {
  if (size > kMaxImageFileBytes) {
    error = "the file is too large";
    return std::nullopt;
  }
  std::string data(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    if (imagekit::StopAsked(stop)) {
      error = kDecodeStopped;
      return std::nullopt;
    }
    // pread is given its own offset, so after a short read the loop simply continues at `done`,
    // and the descriptor's position plays no part.
    const ssize_t n = ::pread(fd, data.data() + done, std::min(kReadPiece, data.size() - done), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read the file: " + std::string(std::strerror(errno));
      return std::nullopt;
    }
    if (n == 0) {
      error = "the file became shorter while it was read";
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
  }
  char extra;
  // All `size` bytes are in by now; one more byte behind them proves that the file has grown.
  if (::pread(fd, &extra, 1, static_cast<off_t>(done)) > 0) {
    error = "the file grew while it was read";
    return std::nullopt;
  }
  return data;
}

}  // namespace

void ImageKit::SetFrame(int frame) { frame_ = frame; }

// The chosen page and the stop flag are kept, since callers set them before the load that clears
// the rest.
void ImageKit::Clear() {
  frames_ = 0;
  format_ = kImageKitUnknown;
  width_ = height_ = 0;
  // Swapping with an empty buffer frees the memory, which clear() would keep as capacity.
  PixelBuffer().swap(pixels_);
  error_.clear();
}

// The format and the page count stay as they were; only the size and the pixels go.
PixelBuffer ImageKit::TakePixels() {
  PixelBuffer pixels = std::move(pixels_);
  pixels_.clear();
  width_ = height_ = 0;
  return pixels;
}

bool ImageKit::Load(const std::filesystem::path& path, int format) {
  Clear();
  try {
    std::uint64_t size = 0;
    FileDescriptor fd = OpenRegularFile(path, &size, &error_);
    if (fd.get() < 0) return false;
    // Enough for the TIFF signature, the one answer used from these bytes; a file shorter than 16
    // bytes just gives a shorter span.
    std::uint8_t head[16] = {};
    ssize_t got;
    do {
      got = ::pread(fd.get(), head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      error_ = "cannot read the file: " + std::string(std::strerror(errno));
      return false;
    }
    // A TIFF file is read page by page from the file: the panel loads it once per page shown.
    if (imagekit::DetectFormat(Bytes(head, static_cast<std::size_t>(got))) == kImageKitTiff) {
      Picture picture;
      imagekit::TiffSource source;
      source.fd = fd.get();
      source.stop = &stop_;
      // frames_ is filled directly and Adopt leaves it alone, so the page count outlives a page
      // that failed to decode.
      const bool ok = imagekit::DecodeTiff(source, frame_, picture, frames_, error_);
      return Adopt(ok, static_cast<int>(picture.width), static_cast<int>(picture.height), std::move(picture.pixels),
                   kImageKitTiff);
    }
    const std::optional<std::string> data = ReadWhole(fd.get(), size, &stop_, error_);
    if (!data) return false;
    return Decode(Bytes(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()), format);
  } catch (const std::exception&) {
    Clear();
    error_ = "not enough memory for the picture";
    return false;
  }
}

bool ImageKit::Decode(std::span<const std::uint8_t> data, int format) {
  Clear();
  try {
    Picture picture;
    std::string error;
    auto attempt = [&](int code) {
      error.clear();
      if (code == kImageKitTiff) {
        imagekit::TiffSource source;
        source.memory = data;
        source.stop = &stop_;
        int pages = 0;
        const bool ok = imagekit::DecodeTiff(source, frame_, picture, pages, error);
        frames_ = pages;
        return ok;
      }
      const Decoder decoder = DecoderFor(code);
      if (!decoder) return imagekit::Fail(error, "not a format the image kit reads");
      if (!decoder(data, picture, error, &stop_)) return false;
      // Set before the page check, so asking for page 3 of a one-page format fails but still
      // reports one page.
      frames_ = 1;
      if (frame_ != 0) {
        picture = Picture{};
        return imagekit::Fail(error, "the picture has only one page");
      }
      return true;
    };
    if (attempt(format)) return Adopt(true, static_cast<int>(picture.width), static_cast<int>(picture.height), std::move(picture.pixels), format);
    std::string first_error = error;
    // The name promised one format; the content may hold another (unless nobody wants it now).
    const int detected = imagekit::StopAsked(&stop_) ? kImageKitUnknown : imagekit::DetectFormat(data);
    // JP2 and JPC share a decoder, so when it has failed for JP2, data detected as JPC is not run
    // through the same code again.
    if (detected != kImageKitUnknown && DecoderFor(detected) != DecoderFor(format) && detected != format) {
      if (attempt(detected))
        return Adopt(true, static_cast<int>(picture.width), static_cast<int>(picture.height), std::move(picture.pixels), detected);
      // After two failures the caller sees the second error, from the decoder that matches the
      // content.
      first_error = error;
    }
    error_ = first_error;
    return Adopt(false, 0, 0, {}, kImageKitUnknown);
  } catch (const std::exception&) {
    Clear();
    error_ = "not enough memory for the picture";
    return false;
  }
}

bool ImageKit::DecodePngShrunk(std::span<const std::uint8_t> data, int width, int height,
                               std::uint64_t max_spare_pixels) {
  Clear();
  // Checked while still signed: a negative side cast to unsigned would become a huge one.
  if (width <= 0 || height <= 0) {
    error_ = "no size to shrink to";
    return false;
  }
  try {
    Picture picture;
    const bool ok = imagekit::DecodePngShrunk(data, static_cast<std::uint32_t>(width),
                                              static_cast<std::uint32_t>(height), max_spare_pixels, picture, error_);
    if (ok) frames_ = 1;
    return Adopt(ok, static_cast<int>(picture.width), static_cast<int>(picture.height), std::move(picture.pixels),
                 kImageKitPng);
  } catch (const std::exception&) {
    Clear();
    error_ = "not enough memory for the picture";
    return false;
  }
}

bool ImageKit::Adopt(bool ok, int width, int height, PixelBuffer&& pixels, int format) {
  // Success without pixels counts as failure, because IsValid judges by the buffer alone.
  if (!ok || pixels.empty()) {
    if (error_.empty()) error_ = "the picture could not be read";
    width_ = height_ = 0;
    PixelBuffer().swap(pixels_);
    format_ = kImageKitUnknown;
    return false;
  }
  width_ = width;
  height_ = height;
  pixels_ = std::move(pixels);
  format_ = format;
  error_.clear();
  return true;
}

bool ImageKit::Save(const std::filesystem::path& path, int format) {
  if (format != kImageKitTiff) {
    error_ = "the image kit saves only TIFF files";
    return false;
  }
  if (!IsValid()) {
    error_ = "no picture to save";
    return false;
  }
  std::string file;
  bool ok;
  Picture picture;
  picture.width = static_cast<std::uint32_t>(width_);
  picture.height = static_cast<std::uint32_t>(height_);
  // Moving avoids a second copy of the pixels, which at the pixel limit would take 1 GiB.
  picture.pixels = std::move(pixels_);  // lent to the encoder, given back below
  try {
    ok = imagekit::EncodeTiff(picture, file, error_);
  } catch (const std::exception&) {
    ok = false;
    error_ = "not enough memory to save the picture";
  }
  // Done before the result is tested, so a failed save still leaves the picture in the kit.
  pixels_ = std::move(picture.pixels);
  if (!ok) return false;
  return WriteFileAtomically(path, file, &error_);
}

}  // namespace kavelin
