/*
 * Turns packed entry data into output through callbacks, with two decoders that share an input
 * buffer and a length-limited sink. Inflate loops over members: the core decoder reads straight
 * from the input buffer, its pending output goes to the sink, and bytes it took beyond the
 * member's end are handed back before the next member starts. Explode reads its code trees first,
 * then literals and matches into a ring window that is written out when it wraps. Both test the
 * cancel flag in each round and still write what they decoded before damaged or cut input.
 */
#include "archive/engine/qrn_inflate64.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/engine/qrn_inflate_core.h"

namespace kavelin::archive {
namespace {

// Both ends are settled before the division, so a zero total cannot divide and the result stays
// within 0 to 100; 1 of 3 gives 33.
std::uint8_t Percent(std::int64_t part, std::int64_t total) {
  if (total <= 0 || part <= 0) return 0;
  if (part >= total) return 100;
  return static_cast<std::uint8_t>(static_cast<double>(part) * 100.0 / static_cast<double>(total));
}

bool Cancelled(const TInflateProc& procs) { return procs.Cancel && *procs.Cancel; }

}  // namespace

InflateOutput::InflateOutput(const TInflateProc& procs, TStream32* out, const TInflateRec& rec)
    : procs_(procs), out_(out), rec_(rec), remaining_(rec.UnpackedSize) {}

bool InflateOutput::Write(const std::uint8_t* p, std::size_t n) {
  if (remaining_ <= 0) return true;  // data past the declared size are not written
  // With 10 bytes still due and 25 given, 10 go out and the call succeeds.
  n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), remaining_));
  while (n > 0) {
    // The callback takes a 32-bit count, so a larger buffer goes out in pieces of at most 1 GB.
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(n, 1u << 30));
    const std::uint32_t w = procs_.Write(out_, const_cast<std::uint8_t*>(p), false, 32, chunk, dtData);
    if (w != chunk) {
      failed_ = true;
      return false;
    }
    remaining_ -= w;
    if (procs_.ArchiveBytesLeft) *procs_.ArchiveBytesLeft -= w;
    p += w;
    n -= w;
    if (procs_.Progress) {
      try {
        // Without an archive counter the bytes left count as 0, which makes the second figure 100
        // for a positive ProgressBase.
        const std::int64_t left = procs_.ArchiveBytesLeft ? *procs_.ArchiveBytesLeft : 0;
        procs_.Progress(Percent(rec_.UnpackedSize - remaining_, rec_.UnpackedSize),
                        Percent(rec_.ProgressBase - left, rec_.ProgressBase));
      } catch (...) {
        // A failing progress report must not end the entry.
      }
    }
  }
  return true;
}

InflateInput::InflateInput(const TInflateProc& procs, TStream32& stream, const TInflateRec& rec)
    : procs_(procs), stream_(stream), rec_(rec) {}

bool InflateInput::Fill() {
  if (pos_ < len_) return true;
  // The end is remembered, so callers may ask again and get the same answer without another read.
  if (ended_) return false;
  // 40000 packed bytes come as 32768 and then 7232 if the callback fills each request; after that
  // want is 0 and the callback is not called.
  const std::int64_t left = std::max<std::int64_t>(0, rec_.PackedSize - total_);
  const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(left, sizeof buf_));
  const std::uint32_t got =
      want == 0 ? 0 : procs_.Read(stream_, nullptr, buf_, (rec_.Flags & 1) != 0, 0, want, dtData);
  if (got == 0) {
    ended_ = true;
    return false;
  }
  pos_ = 0;
  len_ = std::min<std::size_t>(got, sizeof buf_);
  total_ += static_cast<std::int64_t>(len_);
  return true;
}

bool InflateInput::Byte(std::uint8_t& b) {
  if (!Fill()) return false;
  b = buf_[pos_++];
  return true;
}

