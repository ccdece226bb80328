// TUnBh: the BH (BlakHole) extractor: methods 0 (stored), 1 (static-Huffman LZ, 13 dictionary
// bits), 2 and 8 (raw deflate) and 3 (static-Huffman LZ, 15 dictionary bits, 64 KB window);
// folders; entries enciphered with the traditional ZIP cipher (12 cipher bytes lead the data).
#pragma once

#include "archive/extract/qrn_unnative.h"

namespace kavelin::archive {

class TUnBh : public TUnNative {
 public:
  explicit TUnBh(ArchiveHost* host = nullptr) : TUnNative(host) {}

 protected:
  void _Extract(TStream32& InStream) override;

 private:
  bool ExtractInflate(TStream32& s, TStream32* out, std::int64_t packed, std::int64_t unpacked, bool encrypted);
};

}  // namespace kavelin::archive
