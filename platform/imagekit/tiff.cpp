// TIFF through libtiff: any page of a multi-page file, every photometric and compression libtiff
// can turn into RGBA; and a picture written back as a one-page TIFF.
#include <tiffio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/imagekit/decoder.h"

namespace kavelin::imagekit {
namespace {

// libtiff's own cap on one allocation (strip and tile buffers, tag arrays): enough for a
// single-strip picture of kMaxImagePixels at 32 bits.
constexpr tmsize_t kMaxSingleAllocation = static_cast<tmsize_t>(kMaxImagePixels * 4);

// How much one byte of a page's data can expand under its compression, where that has a bound; a
// page whose pixels need more data than the file has is refused before anything is allocated.
std::uint64_t MaxExpansion(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;          // 2 bytes make at most 128
    case COMPRESSION_LZW: return 4096;             // a 9..12-bit code makes at most ~4 KB
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;         // deflate's own limit
    case COMPRESSION_JPEG: return 512;             // one bit per 8 x 8 block at the least
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return 65536 * 8;  // a bi-level row can take a single bit
    default: return 0;                             // no bound known: only the pixel cap holds
  }
}

struct Messages {
  char error[512] = {};
};

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* m = static_cast<Messages*>(user);
  if (m->error[0] == '\0') std::vsnprintf(m->error, sizeof m->error, format, args);
  return 1;  // handled: libtiff's global handler (stderr) is not called
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Files in memory for libtiff: the bytes being read (MemoryFile), or the file being written
// (OutputFile). A seek past the end is allowed; writing there fills the gap with zeros.
struct MemoryFile {
  Bytes data;
  toff_t pos = 0;
};
struct OutputFile {
  std::string data;
  toff_t pos = 0;
};

template <typename File>
tmsize_t FileRead(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<File*>(h);
  if (size <= 0 || f->pos >= f->data.size()) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->data.size() - f->pos));
  std::memcpy(buffer, f->data.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}
template <typename File>
toff_t FileSeek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<File*>(h);
  const toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data.size() : 0;
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  f->pos = base + offset;
  return f->pos;
}
template <typename File>
toff_t FileSize(thandle_t h) {
  return static_cast<File*>(h)->data.size();
}
int FileClose(thandle_t) { return 0; }
tmsize_t MemWriteRefused(thandle_t, void*, tmsize_t) { return 0; }
// Reading straight from the bytes saves libtiff a copy of every strip.
int MemMap(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(h);
  *base = const_cast<std::uint8_t*>(f->data.data());
  *size = f->data.size();
  return 1;
}
void MemUnmap(thandle_t, void*, toff_t) {}

// A file read through its descriptor, at a position of our own (pread), never mapped: a file cut
// short meanwhile would turn a mapping into SIGBUS. Our own reads, so that a decode told to stop
// fails at its next read of a strip or tile, and a large one is read in pieces to see it.
struct DescriptorFile {
  int fd = -1;
  toff_t pos = 0;
  StopFlag stop = nullptr;
};
constexpr std::size_t kDescriptorReadPiece = std::size_t{1} << 20;

tmsize_t DescriptorRead(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<DescriptorFile*>(h);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  const auto wanted = static_cast<std::size_t>(std::max<tmsize_t>(size, 0));
  while (done < wanted) {
    if (StopAsked(f->stop)) return -1;
    const ssize_t got = ::pread(f->fd, out + done, std::min(wanted - done, kDescriptorReadPiece),
                                static_cast<off_t>(f->pos));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    f->pos += static_cast<toff_t>(got);
  }
  return static_cast<tmsize_t>(done);
}
toff_t DescriptorSize(thandle_t h) {
  struct stat st {};
  if (::fstat(static_cast<DescriptorFile*>(h)->fd, &st) != 0) return 0;
  return static_cast<toff_t>(st.st_size);
}
toff_t DescriptorSeek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<DescriptorFile*>(h);
  const toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? DescriptorSize(h) : 0;
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  f->pos = base + offset;
  return f->pos;
}
int NoMap(thandle_t, void**, toff_t*) { return 0; }

