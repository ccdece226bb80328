// The two ZIP ciphers over an entry's packed data, as an extractor runs them with the password
// "Secret123". First byte: the AES strength (low two bits) and, in bit 2, whether the traditional
// cipher's header check is run instead; the rest is the packed data. The seeds are real entries,
// so that mutations get past the password check into the data and the authentication code.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/engine/qrn_aes.h"
#include "archive/engine/qrn_context.h"
#include "archive/engine/qrn_crypt.h"
#include "archive/engine/qrn_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  if (size < 1 || size > 1 << 16) return 0;
  const std::uint8_t control = data[0];
  std::vector<std::uint8_t> packed(data + 1, data + size);
  EngineContext ctx;
  if (control & 4) {
    std::array<std::uint8_t, 24> header{};
    for (std::size_t i = 0; i < 12 && i < packed.size(); ++i) header[12 + i] = packed[i];
    const std::uint16_t flags = control & 8 ? 9 : 1;
    if (decrypt_pw(ctx, header, flags, 0x88E954CA, 0x528F, "Secret123") && packed.size() > 12)
      qrnDecodeBuf(ctx, false, packed.data() + 12, packed.size() - 12);
    return 0;
  }
  TMemoryStream32 archive;
  if (!packed.empty()) archive.Write(packed.data(), static_cast<std::int32_t>(packed.size()));
  archive.SetPosition(0);
  TqrnAES aes(&archive, nullptr);
  std::uint8_t bytes_read = 0;
  if (!aes.qrnDecryptInit("Secret123", control & 3, bytes_read)) {
    if (archive.GetPosition() != 0) __builtin_trap();  // a failed check leaves the stream where it was
    return 0;
  }
  const std::int64_t data_len = static_cast<std::int64_t>(packed.size()) - bytes_read;
  std::vector<std::uint8_t> buf(4096);
  for (std::int64_t left = data_len; left > 0;) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(left, 1 + (left % 4096)));
    const std::int32_t got = archive.Read(buf.data(), n);
    if (got <= 0) break;
    aes.qrnDecryptBuf(buf.data(), static_cast<std::uint32_t>(got));
    left -= got;
  }
  aes.qrnDecryptEnd();
  return 0;
}
