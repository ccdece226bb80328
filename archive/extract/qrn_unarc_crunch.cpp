#include <memory>
#include <array>

#include "archive/extract/qrn_arc_io.h"
#include "archive/extract/qrn_unarc.h"

namespace kavelin::archive {
namespace {

constexpr std::uint16_t kNone = 0xFFFF;  // no predecessor; also the empty half byte
constexpr std::size_t kTableSize = 4096;

// The string table of the hashed LZW: every string is a slot holding its last byte and the
// slot of the string before it; a slot is found by a hash of the two, then along a chain.
class HashTable {
 public:
  explicit HashTable(bool new_hash) : new_hash_(new_hash) {
    for (int c = 0; c < 256; ++c) Enter(kNone, static_cast<std::uint8_t>(c));
  }
  struct Entry {
    bool used = false;
    std::uint16_t next = 0, pred = kNone;
    std::uint8_t follower = 0;
  };
  const Entry& operator[](std::uint32_t code) const { return e_[code]; }

  // False when no slot is free (a full table adds nothing).
  bool Enter(std::uint16_t pred, std::uint8_t c) {
    std::uint32_t slot = Hash(pred, c);
    if (e_[slot].used) {
      // To the end of the chain, then the next free slot from 101 places further on.
      for (std::size_t steps = 0; e_[slot].next != 0; ++steps) {
        if (steps >= kTableSize) return false;
        slot = e_[slot].next;
      }
      const std::uint32_t last = slot;
      slot = (last + 101) % kTableSize;
      for (std::size_t steps = 0; e_[slot].used; ++steps) {
        if (steps >= kTableSize) return false;
        slot = (slot + 1) % kTableSize;
      }
      e_[last].next = static_cast<std::uint16_t>(slot);
    }
    e_[slot] = {true, 0, pred, c};
    return true;
  }

 private:
  std::uint32_t Hash(std::uint16_t pred, std::uint8_t c) const {
    const std::uint32_t sum = (static_cast<std::uint32_t>(pred) + c) & 0xFFFF;
    if (new_hash_) return (sum * 15073u) % kTableSize;
    const std::uint32_t k = (sum | 0x800) & 0xFFFF;
    return ((k * k) >> 6) % kTableSize;
  }

  const bool new_hash_;
  std::array<Entry, kTableSize> e_{};
};

}  // namespace

TDecodeResult ArcUncrunch(const TDecodeIo& Io, int Method, std::int64_t PackedSize, std::int64_t UnpackedSize,
                          int* Damage) {
  if (Damage) *Damage = msg::BadBlock;
  if (Method < 5 || Method > 7) return TDecodeResult::Damaged;
  arc::Input in(Io, PackedSize);
  arc::Output out(Io, in, UnpackedSize);
  auto overflow = [&] {
    if (Damage) *Damage = msg::StackOverflow;
    return out.Damaged();
  };
  auto put = [&](std::uint8_t b) { return Method == 5 ? out.Put(b) : out.PutRle(b); };

  // 12-bit codes, most significant first: two codes in three bytes.
  std::uint16_t held = kNone;
  auto code = [&]() -> int {
    if (held == kNone) {
      const int b1 = in.Get();
      const int b2 = b1 < 0 ? -1 : in.Get();
      if (b2 < 0) return -1;
      held = static_cast<std::uint16_t>(b2 & 0x0F);
      return (b1 << 4) | (b2 >> 4);
    }
    const int b = in.Get();
    const int c = b < 0 ? -1 : (held << 8) | b;
    held = kNone;
    return c;
  };

  auto table = std::make_unique<HashTable>(Method == 7);
  int codes_left = 4096 - 256;
  std::array<std::uint8_t, kTableSize> stack{};
  int first = code();
  if (first < 0) return out.Finished();
  if (!(*table)[static_cast<std::uint32_t>(first)].used) return out.Damaged();
  std::uint32_t oldcode = static_cast<std::uint32_t>(first);
  std::uint8_t last = (*table)[oldcode].follower;
  if (!put(last)) return out.Halt();
  for (int next = code(); next >= 0; next = code()) {
    std::size_t depth = 0;
    std::uint32_t c = static_cast<std::uint32_t>(next);
    if (!(*table)[c].used) {
      // The string being defined: the previous one and its first byte.
      stack[depth++] = last;
      c = oldcode;
    }
    while ((*table)[c].pred != kNone) {
      if (depth >= stack.size()) return overflow();  // a string longer than the stack
      stack[depth++] = (*table)[c].follower;
      c = (*table)[c].pred;
      if (c >= kTableSize) return out.Damaged();
    }
    last = (*table)[c].follower;
    if (depth >= stack.size()) return overflow();
    stack[depth++] = last;
    if (codes_left > 0) {
      table->Enter(static_cast<std::uint16_t>(oldcode), last);
      --codes_left;
    }
    oldcode = static_cast<std::uint32_t>(next);
    while (depth > 0)
      if (!put(stack[--depth])) return out.Halt();
  }
  return out.Finished();
}

}  // namespace kavelin::archive
