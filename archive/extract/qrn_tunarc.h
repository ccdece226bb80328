// TUnArc: the ARC and PAK extractor: methods 1 (old stored, 25-byte header), 2 (stored),
// 3 (packed), 4 (squeezed), 5 to 7 (crunched), 8 (crunched, dynamic LZW) and 9 (squashed);
// folder headers (method 30) open a folder that an end-of-folder header (31) closes. Other
// methods are reported as unsupported and the walk goes on.
#pragma once

#include "archive/extract/qrn_unnative.h"

namespace kavelin::archive {

class TUnArc : public TUnNative {
 public:
  explicit TUnArc(ArchiveHost* host = nullptr) : TUnNative(host) {}

 protected:
  void _Extract(TStream32& InStream) override;
};

}  // namespace kavelin::archive