bool Inflate(EngineContext& ctx, TStream32& in, TStream32* out, const TInflateRec& rec, bool deflate64,
             const TInflateProc& procs, int* result) {
  using inflate_core::Status;
  inflate_core::Rules rules;
  rules.deflate64 = deflate64;
  // Lenient rules: more than 286 length or 30 distance symbols, and an incomplete distance code,
  // are accepted.
  rules.strict_header_counts = false;
  rules.refuse_incomplete_distance = false;
  const int wbits = deflate64 ? 16 : 15;
  const std::size_t wsize = std::size_t{1} << wbits;
  auto dec = std::make_unique<inflate_core::Decoder>(rules, wbits);
  InflateInput input(procs, in, rec);
  InflateOutput sink(procs, out, rec);
  ctx.Crc32Val = CRC_MASK;
  int res = irOk;
  bool first = true;
  for (;;) {
    // One member: a complete deflate stream.
    dec->Reset();
    // Each further plain deflate member starts the checksum over, as gzip keeps one per member.
    // Deflate64 data carry one value through.
    if (!deflate64 && !first) ctx.Crc32Val = CRC_MASK;
    first = false;
    Status st = Status::kNeedInput;
    for (;;) {
      if (Cancelled(procs)) {
        res = irCancelled;
        break;
      }
      const std::uint8_t* p = input.data();
      std::size_t n = input.size();
      // The decoder may run up to two windows ahead. It advances p and lowers n, so the difference
      // from the old size is what it consumed.
      st = dec->Decode(p, n, 2 * wsize);
      input.Consume(input.size() - n);
      // Fill runs here as part of the test: if it succeeds, the loop simply decodes on; if it
      // fails, this is the last chance to write the pending output before the result is set below.
      if (dec->PendingSize() >= wsize || st == Status::kStreamEnd || st == Status::kDataError ||
          (st == Status::kNeedInput && input.size() == 0 && !input.Fill())) {
        // Full windows go out; so does what a damaged or cut entry produced, for salvage.
        if (!sink.Write(dec->Pending(), dec->PendingSize())) {
          res = irWriteFailed;
          break;
        }
        dec->Deliver(dec->PendingSize());
      }
      if (st == Status::kStreamEnd) break;
      if (st == Status::kDataError) {
        res = irBadData;
        break;
      }
      if (st == Status::kNeedInput && input.size() == 0 && !input.Fill()) {
        res = irEndOfInput;
        break;
      }
    }
    if (res != irOk) break;
    // Give back to the input what the bit buffer holds beyond the stream's end (whole bytes).
    input.Unconsume(dec->UnusedInputBytes());
    // With a MemberEnd callback the container decides whether to go on, even if the declared size
    // is already reached. Without one, the output still due decides.
    if (procs.MemberEnd) {
      if (!procs.MemberEnd(input)) break;
    } else if (sink.Remaining() <= 0) {
      break;
    }
    if (Cancelled(procs)) {
      res = irCancelled;
      break;
    }
    if (input.size() == 0 && !input.Fill()) {
      // Input that ends between members is an error only while output is still due.
      res = sink.Remaining() > 0 ? irEndOfInput : irOk;
      break;
    }
  }
  if (result) *result = res;
  return res == irOk;
}

// ----- explode -----------------------------------------------------------------------------------

namespace {

// Bit reader for Explode, lowest bit first. New bytes enter above the cnt_ bits still held, so a
// request for 32 bits leaves at most 39 in the 64-bit buffer.
class ExplodeBits {
 public:
  explicit ExplodeBits(InflateInput& input) : in_(input) {}
  // Makes n bits (n <= 32) available; false when the input ended first.
  bool Need(unsigned n) {
    while (cnt_ < n) {
      std::uint8_t b;
      if (!in_.Byte(b)) {
        ended_ = true;
        return false;
      }
      buf_ |= static_cast<std::uint64_t>(b) << cnt_;
      cnt_ += 8;
    }
    return true;
  }
  bool Get(unsigned n, std::uint32_t& v) {
    if (!Need(n)) return false;
    v = static_cast<std::uint32_t>(buf_ & ((1ull << n) - 1));
    buf_ >>= n;
    cnt_ -= n;
    return true;
  }
  // A code of a tree, read with its bits inverted; -1 at the end of the input, -2 invalid.
  int Code(const std::vector<inflate_core::Entry>& t, unsigned main_bits) {
    using namespace inflate_core;
    Need(16);  // may fall short near the end; the code's own length decides
    // Bits not yet read show up as ones after the inversion, so an entry found with them counts
    // only if its length fits in cnt_. That test comes before the kind test, so a code cut off by
    // the end of the input is not reported as damage.
    const std::uint64_t inv = ~buf_;
    Entry e = t[inv & ((1u << main_bits) - 1)];
    if (KindOf(e) == kLink) e = t[Value(e) + ((inv >> main_bits) & ((1u << SubBits(e)) - 1))];
    if (Bits(e) > cnt_) return -1;
    if (KindOf(e) != kLiteral) return -2;
    buf_ >>= Bits(e);
    cnt_ -= Bits(e);
    return static_cast<int>(Value(e));
  }
  bool Ended() const { return ended_; }

 private:
  InflateInput& in_;
  std::uint64_t buf_ = 0;
  unsigned cnt_ = 0;
  bool ended_ = false;
};

// Reads a tree of n codes (run-length coded bit lengths); false for a damaged list or a code
// that is not complete.
bool ReadTree(InflateInput& input, unsigned n, unsigned main_bits, std::vector<inflate_core::Entry>& table) {
  std::uint8_t count_byte;
  if (!input.Byte(count_byte)) return false;
  std::vector<std::uint8_t> lens;
  lens.reserve(n);
  // The count byte is one less than the number of run bytes. In a run byte the high half plus 1 is
  // the number of codes and the low half plus 1 their length: 0x3A gives 4 codes of 11 bits.
  for (unsigned i = 0; i <= count_byte; ++i) {
    std::uint8_t b;
    if (!input.Byte(b)) return false;
    const unsigned runs = (b >> 4) + 1, len = (b & 15) + 1;
    if (lens.size() + runs > n) return false;
    lens.insert(lens.end(), runs, static_cast<std::uint8_t>(len));
  }
  if (lens.size() != n) return false;
  // The kPre kind makes each symbol a plain literal entry holding its own number, which is what
  // Code returns.
  return inflate_core::BuildTable(lens.data(), n, inflate_core::Table::kPre, main_bits, false, false, table);
}

}  // namespace

