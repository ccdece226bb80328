// Writing the object model back as a GIF stream, with the two encoders of the pixel data: LZW with
// a hashed string table, and a run-length encoder that emits only codes every decoder reads
// (plain pixels and codes of runs it has made the decoder learn).
#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/gif/gif_image.h"
#include "imaging/gif/gif_messages.h"

namespace kavelin::gif {

namespace {

// Collects bytes into data sub-blocks of up to 255 bytes.
class SubBlockWriter {
 public:
  explicit SubBlockWriter(TStream& stream) : stream_(stream) {}
  ~SubBlockWriter() { Flush(); }
  void Put(std::uint8_t byte) {
    buffer_[++fill_] = byte;
    if (fill_ == 255) Flush();
  }
  void Flush() {
    if (fill_ == 0) return;
    buffer_[0] = static_cast<std::uint8_t>(fill_);
    stream_.Write(buffer_.data(), fill_ + 1);
    fill_ = 0;
  }

 private:
  TStream& stream_;
  std::array<std::uint8_t, 256> buffer_{};
  std::size_t fill_ = 0;
};

// The pixels of a frame in the order they are written (interlaced: four passes of rows).
class PixelOrder {
 public:
  PixelOrder(const TGIFSubImage& frame, bool interlaced)
      : frame_(frame), width_(frame.Width()), height_(frame.Height()), interlaced_(interlaced) {
    if (interlaced_) Seek();
    if (pass_ < 4) line_ = frame_.Row(row_);
  }
  // False when every pixel has been taken.
  bool Next(int& pixel) {
    if (pass_ >= 4) return false;
    pixel = line_[column_];
    if (++column_ == width_) {
      column_ = 0;
      row_ += interlaced_ ? kStep[pass_] : 1;
      if (interlaced_) {
        Seek();
      } else if (row_ >= height_) {
        pass_ = 4;
      }
      if (pass_ < 4) line_ = frame_.Row(row_);
    }
    return true;
  }

