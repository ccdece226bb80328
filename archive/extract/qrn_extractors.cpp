/*
 * Turns an archive kind into a new extractor object that the caller owns. Several kinds share a
 * class, and only Host reaches the constructor, so the object is not told here which of those
 * kinds was asked for.
 */
#include "archive/extract/qrn_extractors.h"

#include "archive/extract/qrn_tunarc.h"
#include "archive/extract/qrn_tunzoo.h"
#include "archive/extract/qrn_unarj.h"
#include "archive/extract/qrn_unbh.h"
#include "archive/extract/qrn_uncab.h"
#include "archive/extract/qrn_ungzip.h"
#include "archive/extract/qrn_unlha.h"
#include "archive/extract/qrn_unrar.h"
#include "archive/extract/qrn_untar.h"
#include "archive/extract/qrn_unzip.h"
#include "archive/extract/qrn_uudecode.h"
#include "archive/extract/unace/qrn_unace.h"

namespace kavelin::archive {

// Each case group lists the kinds one class handles; a kind added to a group needs no other change
// here. Callers must test the result for null before using it.
std::unique_ptr<TUnBase> MakeExtractor(TArcType Kind, ArchiveHost* Host) {
  switch (Kind) {
    case atZip:
    case atZipExe:
    case atZipMV:
    case atZipDS:
      return std::make_unique<TUnZip>(Host);
    case atJar:
    case atJarExe:
      return std::make_unique<TUnJar>(Host);
    case atGZip:
      return std::make_unique<TUnGZip>(Host);
    case atTar:
      return std::make_unique<TUnTar>(Host);
    case atArj:
    case atArjExe:
      return std::make_unique<TUnARJ>(Host);
    case atLha:
    case atLhaExe:
    case atLzh:
    case atLzhExe:
      return std::make_unique<TUnLha>(Host);
    case atArc:
    case atArcExe:
      return std::make_unique<TUnArc>(Host);
    case atZoo:
      return std::make_unique<TUnZoo>(Host);
    case atBh:
    case atBhExe:
      return std::make_unique<TUnBh>(Host);
    case atUUE:
    case atB64:
      return std::make_unique<TUUDecode>(Host);
    case atCab:
      return std::make_unique<TUnCab>(Host);
    case atAce:
    case atAceExe:
      return std::make_unique<TUnACE>(Host);
    case atRar:
    case atRarExe:
      return std::make_unique<TUnRar>(Host);
    // Also catches kinds later added to TArcType: they give null until they get a case.
    default:
      return nullptr;
  }
}

}  // namespace kavelin::archive
