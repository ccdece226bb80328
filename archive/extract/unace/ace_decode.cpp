#include "archive/extract/unace/ace_decode.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kavelin::archive::ace {

namespace {

// Symbols of the main code: 0-255 literals, 256-259 one of the last four distances, 260-282 a new
// distance of (symbol - 260) bits, 283 (ACE 2.0) a mode switch.
constexpr unsigned kMaxCodeWidth = 11, kWidthCodeWidth = 7;
constexpr unsigned kTypeCode = 260 + kMaxDictBits + 1;
constexpr unsigned kMainCodes = 260 + kMaxDictBits + 3;
constexpr unsigned kLenCodes = 256;
constexpr std::uint16_t kNoSymbol = 0xFFFF;

// ACE 2.0 modes.
// ACE 2.0 modes: 0 (plain LZ77) and 2 (LZ77 with x86 calls and jumps made absolute) are decoded;
// 1 (delta), 3 (sound) and 4 (pictures) are not.
constexpr unsigned kModeLz77 = 0, kModeExe = 2;

// The packed data as little-endian 32-bit words whose bits are taken from the top. Past the end
// it gives zeros and remembers that bits were taken that the data do not hold.
class BitReader {
 public:
  explicit BitReader(const AceDecoder::ReadFn& read) : read_(read) {}

  std::uint32_t Peek(unsigned n) {
    Fill();
    return n == 0 ? 0 : static_cast<std::uint32_t>(bits_ >> (64 - n));
  }
  void Skip(unsigned n) {
    bits_ <<= n;
    count_ -= static_cast<int>(n);
    used_ += n;
  }
  std::uint32_t Bits(unsigned n) {
    const std::uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  // True once more bits were taken than the data hold.
  bool Overrun() const { return used_ > real_; }

 private:
  void Fill() {
    while (count_ <= 32) {
      std::uint8_t w[4] = {0, 0, 0, 0};
      std::size_t got = 0;
      while (got < 4) {
        if (at_ == have_) {
          at_ = 0;
          have_ = eof_ ? 0 : read_(buf_.data(), buf_.size());
          if (have_ == 0) {
            eof_ = true;
            break;
          }
        }
        w[got++] = buf_[at_++];
      }
      real_ += got * 8;
      const std::uint64_t word = static_cast<std::uint64_t>(w[0]) | static_cast<std::uint64_t>(w[1]) << 8 |
                                 static_cast<std::uint64_t>(w[2]) << 16 | static_cast<std::uint64_t>(w[3]) << 24;
      bits_ |= word << (32 - count_);
      count_ += 32;
    }
  }

  const AceDecoder::ReadFn& read_;
  std::array<std::uint8_t, 8192> buf_{};
  std::size_t have_ = 0, at_ = 0;
  bool eof_ = false;
  std::uint64_t bits_ = 0;  // the next bits, from the top
  int count_ = 0;
  std::uint64_t used_ = 0, real_ = 0;
};

// The order in which codes are handed out: symbols by width, longest first, ties in the order
// the format's encoder leaves them. That encoder sorts with a quicksort that is not stable, and
// the codes of equal width follow the exact order it produces, so that sort is reproduced here.
void SortWidthsDescending(std::vector<std::uint8_t>& keys, std::vector<std::uint16_t>& values, int left, int right) {
  int l = left, r = right;
  const std::uint8_t m = keys[right];
  for (;;) {
    while (keys[l] > m) ++l;
    while (keys[r] < m) --r;
    if (l <= r) {
      std::swap(keys[l], keys[r]);
      std::swap(values[l], values[r]);
      ++l;
      --r;
    }
    if (l >= r) break;
  }
  if (left < r) {
    if (left < r - 1) {
      SortWidthsDescending(keys, values, left, r);
    } else if (keys[left] < keys[r]) {
      std::swap(keys[left], keys[r]);
      std::swap(values[left], values[r]);
    }
  }
  if (right > l) {
    if (l < right - 1) {
      SortWidthsDescending(keys, values, l, right);
    } else if (keys[l] < keys[right]) {
      std::swap(keys[l], keys[right]);
      std::swap(values[l], values[right]);
    }
  }
}

}  // namespace

// A prefix code looked up in one table of 2^width entries, filled from the shortest code on.
class Huffman {
 public:
  // False when the widths over-subscribe the code space or leave part of it unused. A code of
  // one symbol (or none) gets that symbol (or the first) one bit; the other half stays unused
  // and decoding there is damage.
  bool Build(const std::uint8_t* widths, std::size_t n, unsigned max_width) {
    max_width_ = max_width;
    const std::size_t full = std::size_t{1} << max_width;
    table_.assign(full, kNoSymbol);
    widths_.assign(widths, widths + n);
    if (n == 0) return false;
    std::vector<std::uint8_t> keys(widths, widths + n);
    std::vector<std::uint16_t> syms(n);
    for (std::size_t i = 0; i < n; ++i) syms[i] = static_cast<std::uint16_t>(i);
    if (n > 1) SortWidthsDescending(keys, syms, 0, static_cast<int>(n) - 1);
    std::size_t used = 0;
    while (used < n && keys[used] != 0) ++used;
    if (used < 2) {
      widths_[syms[0]] = 1;
      keys[0] = 1;
      used = 1;
    }
    std::size_t next = 0;
    for (std::size_t i = used; i-- > 0;) {
      if (keys[i] > max_width) return false;
      const std::size_t span = std::size_t{1} << (max_width - keys[i]);
      if (next + span > full) return false;
      std::fill_n(table_.begin() + static_cast<std::ptrdiff_t>(next), span, syms[i]);
      next += span;
    }
    return true;
  }

