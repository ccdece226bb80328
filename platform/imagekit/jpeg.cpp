// JPEG through libjpeg-turbo: colour, grey and CMYK, shown in their EXIF orientation.
#include <bit>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "platform/imagekit/decoder.h"

namespace kavelin::imagekit {
namespace {

// A Huffman-coded scan spends at least one bit on every 8 x 8 block of the full-size component, so
// the file holds at most 64 x 8 pixels per byte. (Arithmetic coding has no such bound.)
constexpr std::uint64_t kMaxPixelsPerByte = 512;

// A progressive file goes over the whole picture once per scan, so a hostile file of many tiny
// scans takes a very long time; real files have a few dozen at most.
constexpr int kMaxScans = 1000;
// libjpeg's own cap on its buffers (a progressive picture keeps every coefficient): enough for a
// picture of kMaxImagePixels with three full-size components.
constexpr long kMaxLibraryMemory = static_cast<long>(kMaxImagePixels * 8);

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  StopFlag stop;
};

[[noreturn]] void OnError(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}
// Also called while a progressive picture's scans are read in, before the first row comes out.
void OnProgress(j_common_ptr info) {
  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  if (d->input_scan_number > kMaxScans) {
    std::snprintf(manager->message, sizeof manager->message, "more than %d scans", kMaxScans);
    std::longjmp(manager->jump, 1);
  }
  if (StopAsked(manager->stop)) std::longjmp(manager->jump, 1);  // DecodeJpeg says why
}

// Warnings (a truncated file among them) are not shown: what could be decoded is.
void OnMessage(j_common_ptr, int) {}
void OnOutput(j_common_ptr) {}

// EXIF orientation (1 = as stored .. 8) from an APP1 "Exif" block; 1 when there is none.
constexpr std::uint8_t kExifMarker = JPEG_APP0 + 1;
constexpr char kExifHeader[] = "Exif\0";  // "Exif" and two NULs
constexpr std::size_t kExifHeaderSize = 6;
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::size_t kIfdEntrySize = 12;

int ExifOrientation(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker != kExifMarker || m->data_length < kExifHeaderSize + 8) continue;
    if (std::memcmp(m->data, kExifHeader, kExifHeaderSize) != 0) continue;
    const std::uint8_t* tiff = m->data + kExifHeaderSize;
    const std::size_t size = m->data_length - kExifHeaderSize;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I') little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M') little = false;
    else continue;
    auto u16 = [&](std::size_t at) { return little ? Le16(tiff + at) : Be16(tiff + at); };
    auto u32 = [&](std::size_t at) { return little ? Le32(tiff + at) : Be32(tiff + at); };
    const std::uint64_t ifd = u32(4);
    if (ifd + 2 > size) continue;
    const std::uint32_t entries = u16(static_cast<std::size_t>(ifd));
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::uint64_t at = ifd + 2 + std::uint64_t{i} * kIfdEntrySize;
      if (at + kIfdEntrySize > size) break;
      const auto e = static_cast<std::size_t>(at);
      if (u16(e) == kOrientationTag && u16(e + 2) == kTypeShort) {
        const int value = u16(e + 8);
        return value >= 1 && value <= 8 ? value : 1;
      }
    }
  }
  return 1;
}

// Turns the stored picture so that it shows as the camera saw it.
bool Orient(Picture& picture, int orientation, std::string& error) {
  if (orientation == 1) return true;
  const std::uint32_t w = picture.width, h = picture.height;
  const bool swaps = orientation >= 5;
  Picture turned;
  try {
    turned.pixels.resize(picture.pixels.size());
  } catch (const std::bad_alloc&) {
    return Fail(error, "JPEG: not enough memory to turn the picture");
  }
  turned.width = swaps ? h : w;
  turned.height = swaps ? w : h;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t* src = picture.Row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t dx = x, dy = y;
      switch (orientation) {
        case 2: dx = w - 1 - x; break;                     // mirrored left to right
        case 3: dx = w - 1 - x; dy = h - 1 - y; break;     // upside down
        case 4: dy = h - 1 - y; break;                     // mirrored top to bottom
        case 5: dx = y; dy = x; break;                     // transposed
        case 6: dx = h - 1 - y; dy = x; break;             // a quarter turn clockwise
        case 7: dx = h - 1 - y; dy = w - 1 - x; break;     // transversed
        case 8: dx = y; dy = w - 1 - x; break;             // a quarter turn anticlockwise
      }
      turned.pixels[std::size_t{dy} * turned.width + dx] = src[x];
    }
  }
  picture = std::move(turned);
  return true;
}

