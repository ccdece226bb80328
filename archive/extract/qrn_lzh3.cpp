/*
 * Turns one packed entry into bytes by expanding Huffman-coded literals and back references. Run
 * pulls a symbol through DecodeC, which reads new code tables whenever a block's symbols are used
 * up, and for a match pulls the distance through DecodeP. Both take their bits from one shared
 * reader, so the order of calls must follow the order of fields in the data. Output gathers in the
 * window, which is at once the write buffer and the history for matches.
 */
#include "archive/extract/qrn_lzh3.h"

#include <algorithm>
#include <array>
#include <vector>

#include "archive/extract/qrn_lzh_bits.h"

namespace kavelin::archive {
namespace {

constexpr int kNC = 510;  // 256 bytes and 254 match lengths
constexpr int kNT = 19;   // code-length symbols
constexpr int kTBit = 5;
constexpr int kCBit = 9;
constexpr int kCTableBits = 12;
constexpr int kPTableBits = 8;
// DictBits 16 gives the 17; the position lengths must also fit the 32 entries of pt_.
constexpr int kMaxNP = 17;

// A Huffman table: a lookup of the top `bits` bits, and trees below it for longer codes.
template <int N, int Bits>
struct Table {
  std::array<std::uint16_t, N> len{};
  std::array<std::uint16_t, 1 << Bits> lookup{};
  std::array<std::uint16_t, 2 * N> left{}, right{};

  // Builds the table from len[0..n); false when the lengths form no complete code.
  bool Make(int n) {
    std::uint32_t count[17] = {}, start[18] = {}, weight[17] = {};
    for (int i = 0; i < n; ++i) {
      if (len[i] > 16) return false;
      ++count[len[i]];
    }
    // Codes are left-aligned in 16 bits, so a complete set sums to 65536, which the mask turns
    // into 0. Lengths 1, 2, 2 give 32768 + 16384 + 16384.
    for (int k = 1; k <= 16; ++k) start[k + 1] = (start[k] + (count[k] << (16 - k))) & 0xFFFF;
    if (start[17] != 0) return false;
    if (count[0] == static_cast<std::uint32_t>(n)) {
      // No code at all: nothing of an earlier table may be left to decode.
      lookup.fill(0);
      return true;
    }
    constexpr int jut = 16 - Bits;
    for (int k = 1; k <= Bits; ++k) {
      start[k] >>= jut;
      weight[k] = 1u << (Bits - k);
    }
    for (int k = Bits + 1; k <= 16; ++k) weight[k] = 1u << (16 - k);
    // The entries past the short codes are the roots of the long ones' trees (0: none yet).
    const std::uint32_t first_long = start[Bits + 1] >> jut;
    // 0 means that the short codes fill the whole lookup. A complete code without short ones would
    // need more symbols than either table has.
    if (first_long != 0)
      for (std::uint32_t i = first_long; i < (1u << Bits); ++i) lookup[i] = 0;
    // Tree nodes are numbered from n up, so a value below n is a symbol. Decode must therefore get
    // the same n as Make.
    int avail = n;
    const std::uint32_t mask = 1u << (15 - Bits);
    for (int ch = 0; ch < n; ++ch) {
      const int l = len[ch];
      if (l == 0) continue;
      const std::uint32_t next = start[l] + weight[l];
      if (l <= Bits) {
        // Also stops sets whose sum wrapped to 0: four codes of length 1 sum to 131072, and with 8
        // lookup bits the third would end at 384, past 256.
        if (next > (1u << Bits)) return false;
        for (std::uint32_t i = start[l]; i < next; ++i) lookup[i] = static_cast<std::uint16_t>(ch);
      } else {
        std::uint32_t k = start[l];
        std::uint16_t* p = &lookup[(k >> jut) & ((1u << Bits) - 1)];
        for (int i = l - Bits; i != 0; --i) {
          if (*p == 0) {
            if (avail >= 2 * N) return false;
            left[avail] = right[avail] = 0;
            *p = static_cast<std::uint16_t>(avail++);
          }
          p = (k & mask) ? &right[*p] : &left[*p];
          k <<= 1;
        }
        *p = static_cast<std::uint16_t>(ch);
      }
      // Codes of one length go to symbols in ascending order. With 8 lookup bits, lengths 1, 2, 2
      // fill entries 0-127, 128-191 and 192-255.
      start[l] = next;
    }
    return true;
  }

