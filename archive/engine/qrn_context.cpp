/*
 * Starts each context with both cipher key sets at their default keys.
 */
#include "archive/engine/qrn_context.h"

#include "archive/engine/qrn_aes.h"
#include "archive/engine/qrn_decompress_stream.h"

namespace kavelin::archive {

EngineContext::EngineContext() {
  DataKeys.Reset(DEFAULT_DATA_KEYS);
  HeadKeys.Reset(DEFAULT_HEAD_KEYS);
}

// Defined here because unique_ptr needs complete types to delete.
EngineContext::~EngineContext() = default;

}  // namespace kavelin::archive
