/*
 * Expands one LZW stream whose codes grow from 9 to 13 bits, read low bit first. Each code is
 * turned into bytes by walking a chain of prefix codes, and a code after the first following a
 * clear also adds a table entry. The width, its limit and the next free code must advance in step
 * with the encoder, so a clear resets all three.
 */
#include <vector>

#include "archive/extract/qrn_arc_io.h"
#include "archive/extract/qrn_unzoo.h"

namespace kavelin::archive {
namespace {

constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEnd = 257;
constexpr std::uint32_t kFirstFree = 258;
constexpr int kMaxBits = 13;
constexpr std::uint32_t kTableSize = 1u << kMaxBits;

}  // namespace

TDecodeResult ZooLzd(const TDecodeIo& Io, std::int64_t PackedSize, std::int64_t UnpackedSize) {
  arc::Input in(Io, PackedSize);
  arc::Output out(Io, in, UnpackedSize, 4092);
  std::uint32_t acc = 0;
  int have = 0, width = 9;
  // The next code, or -1 when the data end inside it.
  auto code = [&]() -> std::int64_t {
    while (have < width) {
      const int b = in.Get();
      if (b < 0) return -1;
      // At most 12 bits are held here, so the new byte never passes bit 19.
      acc |= static_cast<std::uint32_t>(b) << have;
      have += 8;
    }
    const std::uint32_t c = acc & ((1u << width) - 1);
    acc >>= width;
    have -= width;
    return c;
  };

  std::vector<std::uint16_t> next(kTableSize, 0);
  std::vector<std::uint8_t> character(kTableSize, 0);
  std::vector<std::uint8_t> stack;
  stack.reserve(kTableSize);
  std::uint32_t free_code = kFirstFree, limit = 512;
  std::uint32_t old_code = 0;
  std::uint8_t last = 0;
  bool started = false;  // a code after a clear has set the previous string
  for (;;) {
    std::int64_t read = code();
    if (read < 0) return out.Damaged();  // no end code
    if (read == kEnd) return out.Finished();
    if (read == kClear || !started) {
      if (read == kClear) {
        width = 9;
        limit = 512;
        free_code = kFirstFree;
        read = code();
        if (read < 0) return out.Damaged();
        if (read == kEnd) return out.Finished();
      }
      // The first string after a clear is a byte.
      if (read > 255) return out.Damaged();
      old_code = static_cast<std::uint32_t>(read);
      last = static_cast<std::uint8_t>(read);
      started = true;
      if (!out.Put(last)) return out.Halt();
      continue;
    }
    const auto in_code = static_cast<std::uint32_t>(read);
    std::uint32_t c = in_code;
    stack.clear();
    // A code may name the entry about to be added: the previous string plus its own first byte.
    // After 97, code 258 gives 97, 97.
    if (c >= free_code) {
      if (c > free_code) return out.Damaged();
      stack.push_back(last);
      c = old_code;
    }
    // Every prefix is older than its entry, so the walk ends at a byte; bytes come out last first.
    while (c > 255) {
      if (stack.size() >= kTableSize) return out.Damaged();
      stack.push_back(character[c]);
      c = next[c];
    }
    last = static_cast<std::uint8_t>(c);
    stack.push_back(last);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
      if (!out.Put(*it)) return out.Halt();
    // The new string; past the table's end only a clear may follow.
    if (free_code >= kTableSize) return out.Damaged();
    character[free_code] = last;
    next[free_code] = static_cast<std::uint16_t>(old_code);
    ++free_code;
    // Adding entry 511 makes free_code 512, so the next code has 10 bits.
    if (free_code >= limit && width < kMaxBits) {
      ++width;
      limit <<= 1;
    }
    // The whole code is kept, as c has been walked down to a byte.
    old_code = in_code;
  }
}

}  // namespace kavelin::archive
