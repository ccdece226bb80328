#include "app/archive_extractors.h"

#include "archive/extract/qrn_uncab.h"
#include "archive/extract/qrn_unrar.h"

namespace kavelin {

using namespace archive;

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

// An extractor component in a slot.
template <class Component_>
class SlotExtractor : public Component_, public PanelExtractor {
 public:
  explicit SlotExtractor(ArchiveHost* host) : Component_(host) {}
  TZipCommon& Component() override { return *this; }
  void SetOnFileExists(TUnBase_OnFileExists handler) override { this->OnFileExists = std::move(handler); }
  int Extract() override { return Component_::Extract(); }
  std::string FailureDetail() const override { return this->EntryExtendedMessage(); }
};

}  // namespace

ExtractorFactory BuiltInExtractors() {
  return [](ExtractorSlot slot, ArchiveHost* host) -> std::unique_ptr<PanelExtractor> {
    switch (slot) {
      case ExtractorSlot::UnCab1: return std::make_unique<SlotExtractor<TUnCab>>(host);
      case ExtractorSlot::UnRar1: return std::make_unique<SlotExtractor<TUnRar>>(host);
      default: return nullptr;
    }
  };
}

}  // namespace kavelin
