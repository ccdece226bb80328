#include "archive/extract/qrn_lha_pack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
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
  std::array<std::uint8_t, 64> first{}, bits{};  // per value: its code left-aligned, its length
  PositionCode() {
    const int lengths[][2] = {{3, 1}, {4, 3}, {5, 8}, {6, 12}, {7, 24}, {8, 16}};  // length, values
    int v = 0, at = 0;
    for (const auto& [len, count] : lengths) {
      for (int k = 0; k < count; ++k, ++v) {
        first[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(at);
        bits[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(len);
        for (int e = 0; e < (1 << (8 - len)); ++e, ++at) {
          value[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v);
          length[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(len);
        }
      }
    }
  }
};

// Bytes collected and written through the write callback in pieces of 32,768.
struct ChunkedOutput {
  explicit ChunkedOutput(const TDecodeIo& io) : io(io) { buf.reserve(kChunk); }
  bool Put(std::uint8_t b) {
    if (buf.size() == kChunk && !Flush()) return false;
    buf.push_back(b);
    return true;
  }
  bool Flush() {
    if (buf.empty()) return true;
    const auto n = static_cast<std::uint32_t>(buf.size());
    const bool ok = io.Write(buf.data(), n) == n;
    buf.clear();
    if (after_flush) after_flush();
    return ok;
  }
  const TDecodeIo& io;
  std::vector<std::uint8_t> buf;
  std::function<void()> after_flush;
};

// The adaptive Huffman code of bytes and match lengths, kept alike by both sides: a tree of
// 627 nodes whose leaves are the 314 symbols, each node's frequency the count of its symbols
// coded so far; children are siblings at son[p] and son[p] + 1 (the second is the 1 bit).
struct AdaptiveTree {
  AdaptiveTree() { Start(); }
  void Start();
  // Halves the frequencies (rounded up) and builds the tree again from its leaves.
  void Reconst();
  // Counts one more `sym`, keeping the nodes in frequency order.
  void Update(int sym);

  std::array<std::uint32_t, kT + 1> freq{};  // freq[kT] is a sentinel above every count
  std::array<int, kT + kNChar> prnt{};        // parents; prnt[kT + s] is the leaf of symbol s
  std::array<int, kT> son{};                  // first child, or kT + symbol for a leaf
};

void AdaptiveTree::Start() {
  for (int i = 0; i < kNChar; ++i) {
    freq[static_cast<std::size_t>(i)] = 1;
    son[static_cast<std::size_t>(i)] = i + kT;
    prnt[static_cast<std::size_t>(i + kT)] = i;
  }
  for (int i = 0, j = kNChar; j <= kR; i += 2, ++j) {
    freq[static_cast<std::size_t>(j)] = freq[static_cast<std::size_t>(i)] + freq[static_cast<std::size_t>(i + 1)];
    son[static_cast<std::size_t>(j)] = i;
    prnt[static_cast<std::size_t>(i)] = prnt[static_cast<std::size_t>(i + 1)] = j;
  }
  freq[kT] = 0xFFFF;
  prnt[kR] = 0;
}

void AdaptiveTree::Reconst() {
  int j = 0;
  for (int i = 0; i < kT; ++i) {
    if (son[static_cast<std::size_t>(i)] >= kT) {
      freq[static_cast<std::size_t>(j)] = (freq[static_cast<std::size_t>(i)] + 1) / 2;
      son[static_cast<std::size_t>(j)] = son[static_cast<std::size_t>(i)];
      ++j;
    }
  }
  for (int i = 0, n = kNChar; n < kT; i += 2, ++n) {
    const std::uint32_t f = freq[static_cast<std::size_t>(i)] + freq[static_cast<std::size_t>(i + 1)];
    freq[static_cast<std::size_t>(n)] = f;
    int k = n - 1;
    while (f < freq[static_cast<std::size_t>(k)]) --k;
    ++k;
    // Insert the new node at k, after the last one whose frequency does not exceed it.
    std::copy_backward(freq.begin() + k, freq.begin() + n, freq.begin() + n + 1);
    freq[static_cast<std::size_t>(k)] = f;
    std::copy_backward(son.begin() + k, son.begin() + n, son.begin() + n + 1);
    son[static_cast<std::size_t>(k)] = i;
  }
  for (int i = 0; i < kT; ++i) {
    const int k = son[static_cast<std::size_t>(i)];
    if (k >= kT) {
      prnt[static_cast<std::size_t>(k)] = i;
    } else {
      prnt[static_cast<std::size_t>(k)] = prnt[static_cast<std::size_t>(k + 1)] = i;
    }
  }
}

void AdaptiveTree::Update(int sym) {
  if (freq[kR] == kMaxFreq) Reconst();
  int c = prnt[static_cast<std::size_t>(sym + kT)];
  do {
    const std::uint32_t k = ++freq[static_cast<std::size_t>(c)];
    if (k > freq[static_cast<std::size_t>(c + 1)]) {
      // Swap with the last node whose frequency is below the new one; the sentinel stops it.
      int l = c + 1;
      while (k > freq[static_cast<std::size_t>(l + 1)]) ++l;
      freq[static_cast<std::size_t>(c)] = freq[static_cast<std::size_t>(l)];
      freq[static_cast<std::size_t>(l)] = k;
      const int i = son[static_cast<std::size_t>(c)];
      prnt[static_cast<std::size_t>(i)] = l;
      if (i < kT) prnt[static_cast<std::size_t>(i + 1)] = l;
      const int j = son[static_cast<std::size_t>(l)];
      son[static_cast<std::size_t>(l)] = i;
      prnt[static_cast<std::size_t>(j)] = c;
      if (j < kT) prnt[static_cast<std::size_t>(j + 1)] = c;
      son[static_cast<std::size_t>(c)] = j;
      c = l;
    }
    c = prnt[static_cast<std::size_t>(c)];
  } while (c != 0);
}

class Lh1Decoder {
 public:
  Lh1Decoder(const TDecodeIo& io, std::int64_t packed) : io_(io), packed_(packed), in_(io, packed, kChunk), out_(io) {
    out_.after_flush = [this] { AfterFlush(); };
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

  int DecodeChar() {
    int c = tree_.son[kR];
    while (c < kT) c = tree_.son[static_cast<std::size_t>(c + static_cast<int>(GetBit()))];
    c -= kT;
    tree_.Update(c);
    return c;
  }
  int DecodePosition() {
    static const PositionCode code;
    std::uint32_t i = GetByte();
    const std::uint32_t upper = code.value[i];
    for (int j = code.length[i] - 2; j > 0; --j) i = (i << 1) + GetBit();
    return static_cast<int>((upper << 6) | (i & 0x3F));
  }
  bool Put(std::uint8_t b) { return out_.Put(b); }
  bool Flush() { return out_.Flush(); }
  // After each piece written: the progress, and a look at the cancel flag.
  void AfterFlush() {
    if (io_.Progress) io_.Progress(std::min<std::int64_t>(static_cast<std::int64_t>(fed_ / 8), packed_), packed_);
    if (io_.Cancelled && io_.Cancelled()) cancelled_ = true;
  }

  const TDecodeIo& io_;
  const std::int64_t packed_;
  TPackedInput in_;
  std::uint32_t getbuf_ = 0;
  int getlen_ = 0;
  std::uint64_t used_ = 0, fed_ = 0;
  AdaptiveTree tree_;
  ChunkedOutput out_;
  bool cancelled_ = false;
};

TDecodeResult Lh1Decoder::Run(std::int64_t unpacked) {
  if (unpacked <= 0) return TDecodeResult::Ok;
  std::array<std::uint8_t, kN> window{};
  std::fill(window.begin(), window.begin() + (kN - kF), ' ');
  int r = kN - kF;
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

// The encoder: the longest match of 3 to 60 bytes among the positions of the last 4,036 bytes
// (the nearest one among equally long ones), found through chains of the positions that start
// with the same three bytes.
class Lh1Encoder {
 public:
  explicit Lh1Encoder(const TDecodeIo& io) : io_(io), out_(io) {}
  TDecodeResult Run();

 private:
  static constexpr std::size_t kHashSize = 1u << 14;
  static constexpr int kMaxDistance = kN - kF;  // older bytes are overwritten by the look-ahead

  // The byte at stream position p (p >= -(kN - kF): the blanks before the data).
  std::uint8_t At(std::int64_t p) const { return p < 0 ? ' ' : data_[static_cast<std::size_t>(p)]; }
  std::size_t Hash(std::int64_t p) const {
    return ((At(p) << 10) ^ (At(p + 1) << 5) ^ At(p + 2)) & (kHashSize - 1);
  }
  void Insert(std::int64_t p) {
    const std::size_t h = Hash(p);
    chain_[static_cast<std::size_t>(p + kBlanks)] = head_[h];
    head_[h] = p;
  }
  bool PutBits(std::uint64_t bits, int count) {
    for (int k = count - 1; k >= 0; --k) {
      byte_ = static_cast<std::uint8_t>((byte_ << 1) | ((bits >> k) & 1));
      if (++nbits_ == 8) {
        if (!PutByte(byte_)) return false;
        byte_ = 0;
        nbits_ = 0;
      }
    }
    return true;
  }
  bool PutByte(std::uint8_t b) { return out_.Put(b); }
  bool Flush() { return out_.Flush(); }
  // The symbol's path from the root's children down to its leaf (a node's bit is its place
  // among its siblings: the second is 1), sent from the root down; then the tree counts it.
  // Paths of any length: a tree of many rebuilds can be deeper than 16.
  bool EncodeChar(int c) {
    path_.clear();
    for (int k = tree_.prnt[static_cast<std::size_t>(c + kT)]; k != kR; k = tree_.prnt[static_cast<std::size_t>(k)])
      path_.push_back(static_cast<std::uint8_t>(k & 1));
    for (auto it = path_.rbegin(); it != path_.rend(); ++it)
      if (!PutBits(*it, 1)) return false;
    tree_.Update(c);
    return true;
  }
  // The upper six bits of the position with the static code, the lower six as they are.
  bool EncodePosition(int position) {
    static const PositionCode code;
    const int upper = position >> 6;
    return PutBits(code.first[static_cast<std::size_t>(upper)] >> (8 - code.bits[static_cast<std::size_t>(upper)]),
                   code.bits[static_cast<std::size_t>(upper)]) &&
           PutBits(static_cast<std::uint64_t>(position & 0x3F), 6);
  }

  const TDecodeIo& io_;
  static constexpr std::int64_t kBlanks = kN - kF;
  std::vector<std::uint8_t> data_;
  std::vector<std::int64_t> head_, chain_;
  AdaptiveTree tree_;
  ChunkedOutput out_;
  std::vector<std::uint8_t> path_;
  std::uint8_t byte_ = 0;
  int nbits_ = 0;
};

TDecodeResult Lh1Encoder::Run() {
  // The whole input first: the match finder looks back along it.
  std::vector<std::uint8_t> buf(kChunk);
  for (;;) {
    const std::uint32_t got = io_.Read(buf.data(), static_cast<std::uint32_t>(buf.size()));
    if (got == 0) break;
    data_.insert(data_.end(), buf.begin(), buf.begin() + got);
    if (io_.Cancelled && io_.Cancelled()) return TDecodeResult::Cancelled;
  }
  const auto n = static_cast<std::int64_t>(data_.size());
  head_.assign(kHashSize, INT64_MIN);
  chain_.assign(static_cast<std::size_t>(n + kBlanks), INT64_MIN);
  // The 60 blanks before the data are where matches may start from the beginning on. A
  // position is hashed by its first three bytes, so only those with three bytes before the
  // data's end go into the chains (an input of one or two bytes is never searched).
  for (std::int64_t p = -kF; p < 0 && p + 2 < n; ++p) Insert(p);
  for (std::int64_t r = 0; r < n;) {
    const std::int64_t ahead = std::min<std::int64_t>(kF, n - r);
    int best = 0;
    std::int64_t best_p = 0;
    if (ahead > kThreshold) {
      for (std::int64_t p = head_[Hash(r)]; p != INT64_MIN && r - p <= kMaxDistance;
           p = chain_[static_cast<std::size_t>(p + kBlanks)]) {
        int len = 0;
        while (len < ahead && At(p + len) == At(r + len)) ++len;
        if (len > best) {  // the chain runs from the nearest: the first of a length wins
          best = len;
          best_p = p;
          if (len == ahead) break;
        }
      }
    }
    int step = 1;
    if (best > kThreshold) {
      if (!EncodeChar(255 - kThreshold + best) || !EncodePosition(static_cast<int>(r - best_p - 1)))
        return TDecodeResult::WriteFailed;
      step = best;
    } else if (!EncodeChar(data_[static_cast<std::size_t>(r)])) {
      return TDecodeResult::WriteFailed;
    }
    for (int k = 0; k < step; ++k, ++r)
      if (r + 2 < n) Insert(r);
  }
  if (nbits_ > 0 && !PutBits(0, 8 - nbits_)) return TDecodeResult::WriteFailed;
  return Flush() ? TDecodeResult::Ok : TDecodeResult::WriteFailed;
}

}  // namespace

TDecodeResult LZHUnpack(const TDecodeIo& Io, std::int64_t PackedSize, std::int64_t UnpackedSize) {
  return Lh1Decoder(Io, PackedSize).Run(UnpackedSize);
}

TDecodeResult LzhPack(const TDecodeIo& Io) { return Lh1Encoder(Io).Run(); }

}  // namespace kavelin::archive
