// The deflate decoding core shared by the stream decoder (qrn_inflate.h) and the callback
// decoder (qrn_inflate64.h): RFC 1951 blocks and the Deflate64 extensions (64 KB window, length
// code 285 with 16 extra bits, distance codes 30 and 31), decoded into a sliding window that the
// owner drains.
//
// The decoder can stop at any symbol and resume when given more input or once the owner has
// taken output: every symbol is decoded from the 64-bit bit buffer only when all of its bits are
// present, so nothing needs to be undone. A fast loop runs while plenty of input and window
// space are at hand; it loads eight input bytes at a time and copies matches in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kavelin::archive::inflate_core {

// What a decoder accepts beyond RFC 1951; the two decoders differ here.
struct Rules {
  bool deflate64 = false;
  // Dynamic headers with more than 286 literal/length or 30 distance codes are data errors
  // (plain mode only).
  bool strict_header_counts = true;
  // An incomplete distance code (longest length above 1 bit) is a data error.
  bool refuse_incomplete_distance = true;
};

enum class Status {
  kNeedInput,   // no symbol can be completed with the input given
  kOutputFull,  // the window holds as much undelivered output as the owner allows
  kBlockEnd,    // (internal)
  kStreamEnd,   // the last block has ended
  kDataError,
};

// A decoding table entry, 32 bits:
//   bits 0..4   bits of the code (for a link: the bits of the main table)
//   bits 5..7   kind
//   bits 8..12  extra bits that follow the code; for a link the index bits of its subtable
//   bits 16..31 value: a symbol, a length or distance base, or the subtable's offset
using Entry = std::uint32_t;
enum Kind : std::uint32_t { kLiteral = 0, kBase = 1, kEnd = 2, kLink = 3, kInvalid = 4 };
constexpr unsigned Bits(Entry e) { return e & 31; }
constexpr Kind KindOf(Entry e) { return static_cast<Kind>((e >> 5) & 7); }
constexpr unsigned Extra(Entry e) { return (e >> 8) & 31; }
constexpr unsigned SubBits(Entry e) { return (e >> 8) & 31; }
constexpr unsigned Value(Entry e) { return e >> 16; }

// What the symbols of a table stand for: deflate's literal/length or distance alphabet, or plain
// symbol numbers (kLiteral entries).
enum class Table { kLitLen, kDist, kPre };

// Builds a two-level lookup table, indexed by the code's bits as they arrive (first bit lowest),
// over canonical codes of lengths 1 to 16 (0: symbol unused). False for an over-subscribed code,
// and for an incomplete one whose longest length is above 1 bit unless `incomplete_ok`; the
// patterns of an incomplete code hold kInvalid entries.
bool BuildTable(const std::uint8_t* lens, unsigned n, Table kind, unsigned main_bits, bool incomplete_ok,
                bool deflate64, std::vector<Entry>& table);

class Decoder {
 public:
  // `window_bits`: log2 of the window (8 to 15, 16 with Deflate64).
  Decoder(const Rules& rules, int window_bits);

  void Reset();
  const Rules& rules() const { return rules_; }

  // Decodes from [in, in + avail) until the input cannot complete a symbol, the undelivered
  // output reaches `out_limit` bytes (it may pass it by one match), the stream ends, or the data
  // are damaged. `in` and `avail` are advanced past what was taken.
  Status Decode(const std::uint8_t*& in, std::size_t& avail, std::size_t out_limit);

  // Undelivered output: [Pending(), Pending() + PendingSize()); Deliver(n) marks n bytes taken.
  const std::uint8_t* Pending() const { return win_.data() + rpos_; }
  std::size_t PendingSize() const { return wpos_ - rpos_; }
  void Deliver(std::size_t n) { rpos_ += n; }

  std::uint64_t TotalOut() const { return total_out_; }
  const char* Error() const { return error_; }

  // Bit-level access for the owners' wrappers (zlib header and trailer, gzip members).
  // Aligns to a byte and takes n (<= 4) whole bytes as a number; false when the input is short.
  bool TakeBytes(const std::uint8_t*& in, std::size_t& avail, int n, std::uint32_t& value, bool big_endian);
  void AlignToByte();
  // Bytes held in the bit buffer that were read from the input and not used (after the end of
  // the stream, so that an owner can give them back to its source).
  std::size_t UnusedInputBytes() const { return static_cast<std::size_t>(bitcnt_ >> 3); }

 private:
  enum class Mode : std::uint8_t {
    kHeader,
    kStoredLen,
    kStored,
    kTableCounts,
    kCodeLenLens,
    kCodeLens,
    kLen,
    kDist,
    kCopy,
    kDone,
  };

  bool Need(const std::uint8_t*& in, std::size_t& avail, unsigned n);
  void Pull(const std::uint8_t*& in, std::size_t& avail);
  std::uint32_t Peek(unsigned n) const { return static_cast<std::uint32_t>(bitbuf_ & ((1ull << n) - 1)); }
  void Drop(unsigned n) {
    bitbuf_ >>= n;
    bitcnt_ -= n;
  }
  bool MakeRoom(std::size_t need);
  Status Fail(const char* what) {
    error_ = what;
    mode_ = Mode::kDone;
    failed_ = true;
    return Status::kDataError;
  }
  bool BuildFixed();
  bool BuildDynamic();
  Status FastLoop(const std::uint8_t*& in, std::size_t& avail, std::size_t out_limit);

  Rules rules_;
  std::size_t wsize_;  // the window: the farthest distance
  std::vector<std::uint8_t> win_;
  std::size_t wpos_ = 0, rpos_ = 0;
  std::uint64_t total_out_ = 0;

  std::uint64_t bitbuf_ = 0;
  unsigned bitcnt_ = 0;

  Mode mode_ = Mode::kHeader;
  bool last_ = false;
  bool failed_ = false;
  const char* error_ = nullptr;
  std::uint32_t stored_left_ = 0;
  unsigned nlen_ = 0, ndist_ = 0, ncode_ = 0, have_ = 0;
  std::uint8_t lens_[320] = {};
  std::uint32_t copy_len_ = 0, copy_dist_ = 0;

  std::vector<Entry> litlen_, dist_, pre_;
  unsigned litlen_bits_ = 0, dist_bits_ = 0, pre_bits_ = 0;
};

}  // namespace kavelin::archive::inflate_core