  // The next symbol; kNoSymbol on a code the table does not hold.
  std::uint16_t Decode(BitReader& br) const {
    const std::uint16_t s = table_[br.Peek(max_width_)];
    if (s != kNoSymbol) br.Skip(widths_[s]);
    return s;
  }

 private:
  unsigned max_width_ = 0;
  std::vector<std::uint16_t> table_;
  std::vector<std::uint8_t> widths_;
};

// The widths of a code of `num_codes` symbols, themselves coded: their count, the smallest and
// the number of distinct width steps, a small code for the steps (3-bit widths), then the steps
// with runs of repeats; each width is the previous one plus its step, modulo the step count.
bool ReadWidths(BitReader& br, Huffman& out, unsigned num_codes, unsigned max_width) {
  std::size_t num_widths = br.Bits(9) + 1;
  num_widths = std::min<std::size_t>(num_widths, num_codes);
  const unsigned lower = br.Bits(4), upper = br.Bits(4);
  std::uint8_t ww[16] = {};
  for (unsigned i = 0; i <= upper; ++i) ww[i] = static_cast<std::uint8_t>(br.Bits(3));
  Huffman width_code;
  if (!width_code.Build(ww, upper + 1, kWidthCodeWidth)) return false;
  std::vector<std::uint8_t> widths(num_codes, 0);
  std::size_t i = 0;
  while (i < num_widths) {
    const std::uint16_t s = width_code.Decode(br);
    if (s == kNoSymbol || br.Overrun()) return false;
    if (s < upper) {
      widths[i++] = static_cast<std::uint8_t>(s);
    } else {
      std::size_t run = br.Bits(4) + 4;
      run = std::min(run, num_widths - i);
      i += run;  // zeros: the same width as before
    }
  }
  if (upper > 0)
    for (std::size_t k = 1; k < num_widths; ++k) widths[k] = static_cast<std::uint8_t>((widths[k] + widths[k - 1]) % upper);
  for (std::size_t k = 0; k < num_widths; ++k) {
    if (widths[k] == 0) continue;
    if (widths[k] + lower > max_width) return false;
    widths[k] = static_cast<std::uint8_t>(widths[k] + lower);
  }
  return out.Build(widths.data(), num_widths, max_width);
}

// One entry's decode.
struct AceDecoder::Impl {
  AceDecoder& d;
  BitReader br;
  const WriteFn& write;
  std::int64_t left;        // bytes still to give out
  std::uint64_t flushed;    // window position given out up to (absolute)
  Huffman main_code, len_code;
  std::uint32_t syms_left = 0;
  // In the x86 mode: the bytes before `exe_scan` are final.
  bool exe = false;
  std::uint64_t exe_scan = 0;
  const std::uint64_t entry_start;
  Impl(AceDecoder& dec, const ReadFn& read, const WriteFn& w, std::int64_t n)
      : d(dec), br(read), write(w), left(n), flushed(dec.total_), entry_start(dec.total_) {}

