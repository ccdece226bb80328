// The decompressing stream and the inflate convenience routines, over data deflated by zlib.
#include "archive/engine/qrn_inflate_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_crypt.h"
#include "archive/engine/qrn_decompress_stream.h"
#include "archive/engine/qrn_zip_records.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;

// Gives compressible text of exactly n characters: numbered words, mostly split by spaces and now
// and then by a newline. The generator starts from a fixed seed, so two calls with the same n give
// the same text, and the last word may be cut by the resize.
std::string Text(std::size_t n) {
  std::string s;
  std::mt19937 rng(4);
  while (s.size() < n) s += "word" + std::to_string(rng() % 500) + (rng() % 9 ? " " : "\n");
  s.resize(n);
  return s;
}

// Window bits of -15 make zlib write raw deflate data, with no header before it and no checksum
// after it. The buffer is sized from deflateBound, so a single call with Z_FINISH can write
// everything, and total_out then trims the unused tail.
std::string RawDeflate(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Returns the running CRC register, not the finished CRC-32: it starts at CRC_MASK and is not
// complemented at the end. The routines under test return the same form, so an empty string gives
// CRC_MASK, and `~` turns a result into the value zlib's crc32 reports.
std::uint32_t Register(const std::string& s) {
  std::uint32_t c = CRC_MASK;
  Crc32_buf(s.data(), s.size(), c);
  return c;
}

// A memory stream over a string's bytes.
struct StringStream : TCustomMemoryStream32 {
  explicit StringStream(std::string s) : data(std::move(s)) {
    // The pointer goes into this object's own string, so it can only be set in the body, once
    // `data` has been built, and the object must stay in place while it is read.
    SetPointer(data.data(), static_cast<std::int32_t>(data.size()));
  }
  std::string data;
};

TEST(DecompressStream, EndsEarlyCutAndRestarts) {
  EngineContext ctx;
  const std::string text = Text(50000);
  StringStream src(RawDeflate(text) + "TRAILING");
  {
    // The inner block ends this stream's life before `src` is read again below, because the
    // source's final position is only checked after the destructor has run.
    TDecompressStream ds(src, ctx, emNone, -15);
    std::string out(80000, '\0');
    // Asking for more than the stream holds: the full count, the end flag, the real amount.
    EXPECT_EQ(ds.Read(out.data(), static_cast<std::int32_t>(out.size())), 80000);
    EXPECT_TRUE(ds.EndOfData());
    EXPECT_EQ(ds.TotalOut(), text.size());
    EXPECT_EQ(out.substr(0, text.size()), text);
    // Restarting from the beginning decodes from the source's position 0 again.
    EXPECT_EQ(ds.Seek(0, soBeginning), 0);
    std::string again(1000, '\0');
    EXPECT_EQ(ds.Read(again.data(), 1000), 1000);
    EXPECT_EQ(again, text.substr(0, 1000));
    EXPECT_EQ(ds.Seek(20000, soBeginning), 20000);
    EXPECT_EQ(ds.Read(again.data(), 1000), 1000);
    EXPECT_EQ(again, text.substr(20000, 1000));
    // The position is 21,000 here, so only 29,000 of the 40,000 bytes exist. The full count still
    // comes back, and the decoder has reached the end of the deflate data before it is destroyed.
    EXPECT_EQ(ds.Read(out.data(), 40000), 40000);
  }
  // Destroyed, it leaves the source right after the deflate data.
  std::string rest(8, '\0');
  EXPECT_EQ(src.Read(rest.data(), 8), 8);
  EXPECT_EQ(rest, "TRAILING");

  StringStream cut(RawDeflate(text).substr(0, 3000));
  TDecompressStream dc(cut, ctx, emNone, -15);
  std::string out(60000, '\0');
  // Running out of input before the deflate data end is an error, unlike a read past a proper end:
  // the result is -5, the value of zlib's Z_BUF_ERROR, and not a count.
  EXPECT_EQ(dc.Read(out.data(), 60000), -5);
}

TEST(DecompressStream, SeekOffsetsBeyondThirtyTwoBitsAreARangeError) {
  EngineContext ctx;
  const std::string text = Text(50000);
  StringStream src(RawDeflate(text));
  TDecompressStream ds(src, ctx, emNone, -15);
  // One step past each 32-bit limit, and 2^40, whose low 32 bits are all zero: cut to 32 bits it
  // would pass for a harmless seek to 0.
  for (const std::int64_t offset : {std::int64_t{INT32_MAX} + 1, std::int64_t{INT32_MIN} - 1, std::int64_t{1} << 40}) {
    for (const TSeekOrigin origin : {soBeginning, soCurrent}) {
      try {
        ds.Seek(offset, origin);
        ADD_FAILURE() << offset << " was taken";
      } catch (const ERangeError& e) {
        EXPECT_STREQ(e.what(), "Range check error");
      }
    }
  }
  // Nothing moved: the data still decode from their start, and offsets in range go on working.
  std::string out(100, '\0');
  EXPECT_EQ(ds.Read(out.data(), 100), 100);
  EXPECT_EQ(out, text.substr(0, 100));
  EXPECT_EQ(ds.Seek(30000, soBeginning), 30000);
  EXPECT_EQ(ds.Read(out.data(), 100), 100);
  EXPECT_EQ(out, text.substr(30000, 100));
}

TEST(CalcStreamCrc, ProgressTakesEachPieceOffTheBytesLeft) {
  // 300,000 bytes: three pieces of a copy.
  const std::string text = Text(300000);
  const std::uint32_t zlib_crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  StringStream src(text);
  std::int64_t left = 1000000;
  qrn_stream_plus plus;
  // The structure holds pointers, so later changes to `left` and `cancel` are seen by the next
  // call without setting the fields again.
  plus.bytes_left = &left;
  std::vector<std::int64_t> seen;
  const TStream32::Notify progress = [&](TStream32&) { seen.push_back(left); };
  EXPECT_EQ(~CalcStreamCRC32(src, plus, progress, 0), zlib_crc);
  EXPECT_EQ(left, 1000000 - 300000);
  EXPECT_EQ(seen.size(), 3u);
  // The stream is back at its start after the calculation, which lets the next call run over the
  // same bytes.
  EXPECT_EQ(src.GetPosition(), 0);
  // Without a progress method nothing is counted.
  left = 5;
  EXPECT_EQ(~CalcStreamCRC32(src, plus, {}, 0), zlib_crc);
  EXPECT_EQ(left, 5);
  // A set cancel flag stops the copy before its first piece.
  bool cancel = true;
  plus.cancel = &cancel;
  // No byte was fed in, so the register still has its starting value; it is compared without the
  // complement used above.
  EXPECT_EQ(CalcStreamCRC32(src, plus, progress, 0), CRC_MASK);
}

TEST(CipherFilters, EncryptThenDecryptWithTheRightPasswordOnly) {
  const std::string text = Text(70000);
  struct Case {
    const char* name;
    const char* password;
    bool verified;
  };
  const Case cases[] = {{"right password", "pass word", true}, {"wrong password", "pass-word", false}};
  for (const Case& c : cases) {
    EngineContext ctx;
    StringStream plain(text);
    TMemoryStream32 ciphered;
    TEncryptStream enc(ctx, plain, true, "pass word", static_cast<std::int64_t>(text.size()), ciphered);
    // The constructor has done all the work by now. The output is 12 bytes longer than the text,
    // 70,012 for 70,000, for the cipher header in front.
    ASSERT_EQ(ciphered.Size(), static_cast<std::int32_t>(text.size() + 12)) << c.name;
    ciphered.SetPosition(0);
    std::uint32_t crc = CRC_MASK;
    Crc32_buf(text.data(), text.size(), crc);
    TMemoryStream32 back;
    // The filter gets the finished CRC, hence the complement of the register. A wrong password
    // shows in Verified() and leaves the output empty instead of filled with garbage.
    TDecryptStreamCRC dec(ctx, ciphered, ~crc, c.password, back);
    EXPECT_EQ(dec.Verified(), c.verified) << c.name;
    if (c.verified) {
      EXPECT_EQ(std::string(static_cast<char*>(back.Memory()), back.Size()), text) << c.name;
    } else {
      EXPECT_EQ(back.Size(), 0) << c.name;
    }
  }
  // The plain filter deciphers what was enciphered from the password's seed keys.
  EngineContext ctx;
  seed_keys(ctx, "k");
  std::string raw = text.substr(0, 100);
  qrnEncodeBuf(ctx, false, raw.data(), raw.size());
  StringStream src(raw);
  TMemoryStream32 back;
  // Enciphering has moved the keys in `ctx` on, so deciphering gets its own context, which the
  // filter has to seed from the password. This form has no 12-byte header: 100 bytes in, 100 bytes
  // out.
  EngineContext ctx2;
  TDecryptStream dec(ctx2, src, "k", back);
  EXPECT_EQ(std::string(static_cast<char*>(back.Memory()), back.Size()), text.substr(0, 100));
}

TEST(InflateRoutines, BufToBufAndStrings) {
  std::vector<std::uint8_t> out;
  const std::uint8_t empty[] = {0x03, 0x00};
  EXPECT_EQ(qrnDecompress_BufToBuf(empty, 2, out), CRC_MASK);
  EXPECT_TRUE(out.empty());
  // Output far larger than the estimate grows as needed.
  const std::string text = Text(3'000'000);
  const std::string packed = RawDeflate(text);
  // The last argument is the estimated output size, here 10 bytes for 3,000,000.
  EXPECT_EQ(qrnDecompress_BufToBuf(packed.data(), static_cast<std::uint32_t>(packed.size()), out, 10), Register(text));
  EXPECT_EQ(std::string(out.begin(), out.end()), text);
  EXPECT_EQ(qrnDecompress_String_Method1(packed), text);
  // Method 2: one read of 32 KB at most; a length past the input is cut to it.
  EngineContext ctx;
  EXPECT_EQ(qrnDecompress_String_Method2(ctx, packed, static_cast<std::uint32_t>(packed.size())), text.substr(0, 32768));
  EXPECT_EQ(qrnDecompress_String_Method2(ctx, packed, 0xFFFFFFFFu), text.substr(0, 32768));
  EXPECT_EQ(qrnDecompress_String_Method2(ctx, "", 10), "");
  // A damaged stream keeps what was decoded before the damage.
  std::string bad = packed;
  bad[bad.size() / 2] ^= 0x5A;
  qrnDecompress_BufToBuf(bad.data(), static_cast<std::uint32_t>(bad.size()), out, 0);
  // Raw deflate carries no checksum, so the changed byte may stop decoding or just yield different
  // bytes. Neither the result nor the content is fixed, and only the size is bounded, with room
  // for one longest deflate match of 258 bytes.
  EXPECT_LE(out.size(), text.size() + 258);
}

TEST(InflateRoutines, StreamToFileNeverReplacesAndReportsAFailedCreate) {
  EngineContext ctx;
  const std::string text = Text(10000);
  // A fresh folder: one named after the process could be left by an earlier run that got its number.
  const test::TempDir temp;
  const std::string dir = temp.path();
  StringStream a(RawDeflate(text));
  EXPECT_EQ(qrnDecompress_StreamToFile(ctx, a, dir + "/new.txt"), Register(text));
  EXPECT_EQ(fs::file_size(dir + "/new.txt"), text.size());
  StringStream b(RawDeflate("other"));
  EXPECT_EQ(qrnDecompress_StreamToFile(ctx, b, dir + "/new.txt"), 0u);
  // Had the file been replaced, its size would be 5, the length of "other".
  EXPECT_EQ(fs::file_size(dir + "/new.txt"), text.size());
  StringStream c(RawDeflate(text));
  EXPECT_EQ(qrnDecompress_StreamToFile(ctx, c, dir + "/no/such/folder/x.txt"), 0u);
}

struct ClipboardHost : ArchiveHost {
  std::optional<std::string> data;
  // Hands out the same data whatever format is asked for; nullopt stands for a clipboard without
  // it.
  std::optional<std::string> ClipboardData(std::string_view) override { return data; }
};

// Builds the 13-byte header: the magic at 0, the flag at 4 (0 stored, 1 deflated), the unpacked
// size at 5 and the CRC register, not complemented, at 9.
std::string Header(std::uint8_t flag, std::uint32_t size, std::uint32_t crc) {
  std::string h(13, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(h.data());
  PutU32(p, kCompressedClipboardMagic);
  p[4] = flag;
  PutU32(p + 5, size);
  PutU32(p + 9, crc);
  return h;
}

TEST(InflateRoutines, ClipboardData) {
  EngineContext ctx;
  ClipboardHost host;
  const std::string text = Text(70000);
  struct Case {
    const char* name;
    std::optional<std::string> data;
    bool ok;
  };
  const Case cases[] = {
      {"none", std::nullopt, false},
      {"shorter than its header", std::string("PM\x03\x04\x00\x01", 6), false},
      {"a bare header", Header(0, 0, CRC_MASK), true},
      {"stored", Header(0, 70000, Register(text)) + text + std::string(1, '\0'), true},
      {"deflated", Header(1, 70000, Register(text)) + RawDeflate(text), true},
      {"wrong CRC", Header(1, 70000, Register(text) ^ 1) + RawDeflate(text), false},
      {"wrong magic", "XXXX" + Header(0, 0, CRC_MASK).substr(4), false},
  };
  for (const Case& c : cases) {
    host.data = c.data;
    TMemoryStream32 out;
    const std::uint32_t crc = qrnDecompress_StreamFromClipboard(ctx, host, out);
    if (c.ok) {
      // A bare header is 13 bytes and has no content, so its successful result is CRC_MASK, the
      // same value a failure gives. Longer data must return the text's register, and the extra
      // zero byte after the stored text must not reach the output.
      EXPECT_EQ(crc, c.data->size() > 14 ? Register(text) : CRC_MASK) << c.name;
      if (c.data->size() > 14) {
        EXPECT_EQ(std::string(static_cast<char*>(out.Memory()), out.Size()), text) << c.name;
      }
    } else {
      EXPECT_EQ(crc, CRC_MASK) << c.name;
    }
  }
}

// A source whose reads always fail.
struct FailingStream : TStream32 {
  int reads = 0;
  std::int32_t Read(void*, std::int32_t) override {
    ++reads;
    throw EReadError();
  }
  std::int32_t Write(const void*, std::int32_t) override { return -1; }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
};

TEST(InflateRoutines, StreamToStreamEndsOnAFailingSource) {
  EngineContext ctx;
  FailingStream src;
  TMemoryStream32 out;
  EXPECT_EQ(qrnDecompress_StreamToStream(ctx, src, out), CRC_MASK);
  EXPECT_EQ(out.Size(), 0);
  // The exception must not reach the caller, and the routine has to give up after a few attempts
  // instead of asking a dead source forever.
  EXPECT_LT(src.reads, 10);
}

}  // namespace
}  // namespace kavelin::archive
