// The extractor components of the archive panel: one slot per archive family, chosen by the
// archive's kind. The extractors themselves plug in through a factory; a slot left empty makes
// the extract command say that extraction is not available yet.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "archive/engine/qrn_base.h"

namespace kavelin {

enum class ExtractorSlot {
  UnArc1,
  UnARJ1,
  UnBh1,
  UnCab1,
  UnGZip1,
  UnJar1,
  UnLha1,
  UnRar1,
  UnTar1,
  UUDecode1,
  UnZip1,
  UnZoo1,
};
inline constexpr int kExtractorSlotCount = 12;

// The slot that extracts a kind; nothing for the kinds the panel does not extract (ACE, the CAB
// and JAR self-extractors, tar inside gzip, spanned and multi-volume ZIP sets, Base64, HA,
// MSGZ, PAK).
std::optional<ExtractorSlot> ExtractorFor(archive::TArcType type);
// The extractors that ask for passwords.
bool AsksPasswords(ExtractorSlot slot);

// What the panel needs of one extractor component: its options, events and cancel flag (the
// component base), its file-exists event and the extraction itself. Extract runs on a worker
// thread; it returns the number of entries extracted.
class PanelExtractor {
 public:
  virtual ~PanelExtractor() = default;
  virtual archive::TZipCommon& Component() = 0;
  virtual void SetOnFileExists(archive::TUnBase_OnFileExists handler) = 0;
  virtual int Extract() = 0;
  // Why the current entry failed, as `qrn extract` says it (empty when it is not known), for
  // the failure box; `refused_volume` is the volume the user did not give.
  virtual std::string FailureReason(const std::string& refused_volume) const { return {}; }
  // The id of the current entry's first report (0 when none).
  virtual int FailureId() const { return 0; }
};

// Makes the extractor of a slot, once per slot; null while the slot has no extractor.
using ExtractorFactory = std::function<std::unique_ptr<PanelExtractor>(ExtractorSlot slot, archive::ArchiveHost* host)>;

// The extractors the program has: the engine's for ZIP, JAR, GZIP, TAR, ARJ, LHA, ARC, ZOO, BH,
// uuencoded files, cabinets and RAR archives; the other slots stay empty.
ExtractorFactory BuiltInExtractors();

}  // namespace kavelin