// Holds no object with a destructor: libjpeg's error path longjmps over this frame.
bool ReadPicture(jpeg_decompress_struct& info, ErrorManager& manager, jpeg_progress_mgr& progress, Bytes data, Picture& out,
                 std::vector<std::uint8_t>& cmyk_row, int& orientation, std::string& error) {
  if (setjmp(manager.jump)) {
    error = std::string("JPEG: ") + manager.message;
    return false;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = kMaxLibraryMemory;
  info.progress = &progress;
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_save_markers(&info, kExifMarker, 0xFFFF);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return Fail(error, "JPEG: no picture in the file");

  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  if (cmyk) {
    info.out_color_space = JCS_CMYK;
  } else if constexpr (std::endian::native == std::endian::little) {
    info.out_color_space = JCS_EXT_BGRA;  // memory order of 0xAARRGGBB here
  } else {
    info.out_color_space = JCS_EXT_ARGB;
  }
  const std::uint64_t held = info.arith_code ? kMaxImagePixels : std::uint64_t{data.size()} * kMaxPixelsPerByte;
  if (!AllocatePicture(out, info.image_width, info.image_height, held, error, Fill::WrittenByDecoder)) return false;
  orientation = ExifOrientation(info);

  jpeg_start_decompress(&info);
  if (info.output_width != out.width || info.output_height != out.height) return Fail(error, "JPEG: unexpected output size");
  if (cmyk) cmyk_row.resize(std::size_t{out.width} * 4);
  while (info.output_scanline < info.output_height) {
    if (StopAsked(manager.stop)) return false;  // DecodeJpeg says why
    const std::uint32_t y = info.output_scanline;
    JSAMPROW row = cmyk ? cmyk_row.data() : reinterpret_cast<JSAMPROW>(out.Row(y));
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return Fail(error, "JPEG: the picture data ends early");
    if (!cmyk) continue;
    // Photoshop (the Adobe marker) stores the inks inverted; others store them as they are.
    std::uint32_t* dst = out.Row(y);
    const bool inverted = info.saw_Adobe_marker;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint8_t* s = cmyk_row.data() + 4 * x;
      std::uint32_t c = s[0], m = s[1], ye = s[2], k = s[3];
      if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
      dst[x] = Argb((c * k + 127) / 255, (m * k + 127) / 255, (ye * k + 127) / 255);
    }
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

bool DecodeJpeg(Bytes data, Picture& out, std::string& error, StopFlag stop) {
  if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return Fail(error, "JPEG: not a JPEG file");
  jpeg_decompress_struct info{};
  ErrorManager manager{};
  info.err = jpeg_std_error(&manager.base);
  manager.base.error_exit = OnError;
  manager.base.emit_message = OnMessage;
  manager.base.output_message = OnOutput;
  manager.stop = stop;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnProgress;
  std::vector<std::uint8_t> cmyk_row;
  int orientation = 1;
  bool ok = ReadPicture(info, manager, progress, data, out, cmyk_row, orientation, error);
  jpeg_destroy_decompress(&info);
  if (StopAsked(stop)) ok = Fail(error, kDecodeStopped);
  if (ok) ok = Orient(out, orientation, error);
  if (!ok) out = Picture{};
  return ok;
}

}  // namespace kavelin::imagekit