  std::uint8_t& At(std::uint64_t i) { return d.window_[i & d.window_mask_]; }

  // Undoes the x86 mode up to `end` (absolute): the encoder made the 32-bit operand of each E8
  // (call) and the low 16 bits of each E9 (jump) absolute by adding the opcode's position in
  // the entry. An opcode whose operand would reach past `end` is left as it is.
  void ExeScan(std::uint64_t end) {
    while (exe_scan + 5 <= end) {
      const std::uint8_t op = At(exe_scan);
      if (op != 0xE8 && op != 0xE9) {
        ++exe_scan;
        continue;
      }
      std::uint32_t v = 0;
      for (int k = 4; k >= 1; --k) v = v << 8 | At(exe_scan + static_cast<unsigned>(k));
      const auto pos = static_cast<std::uint32_t>(exe_scan - entry_start);
      v = op == 0xE8 ? v - pos : (v & 0xFFFF0000u) | ((v - pos) & 0xFFFFu);
      for (unsigned k = 1; k <= 4; ++k, v >>= 8) At(exe_scan + k) = static_cast<std::uint8_t>(v);
      exe_scan += 5;
    }
  }

  // Ends the x86 mode at the data decoded so far.
  void ExeEnd() {
    if (!exe) return;
    ExeScan(d.total_);
    exe = false;
  }

  void Put(std::uint8_t b) { d.window_[d.total_++ & d.window_mask_] = b; }

  // Gives out the window bytes up to `upto` (absolute), at most `left`.
  bool Flush(std::uint64_t upto) {
    while (flushed < upto && left > 0) {
      const std::uint64_t at = flushed & d.window_mask_;
      std::uint64_t n = std::min<std::uint64_t>(upto - flushed, d.window_.size() - at);
      n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(left));
      if (!write(d.window_.data() + at, static_cast<std::size_t>(n))) return false;
      flushed += n;
      left -= static_cast<std::int64_t>(n);
    }
    return true;
  }


  AceResult Run(bool v2) {
    while (left > 0 || d.total_ > flushed) {
      // Give out what is complete.
      if (d.total_ - flushed >= d.window_.size() / 2 || static_cast<std::int64_t>(d.total_ - flushed) >= left) {
        std::uint64_t upto = d.total_;
        if (exe) {
          if (static_cast<std::int64_t>(d.total_ - flushed) >= left) {
            ExeEnd();  // the entry's last bytes
          } else {
            ExeScan(d.total_);
            upto = exe_scan;
          }
        }
        if (!Flush(upto)) return AceResult::WriteFailed;
        if (left == 0) return AceResult::Ok;
      }
      if (syms_left == 0) {
        if (!ReadWidths(br, main_code, kMainCodes, kMaxCodeWidth) ||
            !ReadWidths(br, len_code, kLenCodes, kMaxCodeWidth))
          return AceResult::Damaged;
        syms_left = br.Bits(15);
        if (br.Overrun()) return AceResult::Damaged;
        continue;
      }
      --syms_left;
      const std::uint16_t sym = main_code.Decode(br);
      if (sym == kNoSymbol || br.Overrun()) return AceResult::Damaged;
      if (sym < 256) {
        Put(static_cast<std::uint8_t>(sym));
      } else if (sym < kTypeCode) {
        std::uint32_t dist = 0, len = 0;
        if (sym < 260) {
          const unsigned idx = sym - 256;
          dist = d.dist_hist_[idx];
          for (unsigned k = idx; k > 0; --k) d.dist_hist_[k] = d.dist_hist_[k - 1];
          d.dist_hist_[0] = dist;
          const std::uint16_t l = len_code.Decode(br);
          if (l == kNoSymbol) return AceResult::Damaged;
          len = l + (idx > 1 ? 3 : 2);
        } else {
          const unsigned bits = sym - 260;
          dist = bits < 2 ? bits : (1u << (bits - 1)) | br.Bits(bits - 1);
          const std::uint16_t l = len_code.Decode(br);
          if (l == kNoSymbol) return AceResult::Damaged;
          len = l + (dist <= 255 ? 2 : dist <= 8191 ? 3 : 4);
          for (unsigned k = 3; k > 0; --k) d.dist_hist_[k] = d.dist_hist_[k - 1];
          d.dist_hist_[0] = dist;
        }
        if (br.Overrun()) return AceResult::Damaged;
        // The source must lie among the bytes the window holds.
        if (static_cast<std::uint64_t>(dist) + 1 > d.total_ - d.first_held_ || dist + 1 > d.window_.size())
          return AceResult::Damaged;
        for (std::uint32_t k = 0; k < len; ++k) Put(d.window_[(d.total_ - dist - 1) & d.window_mask_]);
      } else if (v2 && sym == kTypeCode) {
        if (AceResult r = SwitchMode(); r != AceResult::Ok) return r;
      } else {
        return AceResult::Damaged;
      }
    }
    return AceResult::Ok;
  }