  // The symbol at the reader's position (n: the alphabet size); its bits are used.
  int Decode(lzh::BitReader& in, int n) const {
    const std::uint32_t bb = in.Peek();
    int j = lookup[bb >> (16 - Bits)];
    std::uint32_t mask = 1u << (15 - Bits);
    while (j >= n) {
      // The mask runs out once all 16 bits are followed without reaching a symbol.
      if (mask == 0) return -1;
      j = (bb & mask) ? right[j] : left[j];
      mask >>= 1;
    }
    in.FillBuf(len[j]);
    return j;
  }

  // Every code gives the one symbol `c`, and uses no bits.
  void Single(int n, int c) {
    // Zero lengths are what make Decode use no bits.
    std::fill(len.begin(), len.begin() + n, 0);
    lookup.fill(static_cast<std::uint16_t>(c));
  }
};

class LzhDecoder {
 public:
  LzhDecoder(const TDecodeIo& io, const TLzhParams& p, std::int64_t packed, std::int64_t unpacked)
      : io_(io),
        p_(p),
        np_(p.DictBits + 1),
        packed_(packed),
        unpacked_(unpacked),
        window_(p.WindowSize),
        in_(io, packed, p.WindowSize) {}

  TDecodeResult Run();

 private:
  bool ReadPtLen(int nn, int nbit, int special);
  bool ReadCLen();
  int DecodeC();
  int DecodeP();
  // Setting i_ to 0 leaves the old bytes in place, and matches still reach back to them. So this
  // may run only when the window is full or after the last byte; an earlier call would break the
  // distances.
  bool Flush() {
    if (i_ == 0) return true;
    const auto n = static_cast<std::uint32_t>(i_);
    const bool ok = io_.Write(window_.data(), n) == n;
    i_ = 0;
    if (io_.Progress) io_.Progress(in_.BytesUsed(), packed_);
    if (io_.Cancelled && io_.Cancelled()) cancelled_ = true;
    return ok;
  }
  bool Put(std::uint8_t b) {
    window_[i_++] = b;
    return i_ < window_.size() || Flush();
  }

