// TUnCab: the cabinet extractor. The cabinet library reads each cabinet through this module's
// file callbacks and announces its entries through notifications; the extractor decides per
// entry, supplies the output and receives the data through the library's write callback. A set
// of cabinets is taken cabinet by cabinet, each next one asked for through OnNextVolume.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include "archive/engine/qrn_unbase.h"
#include "archive/extract/qrn_cab_gbls.h"
#include "archive/extract/qrn_uncab_types.h"

namespace kavelin::archive {

enum TFileCopyAction { fcaAbort, fcaSkip, fcaCopy, fcaDefaultCopy };

// Whether the cabinet library is bound (the program links it in).
extern bool IsUNCABDLLAvailable;
// For tests: binds the library's functions (true) or the stand-ins used when it is missing.
void BindCabinetLibrary(bool Available);

class TUnCab : public TUnBase {
 public:
  explicit TUnCab(ArchiveHost* host = nullptr);
  ~TUnCab() override;

  bool IsCabinet(const std::string& Name, TFDICABINETINFO& Info);

 protected:
  void _Extract(TStream32& InStream) override;

  virtual void DoCabinetInfo(const std::string& NextCabinet, const std::string& NextDisk, bool& Abort,
                             std::uint16_t CabinetNumber, std::uint16_t SetId, const std::string& CabinetPath);
  virtual void DoExtractFile(std::string& Name, std::int64_t Size, cabinet::INT_PTR& Handle, TFileCopyAction& Action,
                             std::uint16_t Attributes, std::uint16_t Date, std::uint16_t Time);
  virtual void DoCloseOutFile(TFDIERROR Result, bool& Abort);
  virtual void DoNextCabinet(std::string& CabinetName, std::string& CabinetPath, bool& Abort, TFDIERROR Error);

 private:
  friend struct CabNotify;
  bool ContextNeeded();
  void CabCheck(bool Success);
  void BuildRecoveryHeadArray(const std::string& CabinetName);

  HFDI context_ = nullptr;
  TERF erf_{};
  std::unique_ptr<TStream32> out_;
  std::int64_t entry_size_ = 0, packed_left_ = 0;
  std::uint32_t entry_attr_ = 0, entry_dos_ = 0;
  TFileCopyAction action_ = fcaSkip;
  bool stop_ = false;
  // An output that could not be opened stops the extraction: every selected entry after it is
  // skipped, each with `skip_why_`.
  bool skip_rest_ = false;
  std::string skip_why_;
  // A failure raised inside a callback (a full disk), held while the library ends its pass: it
  // must not unwind through the library, whose state would be lost.
  std::exception_ptr pending_;
  bool entry_reported_ = false;
  // The report of the last entry whose write failed (a full disk, the file-size limit). The
  // library decodes that entry's folder again for the entries after it, a few times per folder;
  // past that it writes nothing more of the folder, and each later entry there fails so.
  int cut_code_ = 0;
  // The first cabinet information of a copy pass.
  bool first_info_ = false;
  std::string next_cabinet_, next_disk_, cabinet_path_;
  std::uint16_t set_id_ = 0, cabinet_number_ = 0;
  // The cabinets of the set taken so far (never one twice), and those granted while a copy
  // pass followed a folder into them.
  std::set<std::string> seen_, granted_;
};

}  // namespace kavelin::archive
