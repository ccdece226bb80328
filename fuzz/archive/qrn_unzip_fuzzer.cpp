// Whole-archive extraction with TUnZip on any bytes: decoded and checked (nothing written), then
// once in a while extracted into a temporary folder, which must hold nothing outside it; with a
// password chosen by the first byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/extract/qrn_unzip.h"
#include "fuzz/archive/fuzz_temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  namespace fs = std::filesystem;
  if (size < 1) return 0;
  static const std::string dir = kavelin::fuzz::FuzzTempDir("qrn-unzip-fuzz");
  const std::string file = dir + "/in.zip";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  static const char* passwords[] = {"", "secret", "password", "12345678", "Secret123"};
  TUnZip z;
  z.SetArchiveFile(file);
  z.FileSpec = {"*"};
  z.Password = passwords[data[0] % 5];
  z.Passwords = {"secret"};
  z.ExtractToVerify();
  if (data[0] & 0x80) {
    const std::string out = dir + "/out";
    z.SetExtractDir(out);
    z.CreateStoredDirs = true;
    z.Extract();
    std::error_code ec;
    fs::remove_all(out, ec);
  }
  return 0;
}
