// The transforming streams of the reading side: TDecompressStream inflates deflate data from a
// source stream, deciphering each buffer first (ZIP AES or the traditional cipher);
// TCalcStreamCRC only computes a CRC over what is copied into it; and the three memory-stream
// filters of the traditional cipher.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/engine/qrn_consts.h"
#include "archive/engine/qrn_context.h"
#include "archive/engine/qrn_inflate.h"
#include "archive/engine/qrn_streams.h"

namespace kavelin::archive {

// The record that the transforming streams share with their owner: the running CRC, the owner's
// archive-bytes-left counter and cancel flag, and the options (low byte: the end-of-data flag,
// high byte: the cipher applied per buffer).
struct qrn_stream_plus {
  std::uint32_t crc = CRC_MASK;
  std::int64_t* bytes_left = nullptr;
  const bool* cancel = nullptr;
  std::uint16_t options = 0;
};

// The class library's range error: a value outside the range a routine takes.
class ERangeError : public std::range_error {
 public:
  ERangeError() : std::range_error("Range check error") {}
};

// An inflate record with its input buffer. The engine context keeps the one a decompressing
// stream leaves, and the next stream of the operation takes it up: its buffers are large, and an
// archive of thousands of small entries would otherwise have them allocated and faulted in again
// for each entry.
struct TInflater {
  static constexpr std::int32_t kWorkSize = 131070;
  TInflater(int window_bits, bool deflate64);
  ~TInflater();
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
  qrn_stream rec{};
  std::vector<std::uint8_t> work;
  const int window_bits;
  const bool deflate64;
  bool ok = false;  // inflateInit_ succeeded
};

class TDecompressStream : public TStream32 {
 public:
  static constexpr std::int32_t kWorkSize = TInflater::kWorkSize;
  // `window_bits` -15 for raw deflate (ZIP); Deflate64 doubles the window.
  TDecompressStream(TStream32& source, EngineContext& ctx, TEncryptionMethod cipher, int window_bits,
                    bool deflate64 = false);
  ~TDecompressStream() override;

  // Up to `count` bytes of output; the result is `count` (also when the deflate stream ended
  // early: EndOfData() tells, TotalOut() the real amount) or the decoder's negative code (-5
  // when the source ended before the deflate data did).
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // The same, reading at most `in_count` bytes of the source in this call (an entry's data end
  // there): once they are used up the call returns what it produced, or -5 when it produced
  // nothing.
  std::int32_t Read(void* buffer, std::int32_t in_count, std::int32_t out_count);
  std::int32_t Write(const void*, std::int32_t) override { return -1; }
  // 0 from the beginning restarts at the source's position 0; forward moves decode and drop.
  // Offsets are those of a 32-bit stream: one outside that range raises ERangeError.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  bool EndOfData() const { return (plus.options & 0xFF) != 0; }
  std::uint64_t TotalOut() const { return rec_.total_out; }
  std::uint64_t TotalIn() const { return rec_.total_in; }

  qrn_stream_plus plus;

 private:
  TStream32* source_;
  EngineContext& ctx_;
  TEncryptionMethod cipher_;
  std::unique_ptr<TInflater> inf_;
  qrn_stream& rec_;
  std::vector<std::uint8_t>& work_;
  std::int64_t source_pos_ = 0;
  bool init_ok_ = false;

  // `refill`: the most read from the source at a time; `budget`: in this call.
  std::int32_t ReadSome(void* buffer, std::int32_t refill, std::int64_t budget, std::int32_t out_count);
};

// Computes the CRC (16 or 32) of `count` bytes of a source (0: all from position 0). With a
// progress method, each piece copied is taken off the plus record's bytes-left counter and the
// method is called with this stream.
class TCalcStreamCRC : public TStream32 {
 public:
  TCalcStreamCRC(TStream32& source, const Notify& progress, qrn_stream_plus& plus, int crc_kind,
                 std::int64_t count);
  std::int32_t Read(void*, std::int32_t) override { return -1; }
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return -1; }
  std::uint32_t Crc() const { return crc_; }

 private:
  qrn_stream_plus& plus_;
  int kind_;
  std::uint32_t crc_;
};

// The running CRC-32 register after copying `count` bytes (no final complement), stopping when
// the plus record's cancel flag is set; the stream's position is 0 afterwards.
std::uint32_t CalcStreamCRC32(TStream32& stream, qrn_stream_plus& plus, const TStream32::Notify& progress,
                              std::int64_t count);
std::uint32_t CalcStreamCRC16(TStream32& stream, qrn_stream_plus& plus, std::int64_t count);

// The traditional cipher over whole streams. Each writes its result to `target` and leaves the
// target's position at 0.
class TDecryptStream : public TMemoryStream32 {
 public:
  // Deciphers the whole source with `password` (nothing for an empty password).
  TDecryptStream(EngineContext& ctx, TStream32& source, const std::string& password, TStream32& target);
};
class TDecryptStreamCRC : public TMemoryStream32 {
 public:
  // The source starts with the 12-byte cipher header; the rest is deciphered into the target only
  // when the header verifies against `crc` and `password`. Verified() tells.
  TDecryptStreamCRC(EngineContext& ctx, TStream32& source, std::uint32_t crc, const std::string& password,
                    TStream32& target);
  bool Verified() const { return verified_; }

 private:
  bool verified_ = false;
};
class TEncryptStream : public TMemoryStream32 {
 public:
  // Enciphers `size` bytes of the source, after the 12-byte header when `write_header`.
  TEncryptStream(EngineContext& ctx, TStream32& source, bool write_header, const std::string& password,
                 std::int64_t size, TStream32& target);
};

}  // namespace kavelin::archive
