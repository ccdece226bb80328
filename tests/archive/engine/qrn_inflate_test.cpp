// Both deflate decoders against zlib's deflate: every level and strategy over text, random and
// repetitive data, fed whole and one byte at a time; Deflate64 on a stream made by 7z; the
// faults of damaged streams.
#include "archive/engine/qrn_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_inflate64.h"
#include "tests/archive/engine/zip_fixture.h"

namespace kavelin::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The generator is seeded from kind alone, so the same kind and size give the same bytes on every
// run and a failure can be repeated.
Bytes Corpus(int kind, std::size_t size) {
  std::mt19937 rng(static_cast<unsigned>(kind) * 7919u + 1);
  Bytes d(size);
  switch (kind) {
    case 0: {  // text-like: words from a small vocabulary
      static const char* words[] = {"archive ", "entry ", "deflate ", "window ", "the ", "of ", "\n", "bytes ",
                                    "Kavelin ", "match "};
      // Whole words are appended until s holds at least size bytes, so it can overshoot; the copy
      // below takes exactly size bytes and may cut the last word.
      std::string s;
      while (s.size() < size) s += words[rng() % 10];
      std::memcpy(d.data(), s.data(), size);
      break;
    }
    case 1:  // random: stored blocks and incompressible data
      for (auto& b : d) b = static_cast<std::uint8_t>(rng());
      break;
    case 2:  // long runs and short periods: distance 1 and overlapping copies
      // Blocks of 1000 bytes take turns: bytes 0 to 999 are 'a', 1000 to 2999 cycle through 0 to
      // 4, and 3000 to 3999 are 'a' again.
      for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>((i / 1000) % 3 == 0 ? 'a' : i % 5);
      break;
    default:  // binary with far repeats
      // The first 20000 bytes are random. Later ones are taken from 19994 to 20000 bytes back, so
      // the index always falls in the part already filled: i = 20000 has i % 7 = 1 and reads d[1].
      for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(i < 20000 ? rng() : d[i - 20000 + (i % 7)]);
      break;
  }
  return d;
}

// Packs the input in a single call. As zlib defines wbits, -15 gives a bare deflate stream and 15
// adds the zlib header and the Adler-32 trailer.
Bytes Deflate(const Bytes& in, int level, int strategy, int wbits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, wbits, 8, strategy), Z_OK);
  // deflateBound needs the initialised stream, as its answer depends on the settings. With this
  // much room one Z_FINISH call must reach Z_STREAM_END.
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The stream decoder, with input and output given `in_step` and `out_step` bytes at a time.
int StreamInflate(const Bytes& packed, Bytes& out, int wbits, std::size_t in_step, std::size_t out_step,
                  bool deflate64 = false, std::size_t max_out = 1 << 24) {
  qrn_stream s{};
  EXPECT_EQ(inflateInit_(&s, wbits, sizeof(qrn_stream), deflate64), QRN_Z_OK);
  out.clear();
  std::size_t pos = 0;
  int r = QRN_Z_OK;
  Bytes buf(out_step);
  // The bound keeps a decoder that stops making progress from hanging the test. If it is ever
  // reached, r is still QRN_Z_OK, which no caller takes for success.
  for (int guard = 0; guard < 50000000; ++guard) {
    // New input is handed over only once the last piece is used up, so unread bytes are never
    // skipped. Ten packed bytes with in_step 3 go in as 3, 3, 3 and 1.
    if (s.avail_in == 0 && pos < packed.size()) {
      s.next_in = packed.data() + pos;
      s.avail_in = static_cast<std::uint32_t>(std::min(in_step, packed.size() - pos));
      pos += s.avail_in;
    }
    s.next_out = buf.data();
    s.avail_out = static_cast<std::uint32_t>(buf.size());
    r = _inflate(&s, 0);
    // The decoder moves next_out, so the new bytes lie between the start of buf and next_out. They
    // are saved before r is looked at, which keeps the output that came with an end or error
    // result.
    out.insert(out.end(), buf.data(), s.next_out);
    // Passing max_out also leaves r at QRN_Z_OK, so runaway output reads as a failure. The limit
    // is tested after the copy, so out can exceed it by up to one buffer.
    if (r != QRN_Z_OK || out.size() > max_out) break;
    // No input is left and the call wrote nothing, so another call could not get further. The
    // output test matters: with a small out_step the decoder may still hold data to hand out after
    // its last input byte.
    if (s.avail_in == 0 && pos == packed.size() && s.next_out == buf.data()) {
      r = QRN_Z_BUF_ERROR;
      break;
    }
  }
  inflateEnd(&s);
  return r;
}

