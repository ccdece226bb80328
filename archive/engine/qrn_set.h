// A small constexpr set over an enumeration whose values are 0..Count-1, the form every option
// and capability set of the archive engine takes (kinds, header kinds, file attributes).
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kavelin::archive {

template <class E, int Count>
class EnumSet {
  static_assert(Count > 0 && Count <= 64, "EnumSet holds at most 64 values");

 public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> values) {
    for (E v : values) bits_ |= Bit(v);
  }
  static constexpr EnumSet FromBits(std::uint64_t bits) {
    EnumSet s;
    s.bits_ = bits & kAll;
    return s;
  }
  // Every value except those given.
  static constexpr EnumSet AllBut(std::initializer_list<E> values) {
    EnumSet s = FromBits(kAll);
    for (E v : values) s.bits_ &= ~Bit(v);
    return s;
  }

  constexpr bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr int Size() const {
    int n = 0;
    for (std::uint64_t b = bits_; b != 0; b &= b - 1) ++n;
    return n;
  }
  constexpr std::uint64_t Bits() const { return bits_; }

  constexpr EnumSet& Include(E v) {
    bits_ |= Bit(v);
    return *this;
  }
  constexpr EnumSet& Exclude(E v) {
    bits_ &= ~Bit(v);
    return *this;
  }
  constexpr EnumSet operator+(EnumSet o) const { return FromBits(bits_ | o.bits_); }
  constexpr EnumSet operator-(EnumSet o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr EnumSet operator*(EnumSet o) const { return FromBits(bits_ & o.bits_); }
  constexpr bool operator==(const EnumSet&) const = default;

 private:
  static constexpr std::uint64_t kAll = Count == 64 ? ~0ULL : ((1ULL << Count) - 1);
  static constexpr std::uint64_t Bit(E v) {
    const auto i = static_cast<unsigned>(v);
    return i < static_cast<unsigned>(Count) ? (1ULL << i) : 0;
  }
  std::uint64_t bits_ = 0;
};

}  // namespace kavelin::archive
