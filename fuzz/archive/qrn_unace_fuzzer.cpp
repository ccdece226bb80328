// Whole-archive extraction with TUnACE on any bytes: the input is cut in two at a place its first
// two bytes name, the first part the archive and the second its volume ".c00". Decoded and checked
// (nothing written) or decoded into a memory target, then once in a while extracted into a
// temporary folder, which must hold nothing outside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/extract/unace/qrn_unace.h"
#include "fuzz/archive/fuzz_temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  namespace fs = std::filesystem;
  if (size < 2) return 0;
  static const std::string dir = kavelin::fuzz::FuzzTempDir("qrn-unace-fuzz");
  const std::size_t body = size - 2;
  std::size_t cut = (static_cast<std::size_t>(data[0]) << 8 | data[1]) & 0x7FFF;
  if (cut == 0 || cut > body) cut = body;
  auto write = [&](const std::string& name, const std::uint8_t* p, std::size_t n) {
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
      std::fwrite(p, 1, n, f);
      std::fclose(f);
    }
  };
  const std::string file = dir + "/in.ace";
  write(file, data + 2, cut);
  write(dir + "/in.c00", data + 2 + cut, body - cut);
  TUnACE z;
  z.SetArchiveFile(file);
  z.FileSpec = {"*"};
  z.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
  if (data[0] & 0x40) {
    // Into memory: the stream holds exactly the bytes of the entries that passed.
    TDecompMemoryStream mem;
    z.ExtractToMemoryStream(&mem);
    std::int64_t held = 0;
    for (std::size_t i = 0; i < mem.Count(); ++i) held += mem.GetFileSize(i);
    if (held != mem.GetSize()) std::abort();
  } else {
    z.ExtractToVerify();
  }
  if (data[0] & 0x80) {
    const std::string out = dir + "/out";
    z.SetExtractDir(out);
    z.UseStoredDirs = true;
    z.CreateStoredDirs = true;
    z.Extract();
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      const std::string p = it->path().string();
      if (p != file && p != dir + "/in.c00" && p.rfind(out, 0) != 0) std::abort();
    }
    std::error_code ec;
    fs::remove_all(out, ec);
  }
  return 0;
}
