// Whole-archive extraction of one kind on any bytes (built once per extractor, the kind fixed by
// KAVELIN_FUZZ_KIND): decoded and checked (nothing written), then once in a while extracted into
// a temporary folder, which must hold nothing outside it afterwards.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/extract/qrn_extractors.h"
#include "fuzz/archive/fuzz_temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  namespace fs = std::filesystem;
  if (size < 1) return 0;
  static const std::string dir = kavelin::fuzz::FuzzTempDir("qrn-native-fuzz");
  const std::string file = dir + "/in.bin";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  auto x = MakeExtractor(KAVELIN_FUZZ_KIND);
  x->SetArchiveFile(file);
  x->FileSpec = {"*"};
  x->Password = (data[0] & 1) ? "secret" : "";
  x->ExtractToVerify();
  if (data[0] & 0x80) {
    const std::string out = dir + "/out/deeper";
    fs::create_directories(out);
    x->SetExtractDir(out);
    x->CreateStoredDirs = true;
    x->Extract();
    for (const auto& e : fs::directory_iterator(dir + "/out"))
      if (e.path().filename() != "deeper") std::abort();  // a name left the extract folder
    std::error_code ec;
    fs::remove_all(dir + "/out", ec);
  }
  return 0;
}
