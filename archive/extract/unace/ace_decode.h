// The ACE decoders: stored entries, ACE 1.0 LZ77 (Huffman-coded literals, lengths and
// distances over a sliding window) and ACE 2.0 blocked mode as far as it stays in LZ77, with
// or without its x86 filter (its delta filter and its sound and picture coders are not decoded:
// an entry that switches to one fails as unsupported). One decoder object lives for a whole archive, so that
// the entries of a solid archive go on from the window the previous entry left.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kavelin::archive::ace {

// How a decode ended.
enum class AceResult : std::uint8_t {
  Ok,
  Damaged,      // bad codes, a bad table, a distance before the data, input ended early
  Unsupported,  // a compression type or ACE 2.0 mode this decoder does not decode
  WriteFailed,
  Cancelled,
};

// The largest dictionary of the format: 2^22 bytes.
inline constexpr unsigned kMaxDictBits = 22, kMinDictBits = 10;

// Leaves the bytes of a new window as they come: the decoder never reads a byte it has not
// written, and a small entry then touches only the pages it fills.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class AceDecoder {
 public:
  // Up to `n` packed bytes into `buf`; 0 at the end of the entry's data.
  using ReadFn = std::function<std::size_t(std::uint8_t* buf, std::size_t n)>;
  // `n` decoded bytes; false stops the decode (a failed write or a cancel).
  using WriteFn = std::function<bool(const std::uint8_t* buf, std::size_t n)>;

  // Forgets everything: the next entry starts an archive (or a non-solid entry).
  void Reset();

  // Decodes one entry of `unpacked` bytes. `type`: 0 stored, 1 LZ77 (ACE 1.0), 2 blocked (ACE
  // 2.0); `param` the header's parameter (its low four bits: dictionary bits - 10). `solid`:
  // the entry goes on from the previous entry's window. Never writes more than `unpacked` bytes.
  AceResult Decode(const ReadFn& read, const WriteFn& write, std::uint8_t type, std::uint16_t param,
                   std::int64_t unpacked, bool solid);

 private:
  struct Impl;
  std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> window_;
  std::uint32_t window_mask_ = 0;
  std::uint64_t total_ = 0;  // bytes decoded into the window since the last reset
  // The first byte decoded into the window as it is: a window grown for a later entry holds only
  // what the smaller one kept, and fills up from there.
  std::uint64_t first_held_ = 0;
  std::uint32_t dist_hist_[4] = {0, 0, 0, 0};
};

}  // namespace kavelin::archive::ace
