#include "archive/extract/qrn_delzw.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kavelin::archive {
namespace {

constexpr std::size_t kInputChunk = 32768;
constexpr std::size_t kInputSlack = 64;  // a refill comes when fewer bytes than this remain
constexpr std::size_t kOutputChunk = 16384;
constexpr int kMaxBits = 16;
constexpr int kInitBits = 9;
constexpr std::uint32_t kClear = 256;

class LzwDecoder {
 public:
  LzwDecoder(const TDecodeIo& io, std::int64_t packed) : io_(io), packed_(packed) {}
  TDecodeResult Run();

 private:
  // One read of at most `want` bytes, never past the packed size.
  std::uint32_t ReadSome(std::uint8_t* p, std::size_t want) {
    const std::int64_t left = packed_ - used_;
    if (left <= 0 || want == 0) return 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(want)));
    const std::uint32_t got = std::min(io_.Read(p, n), n);
    used_ += got;
    return got;
  }
  bool Flush() {
    if (out_.empty()) return true;
    const auto n = static_cast<std::uint32_t>(out_.size());
    const bool ok = io_.Write(out_.data(), n) == n;
    out_.clear();
    if (io_.Progress) io_.Progress(used_, packed_);
    return ok;
  }
  // Appends the decoded string (held in stack_ from `from` to its end) in pieces, writing the
  // output out whenever it fills.
  bool Emit(std::size_t from) {
    while (from < stack_.size()) {
      const std::size_t room = kOutputChunk - out_.size();
      const std::size_t n = std::min(room, stack_.size() - from);
      out_.insert(out_.end(), stack_.begin() + static_cast<std::ptrdiff_t>(from),
                  stack_.begin() + static_cast<std::ptrdiff_t>(from + n));
      from += n;
      if (out_.size() >= kOutputChunk && !Flush()) return false;
    }
    return true;
  }

  const TDecodeIo& io_;
  const std::int64_t packed_;
  std::int64_t used_ = 0;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> stack_;  // a string, filled from its end
};

