/*
 * Decodes ARC methods 8 and 9 by dynamic LZW. CodeReader cuts the input into codes of growing
 * width; ArcDecompress turns each code into its string by following the prefix links back to a
 * literal, then writes the stacked bytes in reverse. The two share free_ent and clear: the decoder
 * sets them and the next Get takes the code width from them, so a string must be entered in the
 * table before the next code is read.
 */
#include <array>
#include <vector>

#include "archive/extract/qrn_arc_io.h"
#include "archive/extract/qrn_unarc.h"

namespace kavelin::archive {
namespace {

constexpr int kInitBits = 9;
constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kFirst = 257;

// Codes of `width` bits, least significant first, read in groups of `width` bytes (8 codes); a
// change of width or a clear starts a new group.
class CodeReader {
 public:
  CodeReader(arc::Input& in, int maxbits) : in_(in), maxbits_(maxbits), maxmaxcode_(1u << maxbits) {}
  std::uint32_t free_ent = kFirst;
  bool clear = false;

  // The next code, or -1 at the end of the data.
  std::int64_t Get() {
    if (clear || offset_ >= size_ || free_ent > maxcode_) {
      // Once free_ent is 512 against a maxcode_ of 511, codes grow from 9 to 10 bits and the rest
      // of the old group is dropped. At full width the limit is 4096 for 12 bits, which free_ent
      // can reach but not pass, so growth stops.
      if (free_ent > maxcode_) {
        ++width_;
        maxcode_ = width_ == maxbits_ ? maxmaxcode_ : (1u << width_) - 1;
      }
      if (clear) {
        width_ = kInitBits;
        maxcode_ = (1u << width_) - 1;
        clear = false;
      }
      int got = 0;
      for (; got < width_; ++got) {
        const int c = in_.Get();
        if (c < 0) break;
        buf_[static_cast<std::size_t>(got)] = static_cast<std::uint8_t>(c);
      }
      if (got <= 0) return -1;
      std::fill(buf_.begin() + got, buf_.end(), 0);
      offset_ = 0;
      // A code must start below this bit to lie whole in the bytes got: 9 bytes at width 9 give
      // 64, so the eighth code, at bit 63, is the last. A lone byte gives 0 and ends the data.
      size_ = got * 8 - (width_ - 1);
      if (size_ <= 0) return -1;
    }
    std::uint32_t code = 0;
    for (int k = 0; k < width_; ++k) {
      const int bit = offset_ + k;
      code |= static_cast<std::uint32_t>((buf_[static_cast<std::size_t>(bit >> 3)] >> (bit & 7)) & 1) << k;
    }
    offset_ += width_;
    return code;
  }

 private:
  arc::Input& in_;
  const int maxbits_;
  const std::uint32_t maxmaxcode_;
  int width_ = kInitBits;
  std::uint32_t maxcode_ = (1u << kInitBits) - 1;
  std::array<std::uint8_t, 16> buf_{};
  int offset_ = 0, size_ = 0;
};

}  // namespace

TDecodeResult ArcDecompress(const TDecodeIo& Io, int Method, std::int64_t PackedSize, std::int64_t UnpackedSize,
                            int* Damage) {
  if (Damage) *Damage = msg::BadBlock;
  if (Method != 8 && Method != 9) return TDecodeResult::Damaged;
  arc::Input in(Io, PackedSize);
  arc::Output out(Io, in, UnpackedSize);
  auto fail = [&](int code) {
    if (Damage) *Damage = code;
    return out.Damaged();
  };
  const bool rle = Method == 8;
  int maxbits = 13;
  if (Method == 8) {
    maxbits = in.Get();
    if (maxbits != 12) return fail(msg::IncorrectNumberOfBits);
  }
  const std::uint32_t maxmaxcode = 1u << maxbits;
  std::vector<std::uint16_t> prefix(maxmaxcode, 0);
  std::vector<std::uint8_t> suffix(maxmaxcode, 0);
  for (std::uint32_t c = 0; c < 256; ++c) suffix[c] = static_cast<std::uint8_t>(c);
  std::vector<std::uint8_t> stack;
  stack.reserve(maxmaxcode);
  auto put = [&](std::uint8_t b) { return rle ? out.PutRle(b) : out.Put(b); };

  CodeReader codes(in, maxbits);
  const std::int64_t first = codes.Get();
  if (first < 0) return out.Finished();  // no data at all
  if (first > 255) return out.Damaged();
  std::uint32_t oldcode = static_cast<std::uint32_t>(first);
  std::uint8_t finchar = static_cast<std::uint8_t>(first);
  if (!put(finchar)) return out.Halt();
  for (std::int64_t next = codes.Get(); next >= 0; next = codes.Get()) {
    std::uint32_t code = static_cast<std::uint32_t>(next);
    if (code == kClear) {
      std::fill(prefix.begin(), prefix.begin() + 256, 0);
      codes.clear = true;
      // The code after a clear has no earlier string to extend, yet the loop still adds an entry:
      // it lands on 256, and real strings start at 257 again.
      codes.free_ent = kFirst - 1;
      next = codes.Get();
      if (next < 0) break;
      code = static_cast<std::uint32_t>(next);
    }
    const std::uint32_t incode = code;
    stack.clear();
    // A code equal to free_ent names the string about to be entered: the previous one plus its own
    // first byte. Codes 97, 257 give "a", then "aa".
    if (code >= codes.free_ent) {
      if (code > codes.free_ent) return out.Damaged();
      stack.push_back(finchar);
      code = oldcode;
    }
    while (code >= 256) {
      if (stack.size() >= maxmaxcode) return fail(msg::StackOverflow);  // a chain longer than the table
      stack.push_back(suffix[code]);
      code = prefix[code];
    }
    finchar = suffix[code];
    stack.push_back(finchar);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
      if (!put(*it)) return out.Halt();
    if (codes.free_ent < maxmaxcode) {
      prefix[codes.free_ent] = static_cast<std::uint16_t>(oldcode);
      suffix[codes.free_ent] = finchar;
      ++codes.free_ent;
    }
    oldcode = incode;
  }
  return out.Finished();
}

}  // namespace kavelin::archive
