#include "archive/extract/qrn_lha_pack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "archive/extract/qrn_packed_input.h"

namespace kavelin::archive {
namespace {

constexpr int kN = 4096;             // window
constexpr int kF = 60;               // longest match
constexpr int kThreshold = 2;
constexpr int kNChar = 256 - kThreshold + kF;  // 314 symbols: bytes and lengths 3 to 60
constexpr int kT = kNChar * 2 - 1;   // 627 nodes
constexpr int kR = kT - 1;           // the root
constexpr std::uint32_t kMaxFreq = 0x8000;
constexpr std::size_t kChunk = 32768;

// The static code of a position's upper six bits, by the first byte of input: the value and the
// code's length. Value 0 has 3 bits, 1-3 have 4, 4-11 have 5, 12-23 have 6, 24-47 have 7 and
// 48-63 have 8, assigned in ascending order from all zeros.
struct PositionCode {
  std::array<std::uint8_t, 256> value{}, length{};
  PositionCode() {
    const int lengths[][2] = {{3, 1}, {4, 3}, {5, 8}, {6, 12}, {7, 24}, {8, 16}};  // length, values
    int v = 0, at = 0;
    for (const auto& [len, count] : lengths) {
      for (int k = 0; k < count; ++k, ++v) {
        for (int e = 0; e < (1 << (8 - len)); ++e, ++at) {
          value[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v);
          length[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(len);
        }
      }
    }
  }
};

class Lh1Decoder {
 public:
  Lh1Decoder(const TDecodeIo& io, std::int64_t packed) : io_(io), packed_(packed), in_(io, packed, kChunk) {
    StartHuff();
  }
  TDecodeResult Run(std::int64_t unpacked);

 private:
  std::uint32_t NextByte() {
    const int b = in_.Get();
    if (b < 0) return 0;  // past the data: zero bits
    fed_ += 8;
    return static_cast<std::uint32_t>(b);
  }
  void Refill() {
    while (getlen_ <= 8) {
      getbuf_ = (getbuf_ | (NextByte() << (8 - getlen_))) & 0xFFFF;
      getlen_ += 8;
    }
  }
  std::uint32_t GetBit() {
    Refill();
    const std::uint32_t bit = getbuf_ >> 15;
    getbuf_ = (getbuf_ << 1) & 0xFFFF;
    --getlen_;
    ++used_;
    return bit;
  }
  std::uint32_t GetByte() {
    Refill();
    const std::uint32_t byte = getbuf_ >> 8;
    getbuf_ = (getbuf_ << 8) & 0xFFFF;
    getlen_ -= 8;
    used_ += 8;
    return byte;
  }
  bool Overrun() const { return used_ > fed_; }

  void StartHuff();
  void Reconst();
  void Update(int c);
  int DecodeChar() {
    int c = son_[kR];
    while (c < kT) c = son_[static_cast<std::size_t>(c + static_cast<int>(GetBit()))];
    c -= kT;
    Update(c);
    return c;
  }
  int DecodePosition() {
    static const PositionCode code;
    std::uint32_t i = GetByte();
    const std::uint32_t upper = code.value[i];
    for (int j = code.length[i] - 2; j > 0; --j) i = (i << 1) + GetBit();
    return static_cast<int>((upper << 6) | (i & 0x3F));
  }
  bool Put(std::uint8_t b) {
    if (out_.size() == kChunk && !Flush()) return false;
    out_.push_back(b);
    return true;
  }
  bool Flush() {
    if (out_.empty()) return true;
    const auto n = static_cast<std::uint32_t>(out_.size());
    const bool ok = io_.Write(out_.data(), n) == n;
    out_.clear();
    if (io_.Progress) io_.Progress(std::min<std::int64_t>(static_cast<std::int64_t>(fed_ / 8), packed_), packed_);
    if (io_.Cancelled && io_.Cancelled()) cancelled_ = true;
    return ok;
  }

