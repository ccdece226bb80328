// Archive-type detection and the ZIP directory search over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "archive/engine/qrn_root.h"
#include "archive/engine/qrn_streams.h"
#include "fuzz/archive/fuzz_host.h"

namespace {

using namespace kavelin::archive;
using kavelin::archive::fuzz::FuzzHost;

}  // namespace

// Runs three probes in turn with one object over one stream, resetting neither in between, so each
// starts from what the last one left. Their results are dropped: only a crash, a hang or a
// sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzHost host;
  TCustomMemoryStream32 stream;
  stream.SetPointer(const_cast<std::uint8_t*>(data), static_cast<std::int32_t>(size));
  TRegisterQuarn q(&host);
  TMainCommentStream comment;
  q.ArchiveComment = &comment;
  q.GetArcType(stream);
  q.GetCentralDirOffset(stream);
  bool enc = false;
  q.GetLocalDirOffset(stream, enc);
  return 0;
}
