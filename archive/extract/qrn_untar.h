// TUnTar: the tar extractor. Entries are stored; ustar names with their prefix, GNU long names
// and pax extended headers (path, size, mtime) are applied; sizes are 64-bit (octal or
// base-256). Regular files ('0', NUL, '7') are written; a hard link ('1') is written as a file
// with the bytes of the earlier entry it names, read again from the archive (a link to a link
// follows it; a target that is no earlier entry, or a name or target that climbs out of the
// extract folder, fails the link); symbolic links ('2') become empty files; folders ('5') are
// made when CreateStoredDirs is set; devices and FIFOs ('3', '4', '6') make
// nothing and are reported as an unknown file type; sparse entries are not expanded and are
// reported as unsupported. The walk ends at a zero block, at a header whose checksum fails, or
// at a header that would not lie past the one before.
#pragma once

#include "archive/extract/qrn_unnative.h"

namespace kavelin::archive {

class TUnTar : public TUnNative {
 public:
  explicit TUnTar(ArchiveHost* host = nullptr) : TUnNative(host) {}

 protected:
  void _Extract(TStream32& InStream) override;
};

}  // namespace kavelin::archive
