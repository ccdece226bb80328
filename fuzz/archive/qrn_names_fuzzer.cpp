// Header names and small readers of archive data: RAR Unicode names, folder names, names in text
// buffers, octal fields, DOS dates and the OEM name filter. First byte: the length of the ANSI
// part of a RAR name; second byte: the output capacity; the rest is the data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/engine/qrn_gbls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  if (size < 2) return 0;
  const std::size_t ansi_len = std::min<std::size_t>(data[0], size - 2);
  const std::size_t capacity = data[1];
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  // Exactly-sized copies, so that a read one past either buffer is caught.
  const std::string ansi(rest.substr(0, ansi_len));
  const std::vector<std::uint8_t> encoded(data + 2 + ansi_len, data + size);
  std::vector<char16_t> out(capacity);
  const std::size_t n = DecodeRarFN(ansi, encoded.data(), encoded.size(), out.data(), out.size());
  if (capacity > 0 && (n >= capacity || out[n] != u'\0')) __builtin_trap();

  const std::string copy(rest);
  DecodeDir(copy);
  _OemToCharFilter(copy, true);
  _OemToCharFilter(copy, false);
  std::size_t pos = ansi_len;
  std::string name;
  GetFilenameFromBuffer(copy, pos, name);
  if (name.size() > 255 || pos > copy.size()) __builtin_trap();
  OctStrToInt64(copy);
  if (rest.size() >= 4) {
    std::uint32_t dos = 0;
    for (int i = 0; i < 4; ++i) dos = (dos << 8) | static_cast<std::uint8_t>(rest[i]);
    qrnConvertDate(dos);
  }
  return 0;
}