class Options {
 public:
  explicit Options(Messages& messages) : options_(TIFFOpenOptionsAlloc()) {
    if (!options_) return;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options_, kMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options_, OnError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options_, OnWarning, nullptr);
  }
  ~Options() {
    if (options_) TIFFOpenOptionsFree(options_);
  }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  TIFFOpenOptions* get() const { return options_; }

 private:
  TIFFOpenOptions* options_;
};

struct TiffCloser {
  TIFF* tif = nullptr;
  ~TiffCloser() {
    if (tif) TIFFClose(tif);
  }
};

std::string Message(const Messages& m, const char* fallback) {
  return std::string("TIFF: ") + (m.error[0] ? m.error : fallback);
}

// 8-bit RGB with straight (unassociated) alpha, stored top-down: read row by row as it is, since
// libtiff's RGBA reader premultiplies, and colour under low alpha would not come back exactly.
bool IsStraightRgba(TIFF* tif, std::uint32_t width, std::uint16_t samples, std::uint16_t bits) {
  std::uint16_t photometric = 0, planar = 0, orientation = 0, extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  return samples == 4 && bits == 8 && photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG &&
         orientation == ORIENTATION_TOPLEFT && extra_count == 1 && extra && extra[0] == EXTRASAMPLE_UNASSALPHA &&
         !TIFFIsTiled(tif) && TIFFScanlineSize64(tif) == std::uint64_t{width} * 4;
}

bool ReadStraightRgba(TIFF* tif, Picture& out) {
  std::vector<std::uint8_t> row(std::size_t{out.width} * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0) return false;
    std::uint32_t* dst = out.Row(y);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint8_t* s = row.data() + 4 * x;
      dst[x] = Argb(s[0], s[1], s[2], s[3]);
    }
  }
  return true;
}

// Pages whose samples libtiff's RGBA reader does not take: floating point (16, 32 or 64 bits) and
// 32-bit integers, grey or RGB, with or without alpha. Floating-point samples run 0..1, integer
// ones over their whole positive range; both are scaled to 0..255 (what lies outside is clamped).
struct WideSamples {
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t bits = 0;
  std::uint16_t samples = 1;  // per pixel
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  bool min_is_white = false;
  std::uint16_t colours = 1;  // 1 grey, 3 RGB
  int alpha = -1;             // the sample that holds alpha, or -1
  bool premultiplied = false;
};

bool DescribeWideSamples(TIFF* tif, WideSamples& w) {
  std::uint16_t photometric = 0, extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &w.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &w.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &w.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &w.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &w.orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  const bool floating = w.format == SAMPLEFORMAT_IEEEFP && (w.bits == 16 || w.bits == 32 || w.bits == 64);
  const bool integer = (w.format == SAMPLEFORMAT_UINT || w.format == SAMPLEFORMAT_INT) && w.bits == 32;
  if (!floating && !integer) return false;
  if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
    w.colours = 1;
    w.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
  } else if (photometric == PHOTOMETRIC_RGB) {
    w.colours = 3;
  } else {
    return false;
  }
  if (w.samples < w.colours) return false;
  if (w.samples > w.colours && extra_count > 0 && extra &&
      (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
    w.alpha = w.colours;
    w.premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  return w.planar == PLANARCONFIG_CONTIG || w.planar == PLANARCONFIG_SEPARATE;
}

double HalfToDouble(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  double v;
  if (exponent == 0) {
    v = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    v = mantissa ? std::nan("") : HUGE_VAL;
  } else {
    v = std::ldexp(mantissa | 0x400, exponent - 25);
  }
  return (h & 0x8000) ? -v : v;
}

// One sample in 0..1 (libtiff has already put it in the machine's byte order).
double SampleValue(const std::uint8_t* p, const WideSamples& w) {
  if (w.format == SAMPLEFORMAT_IEEEFP) {
    if (w.bits == 16) {
      std::uint16_t h;
      std::memcpy(&h, p, 2);
      return HalfToDouble(h);
    }
    if (w.bits == 32) {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
  }
  if (w.format == SAMPLEFORMAT_INT) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v <= 0 ? 0.0 : v / 2147483647.0;
  }
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v / 4294967295.0;
}

std::uint32_t SampleByte(double v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 1) return 255;
  return static_cast<std::uint32_t>(v * 255 + 0.5);
}