// The callback decoder over in-memory callbacks.
struct CallbackRun {
  Bytes out;
  int result = 0;
  std::uint32_t crc = 0;
  std::int64_t asked = 0;  // bytes the decoder asked the read callback for
};

// A negative packed_size stands for the real size of packed; a smaller value makes the entry look
// cut short. read_step caps what one read returns, and unpacked is the size the decoder is told to
// expect.
CallbackRun CallbackInflate(const Bytes& packed, std::int64_t unpacked, bool deflate64, std::int64_t packed_size = -1,
                            std::uint32_t read_step = 32768, bool explode = false, std::uint16_t flags = 0) {
  CallbackRun run;
  EngineContext ctx;
  TCustomMemoryStream32 in;
  in.SetPointer(const_cast<std::uint8_t*>(packed.data()), static_cast<std::int32_t>(packed.size()));
  TInflateRec rec;
  rec.Flags = flags;
  rec.PackedSize = packed_size < 0 ? static_cast<std::int64_t>(packed.size()) : packed_size;
  rec.UnpackedSize = unpacked;
  rec.ProgressBase = unpacked;
  std::int64_t left = unpacked;
  bool cancel = false;
  TInflateProc procs;
  procs.Read = [&](TStream32& f, TStream32*, void* buf, bool, std::uint8_t, std::uint32_t count, TDataType) {
    // Counts the request before read_step trims it, so asked shows what the decoder wanted and not
    // what it got.
    run.asked += count;
    const std::int32_t got = f.Read(buf, static_cast<std::int32_t>(std::min(count, read_step)));
    // A negative result from the stream becomes 0; cast straight to unsigned it would look like a
    // huge read.
    return static_cast<std::uint32_t>(std::max(0, got));
  };
  // Collects the output and carries the running CRC in ctx, then reports the full count as
  // written.
  procs.Write = [&](TStream32*, void* buf, bool, std::uint8_t, std::uint32_t count, TDataType) {
    const auto* p = static_cast<const std::uint8_t*>(buf);
    run.out.insert(run.out.end(), p, p + count);
    Crc32_buf(p, count, ctx.Crc32Val);
    return count;
  };
  // The record holds pointers to locals of this function, which is enough because decoding
  // finishes before it returns.
  procs.ArchiveBytesLeft = &left;
  procs.Cancel = &cancel;
  // The CRC has to start from the mask before the first write and be inverted after the last one;
  // only then does it equal the value zlib's crc32 gives.
  ctx.Crc32Val = CRC_MASK;
  if (explode)
    Explode(in, nullptr, rec, procs, &run.result);
  else
    Inflate(ctx, in, nullptr, rec, deflate64, procs, &run.result);
  run.crc = ~ctx.Crc32Val;
  return run;
}

TEST(Inflate, MatchesZlibOnEveryLevelAndStrategy) {
  // Z_HUFFMAN_ONLY emits no matches, Z_RLE only matches at distance 1, and Z_FIXED no dynamic code
  // tables, so each steers the decoders down different paths.
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int kind = 0; kind < 4; ++kind) {
    // 150000 bytes are more than four times the 32 KB window, so the window has to wrap several
    // times.
    const Bytes data = Corpus(kind, 150000);
    for (int level = 0; level <= 9; ++level) {
      for (int strategy : strategies) {
        const Bytes packed = Deflate(data, level, strategy, -15);
        Bytes out;
        // All the input goes in at once and the output buffer is larger than the data, so this is
        // the case without forced pauses.
        ASSERT_EQ(StreamInflate(packed, out, -15, packed.size(), 1 << 20), QRN_Z_STREAM_END)
            << kind << "/" << level << "/" << strategy;
        ASSERT_EQ(out, data) << kind << "/" << level << "/" << strategy;
        const CallbackRun run = CallbackInflate(packed, static_cast<std::int64_t>(data.size()), false);
        ASSERT_EQ(run.result, irOk) << kind << "/" << level << "/" << strategy;
        ASSERT_EQ(run.out, data) << kind << "/" << level << "/" << strategy;
        ASSERT_EQ(run.crc, crc32(0, data.data(), static_cast<uInt>(data.size())));
      }
    }
  }
}

