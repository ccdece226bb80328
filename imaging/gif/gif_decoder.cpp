// The LZW decoder of a frame's pixel data.
//
// After the image descriptor (and local table) comes the minimum code size m, then data
// sub-blocks holding codes packed least significant bit first. Clear code C = 2^m, end code
// E = C + 1, first free code C + 2; codes start m + 1 bits wide and grow to 12. The table has 4096
// entries; once full it stays full, at 12 bits, until a clear.
//
// A damaged stream never reads outside the tables or the frame: short data keeps the pixels
// decoded so far (the rest keeps the fill), codes past the last pixel are skipped to the data's
// terminator, so the next block is read from the right place.
#include <algorithm>
#include <array>

#include "imaging/gif/gif_image.h"
#include "imaging/gif/gif_messages.h"

namespace kavelin::gif {

namespace {

constexpr int kMaxCode = 4096;
constexpr int kMaxCodeSize = 11;  // 12-bit codes at most

// Reads the codes of one frame's data sub-blocks.
class CodeReader {
 public:
  CodeReader(TStream& stream, const TGIFSubImage& frame) : stream_(stream), frame_(frame) {}

  // The next code of `bits` bits, or -1 when the data has ended.
  int Read(int bits) {
    while (held_ < bits) {
      if (at_ < length_) {
        acc_ |= static_cast<std::uint32_t>(block_[at_++]) << held_;
        held_ += 8;
        continue;
      }
      if (!NextBlock()) {
        if (terminated_ && held_ == 0 && !underrun_reported_) {
          underrun_reported_ = true;
          frame_.Warning(gsWarning, sDecodeTooFewBits);
        }
        return -1;
      }
    }
    const int code = static_cast<int>(acc_ & ((1u << bits) - 1));
    acc_ >>= bits;
    held_ -= bits;
    return code;
  }

  // Skips what is left of the data, up to and including its terminator.
  void SkipToTerminator() {
    at_ = length_;
    held_ = 0;
    while (!ended_) NextBlock();
  }

 private:
  // Loads the next sub-block; false at the terminator or the end of the stream.
  bool NextBlock() {
    if (ended_) return false;
    std::uint8_t count = 0;
    if (!ReadByte(stream_, count)) {
      ended_ = true;
      return false;
    }
    if (count == 0) {
      ended_ = terminated_ = true;
      return false;
    }
    std::size_t got = stream_.Read(block_.data(), count);
    if (got < count) {
      frame_.Warning(gsWarning, sOutOfData);
      ended_ = true;
      if (got == 0) return false;
    }
    length_ = got;
    at_ = 0;
    return true;
  }

  TStream& stream_;
  const TGIFSubImage& frame_;
  std::array<std::uint8_t, 255> block_{};
  std::size_t length_ = 0;
  std::size_t at_ = 0;
  std::uint32_t acc_ = 0;
  int held_ = 0;
  bool ended_ = false;       // no more sub-blocks (terminator read or the stream ended)
  bool terminated_ = false;  // the 0 terminator was read
  bool underrun_reported_ = false;
};

class LzwDecoder {
 public:
  LzwDecoder(TStream& stream, const TGIFSubImage& frame, int code_size)
      : codes_(stream, frame), m_(code_size), clear_(1 << code_size), end_(clear_ + 1) {
    for (int i = 0; i < clear_; ++i) suffix_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  }

  // Writes up to `count` pixels; fewer when the code stream ends.
  std::size_t Fill(std::uint8_t* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count && !finished_) {
      if (sp_ == 0 && !Step()) {
        finished_ = true;
        break;
      }
      const std::size_t n = std::min<std::size_t>(sp_, count - done);
      for (std::size_t i = 0; i < n; ++i) out[done++] = stack_[--sp_];
    }
    return done;
  }

  void SkipToTerminator() { codes_.SkipToTerminator(); }

 private:
  // A clear empties only the entries the table was given since the last one: every entry past
  // them is still 0, and the roots never change. (A stream may clear before every pixel.)
  void Reset() {
    if (next_ > clear_ + 2) {
      std::fill(prefix_.begin() + clear_ + 2, prefix_.begin() + next_, std::uint16_t{0});
      std::fill(suffix_.begin() + clear_ + 2, suffix_.begin() + next_, std::uint8_t{0});
    }
    width_ = m_ + 1;
    limit_ = 2 * clear_;
    next_ = clear_ + 2;
    sp_ = 0;
  }

  void Push(int value) {
    if (sp_ >= stack_.size()) throw GIFException(sDecodeCircular);
    stack_[sp_++] = static_cast<std::uint8_t>(value);
  }