  const TDecodeIo& io_;
  const TLzhParams p_;
  const int np_;
  const std::int64_t packed_, unpacked_;
  std::vector<std::uint8_t> window_;
  std::size_t i_ = 0;
  lzh::BitReader in_;
  Table<kNC, kCTableBits> c_;
  Table<32, kPTableBits> pt_;  // the code-length code, then the position code of a block
  std::uint32_t blocksize_ = 0;
  bool cancelled_ = false;  // seen at the last write of the window
};

// Reads lengths of 3 bits each, where 7 is extended by one for each following 1 bit up to a 0: 111
// then 1110 is length 10, using 7 bits. After entry number `special`, 2 bits give a run of 0 to 3
// zero lengths; -1 turns this off.
bool LzhDecoder::ReadPtLen(int nn, int nbit, int special) {
  const int n = static_cast<int>(in_.GetBits(nbit));
  if (n == 0) {
    const int c = static_cast<int>(in_.GetBits(nbit));
    if (c >= nn) return false;
    pt_.Single(32, c);
    return true;
  }
  if (n > nn) return false;
  int i = 0;
  while (i < n) {
    int c = static_cast<int>(in_.Peek() >> 13);
    if (c == 7) {
      std::uint32_t mask = 1u << 12;
      while (mask & in_.Peek()) {
        mask >>= 1;
        ++c;
      }
      if (c > 16) return false;
    }
    in_.FillBuf(c < 7 ? 3 : c - 3);
    pt_.len[static_cast<std::size_t>(i++)] = static_cast<std::uint16_t>(c);
    if (i == special) {
      int zeros = static_cast<int>(in_.GetBits(2));
      if (i + zeros > nn) return false;
      while (zeros-- > 0) pt_.len[static_cast<std::size_t>(i++)] = 0;
    }
  }
  // pt_ serves two alphabets in turn, so lengths left from the other one must be cleared.
  std::fill(pt_.len.begin() + i, pt_.len.end(), 0);
  return pt_.Make(nn);
}

bool LzhDecoder::ReadCLen() {
  const int n = static_cast<int>(in_.GetBits(kCBit));
  if (n == 0) {
    const int c = static_cast<int>(in_.GetBits(kCBit));
    if (c >= kNC) return false;
    c_.Single(kNC, c);
    return true;
  }
  if (n > kNC) return false;
  int i = 0;
  while (i < n) {
    const int c = pt_.Decode(in_, kNT);
    if (c < 0) return false;
    // Symbol 0 is one zero length, 1 a run of 3 to 18 and 2 a run of 20 to 531, hence the bound
    // check. Symbols 3 to 18 stand for lengths 1 to 16.
    if (c <= 2) {
      const int zeros = c == 0 ? 1 : c == 1 ? static_cast<int>(in_.GetBits(4)) + 3 : static_cast<int>(in_.GetBits(kCBit)) + 20;
      if (i + zeros > kNC) return false;
      std::fill(c_.len.begin() + i, c_.len.begin() + i + zeros, 0);
      i += zeros;
    } else {
      c_.len[static_cast<std::size_t>(i++)] = static_cast<std::uint16_t>(c - 2);
    }
  }
  std::fill(c_.len.begin() + i, c_.len.end(), 0);
  return c_.Make(kNC);
}

int LzhDecoder::DecodeC() {
  if (blocksize_ == 0) {
    blocksize_ = in_.GetBits(16);
    // The order matters: ReadCLen decodes with the pt_ table just read, and the last call then
    // replaces it with the position code.
    if (blocksize_ == 0 || !ReadPtLen(kNT, kTBit, 3) || !ReadCLen() || !ReadPtLen(np_, p_.PosBits, -1)) return -1;
  }
  --blocksize_;
  return c_.Decode(in_, kNC);
}

int LzhDecoder::DecodeP() {
  int j = pt_.Decode(in_, np_);
  // Symbol 0 is distance 1 and a negative one is damage. Otherwise j gives the top bit: j = 5 with
  // 4 more bits gives 16 to 31, one less than the distance.
  if (j <= 0) return j;
  return static_cast<int>((1u << (j - 1)) + in_.GetBits(j - 1));
}

TDecodeResult LzhDecoder::Run() {
  if (p_.DictBits + 1 > kMaxNP || p_.PosBits < 1 || p_.PosBits > 5 || window_.empty()) return TDecodeResult::Damaged;
  if (unpacked_ <= 0) return TDecodeResult::Ok;  // nothing to decode, nothing read
  in_.Start();
  std::int64_t produced = 0;
  TDecodeResult result = TDecodeResult::Ok;
  while (produced < unpacked_) {
    const int c = DecodeC();
    // Zero bits past the end can decode as valid symbols, so this is tested before anything is
    // output.
    if (c < 0 || in_.Overrun()) {
      result = TDecodeResult::Damaged;
      break;
    }
    if (c <= 255) {
      ++produced;
      if (!Put(static_cast<std::uint8_t>(c))) return TDecodeResult::WriteFailed;
    } else {
      // Symbol 256 is length 3 and 509 is length 256; the last match is cut to the entry's size.
      const std::int64_t length = std::min<std::int64_t>(c - 253, unpacked_ - produced);
      const int d = DecodeP();
      // A distance before the data decoded so far, or farther than the window holds.
      if (d < 0 || in_.Overrun() || d + 1 > produced || static_cast<std::size_t>(d) + 1 > window_.size()) {
        result = TDecodeResult::Damaged;
        break;
      }
      const std::size_t w = window_.size();
      // Adding w keeps the unsigned sum from going below 0: with w = 26624, i_ = 2 and d = 4, src
      // is 26621, near the window's end.
      std::size_t src = (i_ + w - static_cast<std::size_t>(d) - 1) % w;
      // Copying byte by byte lets a match overlap its own output; d = 0 repeats the last byte.
      for (std::int64_t k = 0; k < length; ++k) {
        const std::uint8_t b = window_[src];
        if (++src == w) src = 0;
        if (!Put(b)) return TDecodeResult::WriteFailed;
      }
      produced += length;
    }
    if (cancelled_) {
      result = TDecodeResult::Cancelled;
      break;
    }
  }
  // Runs after damage or cancelling too, so the bytes decoded so far are still written.
  if (!Flush()) return TDecodeResult::WriteFailed;
  return result;
}

}  // namespace

TLzhParams lzh_initialize(std::uint8_t CrcWidth, std::uint8_t DictBits, std::uint8_t PosBits, std::uint8_t Mode) {
  TLzhParams p;
  p.CrcWidth = CrcWidth;
  p.DictBits = DictBits;
  p.PosBits = PosBits;
  p.Mode = Mode;
  // The window can be smaller than 2^DictBits, as for 16 bits with mode 0; Run then refuses
  // distances beyond it.
  p.WindowSize = Mode >= 5 || DictBits == 15 ? 65536 : 26624;
  return p;
}

TDecodeResult lzh_decode(const TDecodeIo& Io, const TLzhParams& Params, std::int64_t PackedSize,
                         std::int64_t UnpackedSize) {
  return LzhDecoder(Io, Params, PackedSize, UnpackedSize).Run();
}

}  // namespace kavelin::archive