TEST(Inflate, OneByteAtATimeGivesTheSameOutput) {
  for (int kind = 0; kind < 4; ++kind) {
    // 40000 bytes still exceed the 32 KB window, so wrapping is also tested with tiny steps.
    const Bytes data = Corpus(kind, 40000);
    for (int level : {0, 1, 6, 9}) {
      const Bytes packed = Deflate(data, level, Z_DEFAULT_STRATEGY, -15);
      Bytes out;
      // One input byte per call, then one output byte per call, then both small and odd.
      ASSERT_EQ(StreamInflate(packed, out, -15, 1, 1 << 16), QRN_Z_STREAM_END) << kind << "/" << level;
      ASSERT_EQ(out, data);
      ASSERT_EQ(StreamInflate(packed, out, -15, 1 << 20, 1), QRN_Z_STREAM_END) << kind << "/" << level;
      ASSERT_EQ(out, data);
      // Steps of 3 and 7 make input and output run out at shifting points inside codes, stored
      // data and matches.
      ASSERT_EQ(StreamInflate(packed, out, -15, 3, 7), QRN_Z_STREAM_END) << kind << "/" << level;
      ASSERT_EQ(out, data);
      // The last argument makes each read return one byte at most, however many the decoder asks
      // for.
      const CallbackRun run = CallbackInflate(packed, static_cast<std::int64_t>(data.size()), false, -1, 1);
      ASSERT_EQ(run.result, irOk);
      ASSERT_EQ(run.out, data);
    }
  }
}

TEST(Inflate, ZlibWrapperChecksAdler) {
  const Bytes data = Corpus(0, 30000);
  Bytes packed = Deflate(data, 6, Z_DEFAULT_STRATEGY, 15);
  Bytes out;
  EXPECT_EQ(StreamInflate(packed, out, 15, 100, 1000), QRN_Z_STREAM_END);
  EXPECT_EQ(out, data);
  // Smaller windows than the data's header asks for refuse the stream.
  EXPECT_EQ(StreamInflate(packed, out, 9, 100, 1000), QRN_Z_DATA_ERROR);
  // The last byte belongs to the Adler-32 trailer, so the compressed data itself stays intact and
  // only the check can fail.
  packed.back() ^= 1;
  EXPECT_EQ(StreamInflate(packed, out, 15, 100, 1000), QRN_Z_DATA_ERROR);
  EXPECT_EQ(out, data);  // all data came out before the trailer failed
}

TEST(Inflate, PresetDictionaryIsAskedForOnce) {
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 6), Z_OK);
  const char dict[] = "dictionary";
  // sizeof counts the closing zero, so the dictionary is 11 bytes long. The checksum below uses
  // the same size and would differ otherwise.
  deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict), sizeof dict);
  std::uint8_t in[] = "dictionary text", out[128];
  z.next_in = in;
  z.avail_in = sizeof in;
  z.next_out = out;
  z.avail_out = sizeof out;
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  const std::uint32_t n = static_cast<std::uint32_t>(z.total_out);
  deflateEnd(&z);
  qrn_stream s{};
  ASSERT_EQ(inflateInit_(&s, 15, sizeof(qrn_stream)), QRN_Z_OK);
  std::uint8_t dst[64];
  s.next_in = out;
  s.avail_in = n;
  s.next_out = dst;
  s.avail_out = sizeof dst;
  // The order of these calls is the test: the first stops at the dictionary request, the second
  // goes on without one and gets a stream error, and from then on the stream is bad.
  EXPECT_EQ(_inflate(&s, 0), QRN_Z_NEED_DICT);
  // At this stop adler holds the checksum of the wanted dictionary, by which a caller could pick
  // the right one.
  EXPECT_EQ(s.adler, adler32(1, reinterpret_cast<const Bytef*>(dict), sizeof dict));
  EXPECT_EQ(_inflate(&s, 0), QRN_Z_STREAM_ERROR);
  EXPECT_EQ(_inflate(&s, 0), QRN_Z_DATA_ERROR);
  inflateEnd(&s);
}

