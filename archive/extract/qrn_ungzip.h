// TUnGZip: the extractor of gzip files (magic 1F 8B, the older 1F 9E) and Unix compress files
// (1F 9D). A gzip file is one entry: every member is inflated and written in order, as gzip -d
// does, each member's CRC-32 and size checked. When the data begin with a tar header,
// OnNestedTarFile is asked whether to extract the tar archive in turn: its entries then take the
// place of the gzip entry (their events, the count), each into ExtractDir without its stored
// folders. Extracting to disk, the tar archive is written there first and stays; extracting to a
// memory stream or to a check, it is written to a temporary file in TempDir that is removed
// afterwards as GzTarDeleteOptions says, and at once when the data fail.
#pragma once

#include <memory>
#include <vector>

#include "archive/extract/qrn_unnative.h"

namespace kavelin::archive {

class TUnGZip : public TUnNative {
 public:
  explicit TUnGZip(ArchiveHost* host = nullptr) : TUnNative(host) {}

  TOnChangeArchive OnChangeArchive;
  // The temporary tar archive of a nested extraction: deleted (doFinal), or kept for the user
  // (doAllowUndo: the engine has no trash of its own to move it to).
  TDeleteOptions GzTarDeleteOptions = doFinal;

 protected:
  void _Extract(TStream32& InStream) override;

 private:
  // The nested-tar test on the first bytes the entry writes.
  struct NestedGate {
    bool decided = false;
    bool untar = false;
    std::vector<std::uint8_t> held;  // the first bytes, until the test can be made
    std::unique_ptr<TFileStream32> temp;  // the tar archive in TempDir
    std::string temp_name;
  };
  bool InflateMembers(TStream32& s, TStream32* out, std::int64_t data_pos, NestedGate& gate);
  std::uint32_t GateWrite(NestedGate& gate, TStream32* out, const void* buf, std::uint32_t n);
  bool GateOpen(NestedGate& gate, TStream32* out, bool ask);
  std::uint32_t Emit(NestedGate& gate, TStream32* out, const void* buf, std::uint32_t n);
  void AskNestedTar(NestedGate& gate);
  void ExtractNestedTar(NestedGate& gate);
};

// The output name of a gzip-family file: the stored name (or the archive's name without its
// extension), ".tgz" becoming ".tar", an extension equal to the archive's own dropped.
std::string GzipOutputName(const std::string& ArchiveName, const std::string& StoredName, bool HasStoredName);
// On an MS-DOS file system (8.3 names): every '.' of the name before its extension becomes '_'.
std::string DosDots(const std::string& Name);

}  // namespace kavelin::archive
