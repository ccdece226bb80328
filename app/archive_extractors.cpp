/*
 * Maps an archive's kind to the slot that extracts it, and builds the extractor for a slot.
 * Self-extracting kinds share the slot of their plain family, so the way back from slot to kind
 * gives the plain kind. The factory takes that way back, asks the engine for an extractor of the
 * kind and wraps it for the panel.
 */
#include "app/archive_extractors.h"

#include "archive/extract/qrn_extractors.h"

namespace kavelin {

using namespace archive;

// A kind without a case falls to the default and gets no slot; the extract command then tells the
// user it is not supported.
std::optional<ExtractorSlot> ExtractorFor(TArcType type) {
  switch (type) {
    case atArc:
    case atArcExe: return ExtractorSlot::UnArc1;
    case atArj:
    case atArjExe: return ExtractorSlot::UnARJ1;
    case atBh:
    case atBhExe: return ExtractorSlot::UnBh1;
    case atCab: return ExtractorSlot::UnCab1;
    case atGZip: return ExtractorSlot::UnGZip1;
    case atJar: return ExtractorSlot::UnJar1;
    case atLha:
    case atLhaExe:
    case atLzh:
    case atLzhExe: return ExtractorSlot::UnLha1;
    case atRar:
    case atRarExe: return ExtractorSlot::UnRar1;
    case atTar: return ExtractorSlot::UnTar1;
    case atUUE: return ExtractorSlot::UUDecode1;
    case atZip:
    case atZipExe: return ExtractorSlot::UnZip1;
    case atZoo: return ExtractorSlot::UnZoo1;
    default: return std::nullopt;
  }
}

// BindExtractor installs the password handler only for slots that answer true here.
bool AsksPasswords(ExtractorSlot slot) {
  switch (slot) {
    case ExtractorSlot::UnARJ1:
    case ExtractorSlot::UnBh1:
    case ExtractorSlot::UnJar1:
    case ExtractorSlot::UnRar1:
    case ExtractorSlot::UnZip1: return true;
    default: return false;
  }
}

namespace {

// An engine extractor in a slot.
class EngineExtractor : public PanelExtractor {
 public:
  // Takes ownership. The pointer must not be null, because every method dereferences it unchecked;
  // the factory tests it first.
  explicit EngineExtractor(std::unique_ptr<TUnBase> c) : c_(std::move(c)) {}
  TZipCommon& Component() override { return *c_; }
  void SetOnFileExists(TUnBase_OnFileExists handler) override { c_->OnFileExists = std::move(handler); }
  int Extract() override { return c_->Extract(); }
  std::string FailureReason(const std::string& refused_volume) const override {
    return c_->EntryFailureReason(refused_volume);
  }
  int FailureId() const override { return c_->EntryMessageId(); }

 private:
  std::unique_ptr<TUnBase> c_;
};

// The kind that stands for a slot's family.
std::optional<TArcType> SlotKind(ExtractorSlot slot) {
  // Not a full inverse of ExtractorFor: atZipExe leads to UnZip1, and UnZip1 leads back to atZip.
  switch (slot) {
    case ExtractorSlot::UnArc1: return atArc;
    case ExtractorSlot::UnARJ1: return atArj;
    case ExtractorSlot::UnBh1: return atBh;
    case ExtractorSlot::UnCab1: return atCab;
    case ExtractorSlot::UnGZip1: return atGZip;
    case ExtractorSlot::UnJar1: return atJar;
    case ExtractorSlot::UnLha1: return atLha;
    case ExtractorSlot::UnRar1: return atRar;
    case ExtractorSlot::UnTar1: return atTar;
    case ExtractorSlot::UUDecode1: return atUUE;
    case ExtractorSlot::UnZip1: return atZip;
    case ExtractorSlot::UnZoo1: return atZoo;
    default: return std::nullopt;
  }
}

}  // namespace

ExtractorFactory BuiltInExtractors() {
  // Captures nothing and makes a new extractor on each call; keeping one per slot is the caller's
  // part.
  return [](ExtractorSlot slot, ArchiveHost* host) -> std::unique_ptr<PanelExtractor> {
    const auto kind = SlotKind(slot);
    if (!kind) return nullptr;
    auto c = MakeExtractor(*kind, host);
    if (!c) return nullptr;
    return std::make_unique<EngineExtractor>(std::move(c));
  };
}

}  // namespace kavelin