TEST(Inflate, InitChecksRecordSizeAndWindowBits) {
  qrn_stream s{};
  EXPECT_EQ(inflateInit_(&s, -15, sizeof(qrn_stream) - 1), QRN_Z_VERSION_ERROR);
  // 7 and 16 lie just outside the accepted window sizes, one at each end.
  EXPECT_EQ(inflateInit_(&s, 7, sizeof(qrn_stream)), QRN_Z_STREAM_ERROR);
  EXPECT_EQ(inflateInit_(&s, 16, sizeof(qrn_stream)), QRN_Z_STREAM_ERROR);
  EXPECT_EQ(inflateInit_(nullptr, 15, sizeof(qrn_stream)), QRN_Z_STREAM_ERROR);
  // Every init above failed, so s has no decoder state to release and ending it is an error too.
  EXPECT_EQ(inflateEnd(&s), QRN_Z_STREAM_ERROR);
  // 03 00: a final fixed block holding only its end code.
  const Bytes empty = {0x03, 0x00};
  Bytes out;
  EXPECT_EQ(StreamInflate(empty, out, -15, 2, 16), QRN_Z_STREAM_END);
  EXPECT_TRUE(out.empty());
}

// A bit writer for hand-made blocks (first bit lowest; Huffman codes are written from their
// first bit, that is reversed).
struct BitWriter {
  Bytes out;
  // Bits not yet written out, the oldest lowest; n says how many there are and is below 8 after
  // each Put.
  std::uint64_t acc = 0;
  int n = 0;
  // v must fit in the given number of bits, as it is not masked and extra bits would spoil what
  // follows. Put(1, 1) and then Put(1, 2) leave acc = 3 and n = 3.
  void Put(std::uint32_t v, int bits) {
    acc |= static_cast<std::uint64_t>(v) << n;
    n += bits;
    while (n >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  // Reverses the code and then writes it. Lit('x') has the code 0x30 + 0x78 = 0xA8, binary
  // 10101000, which goes to Put as 00010101, or 0x15.
  void Code(std::uint32_t code, int len) {
    std::uint32_t r = 0;
    for (int i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
    Put(r, len);
  }
  // Fixed-code symbols.
  void Lit(int c) { c < 144 ? Code(0x30 + c, 8) : Code(0x190 + c - 144, 9); }
  // Symbol 256 is the end code, seven zero bits. 257 becomes code 1 in 7 bits, and 285 becomes
  // 0xC5 in 8 bits.
  void LenCode(int sym) { sym < 280 ? Code(sym - 256, 7) : Code(0xC0 + sym - 280, 8); }
  void Dist(int code) { Code(code, 5); }
  // Pads the last byte with zero bits. out is not cleared, so later bits would be added after it
  // from a fresh byte.
  Bytes Finish() {
    if (n) out.push_back(static_cast<std::uint8_t>(acc));
    acc = 0;
    n = 0;
    return out;
  }
};

TEST(Inflate, DistancesBeforeTheStartAndUnknownCodesAreDataErrors) {
  struct Case {
    const char* name;
    int dist_code;
    bool deflate64;
    bool ok;
  };
  // A literal, then a match of 3 at the given distance code's base.
  const Case cases[] = {
      {"distance 1 after one byte", 0, false, true},
      {"distance 2 after one byte", 1, false, false},
      {"plain distance code 30", 30, false, false},
      {"plain distance code 31", 31, false, false},
      {"Deflate64 code 30 before the start", 30, true, false},
  };
  for (const Case& c : cases) {
    BitWriter w;
    w.Put(1, 1);  // last
    w.Put(1, 2);  // fixed
    w.Lit('x');
    // Symbol 257 is length 3 without extra bits. At distance 1 the match copies the single 'x'
    // three times, giving four in all.
    w.LenCode(257);
    w.Dist(c.dist_code);
    // Codes from 4 up are followed by extra bits, (code - 2) / 2 of them; zeros select the lowest
    // distance of the code. Without them the end code would be read as extra bits.
    if (c.dist_code >= 4) w.Put(0, c.dist_code >= 30 ? 14 : (c.dist_code - 2) / 2);
    w.LenCode(256);
    const Bytes packed = w.Finish();
    Bytes out;
    const int r = StreamInflate(packed, out, -15, packed.size(), 1000, c.deflate64);
    EXPECT_EQ(r, c.ok ? QRN_Z_STREAM_END : QRN_Z_DATA_ERROR) << c.name;
    // The declared size 4 is the literal plus the match of 3.
    const CallbackRun run = CallbackInflate(packed, 4, c.deflate64);
    EXPECT_EQ(run.result, c.ok ? irOk : irBadData) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, Bytes(4, 'x'));
    }
  }
}

TEST(Inflate, Deflate64FixedCodeHasThirtyTwoDistancesAndLongLengths) {
  // 49,153 + 0 bytes back needs that much output first: a stored block of 60,000 bytes, then
  // a fixed block with distance code 31 and length code 285 + 0xFFFF (65,538 bytes).
  Bytes data(60000);
  std::mt19937 rng(3);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  BitWriter w;
  w.Put(0, 1);
  w.Put(0, 2);
  // The three header bits are padded to a full byte because the length of a stored block starts on
  // a byte boundary.
  Bytes packed = w.Finish();
  // 60000 is 0xEA60, stored low byte first; the next pair is its complement, 0x159F.
  packed.push_back(0x60);
  packed.push_back(0xEA);
  packed.push_back(0x9F);
  packed.push_back(0x15);  // LEN 60000, NLEN
  packed.insert(packed.end(), data.begin(), data.end());
  BitWriter f;
  f.Put(1, 1);
  f.Put(1, 2);
  f.LenCode(285);
  // In Deflate64 code 285 means 3 plus a 16-bit extra value, so 3 + 65535 = 65538.
  f.Put(0xFFFF, 16);
  f.Dist(31);
  f.Put(0, 14);
  f.LenCode(256);
  const Bytes tail = f.Finish();
  packed.insert(packed.end(), tail.begin(), tail.end());
  Bytes expect = data;
  // The match is longer than its distance, so it must be built byte by byte: it starts at index
  // 60000 - 49153 = 10847 and after 49153 bytes reads bytes it has itself added.
  for (int i = 0; i < 65538; ++i) expect.push_back(expect[expect.size() - 49153]);
  Bytes out;
  // With 4096 bytes of output per call the long match has to be paused and resumed many times.
  EXPECT_EQ(StreamInflate(packed, out, -15, 1000, 4096, true), QRN_Z_STREAM_END);
  EXPECT_EQ(out, expect);
  const CallbackRun run = CallbackInflate(packed, static_cast<std::int64_t>(expect.size()), true);
  EXPECT_EQ(run.result, irOk);
  EXPECT_EQ(run.out, expect);
  // In plain mode the same stream fails (code 31 is no distance there).
  EXPECT_EQ(StreamInflate(packed, out, -15, 1000, 4096, false), QRN_Z_DATA_ERROR);
}

TEST(Inflate, Deflate64StreamMadeBy7z) {
  std::ifstream f(std::string(KAVELIN_SOURCE_DIR_FOR_TESTS) + "/tests/fixtures/archive/zipx/deflate64.zip",
                  std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(f)), {});
  const auto entries = test::LocalEntries(zip);
  // The assertion ends the test before entries[0] is touched if the fixture was not read as
  // expected.
  ASSERT_EQ(entries.size(), 1u);
  const auto& e = entries[0];
  // Method 9 is Deflate64 in the ZIP format.
  ASSERT_EQ(e.method, 9);
  const Bytes packed(zip.begin() + static_cast<long>(e.data_offset),
                     zip.begin() + static_cast<long>(e.data_offset + e.packed));
  for (std::size_t step : {std::size_t{1}, std::size_t{4096}, packed.size()}) {
    Bytes out;
    EXPECT_EQ(StreamInflate(packed, out, -15, step, 70000, true), QRN_Z_STREAM_END);
    EXPECT_EQ(out.size(), e.unpacked);
    // There is no plain copy to compare with, so size and CRC from the archive's own entry stand
    // in for it.
    EXPECT_EQ(crc32(0, out.data(), static_cast<uInt>(out.size())), e.crc);
  }
  const CallbackRun run = CallbackInflate(packed, e.unpacked, true);
  EXPECT_EQ(run.result, irOk);
  EXPECT_EQ(run.crc, e.crc);
  // With a 32 KB window the far matches are refused.
  Bytes out;
  EXPECT_EQ(StreamInflate(packed, out, -15, 4096, 70000, false), QRN_Z_DATA_ERROR);
}

