// The transforming streams of the compressing side: TCompressStream deflates what is written to it
// into a target stream (zlib's deflate, raw by default), enciphering each full buffer (ZIP AES or
// the traditional cipher); TStoreStream copies stored data, checksumming or enciphering it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "archive/engine/qrn_consts.h"
#include "archive/engine/qrn_context.h"
#include "archive/engine/qrn_decompress_stream.h"
#include "archive/engine/qrn_streams.h"

namespace kavelin::archive {

class TCompressStream : public TStream32 {
 public:
  static constexpr std::int32_t kWorkSize = 131070;
  // `window_bits` -15 for raw deflate (ZIP); the owner sets the cipher (plus.options' high byte)
  // afterwards. Memory stays bounded whatever is written: zlib's state and one work buffer.
  TCompressStream(TStream32& target, EngineContext& ctx, TDeflateType level, int window_bits);
  // Finishes the deflate stream (unless cancelled) and writes what is left.
  ~TCompressStream() override;

  // Takes `count` bytes of input, in any chunks; returns count (0 after a cancel).
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int32_t Read(void*, std::int32_t) override { return -1; }
  // Only offset 0 from the current position (the bytes taken so far); -1 otherwise.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  // Ends the deflate stream now and writes the rest; false when deflate or the target failed.
  // The destructor does nothing more after it.
  bool Finish();
  bool Failed() const { return failed_; }
  // The CRC-32 register over the bytes taken (started at CRC_MASK, not complemented).
  std::uint32_t GetCrcValue() const { return plus.crc; }
  // The packed size as a share of the bytes taken, as the engine computes ratios.
  std::int32_t GetCompressionRate() const;
  std::uint64_t TotalIn() const { return rec_.total_in; }
  std::uint64_t TotalOut() const { return rec_.total_out; }

  qrn_stream_plus plus;

 private:
  bool FlushWork(std::size_t bytes);
  void Encipher(std::uint8_t* data, std::size_t count);

  TStream32& target_;
  EngineContext& ctx_;
  z_stream rec_{};
  std::vector<std::uint8_t> work_;
  std::int64_t target_pos_ = 0;
  bool own_cancel_ = false;
  bool init_ok_ = false;
  bool finished_ = false;
  bool failed_ = false;
};

// Stored data: each write is checksummed (without a cipher) or enciphered in place (with one)
// and goes to the target.
class TStoreStream : public TStream32 {
 public:
  // `crc_kind` 16 or 32. With a cipher the CRC starts from the context's running value, else
  // from 0 (CRC-16) or CRC_MASK (CRC-32).
  TStoreStream(TStream32& target, EngineContext& ctx, int crc_kind, qrn_stream_plus& plus);
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int32_t Read(void*, std::int32_t) override { return -1; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Copies `count` bytes of the source (0: all of it from position 0) in 100 KiB chunks while the
  // cancel flag is clear; the count asked for.
  std::int64_t CopyFrom(TStream32& source, std::int64_t count) override;
  // CopyFrom(source, 0) with the source's cancel flag and progress.
  std::int64_t CopyStream(TStream32& source);
  std::uint32_t Crc() const { return crc_; }
  std::int64_t TotalIn() const { return total_in_; }

 private:
  TStream32& target_;
  EngineContext& ctx_;
  qrn_stream_plus& plus_;
  int kind_;
  TEncryptionMethod cipher_;
  std::uint32_t crc_;
  std::int64_t total_in_ = 0;
  TStream32* source_ = nullptr;
};

}  // namespace kavelin::archive
