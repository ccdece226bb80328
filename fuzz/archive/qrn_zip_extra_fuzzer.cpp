// The ZIP extra-field reader, for local and central headers, and the names made from stored
// entry names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "archive/engine/qrn_base.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  if (size < 2) return 0;
  const bool central = data[0] & 1;
  TZipCommon z;
  // Which 32-bit fields hold 0xFFFFFFFF is up to the input too.
  for (std::size_t off : {TCentral::kCompressedSize, TCentral::kUncompressedSize, TCentral::kLocalHeaderOffset})
    if (data[1] & (1u << (off % 7))) PutU32(z.CentralHeader.data() + off, 0xFFFFFFFF);
  for (std::size_t off : {TLocal::kCompressedSize, TLocal::kUncompressedSize})
    if (data[1] & (1u << (off % 5))) PutU32(z.LocalHeader.data() + off, 0xFFFFFFFF);
  std::string extra(reinterpret_cast<const char*>(data + 2), size - 2);
  TCustomMemoryStream32 s;
  s.SetPointer(extra.data(), static_cast<std::int32_t>(extra.size()));
  // The declared length may be longer than the data.
  z.ReadExtraFieldHeader(s, static_cast<std::uint32_t>(extra.size() + (data[0] >> 4)), z.ExtraHighWords, central);
  z.CompressMethod = 99;
  z.GetEncryptionMethod();
  z.GetCompressMethodStr(99, data[0]);

  z.SetExtractDir("/nonexistent/out");
  // Whatever the stored name, an output path lies below the extract folder.
  if (z.SetFilename(extra) && !z.FileName.empty() && z.FileName.rfind("/nonexistent/out/", 0) != 0) __builtin_trap();
  return 0;
}
