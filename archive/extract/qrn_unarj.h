// TUnARJ: the ARJ extractor: methods 0 (stored), 1 to 3 (static-Huffman LZ) and 4 (fastest),
// folders, garbled entries (the data XORed with the password key, each character plus the
// header's modifier byte, cycled from the entry's first data byte) and extended headers walked over
// wherever they stand.
#pragma once

#include <memory>

#include "archive/extract/qrn_unnative.h"

namespace kavelin::archive {

// One header of an ARJ volume, as the extractor reads it.
struct ArjEntryHeader;

class TUnARJ : public TUnNative {
 public:
  explicit TUnARJ(ArchiveHost* host = nullptr) : TUnNative(host) {}

  std::uint32_t ReadProc(TStream32& f, TStream32* Stream, void* Buf, bool IsEncrypted, std::uint8_t Size,
                         std::uint32_t Count, TDataType ReadType) override;

 protected:
  void _Extract(TStream32& InStream) override;

 private:
  // One volume's entries from `Pos`: its main header first when `Main`; `SkipLeading`: its first
  // entry, when it is the rest of an entry of the volume before, was dealt with there.
  void ExtractVolume(TStream32& s, std::int64_t Pos, bool Main, bool SkipLeading);
  // An entry's data, part after part across the volumes when it `Spans` them (each part checked
  // by its own CRC, the last by the end check, whose CRC `e` then takes).
  bool DecodeParts(TStream32& In, const ArjEntryHeader& First, TNativeEntry& e, bool Spans, TStream32* Out);
  // Opens the volume after the current one and reads its main header. False when it is not
  // there, refused, or no ARJ volume.
  bool OpenNextVolume();
  // The name of the next volume: after this one's file, or after `Stored`, the main header's.
  void NameVolumes(const std::string& Stored);

  TStream32* cur_ = nullptr;             // the volume read now
  std::unique_ptr<TFileStream32> own_;   // its stream, when not the one the driver opened
  bool more_volumes_ = false;            // its main header says that a next volume follows
  std::int64_t first_pos_ = 0;           // where its first entry header stands
  // An entry went on into the current volume: the walk goes on there, at resume_pos_.
  bool resumed_ = false;
  std::int64_t resume_pos_ = 0;
  // The current entry goes on in a volume that could not be had.
  bool cut_ = false;
  // The volume the extraction started from is one of a set.
  bool part_of_set_ = false;
  // The garble key of the current entry and the position in it; the password typed for it.
  std::string key_;
  std::size_t key_pos_ = 0;
  std::string typed_;
};

}  // namespace kavelin::archive
