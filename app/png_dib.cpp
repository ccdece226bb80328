/*
 * Reads a PNG through libpng straight into one memory block laid out as header, palette and pixel
 * rows, then moves that block into the request. LoadPngDib checks the request and opens the file;
 * Read picks the layout from the colour type, sizes the block, lets libpng fill the rows and
 * writes palette and header last. Errors after the setjmp jump back to it, and the result variable
 * carries the code to return. The output fields are assigned only at the very end, so a failed
 * load leaves them untouched.
 */
#include "app/png_dib.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/imagekit/image_kit.h"
#include "platform/text_file.h"

namespace kavelin {

namespace {
// The 40-byte bitmap header:
//   +0 size | +4 width | +8 height (positive: rows bottom-up) | +12 planes (2) | +14 bit count (2) |
//   +16 compression | +20 image size | +24 x pixels per metre | +28 y pixels per metre |
//   +32 colours used | +36 colours important
constexpr uint32_t kHeaderSize = 40;

// Low byte first whatever the machine's own order: 0x1234 is stored as 34 12.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// libpng reports errors here; control goes back to the loader's setjmp, which answers 5.
[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Without a handler of its own, libpng would print its warnings to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// A 2-bit row widened in place to 4 bits per pixel (each pixel its own nibble); the row holds
// the wider form. From the end backwards, so no pixel is overwritten before it is read.
void WidenTwoBitRow(uint8_t* row, uint32_t width) {
  // The counter is signed so that the loop can end at -1; an unsigned one would wrap at 0.
  for (int64_t x = static_cast<int64_t>(width) - 1; x >= 0; --x) {
    // The leftmost pixel sits in the top bits. The byte 0x1B holds pixels 0, 1, 2, 3 and becomes
    // the two bytes 0x01 0x23, so the row needs room for 4 bits per pixel.
    const uint8_t pixel = (row[x / 4] >> (6 - 2 * (x % 4))) & 3;
    uint8_t& out = row[x / 2];
    if (x % 2 == 0) {
      out = static_cast<uint8_t>((out & 0x0F) | (pixel << 4));
    } else {
      out = static_cast<uint8_t>((out & 0xF0) | pixel);
    }
  }
}

// What the colour type and depth decide about the bitmap. With 24-bit pixels entries stays 0; grey
// means the palette is computed instead of copied from the file.
struct Layout {
  uint32_t bitcount = 0;
  uint32_t entries = 0;
  bool widen_two_bits = false;
  bool grey = false;
};

int Read(std::FILE* file, PngDibRequest& r) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) return kPngDibNoMemory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return kPngDibNoMemory;
  }
  // Everything that lives across the setjmp is set up before it.
  std::vector<png_bytep> rows;
  std::vector<uint8_t> dib;
  // Volatile because it changes between the setjmp and the jump back, where an ordinary local
  // would have an indeterminate value. Errors that libpng raises itself leave it at this default.
  volatile int result = kPngDibReadFailed;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colour = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);

  Layout layout;
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      if (colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_strip_alpha(png);
      if (depth == 16) png_set_strip_16(png);
      layout.grey = true;
      layout.bitcount = depth > 8 ? 8 : static_cast<uint32_t>(depth);
      // Depths 1, 2, 4 and 8 give 2, 4, 16 and 256 greys.
      layout.entries = 1u << layout.bitcount;
      break;
    case PNG_COLOR_TYPE_PALETTE: {
      png_colorp palette = nullptr;
      int count = 0;
      if (!png_get_PLTE(png, info, &palette, &count)) png_error(png, "no palette");
      layout.bitcount = static_cast<uint32_t>(depth);
      // The file's own count, which may be below what the depth allows: an 8-bit picture with 10
      // colours gets 10 entries.
      layout.entries = static_cast<uint32_t>(count);
      break;
    }
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
      if (colour == PNG_COLOR_TYPE_RGB_ALPHA) png_set_strip_alpha(png);
      if (depth == 16) png_set_strip_16(png);
      png_set_bgr(png);
      layout.bitcount = 24;
      break;
    default:
      // The code is stored first, because png_error does not return.
      result = kPngDibBadColourType;
      png_error(png, "colour type");
  }
  // Only the pixel size changes. The entry count stays, as a widened pixel still holds at most 3.
  if (layout.bitcount == 2) {
    layout.bitcount = 4;
    layout.widen_two_bits = true;
  }
  png_set_interlace_handling(png);
  // Applies the conversions requested above, so it must follow them and come before
  // png_get_rowbytes, which then gives the converted row size.
  png_read_update_info(png, info);

  // Multiplied in 64 bits, so two large sides cannot wrap to a small product, and tested before
  // anything is allocated.
  if (uint64_t{width} * uint64_t{height} > kMaxImagePixels || width == 0 || height == 0) {
    result = kPngDibNoMemory;
    png_error(png, "size");
  }
  // Bits are rounded up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, giving 16 bytes,
  // 15 of pixels and 1 of padding.
  const uint64_t stride = (uint64_t{width} * layout.bitcount + 31) / 32 * 4;
  const uint64_t read_bytes = png_get_rowbytes(png, info);
  const uint64_t image_size = stride * height;
  const uint64_t bits_offset = kHeaderSize + 4 * uint64_t{layout.entries};
  // libpng writes read_bytes into each row, so they must fit in the stride; the header's image
  // size field has only 32 bits.
  if (read_bytes > stride || image_size > UINT32_MAX) {
    result = kPngDibNoMemory;
    png_error(png, "size");
  }
  // The jump back to the setjmp may not leave a catch block: the exception is finished first.
  bool allocated = true;
  try {
    dib.assign(static_cast<size_t>(bits_offset + image_size), 0);
    rows.resize(height);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) {
    result = kPngDibNoMemory;
    png_error(png, "memory");
  }
  uint8_t* bits = dib.data() + bits_offset;
  // The first PNG row goes last: with 3 rows of 16 bytes, the offsets are 32, 16 and 0.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = bits + static_cast<size_t>(height - 1 - y) * stride;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  // Waits until the whole picture is read, since later interlace passes still merge into the 2-bit
  // pixels of a row.
  if (layout.widen_two_bits) {
    for (png_uint_32 y = 0; y < height; ++y) WidenTwoBitRow(rows[y], width);
  }

  uint8_t* palette = dib.data() + kHeaderSize;
  if (layout.grey) {
    for (uint32_t i = 0; i < layout.entries; ++i) {
      // Spreads the greys evenly from 0 to 255: 4 entries give 0, 85, 170 and 255. There are at
      // least 2 entries, so the divisor is never 0.
      const auto level = static_cast<uint8_t>(i * 255 / (layout.entries - 1));
      palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = level;
    }
  } else if (layout.entries > 0) {
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    for (uint32_t i = 0; i < layout.entries && i < static_cast<uint32_t>(count); ++i) {
      palette[4 * i] = colours[i].blue;
      palette[4 * i + 1] = colours[i].green;
      palette[4 * i + 2] = colours[i].red;
    }
  }

  png_uint_32 x_res = 0;
  png_uint_32 y_res = 0;
  int unit = 0;
  uint32_t x_ppm = 0;
  uint32_t y_ppm = 0;
  // With an unknown unit pHYs gives only the pixel's proportions, so the resolution stays 0.
  if (png_get_pHYs(png, info, &x_res, &y_res, &unit) && unit == PNG_RESOLUTION_METER) {
    x_ppm = x_res;
    y_ppm = y_res;
  }
  uint8_t* h = dib.data();
  Put32(h, kHeaderSize);
  Put32(h + 4, width);
  Put32(h + 8, height);
  Put16(h + 12, 1);
  Put16(h + 14, layout.bitcount);
  Put32(h + 16, 0);
  Put32(h + 20, static_cast<uint32_t>(image_size));
  Put32(h + 24, x_ppm);
  Put32(h + 28, y_ppm);
  Put32(h + 32, layout.entries);
  Put32(h + 36, 0);
  png_destroy_read_struct(&png, &info, nullptr);

  r.lpdib = std::move(dib);
  // Measured on the request's vector, because dib has just been moved from.
  r.dibsize = r.lpdib.size();
  r.headersize = kHeaderSize;
  r.bitsoffset = static_cast<uint32_t>(bits_offset);
  r.palette_entries = layout.entries;
  r.bitcount = layout.bitcount;
  r.width = static_cast<int32_t>(width);
  r.height = static_cast<int32_t>(height);
  r.stride = static_cast<uint32_t>(stride);
  return kPngDibOk;
}
}  // namespace

int LoadPngDib(PngDibRequest& request) {
  if (request.structsize != PngDibRequest::kSize) return kPngDibBadStructSize;
  // Only a regular file opens: a FIFO or device would block or never end.
  FileDescriptor fd = OpenRegularFile(request.pngfilename);
  if (fd.get() < 0) return kPngDibCannotOpen;
  std::FILE* file = ::fdopen(fd.get(), "rb");
  if (!file) return kPngDibCannotOpen;
  // The stream now owns the descriptor and fclose closes it; kept in fd, it would be closed twice.
  // If fdopen fails, fd still closes it.
  fd.release();
  const int result = Read(file, request);
  std::fclose(file);
  return result;
}

}  // namespace kavelin
