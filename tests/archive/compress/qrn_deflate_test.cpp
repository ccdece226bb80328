/*
 * Packs sample bytes as raw deflate from buffers, streams, strings and a clipboard block, then
 * reads them back with the library's own inflate routines and, in several tests, with zlib as an
 * independent check. The samples are repeatable, so restored bytes and checksums are compared with
 * values computed from the same data. The later tests add ciphers: an EngineContext carries the
 * key state, so one context enciphers and a fresh one deciphers. Stream positions matter
 * throughout, because a write leaves a memory stream at its end.
 */
#include "archive/compress/qrn_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/engine/qrn_aes.h"
#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_crypt.h"
#include "archive/engine/qrn_decompress_stream.h"
#include "archive/engine/qrn_inflate_util.h"
#include "tests/archive/engine/fake_host.h"

namespace kavelin::archive {
namespace {

// Each round has a one in four chance of adding 64 random bytes and otherwise adds one word, so
// the result mixes parts that deflate shrinks with parts it cannot. The last round may overshoot
// n, hence the final cut; n = 0 skips the loop and gives an empty string. The same n and seed give
// the same bytes on each run.
std::string Sample(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  const char* words[] = {"archive ", "entry ", "deflate ", "window ", "\n", "0123456789"};
  while (s.size() < n) {
    if (rng() % 4 == 0)
      for (int i = 0; i < 64; ++i) s += static_cast<char>(rng());  // incompressible bits
    else
      s += words[rng() % 6];
  }
  s.resize(n);
  return s;
}

// Returns the CRC-32 register as it stands after the data, without the final complement. Tests
// compare it directly with routines that return the running register, and use ~Register(s) where
// the finished CRC-32 is wanted.
std::uint32_t Register(const std::string& s) {
  std::uint32_t crc = CRC_MASK;
  Crc32_buf(s.data(), s.size(), crc);
  return crc;
}

// zlib's raw inflate, the independent reader.
std::string ZlibInflate(const std::uint8_t* p, std::size_t n) {
  z_stream z{};
  // Negative window bits make zlib expect raw deflate data, without a zlib header or trailer, and
  // a window of 2^15 = 32768 bytes.
  inflateInit2(&z, -15);
  std::string out;
  std::vector<std::uint8_t> buf(65536);
  z.next_in = const_cast<std::uint8_t*>(p);
  z.avail_in = static_cast<uInt>(n);
  int r = Z_OK;
  // Each pass drains up to 65536 bytes, and Z_OK means there may be more. Cut-off input cannot
  // loop for ever: a pass without progress returns Z_BUF_ERROR, which ends the loop and then fails
  // the Z_STREAM_END check.
  do {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    r = inflate(&z, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
  } while (r == Z_OK);
  inflateEnd(&z);
  EXPECT_EQ(r, Z_STREAM_END);
  return out;
}

std::string Contents(TMemoryStream32& m) {
  return std::string(static_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.GetSize()));
}

TEST(Deflate, BufferRoundTripsAtEveryLevel) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{300000}}) {
    const std::string data = Sample(size, 3);
    // Filled in the order of the type list, so index 0 belongs to dtDeflateS, 1 to dtDeflateF and
    // 3 to dtDeflateX.
    std::vector<std::size_t> sizes;
    for (const TDeflateType type : {dtDeflateS, dtDeflateF, dtDeflateN, dtDeflateX}) {
      std::vector<std::uint8_t> packed;
      EXPECT_EQ(qrnCompress_BufToBuf(data.data(), static_cast<std::uint32_t>(data.size()), packed, type), Register(data));
      EXPECT_EQ(ZlibInflate(packed.data(), packed.size()), data);
      std::vector<std::uint8_t> back;
      EXPECT_EQ(qrnDecompress_BufToBuf(packed.data(), static_cast<std::uint32_t>(packed.size()), back), Register(data));
      EXPECT_EQ(std::string(back.begin(), back.end()), data);
      sizes.push_back(packed.size());
    }
    // With 0 or 10 bytes the block overhead can outweigh any gain, so sizes are compared for the
    // 300000-byte sample only.
    if (size > 1000) {
      EXPECT_GT(sizes[0], data.size());  // level 0 stores
      EXPECT_LT(sizes[3], sizes[1]);     // 9 packs tighter than 1
    }
  }
}

