// The extractor component for an archive kind.
#pragma once

#include <memory>

#include "archive/engine/qrn_unbase.h"

namespace kavelin::archive {

// Null for the kinds no extractor of the engine reads.
std::unique_ptr<TUnBase> MakeExtractor(TArcType Kind, ArchiveHost* Host = nullptr);

}  // namespace kavelin::archive
