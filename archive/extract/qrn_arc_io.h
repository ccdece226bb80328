// The byte-wise input and output of the ARC and ZOO decoders: packed bytes one at a time (-1
// after the entry's packed size), decoded bytes collected and written in pieces, with the
// run-length expansion of ARC (0x90 n: the previous byte n - 1 more times; 0x90 0: 0x90 itself).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive/extract/qrn_decode_io.h"
#include "archive/extract/qrn_packed_input.h"

namespace kavelin::archive::arc {

// The ARC and ZOO decoders read the packed bytes in fills of 32,767 bytes.
class Input : public TPackedInput {
 public:
  Input(const TDecodeIo& io, std::int64_t packed) : TPackedInput(io, packed, 32767) {}
};

// Collects the output, up to `limit` bytes (the entry's declared size): the decoders stop there,
// as what follows in the packed data is padding (arc's squeezed entries carry no end symbol) or
// damage that the entry's CRC check finds.
class Output {
 public:
  Output(const TDecodeIo& io, const Input& in, std::int64_t limit, std::size_t chunk = 32767)
      : io_(io), in_(in), limit_(limit), chunk_(chunk) {
    buf_.reserve(chunk);
  }
  // False when the decode must stop: the entry is complete, a write failed or the user
  // cancelled (Halt() tells which).
  bool Put(std::uint8_t b) {
    if (written_ >= limit_) {
      full_ = true;
      return false;
    }
    ++written_;
    buf_.push_back(b);
    return (buf_.size() < chunk_ || Flush()) && !cancelled_;
  }
  // Through the run-length expansion.
  bool PutRle(std::uint8_t b) {
    if (repeat_) {
      repeat_ = false;
      if (b == 0) return Put(0x90);
      for (int k = 1; k < b; ++k)
        if (!Put(last_)) return false;
      return true;
    }
    if (b == 0x90) {
      repeat_ = true;
      return true;
    }
    last_ = b;
    return Put(b);
  }
  bool Flush() {
    if (buf_.empty()) return true;
    const auto n = static_cast<std::uint32_t>(buf_.size());
    const bool ok = io_.Write(buf_.data(), n) == n;
    buf_.clear();
    if (!ok) write_failed_ = true;
    if (io_.Progress) io_.Progress(in_.Used(), in_.Packed());
    if (io_.Cancelled && io_.Cancelled()) cancelled_ = true;
    return ok;
  }
  bool Cancelled() const { return cancelled_; }
  // After a Put that returned false.
  TDecodeResult Halt() {
    if (!Flush() || write_failed_) return TDecodeResult::WriteFailed;
    return full_ ? TDecodeResult::Ok : TDecodeResult::Cancelled;
  }
  // The packed data cannot be decoded: what was decoded before is written.
  TDecodeResult Damaged() { return Flush() && !write_failed_ ? TDecodeResult::Damaged : TDecodeResult::WriteFailed; }
  // The data ended: complete, unless it ended before the declared size (`exact`).
  TDecodeResult Finished(bool exact = false) {
    if (!Flush() || write_failed_) return TDecodeResult::WriteFailed;
    if (cancelled_) return TDecodeResult::Cancelled;
    return exact && written_ < limit_ ? TDecodeResult::Damaged : TDecodeResult::Ok;
  }

 private:
  const TDecodeIo& io_;
  const Input& in_;
  const std::int64_t limit_;
  const std::size_t chunk_;
  std::vector<std::uint8_t> buf_;
  std::int64_t written_ = 0;
  bool repeat_ = false, full_ = false, write_failed_ = false, cancelled_ = false;
  std::uint8_t last_ = 0;
};

}  // namespace kavelin::archive::arc
