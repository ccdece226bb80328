// Whole-archive extraction with TUnRar or TUnCab (chosen at build time) on any bytes: checked
// with nothing written, then once in a while extracted into a temporary folder. The input may be
// cut in two, the second part standing beside the first as its next volume.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/extract/qrn_uncab.h"
#include "archive/extract/qrn_unrar.h"
#include "fuzz/archive/fuzz_temp_dir.h"

namespace {

void Write(const std::string& name, const std::uint8_t* data, std::size_t size) {
  if (FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

// libarchive asks malloc for sizes taken from damaged headers (fuzz/findings/unrar_libarchive_alloc
// asks for 2^64 - 4 bytes) and handles the null it gets; ASan must return that null too.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  namespace fs = std::filesystem;
  if (size < 3) return 0;
  static const std::string dir = kavelin::fuzz::FuzzTempDir("qrn-rarcab-fuzz");
  const std::uint8_t mode = data[0];
  std::size_t cut = static_cast<std::size_t>(data[1] | data[2] << 8);
  data += 3;
  size -= 3;
  if (!(mode & 0x40) || cut > size) cut = size;
#if defined(QRN_FUZZ_CAB)
  const std::string file = dir + "/in.cab";
  Write(file, data, cut);
  Write(dir + "/next.cab", data + cut, size - cut);
  TUnCab x;
#else
  const std::string file = dir + "/in.part1.rar";
  Write(file, data, cut);
  Write(dir + "/in.part2.rar", data + cut, size - cut);
  TUnRar x;
#endif
  x.SetArchiveFile(file);
  x.FileSpec = {"*"};
  x.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
  x.ExtractToVerify();
  if (mode & 0x80) {
    const std::string out = dir + "/out";
    x.SetExtractDir(out);
    x.CreateStoredDirs = true;
    x.Extract();
    std::error_code ec;
    fs::remove_all(out, ec);
  }
  return 0;
}
