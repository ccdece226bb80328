// The program's own PNG loader: a PNG file read through libpng into a packed device-independent
// bitmap (header, palette, pixel rows bottom-up, each padded to 4 bytes). No extension selects it
// (".png" goes through the image kit); the image panel shows it as picture kind 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavelin {

// The request: the caller sets structsize and pngfilename; the rest is filled on success.
struct PngDibRequest {
  static constexpr uint32_t kSize = 40;  // the request's version, as callers have always passed it

  uint32_t structsize = kSize;
  uint32_t flags = 0;  // spare
  std::string pngfilename;

  std::vector<uint8_t> lpdib;  // the packed bitmap, zero-filled before it is written
  uint64_t dibsize = 0;
  uint32_t bitsoffset = 0;      // 40 + 4 x palette entries
  uint32_t headersize = 0;      // 40
  uint32_t palette_entries = 0;
  uint32_t bitcount = 0;        // 1, 4, 8 or 24
  int32_t width = 0;
  int32_t height = 0;
  uint32_t stride = 0;          // bytes per pixel row

  const uint8_t* palette() const { return lpdib.data() + headersize; }  // blue, green, red, 0
  const uint8_t* bits() const { return lpdib.data() + bitsoffset; }
};

enum PngDibResult : int {
  kPngDibOk = 0,
  kPngDibBadStructSize = 2,
  kPngDibNoMemory = 3,      // also: the reader cannot be set up, or the picture is over the cap
  kPngDibReadFailed = 5,    // libpng reported an error while reading
  kPngDibBadColourType = 7,
  kPngDibCannotOpen = 8,
};

// Grey (with or without alpha) keeps up to 8 bits with a grey palette, RGB(A) becomes 24-bit
// blue-green-red, palette pictures keep their depth and palette; 2-bit pictures become 4-bit (a
// bitmap has no 2-bit form), alpha is dropped and 16-bit samples are cut to 8.
int LoadPngDib(PngDibRequest& request);

}  // namespace kavelin
