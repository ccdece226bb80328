// TUnGZip: the extractor of gzip files (magic 1F 8B, the older 1F 9E) and Unix compress files
// (1F 9D). A gzip file is one entry: every member is inflated and written in order, as gzip -d
// does, each member's CRC-32 and size checked. When the output is a tar archive and
// OnNestedTarFile asks for it, the tar archive is extracted in turn (into ExtractDir).
#pragma once

#include "archive/extract/qrn_unnative.h"

namespace kavelin::archive {

class TUnGZip : public TUnNative {
 public:
  explicit TUnGZip(ArchiveHost* host = nullptr) : TUnNative(host) {}

  TOnChangeArchive OnChangeArchive;

 protected:
  void _Extract(TStream32& InStream) override;

 private:
  bool InflateMembers(TStream32& s, TStream32* out, std::int64_t data_pos);
  void NestedTar();
};

// The output name of a gzip-family file: the stored name (or the archive's name without its
// extension), ".tgz" becoming ".tar", an extension equal to the archive's own dropped.
std::string GzipOutputName(const std::string& ArchiveName, const std::string& StoredName, bool HasStoredName);
// On an MS-DOS file system (8.3 names): every '.' of the name before its extension becomes '_'.
std::string DosDots(const std::string& Name);

}  // namespace kavelin::archive