bool ReadWideSamples(TIFF* tif, const WideSamples& w, Picture& out, std::string& error) {
  if (w.orientation > ORIENTATION_BOTLEFT) return Fail(error, "TIFF: turned pages of these samples are not supported");
  const bool contig = w.planar == PLANARCONFIG_CONTIG;
  const std::size_t sample_bytes = w.bits / 8;
  const std::size_t pixel_bytes = contig ? sample_bytes * w.samples : sample_bytes;
  const int planes = contig ? 1 : w.samples;

  // Sample `s` of the pixel `px`: grey goes to all three colours, RGB to its own, alpha to alpha.
  auto store = [&](std::uint32_t& px, int s, const std::uint8_t* p) {
    if (s >= w.colours && s != w.alpha) return;
    double v = SampleValue(p, w);
    if (s < w.colours && w.min_is_white) v = 1.0 - v;
    const std::uint32_t b = SampleByte(v);
    if (s == w.alpha) {
      px = (px & 0x00FFFFFFu) | (b << 24);
    } else if (w.colours == 1) {
      px = (px & 0xFF000000u) | (b << 16) | (b << 8) | b;
    } else {
      const int shift = 16 - 8 * s;
      px = (px & ~(0xFFu << shift)) | (b << shift);
    }
  };
  // `n` pixels of row `y` from `x0`, of one plane (or of all samples when they are contiguous).
  auto put = [&](std::uint32_t y, int plane, std::uint32_t x0, std::uint32_t n, const std::uint8_t* data) {
    std::uint32_t* px = out.Row(y) + x0;
    for (std::uint32_t i = 0; i < n; ++i, data += pixel_bytes) {
      if (contig) {
        for (int s = 0; s < w.samples; ++s) store(px[i], s, data + s * sample_bytes);
      } else {
        store(px[i], plane, data);
      }
    }
  };

  std::vector<std::uint8_t> buffer;
  if (TIFFIsTiled(tif)) {
    std::uint32_t tile_width = 0, tile_height = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
    const std::uint64_t tile_bytes = TIFFTileSize64(tif);
    const std::uint64_t row_bytes = TIFFTileRowSize64(tif);
    if (tile_width == 0 || tile_height == 0 || row_bytes < std::uint64_t{tile_width} * pixel_bytes ||
        tile_bytes < row_bytes * tile_height || tile_bytes > static_cast<std::uint64_t>(kMaxSingleAllocation))
      return Fail(error, "TIFF: bad tile size");
    buffer.resize(static_cast<std::size_t>(tile_bytes));
    for (int plane = 0; plane < planes; ++plane) {
      for (std::uint32_t ty = 0; ty < out.height; ty += tile_height) {
        for (std::uint32_t tx = 0; tx < out.width; tx += tile_width) {
          if (TIFFReadTile(tif, buffer.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) < 0) return false;
          const std::uint32_t n = std::min(tile_width, out.width - tx);
          const std::uint32_t rows = std::min(tile_height, out.height - ty);
          for (std::uint32_t r = 0; r < rows; ++r) put(ty + r, plane, tx, n, buffer.data() + r * row_bytes);
        }
      }
    }
  } else {
    const std::uint64_t line_bytes = TIFFScanlineSize64(tif);
    if (line_bytes < std::uint64_t{out.width} * pixel_bytes || line_bytes > static_cast<std::uint64_t>(kMaxSingleAllocation))
      return Fail(error, "TIFF: bad row size");
    buffer.resize(static_cast<std::size_t>(line_bytes));
    for (int plane = 0; plane < planes; ++plane) {
      for (std::uint32_t y = 0; y < out.height; ++y) {
        if (TIFFReadScanline(tif, buffer.data(), y, static_cast<std::uint16_t>(plane)) < 0) return false;
        put(y, plane, 0, out.width, buffer.data());
      }
    }
  }
  if (w.orientation == ORIENTATION_TOPRIGHT || w.orientation == ORIENTATION_BOTRIGHT) {
    for (std::uint32_t y = 0; y < out.height; ++y) std::reverse(out.Row(y), out.Row(y) + out.width);
  }
  if (w.orientation == ORIENTATION_BOTRIGHT || w.orientation == ORIENTATION_BOTLEFT) {
    for (std::uint32_t top = 0, bottom = out.height - 1; top < bottom; ++top, --bottom)
      std::swap_ranges(out.Row(top), out.Row(top) + out.width, out.Row(bottom));
  }
  if (w.premultiplied) Unpremultiply(out);
  return true;
}

