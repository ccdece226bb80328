// TUnACE: the ACE extractor over the ACE library (unacev2.h). It walks the ACE headers itself for
// the totals (and makes the stored folders that hold no files), then lets the library test or
// extract the archive, answering its callbacks: each file's start goes through the driver's
// begin step (renaming, overwrite), decoded blocks of a test through the driver's output (memory
// targets, verify), volumes through OnNextVolume, passwords through OnGetPassword, and each
// file's end through OnEnd. Files the library writes under their stored name and that the begin
// step renamed are moved to the new name afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/engine/qrn_unbase.h"
#include "archive/extract/unace/unacev2.h"

namespace kavelin::archive {

// The ACE library's five functions as the extractor binds them for each extraction. A set with
// any of them missing counts as no library (25103).
struct AceLibrary {
  int (*InitDll)(unacev2::ACEInitDllStruc*) = nullptr;
  int (*ReadArchiveData)(const char*, unacev2::ACEReadArchiveDataStruc*) = nullptr;
  int (*List)(const char*, unacev2::ACEListStruc*) = nullptr;
  int (*Test)(const char*, unacev2::ACETestStruc*) = nullptr;
  int (*Extract)(const char*, unacev2::ACEExtractStruc*) = nullptr;
};

// The library linked into the program.
AceLibrary LinkedAceLibrary();
// For tests: the functions bound from now on (the linked library by default).
void BindAceLibrary(const AceLibrary& Library);

class TUnACE : public TUnBase {
 public:
  explicit TUnACE(ArchiveHost* host = nullptr);
  ~TUnACE() override;

  // The walk of the ACE headers of `ArchiveName`: the totals of the selected files, and (writing
  // with CreateStoredDirs) the stored folders that hold no files made under ExtractDir.
  bool GetArchiveTotals(const std::string& ArchiveName);

  // The extended text of an enciphered entry while entries cannot be deciphered.
  static constexpr const char* kEncipheredText = "encrypted ACE entries cannot be extracted";

 protected:
  void _Extract(TStream32& InStream) override;
  // The end of an entry: the output's date and attributes, then OnEnd.
  void doOnEnd_Local(bool Result, std::uint32_t Attributes);

 private:
  friend struct AceCallbacks;
  std::vector<std::string> Masks() const;
  // State handlers of the library's callbacks.
  std::uint32_t FileStart(const unacev2::ACEStateRecord& r);
  void FileEnd(const unacev2::ACEStateRecord& r);
  std::uint32_t VolumeRequest(unacev2::ACERequestRecord& r);
  std::uint32_t PasswordRequest(unacev2::ACERequestRecord& r);
  // Puts back a file that stood at the library's name of a renamed entry.
  void RestoreAside();

  int operation_ = 0;
  bool selected_ = false;         // the current entry is being tested or extracted
  const unacev2::ACEFileData* current_ = nullptr;  // the library's record of it
  bool folder_ = false;
  bool moved_ = false;            // FileName differs from the name the library writes
  std::string library_name_;
  std::string aside_;             // where a file at library_name_ waits while the library writes
  std::vector<std::string> made_folders_;  // of library_name_'s folders, those that did not exist (deepest first)
  bool existed_ = false;          // a file stood at FileName before the entry
  std::uint32_t dos_date_ = 0, attributes_ = 0, host_ = 0;
  std::int64_t processed_ = 0;
  std::int32_t selected_count_ = 0;
  std::int32_t volume_number_ = 0;
  std::unique_ptr<TStream32> out_;
};

}  // namespace kavelin::archive
