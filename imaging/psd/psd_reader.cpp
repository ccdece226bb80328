#include "imaging/psd/psd_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/imagekit/image_kit.h"
#include "platform/text_file.h"


namespace kavelin::psd {

// Every size in the file is big-endian. A document is read front to back in five sections:
//
//  +0        +4       +6          +12        +14    +18       +22     +24         +26
//  +---------+--------+-----------+----------+------+---------+-------+-----------+
//  |"8BPS"   |version |reserved(6)|channels  |rows  |columns  |depth  |colour mode|   header
//  +---------+--------+-----------+----------+------+---------+-------+-----------+
//  | length n (4) | n bytes                                                        colour-mode data
//  | length L (4) | resource blocks, L bytes                                       image resources
//  | length m (4) | m bytes                                                        layers and masks
//  | compression (2) | [row byte counts, 2 bytes x channels x rows] | planes       merged image
namespace {
constexpr size_t kHeaderSize = 26;
constexpr size_t kVersionOffset = 4;
constexpr size_t kReservedOffset = 6;
constexpr size_t kReservedSize = 6;
constexpr size_t kChannelsOffset = 12;
constexpr size_t kRowsOffset = 14;
constexpr size_t kColumnsOffset = 18;
constexpr size_t kDepthOffset = 22;
constexpr size_t kModeOffset = 24;

// A resource block: "8BIM", id (2), name (a length byte, the bytes, a pad byte that makes the
// field even), data size (4, odd sizes padded by one), data.
constexpr uint16_t kResourceHeaderV2 = 1000;
constexpr uint16_t kResourceResolution = 1005;
constexpr uint16_t kResourceDisplayInfo = 1007;
constexpr uint16_t kResourceThumbnailOld = 1033;
constexpr uint16_t kResourceCopyright = 1034;
constexpr uint16_t kResourceThumbnail = 1036;
constexpr uint16_t kResourceGlobalAngle = 1037;
constexpr uint16_t kResourceColourCount = 1046;
constexpr uint16_t kResourceTransparentIndex = 1047;

// Bytes each known resource's fields take; a block declared shorter than its fields is skipped
// as if it were unknown.
constexpr uint32_t kHeaderV2Size = 10;
constexpr uint32_t kResolutionSize = 16;
constexpr uint32_t kDisplayInfoSize = 14;
constexpr uint32_t kThumbnailHeaderSize = 28;
constexpr uint32_t kCopyrightSize = 2;
constexpr uint32_t kGlobalAngleSize = 4;
constexpr uint32_t kColourCountSize = 2;
constexpr uint32_t kTransparentIndexSize = 2;

constexpr uint32_t kIndexedColourDataSize = 768;

constexpr uint16_t kCompressionRaw = 0;
constexpr uint16_t kCompressionRle = 1;
constexpr uint16_t kCompressionZip = 2;
constexpr uint16_t kCompressionZipPrediction = 3;

// PackBits turns at most 2 input bytes into 128 output bytes.
constexpr uint64_t kRleMaxExpansion = 64;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int32_t PelsPerMeter(int16_t dpi) { return static_cast<int32_t>(dpi) * 10000 / 254; }

uint8_t Clamp255(double v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v > 255) return 255;
  return static_cast<uint8_t>(v);
}

// Subtractive inks to one additive primary.
uint8_t InkToPrimary(double ink, double k) {
  return Clamp255(std::floor(255.0 * (1.0 - (ink * (1.0 - k) + k)) + 0.5));
}

double LabRatio(double f) {
  const double cube = f * f * f;
  return cube > 0.008856 ? cube : (f - 16.0 / 116.0) * 0.12841916;
}

uint8_t LinearToSrgb256(double v) {
  v = v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v;
  const double scaled = std::trunc(v * 256.0);
  return Clamp255(scaled);
}

void LabToBgr(double L, double a, double b, uint8_t* bgr) {
  const double fy = (L + 16.0) / 116.0;
  const double fx = fy + a / 500.0;
  const double fz = fy - b / 200.0;
  const double x = 95.047 * LabRatio(fx) * 0.01;
  const double y = 100.0 * LabRatio(fy) * 0.01;
  const double z = 108.883 * LabRatio(fz) * 0.01;
  const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  const double bl = 0.0557 * x - 0.2040 * y + 1.0570 * z;
  bgr[0] = LinearToSrgb256(bl);
  bgr[1] = LinearToSrgb256(g);
  bgr[2] = LinearToSrgb256(r);
}

// How many channel planes a colour mode computes its pixels from (0: the pixels are white).
int ChannelsUsed(int16_t mode, int16_t channels) {
  switch (mode) {
    case kModeGrayscale:
    case kModeDuotone:
    case kModeIndexed: return 1;
    case kModeRgb:
    case kModeLab: return 3;
    case kModeCmyk: return 4;
    case kModeMultichannel: return channels >= 4 ? 4 : 3;
    default: return 0;
  }
}
}  // namespace