bool DecodePage(const TiffSource& source, int page, Picture& out, int& pages, std::string& error) {
  pages = 0;
  Messages messages;
  Options options(messages);
  if (!options.get()) return Fail(error, "TIFF: cannot set up the reader");
  MemoryFile memory{source.memory};
  DescriptorFile descriptor{source.fd, 0, source.stop};
  std::uint64_t file_size = source.memory.size();
  TiffCloser t;
  if (source.fd >= 0) {
    struct stat st {};
    if (::fstat(source.fd, &st) != 0) return Fail(error, "TIFF: cannot examine the file");
    file_size = static_cast<std::uint64_t>(st.st_size);
    t.tif = TIFFClientOpenExt("tiff", "rm", &descriptor, DescriptorRead, MemWriteRefused, DescriptorSeek, FileClose,
                              DescriptorSize, NoMap, MemUnmap, options.get());
  } else {
    t.tif = TIFFClientOpenExt("tiff", "r", &memory, FileRead<MemoryFile>, MemWriteRefused, FileSeek<MemoryFile>,
                              FileClose, FileSize<MemoryFile>, MemMap, MemUnmap, options.get());
  }
  if (!t.tif) return Fail(error, Message(messages, "not a TIFF file"));

  const tdir_t count = TIFFNumberOfDirectories(t.tif);
  pages = static_cast<int>(std::min<tdir_t>(count, 0x7FFFFFFF));
  if (page < 0 || page >= pages) return Fail(error, "TIFF: no such page");
  if (!TIFFSetDirectory(t.tif, static_cast<tdir_t>(page))) return Fail(error, Message(messages, "cannot read the page"));

  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 1, compression = COMPRESSION_NONE;
  TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_COMPRESSION, &compression);
  WideSamples wide;
  const bool wide_samples = DescribeWideSamples(t.tif, wide);
  char why[1024] = {};
  if (!wide_samples && !TIFFRGBAImageOK(t.tif, why)) return Fail(error, std::string("TIFF: ") + why);

  std::uint64_t held = kMaxImagePixels;
  if (const std::uint64_t ratio = MaxExpansion(compression); ratio != 0) {
    const std::uint64_t pixel_bits = std::max<std::uint64_t>(std::uint64_t{samples} * bits, 1);
    held = file_size > UINT64_MAX / (ratio * 8) ? UINT64_MAX : file_size * ratio * 8 / pixel_bits;
  }
  // The RGBA reader and the straight-alpha rows write every pixel; the wide samples leave alpha
  // as it was where a page has none.
  if (!AllocatePicture(out, width, height, held, error, wide_samples ? Fill::OpaqueBlack : Fill::WrittenByDecoder))
    return false;
  if (wide_samples) {
    if (ReadWideSamples(t.tif, wide, out, error)) return true;
    out = Picture{};
    if (error.empty()) error = Message(messages, "bad picture data");
    return false;
  }
  if (IsStraightRgba(t.tif, width, samples, bits)) {
    if (ReadStraightRgba(t.tif, out)) return true;
    out = Picture{};
    return Fail(error, Message(messages, "bad picture data"));
  }
  if (!TIFFReadRGBAImageOriented(t.tif, width, height, out.pixels.data(), ORIENTATION_TOPLEFT, 1)) {
    out = Picture{};
    return Fail(error, Message(messages, "bad picture data"));
  }
  // libtiff gives A B G R from the most significant byte down, with alpha premultiplied.
  for (std::uint32_t& px : out.pixels) px = (px & 0xFF00FF00u) | ((px & 0xFFu) << 16) | ((px >> 16) & 0xFFu);
  Unpremultiply(out);
  return true;
}

}  // namespace

