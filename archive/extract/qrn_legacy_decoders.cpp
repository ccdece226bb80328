/*
 * Decodes two old ZIP methods: Unshrink, an LZW with partial clearing, and Unreduce, which picks
 * bytes from follower sets and then expands back-references. Both pull codes through LegacyBits
 * and push bytes through LegacyOut, until the declared size is reached, the input ends or the user
 * cancels. Finish then writes the rest and judges the length. The result is 0 or a msg code.
 */
#include "archive/extract/qrn_legacy_decoders.h"

#include <vector>

#include "archive/engine/qrn_consts.h"

namespace kavelin::archive {
namespace {

// Bits least significant first over the entry's input.
class LegacyBits {
 public:
  explicit LegacyBits(InflateInput& in) : in_(in) {}
  // Bits beyond the n asked for stay in buf_ for the next call. From empty, n = 9 over bytes 0x41,
  // 0x01 gives 0x141 and keeps 7 bits. On false v is not set.
  bool Get(unsigned n, std::uint32_t& v) {
    while (cnt_ < n) {
      std::uint8_t b;
      if (!in_.Byte(b)) return false;
      buf_ |= static_cast<std::uint64_t>(b) << cnt_;
      cnt_ += 8;
    }
    v = static_cast<std::uint32_t>(buf_ & ((1ull << n) - 1));
    buf_ >>= n;
    cnt_ -= n;
    return true;
  }

 private:
  InflateInput& in_;
  std::uint64_t buf_ = 0;
  unsigned cnt_ = 0;
};

// A 32 KB output buffer in front of the write callback.
class LegacyOut {
 public:
  LegacyOut(const TInflateProc& procs, TStream32* out, const TInflateRec& rec) : sink_(procs, out, rec) {}
  bool Put(std::uint8_t b) {
    buf_[n_++] = b;
    // Counts bytes still in the buffer too, so the decode loops can compare it with the declared
    // size without flushing.
    ++produced_;
    return n_ < sizeof buf_ || Flush();
  }
  bool Flush() {
    const bool ok = sink_.Write(buf_, n_);
    n_ = 0;
    return ok;
  }
  std::int64_t Produced() const { return produced_; }

