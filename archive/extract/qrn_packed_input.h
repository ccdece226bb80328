// The packed bytes of one entry, one at a time: read through the decoder's read callback in
// fills of at most `fill_size` bytes and never past the entry's packed size; -1 after them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive/extract/qrn_decode_io.h"

namespace kavelin::archive {

class TPackedInput {
 public:
  TPackedInput(const TDecodeIo& io, std::int64_t packed, std::size_t fill_size)
      : io_(io), left_(packed), packed_(packed), buf_(std::max<std::size_t>(fill_size, 1)) {}

  int Get() {
    if (pos_ >= count_) {
      pos_ = count_ = 0;
      if (left_ <= 0) return -1;
      const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(buf_.size())));
      count_ = std::min(io_.Read(buf_.data(), want), want);
      if (count_ == 0) {
        left_ = 0;
        return -1;
      }
      left_ -= count_;
    }
    ++used_;
    return buf_[pos_++];
  }
  // The bytes taken so far, and the entry's packed size.
  std::int64_t Used() const { return used_; }
  std::int64_t Packed() const { return packed_; }

 private:
  const TDecodeIo& io_;
  std::int64_t left_;
  const std::int64_t packed_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, count_ = 0;
  std::int64_t used_ = 0;
};

}  // namespace kavelin::archive