bool DecodeTiff(const TiffSource& source, int page, Picture& out, int& pages, std::string& error) {
  const bool ok = DecodePage(source, page, out, pages, error);
  if (!StopAsked(source.stop)) return ok;
  out = Picture{};
  return Fail(error, kDecodeStopped);
}

namespace {

tmsize_t OutWrite(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<OutputFile*>(h);
  if (size < 0) return 0;
  const auto n = static_cast<std::size_t>(size);
  try {
    if (f->pos + n > f->data.size()) f->data.resize(static_cast<std::size_t>(f->pos + n));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(f->data.data() + f->pos, buffer, n);
  f->pos += n;
  return size;
}
int OutMap(thandle_t, void**, toff_t*) { return 0; }
void OutUnmap(thandle_t, void*, toff_t) {}

}  // namespace

bool EncodeTiff(const Picture& picture, std::string& file, std::string& error) {
  if (picture.pixels.empty()) return Fail(error, "TIFF: no picture to save");
  // The smallest faithful layout: bi-level, grey, colour, or colour with alpha.
  bool opaque = true, grey = true, bilevel = true;
  for (const std::uint32_t px : picture.pixels) {
    const std::uint32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
    opaque &= (px >> 24) == 0xFF;
    grey &= r == g && g == b;
    bilevel &= r == g && g == b && (r == 0 || r == 255);
  }
  grey &= opaque;
  bilevel &= opaque;
  const std::uint16_t samples = grey ? 1 : opaque ? 3 : 4;
  const std::uint16_t bits = bilevel ? 1 : 8;

  Messages messages;
  Options options(messages);
  if (!options.get()) return Fail(error, "TIFF: cannot set up the writer");
  OutputFile output;
  TiffCloser t;
  t.tif = TIFFClientOpenExt("tiff", "w", &output, FileRead<OutputFile>, OutWrite, FileSeek<OutputFile>, FileClose,
                            FileSize<OutputFile>, OutMap, OutUnmap, options.get());
  if (!t.tif) return Fail(error, Message(messages, "cannot set up the writer"));
  TIFFSetField(t.tif, TIFFTAG_IMAGEWIDTH, picture.width);
  TIFFSetField(t.tif, TIFFTAG_IMAGELENGTH, picture.height);
  TIFFSetField(t.tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t.tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t.tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t.tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t.tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (bits == 8) TIFFSetField(t.tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (samples == 4) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t.tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  TIFFSetField(t.tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t.tif, 0));

  std::vector<std::uint8_t> row;
  try {
    row.resize(bits == 1 ? (std::size_t{picture.width} + 7) / 8 : std::size_t{picture.width} * samples);
  } catch (const std::bad_alloc&) {
    return Fail(error, "TIFF: not enough memory");
  }
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint32_t* src = picture.pixels.data() + std::size_t{y} * picture.width;
    if (bits == 1) {
      std::fill(row.begin(), row.end(), 0);
      for (std::uint32_t x = 0; x < picture.width; ++x)
        if (src[x] & 0xFF) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    } else {
      std::uint8_t* d = row.data();
      for (std::uint32_t x = 0; x < picture.width; ++x) {
        const std::uint32_t px = src[x];
        if (samples == 1) {
          *d++ = px & 0xFF;
          continue;
        }
        *d++ = (px >> 16) & 0xFF;
        *d++ = (px >> 8) & 0xFF;
        *d++ = px & 0xFF;
        if (samples == 4) *d++ = px >> 24;
      }
    }
    if (TIFFWriteScanline(t.tif, row.data(), y, 0) < 0) return Fail(error, Message(messages, "cannot write the picture"));
  }
  if (!TIFFWriteDirectory(t.tif)) return Fail(error, Message(messages, "cannot write the picture"));
  TIFFClose(t.tif);
  t.tif = nullptr;
  file = std::move(output.data);
  return true;
}

}  // namespace kavelin::imagekit
