// TUnARJ: the ARJ extractor: methods 0 (stored), 1 to 3 (static-Huffman LZ) and 4 (fastest),
// folders, garbled entries (the data XORed with the password key, each character plus the
// header's modifier byte, cycled from the entry's first data byte) and extended headers walked over
// wherever they stand.
#pragma once

#include <memory>

#include "archive/extract/qrn_unnative.h"

namespace kavelin::archive {

class TUnARJ : public TUnNative {
 public:
  explicit TUnARJ(ArchiveHost* host = nullptr) : TUnNative(host) {}

  std::uint32_t ReadProc(TStream32& f, TStream32* Stream, void* Buf, bool IsEncrypted, std::uint8_t Size,
                         std::uint32_t Count, TDataType ReadType) override;

 protected:
  void _Extract(TStream32& InStream) override;

 private:
  // One volume's entries; true when its last entry goes on in the next volume.
  bool ExtractVolume(TStream32& s);
  // The stored name of the last entry of the volume just read when its part there passed and it
  // goes on in the next volume; else empty.
  std::string going_on_;
  // The garble key of the current entry and the position in it.
  std::string key_;
  std::size_t key_pos_ = 0;
};

}  // namespace kavelin::archive