TEST(Deflate, StreamsPackWhatTheyRead) {
  const std::string data = Sample(200000, 5);
  TMemoryStream32 in, out;
  in.WriteBuffer(data.data(), static_cast<std::int32_t>(data.size()));
  // Packing starts at the current position, which the write has left behind the last byte.
  in.SetPosition(0);
  // A count past the end packs only the bytes there.
  EXPECT_EQ(qrnCompress_StreamToStream(in, out, dtDeflateN, 10'000'000), Register(data));
  const std::string packed = Contents(out);
  EXPECT_EQ(ZlibInflate(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()), data);
  // The same bytes as the one-call form: chunking does not change deflate's output.
  std::vector<std::uint8_t> whole;
  qrnCompress_BufToBuf(data.data(), static_cast<std::uint32_t>(data.size()), whole, dtDeflateN);
  EXPECT_EQ(packed, std::string(whole.begin(), whole.end()));
  // Part of a stream, and back through the inflate routine.
  TMemoryStream32 part_out, restored;
  // Packs bytes 1000 to 5999: the start comes from the stream position, the length from the count.
  in.SetPosition(1000);
  qrnCompress_StreamToStream(in, part_out, dtDeflateX, 5000);
  part_out.SetPosition(0);
  EngineContext ctx;
  EXPECT_EQ(qrnDecompress_StreamToStream(ctx, part_out, restored), Register(data.substr(1000, 5000)));
  EXPECT_EQ(Contents(restored), data.substr(1000, 5000));
  // A count of zero feeds nothing to the checksum, so the register comes back at its starting
  // value.
  EXPECT_EQ(qrnCompress_StreamToStream(in, out, dtDeflateN, 0), CRC_MASK);
}

TEST(Deflate, StringsRoundTrip) {
  EngineContext ctx;
  const std::string data = Sample(50000, 9);
  // Both methods pack in place, replacing the string with its deflated form, so each gets its own
  // copy and data stays as the reference.
  std::string a = data, b = data;
  std::uint32_t la = 0, lb = 0;
  EXPECT_EQ(qrnCompress_String_Method1(a, la, dtDeflateN), Register(data));
  EXPECT_EQ(la, a.size());
  EXPECT_EQ(qrnDecompress_String_Method1(a), data);
  // Method 2 gives the finished CRC-32, as a ZIP header holds it.
  EXPECT_EQ(qrnCompress_String_Method2(ctx, b, lb, dtDeflateX), ~Register(data));
  EXPECT_EQ(lb, b.size());
  EXPECT_EQ(ZlibInflate(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), data);
}

TEST(Deflate, ClipboardBlockReadsBack) {
  EngineContext ctx;
  test::FakeHost host;
  const std::string data = Sample(70000, 11);
  for (const TDeflateType type : {dtDeflateS, dtDeflateN}) {
    TMemoryStream32 in, out;
    in.WriteBuffer(data.data(), static_cast<std::int32_t>(data.size()));
    in.SetPosition(0);
    // Starts at an impossible size, so the length check below can pass only if the call has set
    // it.
    std::int64_t packed = -1;
    EXPECT_EQ(qrnCompress_StreamToClipboard(host, in, static_cast<std::int64_t>(data.size()), packed, type),
              Register(data));
    const std::string block = host.clipboard.at(kCompressedClipboardFormat);
    // The block is a 13-byte header, the packed data and one closing NUL, so a packed size of 100
    // makes 114 bytes. A mismatch ends the test here, before single bytes are indexed.
    ASSERT_EQ(block.size(), static_cast<std::size_t>(13 + packed + 1));
    EXPECT_EQ(block.substr(0, 4), "PM\x03\x04");
    EXPECT_EQ(static_cast<std::uint8_t>(block[4]), type);  // 0 only for stored bytes
    EXPECT_EQ(block.back(), '\0');
    EXPECT_EQ(qrnDecompress_StreamFromClipboard(ctx, host, out), Register(data));
    EXPECT_EQ(Contents(out), data);
  }
  // Nothing to put: the clipboard keeps what it had.
  host.clipboard[kCompressedClipboardFormat] = "before";
  TMemoryStream32 empty;
  std::int64_t packed = -1;
  EXPECT_EQ(qrnCompress_StreamToClipboard(host, empty, 0, packed, dtDeflateN), CRC_MASK);
  EXPECT_EQ(packed, 0);
  EXPECT_EQ(host.clipboard[kCompressedClipboardFormat], "before");
}