TDecodeResult LzwDecoder::Run() {
  std::uint8_t header[3];
  std::size_t have = 0;
  while (have < sizeof header) {
    const std::uint32_t got = ReadSome(header + have, sizeof header - have);
    if (got == 0) return TDecodeResult::Damaged;
    have += got;
  }
  if (header[0] != 0x1F || header[1] != 0x9D || (header[2] & 0x60) != 0) return TDecodeResult::Damaged;
  const int maxbits = header[2] & 0x1F;
  const bool block_mode = (header[2] & 0x80) != 0;
  if (maxbits > kMaxBits) return TDecodeResult::Damaged;
  const std::uint32_t maxmaxcode = 1u << maxbits;

  std::vector<std::uint16_t> prefix(1u << kMaxBits, 0);
  std::vector<std::uint8_t> suffix(1u << kMaxBits, 0);
  for (std::uint32_t c = 0; c < 256; ++c) suffix[c] = static_cast<std::uint8_t>(c);
  out_.reserve(kOutputChunk);
  stack_.resize(1u << kMaxBits);

  // The input, with zero bytes after the data so that a code near the end reads zeros.
  std::vector<std::uint8_t> in(kInputChunk + kInputSlack + 8, 0);
  std::size_t insize = 0;
  std::uint64_t posbits = 0;
  int n = kInitBits;
  // The largest code of the current size; once the size has grown to the largest, the table's
  // size itself. The first size is always 9 bits up to 511, whatever the largest (so with 9
  // bits the codes grow to 10 when the table is full, as gzip and compress read such streams).
  const auto largest = [&](int bits) { return bits == maxbits ? maxmaxcode : (1u << bits) - 1; };
  std::uint32_t maxcode = (1u << kInitBits) - 1;
  std::uint32_t free_ent = block_mode ? 257 : 256;
  std::int64_t oldcode = -1;
  std::uint8_t finchar = 0;
  std::uint32_t rsize = 0;

  for (;;) {
    // Refill: keep what is not consumed, read more when little is left.
    const std::size_t o = static_cast<std::size_t>(posbits >> 3);
    const std::size_t keep = o < insize ? insize - o : 0;
    if (keep > 0 && o > 0) std::memmove(in.data(), in.data() + o, keep);
    insize = keep;
    posbits = 0;
    if (insize < kInputSlack) {
      rsize = ReadSome(in.data() + insize, kInputChunk);
      insize += rsize;
    }
    // A code read at the end takes up to three bytes: those past the data are zero.
    std::fill_n(in.begin() + static_cast<std::ptrdiff_t>(insize), 4, 0);
    // While data come, only whole groups of n codes are decoded before the next refill (the
    // format pads each group at a code-size change or clear).
    const std::int64_t inbits = rsize > 0 ? static_cast<std::int64_t>(insize - insize % static_cast<std::size_t>(n)) * 8
                                          : static_cast<std::int64_t>(insize) * 8 - (n - 1);
    bool refill = false;
    while (!refill && static_cast<std::int64_t>(posbits) < inbits) {
      const std::uint64_t group = static_cast<std::uint64_t>(n) * 8;
      if (free_ent > maxcode) {
        posbits = (posbits + group - 1) / group * group;
        ++n;
        maxcode = largest(n);
        refill = true;
        continue;
      }
      const std::size_t at = static_cast<std::size_t>(posbits >> 3);
      const std::uint32_t window = in[at] | (in[at + 1] << 8) | (in[at + 2] << 16);
      std::uint32_t code = (window >> (posbits & 7)) & ((1u << n) - 1);
      posbits += static_cast<std::uint64_t>(n);

      if (oldcode == -1) {
        if (code >= 256) return Flush() ? TDecodeResult::Damaged : TDecodeResult::WriteFailed;
        finchar = static_cast<std::uint8_t>(code);
        oldcode = code;
        out_.push_back(finchar);
        if (out_.size() >= kOutputChunk && !Flush()) return TDecodeResult::WriteFailed;
        continue;
      }
      if (code == kClear && block_mode) {
        std::fill(prefix.begin(), prefix.begin() + 256, 0);
        free_ent = 256;
        posbits = (posbits + group - 1) / group * group;
        n = kInitBits;
        maxcode = (1u << kInitBits) - 1;
        refill = true;
        continue;
      }
      const std::uint32_t incode = code;
      std::size_t sp = stack_.size();
      if (code >= free_ent) {
        if (code > free_ent) return Flush() ? TDecodeResult::Damaged : TDecodeResult::WriteFailed;
        stack_[--sp] = finchar;  // the code being defined: the previous string and its first byte
        code = static_cast<std::uint32_t>(oldcode);
      }
      // Each prefix is an earlier code, so a chain is never longer than the table; a damaged one
      // still cannot run past the stack.
      while (code >= 256) {
        if (sp <= 1) return Flush() ? TDecodeResult::Damaged : TDecodeResult::WriteFailed;
        stack_[--sp] = suffix[code];
        code = prefix[code];
      }
      finchar = suffix[code];
      stack_[--sp] = finchar;
      if (!Emit(sp)) return TDecodeResult::WriteFailed;
      if (free_ent < maxmaxcode) {
        prefix[free_ent] = static_cast<std::uint16_t>(oldcode);
        suffix[free_ent] = finchar;
        ++free_ent;
      }
      oldcode = incode;
    }
    if (io_.Cancelled && io_.Cancelled()) return Flush() ? TDecodeResult::Cancelled : TDecodeResult::WriteFailed;
    if (!refill && rsize == 0) break;
  }
  return Flush() ? TDecodeResult::Ok : TDecodeResult::WriteFailed;
}

}  // namespace

TDecodeResult UnLzw(const TDecodeIo& Io, std::int64_t PackedSize) { return LzwDecoder(Io, PackedSize).Run(); }

}  // namespace kavelin::archive
