// TIFF through libtiff: any page of a multi-page file, every photometric and compression libtiff
// can turn into RGBA; and a picture written back as a one-page TIFF.
#include <tiffio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

struct MemoryFile {
  Bytes data;
  toff_t pos = 0;
};

tmsize_t MemRead(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (size <= 0 || f->pos >= f->data.size()) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->data.size() - f->pos));
  std::memcpy(buffer, f->data.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t MemWriteRefused(thandle_t, void*, tmsize_t) { return 0; }
toff_t MemSeek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data.size() : 0;
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  f->pos = base + offset;
  return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
// Reading straight from the bytes saves libtiff a copy of every strip.
int MemMap(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(h);
  *base = const_cast<std::uint8_t*>(f->data.data());
  *size = f->data.size();
  return 1;
}
void MemUnmap(thandle_t, void*, toff_t) {}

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

}  // namespace

bool DecodeTiff(const TiffSource& source, int page, Picture& out, int& pages, std::string& error) {
  pages = 0;
  Messages messages;
  Options options(messages);
  if (!options.get()) return Fail(error, "TIFF: cannot set up the reader");
  MemoryFile memory{source.memory};
  std::uint64_t file_size = source.memory.size();
  TiffCloser t;
  // "m": no memory mapping of the file, which would turn a file cut short meanwhile into SIGBUS.
  if (source.fd >= 0) {
    struct stat st {};
    if (::fstat(source.fd, &st) != 0) return Fail(error, "TIFF: cannot examine the file");
    file_size = static_cast<std::uint64_t>(st.st_size);
    const int fd = ::dup(source.fd);
    if (fd < 0) return Fail(error, "TIFF: cannot open the file");
    t.tif = TIFFFdOpenExt(fd, "tiff", "rm", options.get());
    if (!t.tif) ::close(fd);
  } else {
    t.tif = TIFFClientOpenExt("tiff", "r", &memory, MemRead, MemWriteRefused, MemSeek, MemClose, MemSize,
                              MemMap, MemUnmap, options.get());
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
  char why[1024] = {};
  if (!TIFFRGBAImageOK(t.tif, why)) return Fail(error, std::string("TIFF: ") + why);

  std::uint64_t held = kMaxImagePixels;
  if (const std::uint64_t ratio = MaxExpansion(compression); ratio != 0) {
    const std::uint64_t pixel_bits = std::max<std::uint64_t>(std::uint64_t{samples} * bits, 1);
    held = file_size > UINT64_MAX / (ratio * 8) ? UINT64_MAX : file_size * ratio * 8 / pixel_bits;
  }
  if (!AllocatePicture(out, width, height, held, error)) return false;
  if (!TIFFReadRGBAImageOriented(t.tif, width, height, out.pixels.data(), ORIENTATION_TOPLEFT, 1)) {
    out = Picture{};
    return Fail(error, Message(messages, "bad picture data"));
  }
  // libtiff gives A B G R from the most significant byte down, with alpha premultiplied.
  for (std::uint32_t& px : out.pixels) px = (px & 0xFF00FF00u) | ((px & 0xFFu) << 16) | ((px >> 16) & 0xFFu);
  Unpremultiply(out);
  return true;
}

namespace {

struct OutputFile {
  std::string data;
  toff_t pos = 0;
};

tmsize_t OutRead(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<OutputFile*>(h);
  if (size <= 0 || f->pos >= f->data.size()) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->data.size() - f->pos));
  std::memcpy(buffer, f->data.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}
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
toff_t OutSeek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<OutputFile*>(h);
  toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data.size() : 0;
  f->pos = base + offset;
  return f->pos;
}
int OutClose(thandle_t) { return 0; }
toff_t OutSize(thandle_t h) { return static_cast<OutputFile*>(h)->data.size(); }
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
  t.tif = TIFFClientOpenExt("tiff", "w", &output, OutRead, OutWrite, OutSeek, OutClose, OutSize, OutMap, OutUnmap,
                            options.get());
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