  // A mode switch of ACE 2.0.
  AceResult SwitchMode() {
    const unsigned m = br.Bits(8);
    if (br.Overrun()) return AceResult::Damaged;
    ExeEnd();
    if (m == kModeLz77) return AceResult::Ok;
    if (m != kModeExe) return AceResult::Unsupported;
    // Its one parameter: 1 is calls and jumps, the form we know; any other fails as unsupported.
    const unsigned param = br.Bits(8);
    if (br.Overrun()) return AceResult::Damaged;
    if (param != 1) return AceResult::Unsupported;
    exe = true;
    exe_scan = d.total_;
    return AceResult::Ok;
  }
};

void AceDecoder::Reset() {
  window_.clear();
  window_mask_ = 0;
  total_ = 0;
  first_held_ = 0;
  std::fill(std::begin(dist_hist_), std::end(dist_hist_), 0u);
}

AceResult AceDecoder::Decode(const ReadFn& read, const WriteFn& write, std::uint8_t type, std::uint16_t param,
                             std::int64_t unpacked, bool solid) {
  if (unpacked < 0) return AceResult::Damaged;
  if (type == 0) {
    std::vector<std::uint8_t> buf(65536);
    while (unpacked > 0) {
      const std::size_t n = read(buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(unpacked, 65536)));
      if (n == 0) return AceResult::Damaged;
      if (!write(buf.data(), n)) return AceResult::WriteFailed;
      unpacked -= static_cast<std::int64_t>(n);
    }
    return AceResult::Ok;
  }
  if (type != 1 && type != 2) return AceResult::Unsupported;
  const unsigned bits = std::min(kMaxDictBits, (param & 15u) + kMinDictBits);
  const std::size_t size = std::size_t{1} << bits;
  if (!solid || window_.empty()) Reset();
  if (window_.size() < size) {
    // A larger dictionary than the previous entry's: the decoded bytes keep their order.
    std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> grown(size);
    const std::uint64_t keep = std::min<std::uint64_t>(total_ - first_held_, window_.size());
    for (std::uint64_t i = total_ - keep; i < total_; ++i) grown[i & (size - 1)] = window_[i & window_mask_];
    first_held_ = total_ - keep;
    window_.swap(grown);
    window_mask_ = static_cast<std::uint32_t>(size - 1);
  }
  if (unpacked == 0) return AceResult::Ok;
  // The last distances start afresh with each entry; only the window goes on.
  std::fill(std::begin(dist_hist_), std::end(dist_hist_), 0u);
  Impl impl(*this, read, write, unpacked);
  return impl.Run(type == 2);
}

}  // namespace kavelin::archive::ace
