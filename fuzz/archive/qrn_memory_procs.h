// Callbacks of the callback decoders over memory, for the fuzz targets: reads from the input
// stream, writes nowhere and counts what was written.
#pragma once

#include <algorithm>
#include <cstdint>

#include "archive/engine/qrn_inflate64.h"

namespace kavelin::archive::fuzz {

inline TInflateProc CountingProcs(std::int64_t& written) {
  TInflateProc procs;
  procs.Read = [](TStream32& f, TStream32*, void* b, bool, std::uint8_t, std::uint32_t n, TDataType) {
    return static_cast<std::uint32_t>(std::max(0, f.Read(b, static_cast<std::int32_t>(n))));
  };
  procs.Write = [&written](TStream32*, void*, bool, std::uint8_t, std::uint32_t n, TDataType) {
    written += n;
    return n;
  };
  return procs;
}

}  // namespace kavelin::archive::fuzz