// Deflated and enciphered through the stream, then read back through the reading side's stream.
TEST(CompressStream, EnciphersWhatItPacks) {
  const std::string data = Sample(400000, 13);
  for (const TEncryptionMethod cipher : {emNone, emZIP_v2, emAES2_256}) {
    EngineContext ctx;
    TMemoryStream32 in, out;
    in.WriteBuffer(data.data(), static_cast<std::int32_t>(data.size()));
    in.SetPosition(0);
    std::string head;
    if (cipher == emAES2_256) {
      ctx.AES = std::make_unique<TqrnAES>(&in, &out);
      // Initialisation has to come before any data is packed and qrnEncryptEnd after the last of
      // it, because the authentication code follows the data.
      ASSERT_TRUE(ctx.AES->qrnEncryptInit("pw", 3));
    } else if (cipher == emZIP_v2) {
      // The head depends on the finished CRC-32, so the checksum must be known before packing
      // starts. The call also leaves the keys in ctx ready for the data, while writing the head in
      // front of it is up to the caller.
      head = qrnEncryptHead(ctx, "pw", ~Register(data));
      out.WriteBuffer(head.data(), static_cast<std::int32_t>(head.size()));
    }
    qrn_stream_plus plus;
    // The cipher number travels in the high byte of options; the low byte stays zero.
    plus.options = static_cast<std::uint16_t>(cipher << 8);
    std::uint32_t crc = 0;
    ASSERT_TRUE(qrnCompressStreamProc(ctx, in, out, plus, -15, {}, dtDeflateN, crc));
    if (cipher == emNone) EXPECT_EQ(crc, ~Register(data));
    if (ctx.AES) ASSERT_TRUE(ctx.AES->qrnEncryptEnd());

    // Read it back.
    EngineContext rctx;
    TMemoryStream32 packed;
    const std::string bytes = Contents(out);
    // The reader is given the data alone, as an extractor bounds it by the packed size; the AES
    // code follows afterwards.
    const std::size_t code = cipher == emAES2_256 ? 10 : 0;
    packed.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size() - code));
    packed.SetPosition(0);
    TMemoryStream32 unused;
    if (cipher == emAES2_256) {
      rctx.AES = std::make_unique<TqrnAES>(&packed, &unused);
      std::uint8_t overhead = 0;
      // Nothing moves packed afterwards in this branch, so the test relies on this call leaving it
      // at the first byte of enciphered data.
      ASSERT_TRUE(rctx.AES->qrnDecryptInit("pw", 3, overhead));
    } else if (cipher == emZIP_v2) {
      std::array<std::uint8_t, 24> h{};
      // decrypt_pw gets the 12 header bytes at offset 12 of the array. The stream is then moved
      // past them, since the reader must start at the deflated data.
      std::memcpy(h.data() + 12, bytes.data(), 12);
      ASSERT_TRUE(decrypt_pw(rctx, h, 0, ~Register(data), 0, "pw"));
      packed.SetPosition(12);
    }
    std::string restored(data.size() + 1, '\0');
    {
      // The read asks for 400001 bytes, one more than exist, and is expected to report 400001. Its
      // result therefore does not tell how much was unpacked; TotalOut does, with 400000, and
      // EndOfData shows that the end was met. The inner scope ends the reader before packed is
      // changed below.
      TDecompressStream z(packed, rctx, cipher, -15);
      ASSERT_EQ(z.Read(restored.data(), static_cast<std::int32_t>(restored.size())),
                static_cast<std::int32_t>(restored.size()));
      EXPECT_TRUE(z.EndOfData());
      EXPECT_EQ(z.TotalOut(), data.size());
    }
    restored.resize(data.size());
    EXPECT_EQ(restored, data) << static_cast<int>(cipher);
    if (cipher == emAES2_256) {
      // Appends the code held back earlier, then steps back 10 bytes from the new end so that
      // qrnDecryptEnd reads exactly that code.
      packed.SetPosition(packed.GetSize());
      packed.WriteBuffer(bytes.data() + bytes.size() - code, static_cast<std::int32_t>(code));
      packed.SetPosition(packed.GetSize() - static_cast<std::int64_t>(code));
      EXPECT_TRUE(rctx.AES->qrnDecryptEnd());
    }
  }
}

