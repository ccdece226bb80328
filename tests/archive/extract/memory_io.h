// A decoder's callbacks over memory: the packed bytes from a string (handed out in reads of at
// most `chunk` bytes), the decoded bytes into a string, a write that fails past `write_cap`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "archive/extract/qrn_decode_io.h"

namespace kavelin::archive::test {

struct MemoryIo {
  std::string in;
  std::size_t pos = 0;
  std::size_t chunk = SIZE_MAX;
  std::string out;
  std::size_t write_cap = SIZE_MAX;
  std::size_t writes = 0;
  bool cancel = false;

  TDecodeIo Io() {
    TDecodeIo io;
    io.Read = [this](void* buf, std::uint32_t count) {
      const std::size_t n = std::min({static_cast<std::size_t>(count), chunk, in.size() - pos});
      std::memcpy(buf, in.data() + pos, n);
      pos += n;
      return static_cast<std::uint32_t>(n);
    };
    io.Write = [this](const void* buf, std::uint32_t count) {
      ++writes;
      const std::size_t n = std::min(static_cast<std::size_t>(count), write_cap - std::min(write_cap, out.size()));
      out.append(static_cast<const char*>(buf), n);
      return static_cast<std::uint32_t>(n);
    };
    io.Cancelled = [this] { return cancel; };
    return io;
  }
};

}  // namespace kavelin::archive::test
