/*
 * Decodes deflate and Deflate64 into a sliding window and can stop and resume wherever input or
 * output space runs out. Decode is a state machine: block header, then a stored length or code
 * tables, then symbols, with mode_, have_ and copy_len_ recording where to go on. BuildTable turns
 * code lengths into lookup tables for both the symbol-by-symbol path and FastLoop, which runs
 * while at least 16 input bytes remain. Output from rpos_ to wpos_ awaits the caller, who must
 * deliver it after kOutputFull before decoding can proceed; MakeRoom slides old bytes out of the
 * window.
 */
#include "archive/engine/qrn_inflate_core.h"

#include <algorithm>
#include <cstring>

namespace kavelin::archive::inflate_core {
namespace {

// Packs a table entry: bits 0 to 4 hold the code length, 5 to 7 the kind, 8 to 15 the extra-bit
// count or a link's subtable width, 16 to 31 the value. extra and sub share one field, so one of
// them must be 0.
constexpr Entry MakeEntry(std::uint32_t bits, Kind kind, std::uint32_t extra, std::uint32_t value,
                          std::uint32_t sub = 0) {
  return bits | (static_cast<std::uint32_t>(kind) << 5) | ((extra | sub) << 8) | (value << 16);
}

// Base length and extra bits for symbols 257 to 285: symbol 266 has base 13 and 1 extra bit, so it
// covers lengths 13 and 14.
constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The last two entries serve Deflate64 only: symbol 31 starts at 49153, and its 14 extra bits
// reach 65536.
constexpr std::uint16_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::uint8_t kCodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Index widths of the main tables. Longer codes continue in subtables, which the code-length code
// does not need because its 3-bit lengths end at 7.
constexpr unsigned kLitLenMain = 11, kDistMain = 8, kPreMain = 7;
// Window space the fast loop keeps free: the longest plain match and the word copy's overrun.
constexpr std::size_t kSlack = 258 + 16;


Entry SymbolEntry(Table t, unsigned sym, unsigned len, bool deflate64) {
  switch (t) {
    case Table::kPre:
      return MakeEntry(len, kLiteral, 0, sym);
    case Table::kLitLen:
      if (sym < 256) return MakeEntry(len, kLiteral, 0, sym);
      if (sym == 256) return MakeEntry(len, kEnd, 0, 0);
      if (sym <= 285) {
        // Deflate64 gives symbol 285 the lengths 3 to 65538 through 16 extra bits; in plain
        // deflate it is exactly 258.
        if (sym == 285 && deflate64) return MakeEntry(len, kBase, 16, 3);
        return MakeEntry(len, kBase, kLenExtra[sym - 257], kLenBase[sym - 257]);
      }
      // Symbols 286 and 287 have places in the fixed code but no meaning, so they get entries that
      // the decoder refuses when met.
      return MakeEntry(len, kInvalid, 0, 0);
    case Table::kDist:
      if (sym < 30 || (deflate64 && sym < 32)) return MakeEntry(len, kBase, kDistExtra[sym], kDistBase[sym]);
      return MakeEntry(len, kInvalid, 0, 0);
  }
  return MakeEntry(len, kInvalid, 0, 0);
}

// Codes arrive with their first bit lowest in the bit buffer, so a table index needs the mirrored
// code: 110 with length 3 becomes 011.
unsigned Reverse(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

}  // namespace

// Assigns canonical codes from the lengths, sizes the subtables, then fills every slot a code can
// match. Lengths that are refused leave table as it was.
bool BuildTable(const std::uint8_t* lens, unsigned n, Table kind, unsigned main_bits, bool incomplete_ok,
                bool deflate64, std::vector<Entry>& table) {
  unsigned count[17] = {};
  for (unsigned s = 0; s < n; ++s) {
    if (lens[s] > 16) return false;
    ++count[lens[s]];
  }
  // Unused symbols must not count, or they would shift the first code of each length computed
  // below.
  count[0] = 0;
  unsigned max_len = 0;
  for (unsigned l = 1; l <= 16; ++l)
    if (count[l]) max_len = l;
  // left is the number of codes still free at each length. Lengths 1, 2, 2 give 1 and then 0, a
  // complete code. Below 0 there are more symbols than codes; above 0 at the end some bit patterns
  // have no symbol.
  int left = 1;
  for (unsigned l = 1; l <= 16; ++l) {
    left <<= 1;
    left -= static_cast<int>(count[l]);
    if (left < 0) return false;
  }
  // A single 1-bit code, or no code at all, passes even when incomplete codes are not allowed.
  if (left > 0 && max_len > 1 && !incomplete_ok) return false;

  const std::size_t main_size = std::size_t{1} << main_bits;
  // Slots that no code claims stay kInvalid. They carry a length of main_bits so that the careful
  // path waits for that many bits before it reports damage.
  table.assign(main_size, MakeEntry(main_bits, kInvalid, 0, 0));
  if (max_len == 0) return true;

  unsigned next[17] = {};
  unsigned code = 0;
  // Codes of one length are consecutive and follow the shorter ones: lengths 2, 1, 3, 3 give next
  // values 0, 2 and 6, hence the codes 10, 0, 110 and 111.
  for (unsigned l = 1; l <= 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  // The longest code below each main-table prefix decides its subtable's size.
  std::vector<std::uint8_t> longest(max_len > main_bits ? main_size : 0, 0);
  std::vector<unsigned> rev(n, 0);
  for (unsigned s = 0; s < n; ++s) {
    const unsigned l = lens[s];
    if (!l) continue;
    rev[s] = Reverse(next[l]++, l);
    if (l > main_bits) {
      // The low main_bits bits of the mirrored code are those read first, so they select the main
      // slot.
      auto& m = longest[rev[s] & (main_size - 1)];
      m = std::max<std::uint8_t>(m, static_cast<std::uint8_t>(l));
    }
  }
  if (max_len > main_bits) {
    // Subtables are appended to the same vector, and the link holds the offset from its start.
    // With 11 main bits and a longest code of 14 below a prefix, the subtable has 8 slots.
    for (std::size_t p = 0; p < main_size; ++p) {
      if (!longest[p]) continue;
      const unsigned sub = longest[p] - main_bits;
      const std::size_t offset = table.size();
      table.resize(offset + (std::size_t{1} << sub), MakeEntry(main_bits + sub, kInvalid, 0, 0));
      table[p] = MakeEntry(main_bits, kLink, 0, static_cast<std::uint32_t>(offset), sub);
    }
  }
  for (unsigned s = 0; s < n; ++s) {
    const unsigned l = lens[s];
    if (!l) continue;
    // The entry keeps the whole code length even inside a subtable, so readers drop the bits once,
    // after following the link.
    const Entry e = SymbolEntry(kind, s, l, deflate64);
    if (l <= main_bits) {
      // The bits above a short code may be anything, so its entry is repeated: a 5-bit code with
      // mirrored value 3 in a 7-bit table fills slots 3, 35, 67 and 99.
      for (std::size_t i = rev[s]; i < main_size; i += std::size_t{1} << l) table[i] = e;
    } else {
      const Entry link = table[rev[s] & (main_size - 1)];
      const unsigned sub = SubBits(link);
      const unsigned rest = l - main_bits;
      for (std::size_t i = rev[s] >> main_bits; i < (std::size_t{1} << sub); i += std::size_t{1} << rest)
        table[Value(link) + i] = e;
    }
  }
  return true;
}

namespace {

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian machines only (x86-64, arm64)
}

}  // namespace

// Four windows hold one window of history and up to three of undelivered output, the cap that
// Decode puts on out_limit. The slack on top lets word copies run past a match.
Decoder::Decoder(const Rules& rules, int window_bits)
    : rules_(rules), wsize_(std::size_t{1} << window_bits), win_(4 * wsize_ + kSlack) {
  litlen_.reserve(4096);
  dist_.reserve(2048);
}

// Window bytes and tables are left as they are: distances are checked against total_out_, so old
// bytes are out of reach, and a block header leads to new tables before any symbol is read.
void Decoder::Reset() {
  wpos_ = rpos_ = 0;
  total_out_ = 0;
  bitbuf_ = 0;
  bitcnt_ = 0;
  mode_ = Mode::kHeader;
  last_ = false;
  failed_ = false;
  error_ = nullptr;
  copy_len_ = copy_dist_ = 0;
}

// Stops once 56 bits are held, so a byte is shifted by at most 55 and the count never passes 63.
void Decoder::Pull(const std::uint8_t*& in, std::size_t& avail) {
  while (bitcnt_ < 56 && avail > 0) {
    bitbuf_ |= static_cast<std::uint64_t>(*in++) << bitcnt_;
    bitcnt_ += 8;
    --avail;
  }
}

// After a false return the bytes taken remain in the bit buffer, so a step can return kNeedInput
// and be repeated on the next call.
bool Decoder::Need(const std::uint8_t*& in, std::size_t& avail, unsigned n) {
  if (bitcnt_ < n) Pull(in, avail);
  return bitcnt_ >= n;
}

// Bytes enter whole, so the count modulo 8 is the rest of the current byte. Aligning twice drops
// nothing more.
void Decoder::AlignToByte() { Drop(bitcnt_ & 7); }

// A false return has taken no value bytes and may be repeated. The bytes 01 02 give 0x0102 in
// big-endian order and 0x0201 otherwise.
bool Decoder::TakeBytes(const std::uint8_t*& in, std::size_t& avail, int n, std::uint32_t& value, bool big_endian) {
  AlignToByte();
  if (!Need(in, avail, static_cast<unsigned>(8 * n))) return false;
  value = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t b = Peek(8);
    Drop(8);
    value = big_endian ? (value << 8) | b : value | (b << (8 * i));
  }
  return true;
}

// Slides the window down, but keeps both the last wsize_ bytes, which matches may refer to, and
// all undelivered output. When neither leaves anything to discard it fails, and the caller has to
// deliver first. Positions change here, so offsets must be read again afterwards.
bool Decoder::MakeRoom(std::size_t need) {
  if (win_.size() - wpos_ >= need) return true;
  const std::size_t keep_window = wpos_ >= wsize_ ? wpos_ - wsize_ : 0;
  const std::size_t from = std::min(rpos_, keep_window);
  if (from == 0) return false;
  std::memmove(win_.data(), win_.data() + from, wpos_ - from);
  wpos_ -= from;
  rpos_ -= from;
  return win_.size() - wpos_ >= need;
}

bool Decoder::BuildFixed() {
  // The fixed code has 288 symbols with lengths 8, 9, 7 and 8 in these ranges. All of them are
  // needed for a complete code, including the two that are refused as symbols.
  std::uint8_t l[288];
  std::memset(l, 8, 144);
  std::memset(l + 144, 9, 112);
  std::memset(l + 256, 7, 24);
  std::memset(l + 280, 8, 8);
  if (!BuildTable(l, 288, Table::kLitLen, kLitLenMain, false, rules_.deflate64, litlen_)) return false;
  std::uint8_t d[32];
  std::memset(d, 5, 32);
  litlen_bits_ = kLitLenMain;
  dist_bits_ = kDistMain;
  return BuildTable(d, 32, Table::kDist, kDistMain, true, rules_.deflate64, dist_);
}

bool Decoder::BuildDynamic() {
  if (lens_[256] == 0) return false;  // no end-of-block code
  if (!BuildTable(lens_, nlen_, Table::kLitLen, kLitLenMain, false, rules_.deflate64, litlen_)) return false;
  litlen_bits_ = kLitLenMain;
  dist_bits_ = kDistMain;
  // The distance lengths follow the literal and length ones directly in lens_, since the block
  // sends them as one list.
  return BuildTable(lens_ + nlen_, ndist_, Table::kDist, kDistMain, !rules_.refuse_incomplete_distance,
                    rules_.deflate64, dist_);
}

// Works on local copies of the state. The 16-byte condition covers a round with two refills: the
// first moves p by at most 7 bytes and the second loads 8. Limits are tested before each round, so
// a match may carry the pending output past out_limit.
Status Decoder::FastLoop(const std::uint8_t*& in, std::size_t& avail, std::size_t out_limit) {
  const std::uint8_t* const end = in + avail;
  const std::uint8_t* p = in;
  std::uint8_t* const w = win_.data();
  std::size_t wpos = wpos_;
  std::uint64_t bitbuf = bitbuf_;
  unsigned bitcnt = bitcnt_;
  const Entry* const lit = litlen_.data();
  const Entry* const dst = dist_.data();
  const std::uint64_t litmask = (1ull << litlen_bits_) - 1, distmask = (1ull << dist_bits_) - 1;
  const unsigned litbits = litlen_bits_, distbits = dist_bits_;
  const std::size_t wend = win_.size();
  Status st = Status::kNeedInput;
  std::uint64_t base_total = total_out_ - wpos;  // total output = base_total + wpos

  // Loads 8 bytes but counts only the whole ones that fit: with 13 bits held, p moves 6 bytes and
  // the count becomes 61. Bits above the count are the true next bits, so loading them again with
  // OR changes nothing.
  auto refill = [&] {
    bitbuf |= Load64(p) << bitcnt;
    p += (63 - bitcnt) >> 3;
    bitcnt |= 56;
  };

  while (end - p >= 16) {
    if (wpos - rpos_ >= out_limit) {
      st = Status::kOutputFull;
      break;
    }
    if (wend - wpos < kSlack) {
      // MakeRoom works on the member, so the local position is stored first. base_total then grows
      // by the distance slid, which keeps the sum with wpos unchanged.
      wpos_ = wpos;
      const std::size_t before = wpos;
      if (!MakeRoom(kSlack)) {
        st = Status::kOutputFull;
        break;
      }
      base_total += before - wpos_;
      wpos = wpos_;
    }
    refill();
    Entry e = lit[bitbuf & litmask];
    if (KindOf(e) == kLink) e = lit[Value(e) + ((bitbuf >> litbits) & ((1u << SubBits(e)) - 1))];
    const Kind k = KindOf(e);
    if (k == kLiteral) {
      bitbuf >>= Bits(e);
      bitcnt -= Bits(e);
      w[wpos++] = static_cast<std::uint8_t>(Value(e));
      // A second literal from the same refill when its bits are there (the commonest case).
      Entry e2 = lit[bitbuf & litmask];
      // Any other kind is left unconsumed for the next round, which looks it up again.
      if (KindOf(e2) == kLiteral && Bits(e2) <= bitcnt) {
        bitbuf >>= Bits(e2);
        bitcnt -= Bits(e2);
        w[wpos++] = static_cast<std::uint8_t>(Value(e2));
      }
      continue;
    }
    if (k == kBase) {
      bitbuf >>= Bits(e);
      bitcnt -= Bits(e);
      const unsigned xl = Extra(e);
      std::uint32_t len = Value(e) + static_cast<std::uint32_t>(bitbuf & ((1ull << xl) - 1));
      bitbuf >>= xl;
      bitcnt -= xl;
      // A distance takes up to 29 bits, 15 for the code and 14 extra. After a Deflate64 length
      // with 31 bits as few as 25 may be left; plain lengths use at most 20 of 56 and skip this.
      if (bitcnt < 32) refill();
      Entry d = dst[bitbuf & distmask];
      if (KindOf(d) == kLink) d = dst[Value(d) + ((bitbuf >> distbits) & ((1u << SubBits(d)) - 1))];
      if (KindOf(d) != kBase) {
        // Storing the output position keeps what was decoded before the damage available for
        // delivery.
        wpos_ = wpos;
        total_out_ = base_total + wpos;
        return Fail("invalid distance code");
      }
      bitbuf >>= Bits(d);
      bitcnt -= Bits(d);
      const unsigned xd = Extra(d);
      const std::uint32_t dist = Value(d) + static_cast<std::uint32_t>(bitbuf & ((1ull << xd) - 1));
      bitbuf >>= xd;
      bitcnt -= xd;
      const std::uint64_t total = base_total + wpos;
      if (dist > total || dist > wsize_) {
        wpos_ = wpos;
        total_out_ = total;
        return Fail("invalid distance too far back");
      }
      // Both codes are consumed by now, so the match is handed over through copy_len_ and
      // copy_dist_. Plain matches do not get here, because the slack check left room for 258 + 16
      // bytes.
      if (len + 16 > wend - wpos) {
        // A long Deflate64 match: the careful path copies it as room allows.
        copy_len_ = len;
        copy_dist_ = dist;
        mode_ = Mode::kCopy;
        st = Status::kOutputFull;
        break;
      }
      std::uint8_t* out = w + wpos;
      const std::uint8_t* src = out - dist;
      // From distance 8 on, a word's source and target do not overlap; up to 7 bytes past the
      // match are written and later overwritten.
      if (dist >= 8) {
        std::uint8_t* const stop = out + len;
        do {
          std::memcpy(out, src, 8);
          out += 8;
          src += 8;
        } while (out < stop);
      } else if (dist == 1) {
        std::memset(out, *src, len);
      } else {
        // Distances 2 to 7 repeat a short pattern and need each byte in turn: distance 3 and
        // length 7 turn abc into abcabca.
        for (std::uint32_t i = 0; i < len; ++i) out[i] = src[i];
      }
      wpos += len;
      continue;
    }
    if (k == kEnd) {
      bitbuf >>= Bits(e);
      bitcnt -= Bits(e);
      mode_ = Mode::kHeader;
      st = Status::kBlockEnd;
      break;
    }
    wpos_ = wpos;
    total_out_ = base_total + wpos;
    return Fail("invalid literal/length code");
  }
  // Bits above the count were loaded ahead and are read again later.
  bitbuf &= bitcnt >= 64 ? ~0ull : (1ull << bitcnt) - 1;
  bitbuf_ = bitbuf;
  bitcnt_ = bitcnt;
  avail -= static_cast<std::size_t>(p - in);
  in = p;
  wpos_ = wpos;
  total_out_ = base_total + wpos;
  return st;
}

Status Decoder::Decode(const std::uint8_t*& in, std::size_t& avail, std::size_t out_limit) {
  // The cap leaves room for a full window of history beside the pending output, and the minimum of
  // 1 lets a zero limit still make progress.
  out_limit = std::max<std::size_t>(1, std::min(out_limit, win_.size() - wsize_ - kSlack));
  for (;;) {
    if (failed_) return Status::kDataError;
    switch (mode_) {
      case Mode::kDone:
        return Status::kStreamEnd;
      case Mode::kHeader: {
        // A finished last block returns to this state, which then ends the stream. Later calls
        // keep giving kStreamEnd until Reset.
        if (last_) {
          mode_ = Mode::kDone;
          return Status::kStreamEnd;
        }
        // Nothing is dropped until all bits of a step are present, here and in the states below,
        // so a return for more input can restart the step.
        if (!Need(in, avail, 3)) return Status::kNeedInput;
        // The last-block flag comes first, then two type bits: a value of 5 means the last block,
        // with dynamic codes.
        last_ = Peek(1) != 0;
        const unsigned type = (Peek(3) >> 1) & 3;
        Drop(3);
        if (type == 0) {
          mode_ = Mode::kStoredLen;
        } else if (type == 1) {
          if (!BuildFixed()) return Fail("fixed code");
          mode_ = Mode::kLen;
        } else if (type == 2) {
          mode_ = Mode::kTableCounts;
        } else {
          return Fail("invalid block type");
        }
        break;
      }
      case Mode::kStoredLen: {
        AlignToByte();
        if (!Need(in, avail, 32)) return Status::kNeedInput;
        const std::uint32_t v = Peek(32);
        // The upper half must be the complement of the length: 5 bytes are announced as
        // 0xFFFA0005.
        if ((v & 0xFFFF) != ((~v >> 16) & 0xFFFF)) return Fail("invalid stored block lengths");
        Drop(32);
        stored_left_ = v & 0xFFFF;
        mode_ = Mode::kStored;
        break;
      }
      case Mode::kStored: {
        while (stored_left_ > 0) {
          if (PendingSize() >= out_limit) return Status::kOutputFull;
          if (!MakeRoom(1)) return Status::kOutputFull;
          // Bytes already in the bit buffer precede those in the input, so they go out first.
          // After the alignment the count is a multiple of 8, and the direct copy starts with an
          // empty buffer.
          if (bitcnt_ >= 8) {
            win_[wpos_++] = static_cast<std::uint8_t>(Peek(8));
            Drop(8);
            ++total_out_;
            --stored_left_;
            continue;
          }
          if (avail == 0) return Status::kNeedInput;
          const std::size_t n = std::min<std::size_t>(
              {stored_left_, avail, win_.size() - wpos_, out_limit - PendingSize()});
          std::memcpy(win_.data() + wpos_, in, n);
          wpos_ += n;
          total_out_ += n;
          in += n;
          avail -= n;
          stored_left_ -= static_cast<std::uint32_t>(n);
        }
        mode_ = Mode::kHeader;
        break;
      }
      case Mode::kTableCounts: {
        if (!Need(in, avail, 14)) return Status::kNeedInput;
        // The ranges are 257 to 288 length symbols, 1 to 32 distance symbols and 4 to 19
        // code-length lengths.
        nlen_ = Peek(5) + 257;
        ndist_ = ((Peek(10) >> 5) & 31) + 1;
        ncode_ = ((Peek(14) >> 10) & 15) + 4;
        Drop(14);
        if (rules_.strict_header_counts && !rules_.deflate64 && (nlen_ > 286 || ndist_ > 30))
          return Fail("too many length or distance symbols");
        have_ = 0;
        std::memset(lens_, 0, sizeof lens_);
        mode_ = Mode::kCodeLenLens;
        break;
      }
      case Mode::kCodeLenLens: {
        while (have_ < ncode_) {
          if (!Need(in, avail, 3)) return Status::kNeedInput;
          // Lengths that are not sent stay 0 from the clearing above. have_ survives a return, so
          // the list goes on where it stopped.
          lens_[kCodeOrder[have_++]] = static_cast<std::uint8_t>(Peek(3));
          Drop(3);
        }
        if (!BuildTable(lens_, 19, Table::kPre, kPreMain, false, false, pre_)) return Fail("invalid code lengths set");
        pre_bits_ = kPreMain;
        std::memset(lens_, 0, sizeof lens_);
        have_ = 0;
        mode_ = Mode::kCodeLens;
        break;
      }
      case Mode::kCodeLens: {
        const unsigned total = nlen_ + ndist_;
        while (have_ < total) {
          // 14 bits cover the longest code and its repeat count, 7 each. Fewer may do at the end
          // of the input, so the result is ignored and the actual lengths are tested instead.
          Need(in, avail, 14);
          const Entry e = pre_[Peek(pre_bits_)];
          if (Bits(e) > bitcnt_) return Status::kNeedInput;
          if (KindOf(e) != kLiteral) return Fail("invalid code lengths set");
          const unsigned sym = Value(e);
          if (sym < 16) {
            Drop(Bits(e));
            lens_[have_++] = static_cast<std::uint8_t>(sym);
            continue;
          }
          // Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and 18
          // gives 11 to 138.
          const unsigned xbits = sym == 16 ? 2 : sym == 17 ? 3 : 7;
          if (Bits(e) + xbits > bitcnt_) return Status::kNeedInput;
          Drop(Bits(e));
          const unsigned rep = (sym == 16 ? 3 : sym == 17 ? 3 : 11) + Peek(xbits);
          Drop(xbits);
          if (sym == 16 && have_ == 0) return Fail("invalid bit length repeat");
          // A run may cross from the length symbols into the distance symbols but not past the end
          // of the list.
          if (have_ + rep > total) return Fail("invalid bit length repeat");
          const std::uint8_t v = sym == 16 ? lens_[have_ - 1] : 0;
          for (unsigned i = 0; i < rep; ++i) lens_[have_++] = v;
        }
        if (!BuildDynamic()) return Fail("invalid literal/lengths or distances set");
        mode_ = Mode::kLen;
        break;
      }
      case Mode::kLen: {
        if (avail >= 16) {
          const Status st = FastLoop(in, avail, out_limit);
          if (st == Status::kDataError) return st;
          // FastLoop may have changed the state, and the new one must be handled before its status
          // is.
          if (mode_ != Mode::kLen) break;  // a block end, or a long match to copy
          if (st == Status::kOutputFull) return st;
        }
        // Symbol by symbol, each only when all its bits are present.
        if (PendingSize() >= out_limit) return Status::kOutputFull;
        if (!MakeRoom(1)) return Status::kOutputFull;
        Need(in, avail, 48);
        Entry e = litlen_[Peek(litlen_bits_)];
        if (KindOf(e) == kLink) {
          e = litlen_[Value(e) + ((bitbuf_ >> litlen_bits_) & ((1u << SubBits(e)) - 1))];
        }
        if (Bits(e) > bitcnt_) return Status::kNeedInput;
        switch (KindOf(e)) {
          case kLiteral:
            Drop(Bits(e));
            win_[wpos_++] = static_cast<std::uint8_t>(Value(e));
            ++total_out_;
            break;
          case kEnd:
            Drop(Bits(e));
            mode_ = Mode::kHeader;
            break;
          case kBase: {
            // The code is not dropped before its extra bits are there. Once both are taken, kDist
            // keeps the length in copy_len_ while the distance may wait for input.
            if (Bits(e) + Extra(e) > bitcnt_) return Status::kNeedInput;
            Drop(Bits(e));
            copy_len_ = Value(e) + Peek(Extra(e));
            Drop(Extra(e));
            mode_ = Mode::kDist;
            break;
          }
          default:
            return Fail("invalid literal/length code");
        }
        break;
      }
      case Mode::kDist: {
        Need(in, avail, 48);
        Entry e = dist_[Peek(dist_bits_)];
        if (KindOf(e) == kLink) e = dist_[Value(e) + ((bitbuf_ >> dist_bits_) & ((1u << SubBits(e)) - 1))];
        if (Bits(e) > bitcnt_) return Status::kNeedInput;
        if (KindOf(e) != kBase) return Fail("invalid distance code");
        if (Bits(e) + Extra(e) > bitcnt_) return Status::kNeedInput;
        Drop(Bits(e));
        copy_dist_ = Value(e) + Peek(Extra(e));
        Drop(Extra(e));
        // The test uses total_out_ because window positions shift when MakeRoom slides the data.
        if (copy_dist_ > total_out_ || copy_dist_ > wsize_) return Fail("invalid distance too far back");
        mode_ = Mode::kCopy;
        break;
      }
      case Mode::kCopy: {
        while (copy_len_ > 0) {
          if (PendingSize() >= out_limit) return Status::kOutputFull;
          if (!MakeRoom(1)) return Status::kOutputFull;
          const std::size_t n = std::min<std::size_t>(
              {copy_len_, win_.size() - wpos_, out_limit - PendingSize()});
          std::uint8_t* out = win_.data() + wpos_;
          // The source is computed anew for each piece, as MakeRoom may have moved the window. The
          // forward byte copy lets source and target overlap.
          const std::uint8_t* src = out - copy_dist_;
          for (std::size_t i = 0; i < n; ++i) out[i] = src[i];
          wpos_ += n;
          total_out_ += n;
          copy_len_ -= static_cast<std::uint32_t>(n);
        }
        mode_ = Mode::kLen;
        break;
      }
    }
  }
}

}  // namespace kavelin::archive::inflate_core
