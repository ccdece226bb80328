// The callback decoders: one call decodes a whole entry, pulling the packed bytes through the
// component's read callback and pushing the output through its write callback, with progress
// and cancel. `Inflate` decodes deflate data (ZIP method 8 or 9, gzip members), `Explode` the
// imploding method (ZIP method 6).
//
// Both read at most the entry's packed size; once the input is used up the entry ends with the
// end-of-input result. Neither writes past the entry's unpacked size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "archive/engine/qrn_base.h"

namespace kavelin::archive {

// What the caller hands to a callback decoder.
struct TInflateProc {
  TReadBlock Read;
  TWriteBlock Write;
  TProgress Progress;
  std::int64_t* ArchiveBytesLeft = nullptr;
  const bool* Cancel = nullptr;
  // Called after each member's last block (gzip: its trailer and the next header). Returns
  // false when no further member follows. Empty: members follow while output is due.
  std::function<bool(class InflateInput& input)> MemberEnd;
};

// Results of the callback decoders.
enum TInflateResult : int {
  irOk = 0,
  irWriteFailed = -2,
  irEndOfInput = -3,
  irBadData = -4,
  irCancelled = -5,
};

// The input side shared by the callback decoders: 32 KB reads through the read callback,
// never past the packed size.
class InflateInput {
 public:
  InflateInput(const TInflateProc& procs, TStream32& stream, const TInflateRec& rec);
  // Refills when used up; false at the end of the input.
  bool Fill();
  const std::uint8_t* data() const { return buf_ + pos_; }
  std::size_t size() const { return len_ - pos_; }
  void Consume(std::size_t n) { pos_ += n; }
  // Gives back the last n bytes taken, as far as they are still in the buffer.
  void Unconsume(std::size_t n) { pos_ -= std::min(pos_, n); }
  // Takes one byte; false at the end of the input.
  bool Byte(std::uint8_t& b);
  std::int64_t TotalRead() const { return total_; }

 private:
  const TInflateProc& procs_;
  TStream32& stream_;
  const TInflateRec& rec_;
  std::uint8_t buf_[32768];
  std::size_t pos_ = 0, len_ = 0;
  std::int64_t total_ = 0;
  bool ended_ = false;
};

// The output side shared by the callback decoders: writes through the write callback (CRC kind
// 32, data), never past the entry's unpacked size, and reports progress after each write.
class InflateOutput {
 public:
  InflateOutput(const TInflateProc& procs, TStream32* out, const TInflateRec& rec);
  // False when the write callback wrote fewer bytes than given.
  bool Write(const std::uint8_t* p, std::size_t n);
  std::int64_t Remaining() const { return remaining_; }
  bool Failed() const { return failed_; }

 private:
  const TInflateProc& procs_;
  TStream32* out_;
  const TInflateRec& rec_;
  std::int64_t remaining_;
  bool failed_ = false;
};

// Decodes deflate data (Deflate64 with `deflate64`). `Crc32Val` of the context starts at
// CRC_MASK. `result` (optional) receives the TInflateResult. True when every member decoded and
// was written.
bool Inflate(EngineContext& ctx, TStream32& in, TStream32* out, const TInflateRec& rec, bool deflate64,
             const TInflateProc& procs, int* result = nullptr);

// Decodes an imploded entry; the dictionary size and the literal tree come from the record's
// flags (bit 1: 8 KB, bit 2: three trees).
bool Explode(TStream32& in, TStream32* out, const TInflateRec& rec, const TInflateProc& procs,
             int* result = nullptr);

}  // namespace kavelin::archive
