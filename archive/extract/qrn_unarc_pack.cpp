/*
 * Passes each packed byte of a method 2 or 3 entry to the output, through its run-length stage for
 * method 3 alone.
 */
#include "archive/extract/qrn_arc_io.h"
#include "archive/extract/qrn_unarc.h"

namespace kavelin::archive {

TDecodeResult ArcUnpack(const TDecodeIo& Io, int Method, std::int64_t PackedSize, std::int64_t UnpackedSize) {
  if (Method != 2 && Method != 3) return TDecodeResult::Damaged;
  arc::Input in(Io, PackedSize);
  arc::Output out(Io, in, UnpackedSize);
  for (int c = in.Get(); c >= 0; c = in.Get()) {
    const bool ok = Method == 2 ? out.Put(static_cast<std::uint8_t>(c)) : out.PutRle(static_cast<std::uint8_t>(c));
    // A refused byte ends the loop early, so the result comes from Halt, not Finished.
    if (!ok) return out.Halt();
  }
  return out.Finished();
}

}  // namespace kavelin::archive