 private:
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  void Seek() {
    while (pass_ < 4 && row_ >= height_) {
      if (++pass_ < 4) row_ = kStart[pass_];
    }
  }
  const TGIFSubImage& frame_;
  int width_;
  int height_;
  bool interlaced_;
  const std::uint8_t* line_ = nullptr;
  int row_ = 0;
  int column_ = 0;
  int pass_ = 0;
};

class CodeWriter {
 public:
  explicit CodeWriter(TStream& stream) : blocks_(stream) {}
  void Emit(int code, int bits) {
    acc_ |= static_cast<std::uint32_t>(code) << held_;
    held_ += bits;
    while (held_ >= 8) {
      blocks_.Put(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      held_ -= 8;
    }
  }
  void Finish() {
    if (held_ > 0) blocks_.Put(static_cast<std::uint8_t>(acc_));
    acc_ = 0;
    held_ = 0;
    blocks_.Flush();
  }

 private:
  SubBlockWriter blocks_;
  std::uint32_t acc_ = 0;
  int held_ = 0;
};

constexpr int kHashSize = 8009;
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

// LZW with a hashed string table: key = prefix * 256 + pixel.
void EncodeLzw(CodeWriter& out, PixelOrder& pixels, int bits, int colors) {
  const int clear = 1 << bits;
  const int end = clear + 1;
  const int initial = bits + 1;
  std::vector<std::uint32_t> keys(kHashSize, kEmpty);
  std::vector<std::uint16_t> codes(kHashSize, 0);
  int width = initial;
  int next = clear + 2;
  const auto reset = [&] {
    out.Emit(clear, width);
    std::fill(keys.begin(), keys.end(), kEmpty);
    width = initial;
    next = clear + 2;
  };
  const auto check = [&](int pixel) {
    if (pixel >= colors) throw GIFException(sInvalidColor);
  };
  reset();
  int pixel = 0;
  if (!pixels.Next(pixel)) {
    out.Emit(end, width);
    return;
  }
  check(pixel);
  int prefix = pixel;
  while (pixels.Next(pixel)) {
    check(pixel);
    const std::uint32_t key = static_cast<std::uint32_t>(prefix) * 256 + static_cast<std::uint32_t>(pixel);
    int h = static_cast<int>((key ^ (key >> 4)) % kHashSize);
    bool found = false;
    while (keys[static_cast<std::size_t>(h)] != kEmpty) {
      if (keys[static_cast<std::size_t>(h)] == key) {
        found = true;
        break;
      }
      // The next slot: a probe that visits every slot. (Doubling the slot number mod 8009 never
      // leaves the half of the table it starts in, and spins once that half is full.)
      h = h + 1 == kHashSize ? 0 : h + 1;
    }
    if (found) {
      prefix = codes[static_cast<std::size_t>(h)];
      continue;
    }
    out.Emit(prefix, width);
    prefix = pixel;
    if (next >= 4095) {
      reset();
      continue;
    }
    keys[static_cast<std::size_t>(h)] = key;
    codes[static_cast<std::size_t>(h)] = static_cast<std::uint16_t>(next);
    // The decoder widens its codes when its next free code reaches 2^width.
    if (next == (1 << width) && width < 12) ++width;
    ++next;
  }
  out.Emit(prefix, width);
  // The decoder adds an entry for this last code too, and may widen before the end code.
  if (next >= (1 << width) && width < 12) ++width;
  out.Emit(end, width);
}

// Run-length coding with codes every decoder reads. After a clear, the codes p, F, F+1, ... (F the
// decoder's next free code, each sent when it equals F) stand for runs of 1, 2, 3, ... of p: each
// is the previous string plus its own first pixel. Short runs go as plain pixel codes. The code
// width follows the decoder's: it grows when the next free code reaches 2^width, up to 12 bits.
// Plain codes clear the table before they would widen (after 2^b - 2 codes, or 9 for b <= 3), so
// a picture without runs keeps its narrowest codes.
void EncodeRle(CodeWriter& out, PixelOrder& pixels, int bits, int colors) {
  const int clear = 1 << bits;
  const int end = clear + 1;
  const int clear_after = bits > 3 ? clear - 2 : 9;
  int width = bits + 1;
  int next = clear + 2;  // the decoder's next free code
  bool fresh = true;     // the decoder adds no entry for the first code after a clear
  int sent = 0;          // codes since the last clear
  bool in_run = false;   // sending the codes of a run, which need the table they made
  const auto do_clear = [&] {
    out.Emit(clear, width);
    width = bits + 1;
    next = clear + 2;
    fresh = true;
    sent = 0;
  };
  // Sends one code and follows the entry the decoder adds for it.
  const auto send = [&](int code) {
    out.Emit(code, width);
    if (!fresh && next < 4096) {
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
    fresh = false;
    if (++sent >= clear_after && !in_run) do_clear();
  };
  const auto triangle_cost = [](int n) {
    int cost = 0;
    for (int k = 1; n > 0; ++k) {
      const int take = std::min(n, k);
      n -= take;
      ++cost;
    }
    return cost;
  };
  const auto flush = [&](int p, int n) {
    if (n < 4 || triangle_cost(n) + 2 >= n) {
      for (int i = 0; i < n; ++i) send(p);
      return;
    }
    in_run = true;
    while (n > 0) {
      do_clear();
      send(p);
      --n;
      const int first_run = next;  // the code of a run of 2
      int length = 2;
      while (n >= length && next < 4096) {
        send(next);
        n -= length;
        ++length;
      }
      if (n > 0 && n < length) {
        // A run the table holds already (or a single pixel).
        send(n == 1 ? p : first_run + n - 2);
        n = 0;
      }
    }
    in_run = false;
    if (sent >= clear_after) do_clear();
  };
  do_clear();
  int pixel = 0;
  int current = -1;
  int count = 0;
  while (pixels.Next(pixel)) {
    if (pixel >= colors) throw GIFException(sInvalidColor);
    if (pixel == current) {
      ++count;
      continue;
    }
    if (count > 0) flush(current, count);
    current = pixel;
    count = 1;
  }
  if (count > 0) flush(current, count);
  out.Emit(end, width);
}

}  // namespace

// ---- items ----

void TGIFHeader::SaveToStream(TStream& stream) const {
  const TGIFVersion version = image_ ? image_->GetVersion() : gv89a;
  if (version == gvUnknown) throw GIFException(sBadVersion);
  stream.Write("GIF", 3);
  stream.Write(version == gv87a ? "87a" : "89a", 3);
  std::uint8_t lsd[7];
  PutU16(lsd, Width);
  PutU16(lsd + 2, Height);
  const int resolution = std::clamp(image_ ? image_->ColorResolution() : ColorResolution(), 0, 7);
  std::uint8_t packed = static_cast<std::uint8_t>(resolution << 4);
  if (!ColorMap.Empty()) {
    packed |= 0x80;
    if (ColorMap.Optimized()) packed |= 0x08;
    packed |= static_cast<std::uint8_t>(ColorMap.BitsPerPixel() - 1);
  }
  lsd[4] = packed;
  lsd[5] = BackgroundIndex;
  lsd[6] = AspectRatio;
  stream.Write(lsd, 7);
  ColorMap.SaveToStream(stream);
}

void TGIFSubImage::SaveToStream(TStream& stream) const {
  for (const auto& e : Extensions) {
    // Written without an image after it, a control extension would be the next image's.
    if (Empty() && dynamic_cast<const TGIFGraphicControlExtension*>(e.get())) continue;
    e->SaveToStream(stream);
  }
  if (Empty()) return;
  std::uint8_t packed = Packed;
  if (ColorMap.Empty()) {
    packed &= 0x58;
  } else {
    // A frame with a local table is written non-interlaced (TGIFImageCore::SaveToStream keeps
    // the frame's own flag in step).
    packed = static_cast<std::uint8_t>(0x80 | (ColorMap.Optimized() ? 0x20 : 0) | (ColorMap.BitsPerPixel() - 1));
  }
  std::uint8_t desc[10] = {0x2C};
  PutU16(desc + 1, static_cast<std::uint16_t>(left_));
  PutU16(desc + 3, static_cast<std::uint16_t>(top_));
  PutU16(desc + 5, static_cast<std::uint16_t>(width_));
  PutU16(desc + 7, static_cast<std::uint16_t>(height_));
  desc[9] = packed;
  stream.Write(desc, 10);
  ColorMap.SaveToStream(stream);
  Compress(stream);
}

void TGIFSubImage::Compress(TStream& stream) const {
  int colors;
  int bits;
  if (!ColorMap.Empty()) {
    colors = ColorMap.Count();
    bits = ColorMap.BitsPerPixel();
  } else {
    bits = image_ ? image_->BitsPerPixel() : 8;
    if (bits == 0) bits = 8;
    colors = 1 << bits;
  }
  bits = std::max(bits, 2);
  WriteByte(stream, static_cast<std::uint8_t>(bits));
  {
    CodeWriter out(stream);
    if (!Empty()) {
      PixelOrder order(*this, Interlaced() && ColorMap.Empty());
      if (image_ && image_->Compression == gcRLE) {
        EncodeRle(out, order, bits, colors);
      } else {
        EncodeLzw(out, order, bits, colors);
      }
    } else {
      out.Emit((1 << bits) + 1, bits + 1);
    }
    out.Finish();
  }
  WriteByte(stream, 0);
}

void TGIFImageCore::SaveToStream(TStream& stream) {
  Progress(psStarting, 0, sProgressSaving);
  try {
    Header.SaveToStream(stream);
    for (std::size_t i = 0; i < Images.size(); ++i) {
      if (!Images[i]->ColorMap.Empty()) Images[i]->SetInterlaced(false);
      Images[i]->SaveToStream(stream);
      Progress(psRunning, static_cast<int>((i + 1) * 100 / Images.size()), sProgressSaving);
    }
    TGIFTrailer trailer(this);
    trailer.SaveToStream(stream);
  } catch (...) {
    Progress(psEnding, 0, sProgressSaving);
    throw;
  }
  Progress(psEnding, 100, sProgressSaving);
}

}  // namespace kavelin::gif
