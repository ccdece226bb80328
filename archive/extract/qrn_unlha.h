// TUnLha: the LHA/LZH extractor for header levels 0, 1 and 2 (level 3 is refused as a bad
// header). The whole method id decides: -lh0- stored, -lh1-, -lh4- to -lh7-, -lhd- a folder;
// any other method is reported as unsupported and the walk goes on. Extended headers are walked
// in any order (name, folder, Unix time); a Unix symbolic link ("link|target") makes nothing.
#pragma once

#include "archive/extract/qrn_unnative.h"

namespace kavelin::archive {

class TUnLha : public TUnNative {
 public:
  explicit TUnLha(ArchiveHost* host = nullptr) : TUnNative(host) {}

 protected:
  void _Extract(TStream32& InStream) override;
};

}  // namespace kavelin::archive
