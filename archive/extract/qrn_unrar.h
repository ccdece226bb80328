// TUnRar: the RAR extractor over the unrar-interface library. It walks the archive's headers
// itself for the totals, then lets the library process every entry in archive order: the
// selected ones are extracted (their data arrive through the library's callback and go through
// the driver's output), the others tested. RAR 2.9 to 4 and RAR 5 archives, self-extractors and
// volume sets; enciphered entries and RAR 1.5/2.0 compression are reported as not extracted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/engine/qrn_unbase.h"
#include "platform/unrar/unrar.h"

namespace kavelin::archive {

// Whether the RAR library is bound (the program links it in).
extern bool IsUNRARDLLAvailable;
// For tests: binds the library's functions (true) or the stand-ins used when it is missing.
void BindRarLibrary(bool Available);
// -1 without the library, else its version.
int RARGetDllVersion();

// The high words of an entry's sizes.
struct TRarHugeFile {
  std::uint32_t HighPackSize = 0;
  std::uint32_t HighUnpSize = 0;
};

// One record per file header of the walked volume, with the decoded Unicode name where the
// header has one.
class THighFileSizes {
 public:
  void INIT() { CLEAR_LIST(); }
  void CLEAR_LIST() {
    records_.clear();
    names_.clear();
  }
  bool AddItem(const std::string& Name, std::size_t Length, const TRarHugeFile& Record);
  const TRarHugeFile& FileDataLocation(std::size_t i) const { return records_.at(i); }
  const std::string& FileNameDataLocation(std::size_t i) const { return names_.at(i); }
  std::size_t Count() const { return records_.size(); }
  void DONE() { CLEAR_LIST(); }

 private:
  std::vector<TRarHugeFile> records_;
  std::vector<std::string> names_;
};

class TUnRar : public TUnBase {
 public:
  explicit TUnRar(ArchiveHost* host = nullptr);

  // The extended text of an entry that is enciphered.
  static constexpr const char* kEncryptedText = "encrypted RAR archives cannot be extracted";

 protected:
  void _Extract(TStream32& InStream) override;

 private:
  friend struct RarCallback;
  // The header walk of one volume: totals, the selection and the list. False when it ended the
  // extraction (an unreadable or enciphered archive, reported).
  bool GetTotalSize(const std::string& Volume);
  void RunExtraction(const std::string& Archive, bool Test);
  int OutProcessFileError(int Code) const;
  // Asks for the next volume through OnNextVolume; false when it is refused or missing.
  bool AskVolume(std::string& Volume, std::int32_t Number);

  THighFileSizes list_;
  std::size_t entry_index_ = 0;
  std::int64_t selection_left_ = 0, entry_left_ = 0;
  int operation_ = 0;  // 0 none, 1 test, 2 extract
  std::int32_t volume_number_ = 0;
  bool solid_ = false;
  bool totals_known_ = true;
  bool set_volume_ = false;  // the archive is a volume of a set
  // What the header walk of a RAR 5 volume met (a header's CRC, a cut archive), reported against
  // the archive once the extraction is over; 0 when nothing.
  int walk_problem_ = 0;
  std::unique_ptr<TStream32> out_;
  // The output refused the entry's data (a failed write, a full disk): the entry fails, and the
  // archive reads on.
  bool write_failed_ = false;
  // The files the header walk selected, in archive order, and how many of them the run reached:
  // those after a failure that stops the run each end as skipped.
  std::vector<std::string> walk_selected_;
  std::size_t reached_ = 0;
  // Outputs written in this run by stored name, for hard links.
  std::map<std::string, std::string> written_;
};

}  // namespace kavelin::archive