  const TDecodeIo& io_;
  const std::int64_t packed_;
  TPackedInput in_;
  std::uint32_t getbuf_ = 0;
  int getlen_ = 0;
  std::uint64_t used_ = 0, fed_ = 0;
  std::array<std::uint32_t, kT + 1> freq_{};
  std::array<int, kT + kNChar> prnt_{};
  std::array<int, kT> son_{};
  std::vector<std::uint8_t> out_;
  bool cancelled_ = false;
};

void Lh1Decoder::StartHuff() {
  for (int i = 0; i < kNChar; ++i) {
    freq_[static_cast<std::size_t>(i)] = 1;
    son_[static_cast<std::size_t>(i)] = i + kT;
    prnt_[static_cast<std::size_t>(i + kT)] = i;
  }
  for (int i = 0, j = kNChar; j <= kR; i += 2, ++j) {
    freq_[static_cast<std::size_t>(j)] = freq_[static_cast<std::size_t>(i)] + freq_[static_cast<std::size_t>(i + 1)];
    son_[static_cast<std::size_t>(j)] = i;
    prnt_[static_cast<std::size_t>(i)] = prnt_[static_cast<std::size_t>(i + 1)] = j;
  }
  freq_[kT] = 0xFFFF;
  prnt_[kR] = 0;
}

// The frequencies halved (rounded up) and the tree built again from its leaves.
void Lh1Decoder::Reconst() {
  int j = 0;
  for (int i = 0; i < kT; ++i) {
    if (son_[static_cast<std::size_t>(i)] >= kT) {
      freq_[static_cast<std::size_t>(j)] = (freq_[static_cast<std::size_t>(i)] + 1) / 2;
      son_[static_cast<std::size_t>(j)] = son_[static_cast<std::size_t>(i)];
      ++j;
    }
  }
  for (int i = 0, n = kNChar; n < kT; i += 2, ++n) {
    const std::uint32_t f = freq_[static_cast<std::size_t>(i)] + freq_[static_cast<std::size_t>(i + 1)];
    freq_[static_cast<std::size_t>(n)] = f;
    int k = n - 1;
    while (f < freq_[static_cast<std::size_t>(k)]) --k;
    ++k;
    // Insert the new node at k, after the last one whose frequency does not exceed it.
    std::copy_backward(freq_.begin() + k, freq_.begin() + n, freq_.begin() + n + 1);
    freq_[static_cast<std::size_t>(k)] = f;
    std::copy_backward(son_.begin() + k, son_.begin() + n, son_.begin() + n + 1);
    son_[static_cast<std::size_t>(k)] = i;
  }
  for (int i = 0; i < kT; ++i) {
    const int k = son_[static_cast<std::size_t>(i)];
    if (k >= kT) {
      prnt_[static_cast<std::size_t>(k)] = i;
    } else {
      prnt_[static_cast<std::size_t>(k)] = prnt_[static_cast<std::size_t>(k + 1)] = i;
    }
  }
}

void Lh1Decoder::Update(int sym) {
  if (freq_[kR] == kMaxFreq) Reconst();
  int c = prnt_[static_cast<std::size_t>(sym + kT)];
  do {
    const std::uint32_t k = ++freq_[static_cast<std::size_t>(c)];
    if (k > freq_[static_cast<std::size_t>(c + 1)]) {
      // Swap with the last node whose frequency is below the new one; the sentinel stops it.
      int l = c + 1;
      while (k > freq_[static_cast<std::size_t>(l + 1)]) ++l;
      freq_[static_cast<std::size_t>(c)] = freq_[static_cast<std::size_t>(l)];
      freq_[static_cast<std::size_t>(l)] = k;
      const int i = son_[static_cast<std::size_t>(c)];
      prnt_[static_cast<std::size_t>(i)] = l;
      if (i < kT) prnt_[static_cast<std::size_t>(i + 1)] = l;
      const int j = son_[static_cast<std::size_t>(l)];
      son_[static_cast<std::size_t>(l)] = i;
      prnt_[static_cast<std::size_t>(j)] = c;
      if (j < kT) prnt_[static_cast<std::size_t>(j + 1)] = c;
      son_[static_cast<std::size_t>(c)] = j;
      c = l;
    }
    c = prnt_[static_cast<std::size_t>(c)];
  } while (c != 0);
}

TDecodeResult Lh1Decoder::Run(std::int64_t unpacked) {
  if (unpacked <= 0) return TDecodeResult::Ok;
  std::array<std::uint8_t, kN> window{};
  std::fill(window.begin(), window.begin() + (kN - kF), ' ');
  int r = kN - kF;
  out_.reserve(kChunk);
  std::int64_t produced = 0;
  TDecodeResult result = TDecodeResult::Ok;
  while (produced < unpacked) {
    const int c = DecodeChar();
    if (c < 256) {
      if (Overrun()) {
        result = TDecodeResult::Damaged;
        break;
      }
      if (!Put(static_cast<std::uint8_t>(c))) return TDecodeResult::WriteFailed;
      window[static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(c);
      r = (r + 1) & (kN - 1);
      ++produced;
    } else {
      const int position = DecodePosition();
      if (Overrun()) {
        result = TDecodeResult::Damaged;
        break;
      }
      int src = (r - position - 1) & (kN - 1);
      const std::int64_t length = std::min<std::int64_t>(c - 255 + kThreshold, unpacked - produced);
      for (std::int64_t k = 0; k < length; ++k) {
        const std::uint8_t b = window[static_cast<std::size_t>(src)];
        src = (src + 1) & (kN - 1);
        if (!Put(b)) return TDecodeResult::WriteFailed;
        window[static_cast<std::size_t>(r)] = b;
        r = (r + 1) & (kN - 1);
      }
      produced += length;
    }
    if (cancelled_) {
      result = TDecodeResult::Cancelled;
      break;
    }
  }
  if (!Flush()) return TDecodeResult::WriteFailed;
  return result;
}

}  // namespace

TDecodeResult LZHUnpack(const TDecodeIo& Io, std::int64_t PackedSize, std::int64_t UnpackedSize) {
  return Lh1Decoder(Io, PackedSize).Run(UnpackedSize);
}

}  // namespace kavelin::archive