bool Explode(TStream32& in, TStream32* out, const TInflateRec& rec, const TInflateProc& procs, int* result) {
  constexpr std::size_t kWindow = 32768;
  const bool big_dict = (rec.Flags & 2) != 0;
  const bool lit_tree = (rec.Flags & 4) != 0;
  const unsigned low_bits = big_dict ? 7 : 6;
  const unsigned min_match = lit_tree ? 3 : 2;
  InflateInput input(procs, in, rec);
  InflateOutput sink(procs, out, rec);
  std::vector<inflate_core::Entry> lit, len, dist;
  int res = irOk;
  auto finish = [&](int r) {
    if (result) *result = r;
    return r == irOk;
  };
  // The trees stand in the data in this order, the literal tree only if flagged. A failure counts
  // as end of input when nothing is left to read, otherwise as damage.
  if ((lit_tree && !ReadTree(input, 256, 9, lit)) || !ReadTree(input, 64, 7, len) || !ReadTree(input, 64, 7, dist))
    return finish(input.size() == 0 && !input.Fill() ? irEndOfInput : irBadData);

  std::vector<std::uint8_t> window(kWindow, 0);  // bytes before the output's start read as 0x00
  std::size_t wpos = 0;
  std::int64_t remaining = rec.UnpackedSize;
  ExplodeBits bits(input);
  // wpos returns to 0 after each full window, so the unwritten bytes start at the window's
  // beginning.
  auto flush = [&](std::size_t upto) { return sink.Write(window.data(), upto); };

  while (remaining > 0) {
    if (Cancelled(procs)) {
      res = irCancelled;
      break;
    }
    std::uint32_t flag;
    if (!bits.Get(1, flag)) {
      res = irEndOfInput;
      break;
    }
    if (flag) {
      int c;
      if (lit_tree) {
        c = bits.Code(lit, 9);
      } else {
        std::uint32_t v;
        c = bits.Get(8, v) ? static_cast<int>(v) : -1;
      }
      if (c < 0) {
        res = c == -1 ? irEndOfInput : irBadData;
        break;
      }
      window[wpos++] = static_cast<std::uint8_t>(c);
      --remaining;
      if (wpos == kWindow) {
        if (!flush(kWindow)) {
          res = irWriteFailed;
          break;
        }
        wpos = 0;
      }
      continue;
    }
    // A match holds the low distance bits, then the code for the high part, then the length code,
    // and must be read in that order.
    std::uint32_t low;
    if (!bits.Get(low_bits, low)) {
      res = irEndOfInput;
      break;
    }
    const int dcode = bits.Code(dist, 7);
    if (dcode < 0) {
      res = dcode == -1 ? irEndOfInput : irBadData;
      break;
    }
    const int lcode = bits.Code(len, 7);
    if (lcode < 0) {
      res = lcode == -1 ? irEndOfInput : irBadData;
      break;
    }
    std::uint32_t length = static_cast<std::uint32_t>(lcode) + min_match;
    // Code 63 is followed by one more length byte: with min_match 3 and a byte of 10 the length is
    // 76.
    if (lcode == 63) {
      std::uint32_t more;
      if (!bits.Get(8, more)) {
        res = irEndOfInput;
        break;
      }
      length += more;
    }
    // With 7 low bits, dcode 2 and low 5 give 2 * 128 + 5 + 1 = 262. The largest distance, 8192,
    // is well inside kWindow, so the source is not yet overwritten.
    const std::size_t distance = (static_cast<std::size_t>(dcode) << low_bits) + low + 1;
    std::int64_t todo = std::min<std::int64_t>(length, remaining);
    remaining -= todo;
    std::size_t src = (wpos + kWindow - distance) % kWindow;
    // Copying byte by byte lets a match read bytes it has just written, as when the length exceeds
    // the distance.
    while (todo-- > 0) {
      window[wpos++] = window[src++];
      if (src == kWindow) src = 0;
      if (wpos == kWindow) {
        if (!flush(kWindow)) {
          res = irWriteFailed;
          break;
        }
        wpos = 0;
      }
    }
    if (res != irOk) break;
  }
  // The last partial window goes out after an end of input or bad data too; a write failure here
  // replaces that result.
  if (res != irCancelled && res != irWriteFailed && wpos > 0 && !flush(wpos)) res = irWriteFailed;
  return finish(res);
}

}  // namespace kavelin::archive
