// The catalogue's record readers over any bytes. Built once per header family with the kind
// fixed (KAVELIN_FUZZ_KIND, and for ZIP the header kinds found), so that mutations reach the
// reader instead of failing detection; built once more as detection followed by the walk.
#include <cstddef>
#include <cstdint>

#include "archive/engine/qrn_quarn.h"
#include "archive/engine/qrn_streams.h"
#include "fuzz/archive/fuzz_host.h"

namespace {

using namespace kavelin::archive;
using kavelin::archive::fuzz::FuzzHost;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzHost host;
  TCustomMemoryStream32 stream;
  stream.SetPointer(const_cast<std::uint8_t*>(data), static_cast<std::int32_t>(size));
  TQuarn q(&host);
  q.FileSpec = {"*.*"};
  q.ShowEmptyDirs = size % 2 == 0;
  std::size_t checksum = 0;
  q.OnRead = [&](TRegisterQuarn&, std::uint32_t offset, std::uint32_t n) {
    checksum += q.FileName.size() + q.CompressMethodStr.size() + q.AttrText().size() + q.FileComment.size();
    checksum += static_cast<std::size_t>(q.PackedSize) + static_cast<std::size_t>(q.UnpackedSize) + offset + n;
  };
#ifdef KAVELIN_FUZZ_KIND
  q.ActivateAs(&stream, KAVELIN_FUZZ_KIND, 0, KAVELIN_FUZZ_HEADS);
#else
  q.Activate(&stream);
#endif
  return checksum == 1 ? 1 : 0;
}
