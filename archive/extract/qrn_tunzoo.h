// TUnZoo: the ZOO extractor: methods 0 (stored), 1 (LZW) and 2 (static-Huffman LZ, -lh5-
// style); long names and folders of type-2 entries; deleted entries are passed over. The chain of
// entries must move forward inside the file.
#pragma once

#include "archive/extract/qrn_unnative.h"

namespace kavelin::archive {

class TUnZoo : public TUnNative {
 public:
  explicit TUnZoo(ArchiveHost* host = nullptr) : TUnNative(host) {}

 protected:
  void _Extract(TStream32& InStream) override;
};

}  // namespace kavelin::archive
