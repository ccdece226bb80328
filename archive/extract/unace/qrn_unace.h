// TUnACE: the ACE extractor. It walks the ACE headers itself (each header's CRC checked, the
// name read within its header), follows a multi-volume set into its ".c00", ".c01", ...
// volumes, and decodes every entry with one AceDecoder, so that the entries of a solid archive
// go on from each other (an entry that is not selected is decoded and dropped). Each selected
// entry goes through the driver's per-entry steps: the engine's masks and path rule, the output
// rule (a temporary file renamed into place), the CRC-32 end check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/engine/qrn_unbase.h"
#include "archive/extract/unace/ace_decode.h"

namespace kavelin::archive {

class TUnACE : public TUnBase {
 public:
  explicit TUnACE(ArchiveHost* host = nullptr);

 protected:
  void _Extract(TStream32& InStream) override;

 private:
  struct Entry;
  // Reads the header at `pos` of the stream being read; false at the end or on damage (reported).
  bool ReadHeader(std::int64_t pos, std::vector<std::uint8_t>& h, bool& end);
  bool ReadMain(std::int64_t pos, std::int64_t& next);
  // Opens the next volume of the set and reads its first header, the continued entry's.
  bool NextVolume(Entry& e);
  void ProcessEntry(Entry& e);
  // Notes how a decode ended for the entries after it.
  void Block(ace::AceResult r, bool read_failed);

  TStream32* cur_ = nullptr;
  std::unique_ptr<TFileStream32> vol_;
  std::uint8_t volume_num_ = 0;  // of the volume being read, from its main header
  std::int64_t pos_ = 0;
  std::uint8_t host_ = 0;
  bool solid_ = false;
  // A failed read of the packed data (a missing volume): the walk ends.
  bool stop_ = false;
  // In a solid archive, after an entry that could not be decoded: the report of every later
  // compressed entry, which builds on it.
  int blocked_ = 0;
  ace::AceDecoder decoder_;
};

}  // namespace kavelin::archive