TEST(Inflate, CallbackDecoderStopsAtThePackedSizeAndTheUnpackedSize) {
  const Bytes data = Corpus(0, 100000);
  const Bytes packed = Deflate(data, 6, Z_DEFAULT_STRATEGY, -15);
  // Cut input: the entry ends with end of input, never asking past the packed size given.
  const std::int64_t cut = static_cast<std::int64_t>(packed.size()) / 2;
  // The memory stream still holds the whole packed data and only the declared size is halved.
  // Reading too far would therefore succeed, and the count in asked is what reveals it.
  const CallbackRun short_run = CallbackInflate(packed, static_cast<std::int64_t>(data.size()), false, cut);
  EXPECT_EQ(short_run.result, irEndOfInput);
  EXPECT_LE(short_run.asked, cut);
  EXPECT_LT(short_run.out.size(), data.size());
  EXPECT_TRUE(std::equal(short_run.out.begin(), short_run.out.end(), data.begin()));
  // A declared size below the real one: nothing past it is written.
  const CallbackRun capped = CallbackInflate(packed, 1000, false);
  // Only the output is checked here, not the result code.
  EXPECT_EQ(capped.out, Bytes(data.begin(), data.begin() + 1000));
  // Two streams back to back with the sum declared: the second is decoded as another member.
  Bytes two = packed;
  // A deflate stream from zlib ends on a full byte, so the second one can simply be appended.
  const Bytes second = Deflate(Corpus(2, 5000), 9, Z_DEFAULT_STRATEGY, -15);
  two.insert(two.end(), second.begin(), second.end());
  const CallbackRun both = CallbackInflate(two, static_cast<std::int64_t>(data.size() + 5000), false);
  EXPECT_EQ(both.result, irOk);
  EXPECT_EQ(both.out.size(), data.size() + 5000);
}

TEST(Inflate, DamagedStreamsNeverCrashAndReportErrors) {
  const Bytes data = Corpus(3, 60000);
  const Bytes packed = Deflate(data, 9, Z_DEFAULT_STRATEGY, -15);
  std::mt19937 rng(5);
  int errors = 0;
  for (int round = 0; round < 200; ++round) {
    Bytes bad = packed;
    // The XOR value runs from 1 to 255 and is never 0, so exactly one byte changes in every round.
    bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    Bytes out;
    // Damage can turn into very long output, so this run is stopped once it passes four times the
    // original size.
    const int r = StreamInflate(bad, out, -15, 997, 4096, false, 4 * data.size());
    const CallbackRun run = CallbackInflate(bad, static_cast<std::int64_t>(data.size()), false);
    // A bare deflate stream has no checksum, so a damaged one may end normally with wrong data.
    // Either sign counts, and no single round is required to fail.
    if (r != QRN_Z_STREAM_END || out != data) ++errors;
    // Whatever the damage, the callback decoder must not write more than the declared size.
    EXPECT_LE(run.out.size(), data.size());
  }
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace kavelin::archive