 private:
  InflateOutput sink_;
  std::uint8_t buf_[32768];
  std::size_t n_ = 0;
  std::int64_t produced_ = 0;
};

bool Cancelled(const TInflateProc& p) { return p.Cancel && *p.Cancel; }

// The end of a decode: the rest written out; input that ran out before the entry's size was
// reached leaves the entry short, which is no success whatever its checksum says.
int Finish(LegacyOut& o, const TInflateRec& rec, const TInflateProc& procs) {
  if (!o.Flush()) return msg::ErrorWritingToFile;
  // A cancelled decode also gives 0, so 0 alone does not prove that the entry is complete.
  return o.Produced() < rec.UnpackedSize && !Cancelled(procs) ? msg::UnexpectedEndOfFile : 0;
}

}  // namespace

int Unshrink(TStream32& in, TStream32* out, const TInflateRec& rec, const TInflateProc& procs) {
  constexpr int kCodes = 8192, kFree = -1;
  std::vector<std::int32_t> parent(kCodes, kFree);
  std::vector<std::uint8_t> ch(kCodes, 0), children(kCodes, 0);
  for (int i = 0; i < 256; ++i) ch[i] = static_cast<std::uint8_t>(i);
  std::vector<std::int32_t> free_list(kCodes, 0);
  // Codes are handed out from free_list[next_free] upward; the first is 257, as 256 is the control
  // code.
  for (int i = 257; i < kCodes; ++i) free_list[i] = i;
  int next_free = 257;
  std::vector<std::uint8_t> stack;
  stack.reserve(kCodes);

  InflateInput input(procs, in, rec);
  LegacyBits bits(input);
  LegacyOut o(procs, out, rec);
  unsigned code_size = 9;
  std::uint32_t code;
  if (!bits.Get(code_size, code)) return msg::BadBlock;
  if (code > 255) return msg::BadBlock;
  std::int32_t old_code = static_cast<std::int32_t>(code);
  std::uint8_t first = static_cast<std::uint8_t>(code);
  if (!o.Put(first)) return msg::ErrorWritingToFile;
  while (o.Produced() < rec.UnpackedSize && !Cancelled(procs)) {
    if (!bits.Get(code_size, code)) break;  // the normal end
    if (code == 256) {
      std::uint32_t sub;
      if (!bits.Get(code_size, sub)) break;
      if (sub == 1) {
        // Codes widen only on this command, not when the table fills; 13 bits cover all 8192
        // codes.
        ++code_size;
        if (code_size > 13) return o.Flush(), msg::BadBlock;
      } else if (sub == 2) {
        // Partial clear: every leaf is freed, to be handed out again lowest first.
        std::vector<std::int32_t> leaves;
        // All leaves are collected before one is freed; otherwise a parent losing its last child
        // here would be freed in the same pass. Unused codes have no children and so return to the
        // list too.
        for (int c = 257; c < kCodes; ++c)
          if (children[c] == 0) leaves.push_back(c);
        next_free = kCodes;
        // Filling from the top down leaves the lowest code first: leaves 300 and 400 go to slots
        // 8190 and 8191, and 300 is handed out next.
        for (auto it = leaves.rbegin(); it != leaves.rend(); ++it) {
          const std::int32_t c = *it;
          if (parent[c] != kFree && children[parent[c]] > 0) --children[parent[c]];
          parent[c] = kFree;
          ch[c] = 0;
          children[c] = 0;
          free_list[--next_free] = c;
        }
      } else {
        o.Flush();
        return msg::BadBlock;
      }
      continue;
    }
    if (code >= static_cast<std::uint32_t>(kCodes)) return o.Flush(), msg::BadBlock;
    const std::int32_t in_code = static_cast<std::int32_t>(code);
    std::int32_t c = in_code;
    stack.clear();
    // A code not yet defined stands for the previous string plus its first byte. After a first
    // code 65, code 257 writes "AA" and then becomes the child of 65.
    if (c > 256 && parent[c] == kFree) {
      stack.push_back(first);
      c = old_code;
    }
    while (c > 256) {
      // Reused codes can link into a loop in damaged data; this bound ends the walk.
      if (stack.size() >= static_cast<std::size_t>(kCodes)) return o.Flush(), msg::StackOverflow;
      stack.push_back(ch[c]);
      c = parent[c];
      if (c == kFree) return o.Flush(), msg::BadBlock;
    }
    if (c == 256) return o.Flush(), msg::BadBlock;
    first = ch[c];
    if (!o.Put(first)) return msg::ErrorWritingToFile;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
      if (!o.Put(*it)) return msg::ErrorWritingToFile;
    // With no free code left, decoding goes on with the table as it is until a partial clear.
    if (next_free < kCodes) {
      const std::int32_t n = free_list[next_free++];
      parent[n] = old_code;
      ch[n] = first;
      if (children[old_code] < 255) ++children[old_code];
    }
    old_code = in_code;
  }
  return Finish(o, rec, procs);
}

int Unreduce(TStream32& in, TStream32* out, const TInflateRec& rec, const TInflateProc& procs, int factor) {
  if (factor < 1 || factor > 4) return msg::BadBlock;
  static constexpr std::uint8_t kMask[5] = {0, 0x7F, 0x3F, 0x1F, 0x0F};
  // The low 8 - factor bits of a match's first byte hold its length, the upper factor bits the
  // high part of its distance.
  const std::uint8_t mask = kMask[factor];
  struct Set {
    std::uint8_t n = 0;
    std::uint8_t b[32] = {};
  };
  std::vector<Set> sets(256);
  InflateInput input(procs, in, rec);
  LegacyBits bits(input);
  LegacyOut o(procs, out, rec);
  // The sets are stored from byte 255 down to 0, each as a 6-bit count followed by that many 8-bit
  // followers.
  for (int i = 255; i >= 0; --i) {
    std::uint32_t n;
    if (!bits.Get(6, n)) return rec.UnpackedSize > 0 ? msg::UnexpectedEndOfFile : 0;
    if (n > 32) return msg::BadBlock;
    sets[i].n = static_cast<std::uint8_t>(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      std::uint32_t v;
      if (!bits.Get(8, v)) return rec.UnpackedSize > 0 ? msg::UnexpectedEndOfFile : 0;
      sets[i].b[k] = static_cast<std::uint8_t>(v);
    }
  }
  // The narrowest index that reaches n - 1, at least one bit. Five followers take 3 bits, which
  // can also express 5 to 7, hence the check against s.n below.
  auto bits_for = [](unsigned n) -> unsigned { return n <= 2 ? 1 : n <= 4 ? 2 : n <= 8 ? 3 : n <= 16 ? 4 : 5; };
  std::vector<std::uint8_t> ring(4096, 0);
  std::size_t rpos = 0;
  auto emit = [&](std::uint8_t b) {
    ring[rpos] = b;
    rpos = (rpos + 1) & 4095;
    return o.Put(b);
  };
  int state = 0;
  std::uint32_t v = 0, len = 0;
  std::uint8_t last = 0;
  // The stream's own end is open: it ends where the declared size is reached or the input ends.
  while (o.Produced() < rec.UnpackedSize && !Cancelled(procs)) {
    std::uint32_t c;
    const Set& s = sets[last];
    if (s.n == 0) {
      if (!bits.Get(8, c)) break;
    } else {
      std::uint32_t flag;
      if (!bits.Get(1, flag)) break;
      if (flag) {
        if (!bits.Get(8, c)) break;
      } else {
        std::uint32_t idx;
        if (!bits.Get(bits_for(s.n), idx)) break;
        if (idx >= s.n) return o.Flush(), msg::BadBlock;
        c = s.b[idx];
      }
    }
    // The set is chosen by the last byte decoded from the bits, match bytes included, not by the
    // last byte written.
    last = static_cast<std::uint8_t>(c);
    // State 0 takes literals, 1 the byte after 0x90, 2 an extra length byte and 3 the low distance
    // byte. With factor 4, the bytes 0x90, 0x23, 0x05 copy 3 + 3 bytes from 2 * 256 + 5 + 1 = 518
    // back.
    switch (state) {
      case 0:
        if (c == 0x90) {
          state = 1;
        } else if (!emit(static_cast<std::uint8_t>(c))) {
          return msg::ErrorWritingToFile;
        }
        break;
      case 1:
        if (c == 0) {
          if (!emit(0x90)) return msg::ErrorWritingToFile;
          state = 0;
        } else {
          v = c;
          len = v & mask;
          // A length field of all ones means one more byte adds to it: with factor 4, 15 and then
          // 10 make 25, so 28 bytes are copied.
          state = len == mask ? 2 : 3;
        }
        break;
      case 2:
        len += c;
        state = 3;
        break;
      default: {
        const std::size_t dist = ((v >> (8 - factor)) << 8) + c + 1;
        // A distance of 4096 masks to 0 and starts at rpos, the oldest byte in the ring. Distances
        // reaching before the first output read the ring's initial zeros.
        std::size_t src = (rpos + 4096 - (dist & 4095)) & 4095;
        for (std::uint32_t k = 0; k < len + 3 && o.Produced() < rec.UnpackedSize; ++k) {
          if (!emit(ring[src])) return msg::ErrorWritingToFile;
          src = (src + 1) & 4095;
        }
        state = 0;
        break;
      }
    }
  }
  return Finish(o, rec, procs);
}

}  // namespace kavelin::archive