TEST(CompressStream, CancelStopsQuietly) {
  EngineContext ctx;
  const std::string data = Sample(100000, 17);
  TMemoryStream32 in, out;
  in.WriteBuffer(data.data(), static_cast<std::int32_t>(data.size()));
  in.SetPosition(0);
  bool cancel = true;
  qrn_stream_plus plus;
  // The flag is passed by pointer and is already set when packing begins, so the call has to
  // return false without throwing.
  plus.cancel = &cancel;
  std::uint32_t crc = 0;
  EXPECT_FALSE(qrnCompressStreamProc(ctx, in, out, plus, -15, {}, dtDeflateN, crc));
}

TEST(StoreStream, ChecksumsOrEnciphersWhatItCopies) {
  EngineContext ctx;
  const std::string data = Sample(250000, 19);
  TMemoryStream32 in;
  in.WriteBuffer(data.data(), static_cast<std::int32_t>(data.size()));
  for (const int kind : {16, 32}) {
    TMemoryStream32 out;
    qrn_stream_plus plus;
    TStoreStream store(out, ctx, kind, plus);
    // Nothing rewinds in, neither after the write nor between the two kinds, so the content check
    // also requires CopyStream to start at the beginning of its source.
    EXPECT_EQ(store.CopyStream(in), 0);
    EXPECT_EQ(Contents(out), data);
    // CRC-16 starts from 0 and CRC-32 from CRC_MASK. Neither gets a final complement, so Crc() is
    // the bare register.
    std::uint32_t expect = kind == 16 ? 0 : CRC_MASK;
    if (kind == 16)
      Crc16_buf(data.data(), data.size(), expect);
    else
      Crc32_buf(data.data(), data.size(), expect);
    EXPECT_EQ(store.Crc(), expect);
  }
  // With the traditional cipher the copy is enciphered; the reading side's key set undoes it.
  const std::string head = qrnEncryptHead(ctx, "pw", ~Register(data));
  TMemoryStream32 out;
  qrn_stream_plus plus;
  plus.options = emZIP_v2 << 8;
  TStoreStream store(out, ctx, 32, plus);
  store.CopyStream(in);
  std::string bytes = Contents(out);
  EXPECT_NE(bytes, data);
  EngineContext rctx;
  std::array<std::uint8_t, 24> h{};
  std::memcpy(h.data() + 12, head.data(), 12);
  // Checking the head also moves the keys past its 12 bytes, to the state in which the first data
  // byte was enciphered.
  ASSERT_TRUE(decrypt_pw(rctx, h, 0, ~Register(data), 0, "pw"));
  qrnDecodeBuf(rctx, false, bytes.data(), bytes.size());
  EXPECT_EQ(bytes, data);
}

}  // namespace
}  // namespace kavelin::archive
