/*
 * Binds a decoder's four callbacks to one component's block reading, block writing, cancel state
 * and progress. The lambdas hold Owner and In by reference and Out as a plain pointer, so these
 * objects must outlive the returned TDecodeIo.
 */
#include "archive/extract/qrn_decode_io.h"

namespace kavelin::archive {

TDecodeIo ComponentIo(TZipCommon& Owner, TStream32& In, TStream32* Out, std::uint8_t CrcKind, bool ReadEncrypted) {
  TDecodeIo io;
  io.Read = [&Owner, &In, ReadEncrypted](void* buf, std::uint32_t count) {
    return Owner.ReadBlock(In, nullptr, buf, ReadEncrypted, 0, count, dtData);
  };
  io.Write = [&Owner, Out, CrcKind](const void* buf, std::uint32_t count) {
    // Not enciphered: the callback leaves the bytes as they are.
    return Owner.WriteBlock(Out, const_cast<void*>(buf), false, CrcKind, count, dtData);
  };
  io.Cancelled = [&Owner] { return Owner.GetCancel(); };
  io.Progress = [&Owner](std::int64_t used, std::int64_t packed) {
    Owner.doBranchProgress(used, packed, Owner.TotalPackedSize);
  };
  return io;
}

}  // namespace kavelin::archive
