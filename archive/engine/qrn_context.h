// The state that the archive engine's routines share while one archive operation runs: the
// running checksums that the read and write callbacks update, the two key sets of the traditional
// ZIP cipher, and the ZIP AES object of the entry being deciphered. Each component owns one
// context, so two components (or two tests) never disturb each other; within a component, one
// archive operation runs at a time. Later parts of the engine keep their per-operation state
// (decoder switches and buffers) here as well.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/engine/qrn_consts.h"

namespace kavelin::archive {

class TqrnAES;
struct TInflater;

// One key set of the traditional cipher: the keys a restart begins from, and the keys in use.
struct TCipherKeySet {
  TSeedKeyRecord Start;
  TSeedKeyRecord Work;
  void Reset(const TSeedKeyRecord& keys) { Start = Work = keys; }
  void Restart() { Work = Start; }
};

class EngineContext {
 public:
  EngineContext();
  ~EngineContext();
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;

  // Running checksums of the entry being read or written. The extractor sets the start value
  // (CRC_MASK for CRC-32, 0 for CRC-16) and compares at the end.
  std::uint32_t Crc32Val = CRC_MASK;
  std::uint32_t Crc16Val = 0;

  // The traditional ZIP cipher: entry data, and the family's enciphered headers.
  TCipherKeySet DataKeys;
  TCipherKeySet HeadKeys;

  // The ZIP AES decryptor of the current entry (null when none).
  std::unique_ptr<TqrnAES> AES;

  // The inflater the last decompressing stream left, for the next one (TDecompressStream).
  std::unique_ptr<TInflater> SpareInflater;
};

}  // namespace kavelin::archive