// Bytes of a file or of memory, read front to back through a buffer. Every read says how much it
// got, and what is left is known before anything is allocated for it.
class CPSD::Source {
 public:
  Source(const uint8_t* data, size_t size) : data_(data), size_(size), open_(true) {}
  // Only a regular file opens: a FIFO or device would block or never end.
  explicit Source(const std::string& path) {
    FileDescriptor fd = OpenRegularFile(path, &size_);
    if (fd.get() < 0) return;
    file_ = ::fdopen(fd.get(), "rb");
    if (!file_) return;
    fd.release();
    buffer_.resize(kBufferSize);
    open_ = true;
  }
  ~Source() {
    if (file_) std::fclose(file_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  bool IsOpen() const { return open_; }
  uint64_t Remaining() const { return size_ - position_; }

  // Reads exactly `n` bytes or fails (what was there is consumed either way).
  bool Read(uint8_t* out, size_t n) {
    if (n > Remaining()) {
      Skip(Remaining());
      return false;
    }
    if (!file_) {
      std::memcpy(out, data_ + position_, n);
      position_ += n;
      return true;
    }
    while (n > 0) {
      if (head_ == tail_ && !Refill()) return false;
      const size_t take = std::min(n, tail_ - head_);
      std::memcpy(out, buffer_.data() + head_, take);
      head_ += take;
      position_ += take;
      out += take;
      n -= take;
    }
    return true;
  }

  bool ReadByte(uint8_t& out) {
    if (!file_) {
      if (position_ >= size_) return false;
      out = data_[position_++];
      return true;
    }
    if (head_ == tail_ && !Refill()) return false;
    out = buffer_[head_++];
    ++position_;
    return true;
  }

  bool Skip(uint64_t n) {
    if (n > Remaining()) return false;
    if (file_) {
      const uint64_t buffered = tail_ - head_;
      if (n <= buffered) {
        head_ += n;
      } else {
        if (::fseeko(file_, static_cast<off_t>(position_ + n), SEEK_SET) != 0) return false;
        head_ = tail_ = 0;
      }
    }
    position_ += n;
    return true;
  }

  bool Read16(uint16_t& v) {
    uint8_t b[2];
    if (!Read(b, 2)) return false;
    v = Be16(b);
    return true;
  }
  bool Read32(uint32_t& v) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    v = Be32(b);
    return true;
  }

 private:
  static constexpr size_t kBufferSize = 1 << 16;

  bool Refill() {
    const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    head_ = 0;
    tail_ = got;
    return got > 0;
  }

  const uint8_t* data_ = nullptr;
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  bool open_ = false;
  std::vector<uint8_t> buffer_;
  size_t head_ = 0;
  size_t tail_ = 0;
};

int CPSD::Load(const std::string& file_name) {
  Source source(file_name);
  if (!source.IsOpen()) return kPsdCannotOpen;
  return Load(source);
}

int CPSD::LoadFromMemory(const uint8_t* data, size_t size) {
  static const uint8_t kNothing = 0;
  Source source(data ? data : &kNothing, data ? size : 0);
  return Load(source);
}

std::unique_ptr<Bitmap> CPSD::DetachBitmap() {
  mbDetached = true;
  return std::move(mhBitmap);
}

int CPSD::Load(Source& source) {
  mhBitmap.reset();
  if (int r = ReadHeader(source); r != kPsdOk) return r;
  if (int r = ReadColourModeData(source); r != kPsdOk) return r;
  if (int r = ReadImageResources(source); r != kPsdOk) return r;
  if (int r = ReadLayerAndMask(source); r != kPsdOk) return r;
  return ReadImageData(source);
}

int CPSD::ReadHeader(Source& source) {
  uint8_t h[kHeaderSize];
  if (!source.Read(h, sizeof h)) return kPsdBadHeader;
  if (std::memcmp(h, "8BPS", 4) != 0 || Be16(h + kVersionOffset) != 1) return kPsdBadHeader;
  for (size_t i = 0; i < kReservedSize; ++i) {
    if (h[kReservedOffset + i] != 0) return kPsdBadHeader;
  }
  const uint16_t channels = Be16(h + kChannelsOffset);
  const uint32_t rows = Be32(h + kRowsOffset);
  const uint32_t columns = Be32(h + kColumnsOffset);
  // A document without channels has no samples to show; one over the pixel cap is refused before
  // anything is allocated for it.
  if (channels == 0 || channels > INT16_MAX) return kPsdBadHeader;
  if (rows > INT32_MAX || columns > INT32_MAX) return kPsdBadHeader;
  if (uint64_t{rows} * uint64_t{columns} > kMaxImagePixels) return kPsdBadHeader;
  header_info.nChannels = static_cast<int16_t>(channels);
  header_info.nHeight = static_cast<int32_t>(rows);
  header_info.nWidth = static_cast<int32_t>(columns);
  header_info.nBitsPerPixel = static_cast<int16_t>(Be16(h + kDepthOffset));
  header_info.nColourMode = static_cast<int16_t>(Be16(h + kModeOffset));
  return kPsdOk;
}

int CPSD::ReadColourModeData(Source& source) {
  uint32_t length = 0;
  if (!source.Read32(length)) return kPsdBadColourModeData;
  if (length > INT32_MAX || length > source.Remaining()) return kPsdBadColourModeData;
  colour_mode_data.nLength = static_cast<int32_t>(length);
  colour_mode_data.ColourData.assign(length, 254);
  if (length > 0 && !source.Read(colour_mode_data.ColourData.data(), length)) return kPsdBadColourModeData;
  return kPsdOk;
}

int CPSD::ReadImageResources(Source& source) {
  uint32_t section = 0;
  if (!source.Read32(section)) return kPsdBadResources;
  uint64_t consumed = 0;
  while (consumed < section && source.Remaining() > 0) {
    if (consumed % 2 != 0) return kPsdBadResources;
    uint8_t signature[4];
    if (!source.Read(signature, 4)) return kPsdBadResources;
    consumed += 4;
    // A stray signature costs its four bytes; the next block may follow.
    if (std::memcmp(signature, "8BIM", 4) != 0) continue;

    uint16_t id = 0;
    uint8_t name_length = 0;
    if (!source.Read16(id) || !source.ReadByte(name_length)) return kPsdBadResources;
    const uint32_t name_field = name_length + (name_length % 2 == 0 ? 1u : 0u);
    std::vector<uint8_t> name(name_field);
    if (name_field > 0 && !source.Read(name.data(), name_field)) return kPsdBadResources;
    name.resize(name_length);
    mpName = std::move(name);
    uint32_t declared = 0;
    if (!source.Read32(declared)) return kPsdBadResources;
    consumed += 2 + 1 + name_field + 4;
    const uint64_t size = uint64_t{declared} + (declared % 2);

    uint8_t f[kThumbnailHeaderSize];  // the largest field block
    auto fields = [&](uint32_t n) { return size >= n && source.Read(f, n) ? n : 0u; };
    uint32_t read = 0;
    switch (id) {
      case kResourceHeaderV2:
        if ((read = fields(kHeaderV2Size)) != 0) {
          resolution_info_v2 = {static_cast<int16_t>(Be16(f)), static_cast<int16_t>(Be16(f + 2)),
                                static_cast<int16_t>(Be16(f + 4)), static_cast<int16_t>(Be16(f + 6)),
                                static_cast<int16_t>(Be16(f + 8))};
          mbResolutionInfoFilled_v2 = true;
        }
        break;
      case kResourceResolution:
        if ((read = fields(kResolutionSize)) != 0) {
          resolution_info.hRes = static_cast<int16_t>(Be16(f));
          resolution_info.hResFraction = static_cast<int32_t>(Be32(f + 2));
          resolution_info.WidthUnit = static_cast<int16_t>(Be16(f + 6));
          resolution_info.vRes = static_cast<int16_t>(Be16(f + 8));
          resolution_info.vResFraction = static_cast<int32_t>(Be32(f + 10));
          resolution_info.HeightUnit = static_cast<int16_t>(Be16(f + 14));
          mbResolutionInfoFilled = true;
        }
        break;
      case kResourceDisplayInfo:
        if ((read = fields(kDisplayInfoSize)) != 0) {
          display_info.ColourSpace = static_cast<int16_t>(Be16(f));
          for (int i = 0; i < 4; ++i) display_info.Colour[i] = static_cast<int16_t>(Be16(f + 2 + 2 * i));
          display_info.Opacity = static_cast<int16_t>(Be16(f + 10));
          display_info.kind = f[12] == 1;
          display_info.padding = f[13];
          if (display_info.Opacity < 0 || display_info.Opacity > 100 || display_info.padding != 0) {
            return kPsdBadResources;
          }
          mbDisplayInfoFilled = true;
        }
        break;
      case kResourceThumbnailOld:
      case kResourceThumbnail:
        // The header is kept, the picture after it dropped (size - 28 never wraps: the header is
        // only read when the block holds it).
        if ((read = fields(kThumbnailHeaderSize)) != 0) {
          thumbnail = {static_cast<int32_t>(Be32(f)),      static_cast<int32_t>(Be32(f + 4)),
                       static_cast<int32_t>(Be32(f + 8)),  static_cast<int32_t>(Be32(f + 12)),
                       static_cast<int32_t>(Be32(f + 16)), static_cast<int32_t>(Be32(f + 20)),
                       static_cast<int16_t>(Be16(f + 24)), static_cast<int16_t>(Be16(f + 26))};
          mbThumbNailFilled = true;
        }
        break;
      case kResourceCopyright:
        if ((read = fields(kCopyrightSize)) != 0) {
          mbCopyright = Be16(f) == 1;
          mbCopyrightFilled = true;
        }
        break;
      case kResourceGlobalAngle:
        if ((read = fields(kGlobalAngleSize)) != 0) {
          mnGlobalAngle = static_cast<int32_t>(Be32(f));
          mbGlobalAngleFilled = true;
        }
        break;
      case kResourceColourCount:
        if ((read = fields(kColourCountSize)) != 0) {
          mnColourCount = static_cast<int16_t>(Be16(f));
          mbColourCountFilled = true;
        }
        break;
      case kResourceTransparentIndex:
        if ((read = fields(kTransparentIndexSize)) != 0) {
          mnTransparentIndex = static_cast<int16_t>(Be16(f));
          mbTransparentIndexFilled = true;
        }
        break;
      default: break;
    }
    // Whatever was read, the block ends where its declared size says.
    if (!source.Skip(size - read)) return kPsdBadResources;
    consumed += size;
  }
  return consumed == section ? kPsdOk : kPsdBadResources;
}

int CPSD::ReadLayerAndMask(Source& source) {
  uint32_t length = 0;
  if (!source.Read32(length)) return kPsdBadLayerSection;
  if (!source.Skip(length)) return kPsdBadLayerSection;
  return kPsdOk;
}

namespace {
// Decodes one channel of PackBits runs into `out` (`size` bytes, or nothing but the count when
// `out` is null). A run that reaches past the channel's end is cut there and its remaining bytes
// are consumed. `stop` is asked before each `row_bytes` of the channel.
template <class Source>
int UnpackChannel(Source& source, uint8_t* out, uint64_t size, uint64_t row_bytes, const DecodeStop& stop) {
  uint64_t filled = 0;
  uint64_t next_ask = 0;
  uint8_t scratch[128];
  while (filled < size) {
    if (filled >= next_ask) {
      if (stop.Asked()) return kPsdStopped;
      next_ask = filled + std::max<uint64_t>(row_bytes, 1);
    }
    uint8_t n = 0;
    if (!source.ReadByte(n)) return kPsdBadImageData;
    if (n < 128) {
      const uint64_t count = uint64_t{n} + 1;
      const uint64_t keep = std::min(count, size - filled);
      if (out) {
        if (!source.Read(out + filled, keep)) return kPsdBadImageData;
      } else if (!source.Read(scratch, keep)) {
        return kPsdBadImageData;
      }
      if (count > keep && !source.Skip(count - keep)) return kPsdBadImageData;
      filled += keep;
    } else if (n > 128) {
      uint8_t value = 0;
      if (!source.ReadByte(value)) return kPsdBadImageData;
      const uint64_t keep = std::min<uint64_t>(257 - n, size - filled);
      if (out) std::memset(out + filled, value, keep);
      filled += keep;
    }
  }
  return kPsdOk;
}

// Reads one raw channel into `out` (`size` bytes) a row at a time, `stop` asked before each.
template <class Source>
int ReadRawChannel(Source& source, uint8_t* out, uint64_t size, uint64_t row_bytes, const DecodeStop& stop) {
  const uint64_t piece = std::max<uint64_t>(row_bytes, 1);
  for (uint64_t done = 0; done < size; done += piece) {
    if (stop.Asked()) return kPsdStopped;
    if (!source.Read(out + done, static_cast<size_t>(std::min(piece, size - done)))) return kPsdBadImageData;
  }
  return kPsdOk;
}
}  // namespace

int CPSD::ReadImageData(Source& source) {
  // A file that ends before its image data has nothing to show.
  uint16_t compression = 0;
  if (!source.Read16(compression)) return kPsdBadImageData;
  if (compression == kCompressionZip) return kPsdZipCompression;
  if (compression == kCompressionZipPrediction) return kPsdZipPredictionCompression;
  if (compression != kCompressionRaw && compression != kCompressionRle) return kPsdUnknownCompression;

  const int16_t depth = header_info.nBitsPerPixel;
  const uint32_t bytes_per_sample = depth > 0 ? static_cast<uint32_t>(depth) / 8 : 0;
  const uint64_t rows = static_cast<uint64_t>(header_info.nHeight);
  const uint64_t channels = static_cast<uint64_t>(header_info.nChannels);
  const uint64_t row_bytes = static_cast<uint64_t>(header_info.nWidth) * bytes_per_sample;
  const uint64_t plane = rows * row_bytes;
  const uint64_t total = plane * channels;

  // Only the planes the colour mode computes pixels from are kept; the others are read past.
  const bool shown_depth = depth == 8 || depth == 16;
  const uint64_t kept =
      shown_depth ? std::min<uint64_t>(channels, ChannelsUsed(header_info.nColourMode, header_info.nChannels)) : 0;

  if (compression == kCompressionRaw) {
    if (source.Remaining() < total) return kPsdBadImageData;
  } else {
    if (!source.Skip(channels * rows * 2)) return kPsdBadImageData;
    if (source.Remaining() * kRleMaxExpansion < total) return kPsdBadImageData;
  }

  // Each plane is written whole by its read, a row at a time after the stop is asked: nothing
  // is filled first.
  std::vector<ZeroedVector<uint8_t>> planes;
  try {
    planes.resize(kept);
    for (auto& p : planes) p.resize(plane);  // from empty: calloc's zeros
  } catch (const std::bad_alloc&) {
    return kPsdBadImageData;
  }
  for (uint64_t c = 0; c < channels; ++c) {
    uint8_t* out = c < kept ? planes[c].data() : nullptr;
    int result;
    if (compression == kCompressionRaw) {
      result = out ? ReadRawChannel(source, out, plane, row_bytes, Stop) : (source.Skip(plane) ? kPsdOk : kPsdBadImageData);
    } else {
      result = UnpackChannel(source, out, plane, row_bytes, Stop);
    }
    if (result != kPsdOk) return result;
  }

  if (depth == 1) return kPsdDepthOne;
  if (!shown_depth) return kPsdUnsupportedDepth;
  return ProcessImageData(planes, bytes_per_sample);
}

int CPSD::ProcessImageData(const std::vector<ZeroedVector<uint8_t>>& planes, uint32_t bytes_per_sample) {
  const int32_t width = header_info.nWidth;
  const int32_t height = header_info.nHeight;
  if (width <= 0 || height <= 0) return kPsdNoBitmap;
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  if (mbResolutionInfoFilled) {
    bitmap->x_pels_per_meter = PelsPerMeter(resolution_info.hRes);
    bitmap->y_pels_per_meter = PelsPerMeter(resolution_info.vRes);
  }
  if (Stop.Asked()) return kPsdStopped;
  // Every pixel is written below, a row at a time after the stop is asked: nothing is filled
  // first, and a decode stopped midway touched only the rows it wrote.
  try {
    bitmap->bits.resize(static_cast<size_t>(bitmap->stride) * static_cast<size_t>(height));  // from empty: zeros
  } catch (const std::bad_alloc&) {
    return kPsdNoBitmap;
  }

  const int16_t mode = header_info.nColourMode;
  const int channels = header_info.nChannels;
  const int needed = mode == kModeMultichannel ? 3 : ChannelsUsed(mode, header_info.nChannels);
  if (channels < needed) return kPsdBadImageData;
  if (mode == kModeIndexed && (colour_mode_data.ColourData.size() != kIndexedColourDataSize || mnColourCount < 1)) {
    return kPsdBadImageData;
  }

  const double M = bytes_per_sample == 2 ? 65536.0 : 256.0;
  const uint32_t step = bytes_per_sample;
  // The sample at `i` of channel plane `c`: its upper byte, or its whole value.
  auto high = [&](int c, size_t i) { return planes[c][i * step]; };
  auto value = [&](int c, size_t i) -> uint32_t {
    const uint8_t* p = planes[c].data() + i * step;
    return step == 2 ? Be16(p) : p[0];
  };
  const uint8_t* table = colour_mode_data.ColourData.data();

  // One pass over the pixels per mode, rows top-down into the bottom-up bitmap, until the stop
  // says so.
  bool stopped = false;
  auto each_pixel = [&](auto&& compute) {
    for (int32_t y = 0; y < height; ++y) {
      if (Stop.Asked()) {
        stopped = true;
        return;
      }
      uint8_t* px = bitmap->bits.data() + static_cast<size_t>(height - 1 - y) * bitmap->stride;
      size_t i = static_cast<size_t>(y) * static_cast<size_t>(width);
      for (int32_t x = 0; x < width; ++x, ++i, px += 3) compute(i, px);
    }
  };
  switch (mode) {
    case kModeGrayscale:
    case kModeDuotone:
      each_pixel([&](size_t i, uint8_t* px) { px[0] = px[1] = px[2] = high(0, i); });
      break;
    case kModeIndexed:
      each_pixel([&](size_t i, uint8_t* px) {
        const uint8_t k = high(0, i);
        px[0] = table[512 + k];
        px[1] = table[256 + k];
        px[2] = table[k];
      });
      break;
    case kModeRgb:
      each_pixel([&](size_t i, uint8_t* px) {
        px[0] = high(2, i);
        px[1] = high(1, i);
        px[2] = high(0, i);
      });
      break;
    case kModeCmyk:
    case kModeMultichannel: {
      const bool black = planes.size() >= 4;
      each_pixel([&](size_t i, uint8_t* px) {
        const double c = 1.0 - value(0, i) / M;
        const double m = 1.0 - value(1, i) / M;
        const double ye = 1.0 - value(2, i) / M;
        const double k = black ? 1.0 - value(3, i) / M : 0.0;
        px[0] = InkToPrimary(ye, k);
        px[1] = InkToPrimary(m, k);
        px[2] = InkToPrimary(c, k);
      });
      break;
    }
    case kModeLab:
      each_pixel([&](size_t i, uint8_t* px) {
        const double L = std::trunc(value(0, i) / (M * 0.01));
        const double a = std::trunc(value(1, i) / (M / 256.0) - 128.0);
        const double b = std::trunc(value(2, i) / (M / 256.0) - 128.0);
        LabToBgr(L, a, b, px);
      });
      break;
    default:  // other modes are shown white
      each_pixel([](size_t, uint8_t* px) { px[0] = px[1] = px[2] = 255; });
      break;
  }
  if (stopped) return kPsdStopped;
  mhBitmap = std::move(bitmap);
  return kPsdOk;
}

}  // namespace kavelin::psd