  // One code: pushes its string (reversed) onto the stack. False when the data ends.
  bool Step() {
    int code;
    if (first_call_) {
      first_call_ = false;
      code = clear_;  // a stream need not start with a clear
    } else {
      code = codes_.Read(width_);
    }
    if (code < 0) return false;
    if (code == clear_) {
      Reset();
      do {
        code = codes_.Read(width_);
      } while (code == clear_);
      if (code < 0 || code == end_) return EndCode(code);
      first_ = old_ = code;
      Push(code);
      return true;
    }
    if (code == end_) return EndCode(code);
    const int incoming = code;
    if (code >= next_) {
      Push(first_);
      code = old_;
    }
    while (code >= clear_) {
      Push(suffix_[code]);
      if (prefix_[code] == code) throw GIFException(sDecodeCircular);
      code = prefix_[code];
    }
    first_ = suffix_[code];
    Push(first_);
    if (next_ < kMaxCode) {
      prefix_[next_] = static_cast<std::uint16_t>(old_);
      suffix_[next_] = static_cast<std::uint8_t>(first_);
      ++next_;
      if (next_ >= limit_ && limit_ < kMaxCode) {
        limit_ *= 2;
        ++width_;
      }
    }
    old_ = incoming;
    return true;
  }

  // The end code consumes the data's terminator; nothing is read after it.
  bool EndCode(int code) {
    if (code == end_) codes_.SkipToTerminator();
    return false;
  }

  CodeReader codes_;
  const int m_;
  const int clear_;
  const int end_;
  int width_ = 0;
  int limit_ = 0;
  int next_ = 0;
  int first_ = 0;
  int old_ = 0;
  bool first_call_ = true;
  bool finished_ = false;
  std::array<std::uint16_t, kMaxCode> prefix_{};
  std::array<std::uint8_t, kMaxCode> suffix_{};
  std::array<std::uint8_t, kMaxCode + 1> stack_{};
  std::size_t sp_ = 0;
};

}  // namespace

void TGIFSubImage::Decompress(TStream& stream) {
  const auto w = static_cast<std::size_t>(width_);
  const std::size_t pixels = w * static_cast<std::size_t>(height_);
  // The buffer grows with the pixels decoded: a frame's size, read before any of its data, costs
  // nothing until the data fills it. The rows it does not reach show the fill.
  fill_ = transparent_ && gce_ ? gce_->TransparentIndex : 0;
  rows_from_data_ = true;
  Data.clear();
  pass_rows_ = -1;
  if (image_) image_->decoded_pixels += pixels;
  // Room for at least `n` pixels, growing by doubling (so each pixel is copied a few times at
  // most); new pixels hold the fill.
  const auto room = [&](std::size_t n) {
    if (n <= Data.size()) return;
    if (n > Data.capacity()) Data.reserve(std::min(pixels, std::max({n, 2 * Data.capacity(), std::size_t{1} << 16})));
    Data.resize(n, fill_);
  };

  std::uint8_t code_size = 0;
  if (!ReadByte(stream, code_size)) return;
  if (code_size > kMaxCodeSize) throw GIFException(sInvalidData);
  LzwDecoder decoder(stream, *this, code_size);
  if (pixels != 0) {
    if (!Interlaced()) {
      std::size_t done = 0;
      bool data_ended = false;
      while (done < pixels && !data_ended) {
        const std::size_t want = std::min(pixels, std::max(2 * done, done + (std::size_t{1} << 16)));
        room(want);
        // A row's worth at a time, the load's stop asked before each.
        while (done < want) {
          if (image_) image_->AskLoadStop();
          const std::size_t asked = std::min(want - done, w);
          const std::size_t got = decoder.Fill(Data.data() + done, asked);
          done += got;
          if (got < asked) {
            data_ended = true;
            break;
          }
        }
      }
      // Whole rows: the rest of a row the data ended in holds the fill.
      const std::size_t kept = (done + w - 1) / w * w;
      Data.resize(kept);
      std::fill(Data.begin() + static_cast<std::ptrdiff_t>(done), Data.end(), fill_);
    } else {
      // The rows as they come (rows 0, 8, 16, ...; then 4, 12, ...; then 2, 6, ...; then 1, 3,
      // ...), so that the buffer holds no more than the rows decoded; put in order once all came.
      int rows = 0;
      while (rows < height_) {
        if (image_) image_->AskLoadStop();
        const std::size_t at = static_cast<std::size_t>(rows) * w;
        room(at + w);
        const std::size_t got = decoder.Fill(Data.data() + at, w);
        if (got == 0) {
          Data.resize(at);  // a row no data reached is left to the fill
          break;
        }
        ++rows;  // a row the data ended in keeps the fill past its last pixel
        if (got < w) break;
      }
      pass_rows_ = rows;
      if (rows == height_) CompleteRows();
    }
    if (Data.capacity() > Data.size() + Data.size() / 8 + 4096) Data.shrink_to_fit();
  }
  // Whatever is left (codes after the last pixel, a missing end code) up to the terminator.
  decoder.SkipToTerminator();
}

}  // namespace kavelin::gif
