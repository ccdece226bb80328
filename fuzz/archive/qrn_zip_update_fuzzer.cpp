// An update of a damaged archive: the input is taken as an existing ZIP archive and a small file
// is added to it. Whatever the bytes, nothing crashes or reads past them, and an update that is
// refused leaves the archive as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "archive/compress/qrn_zip_compress.h"

using namespace kavelin::archive;
namespace fs = std::filesystem;

namespace {

const fs::path& Folder() {
  static const fs::path folder = [] {
    std::string t = (fs::temp_directory_path() / "qrn-update-fuzz-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    std::ofstream(fs::path(t) / "add.txt") << "a small file to add\n";
    return fs::path(t);
  }();
  return folder;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = Folder() / "archive.zip";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  TZipCompressor zip;
  zip.SetArchiveFile(archive.string());
  zip.FileSpec = {(Folder() / "add.txt").string()};
  zip.SetRootDir(Folder().string());
  zip.OnReplaceFile = [](TZipCommon&, const std::string&, const std::string&, kavelin::TDateTime, kavelin::TDateTime,
                         std::int64_t, std::int64_t, std::uint32_t, std::uint32_t, bool& replace) { replace = true; };
  const std::int32_t done = zip.Compress();
  if (done == 0 && Read(archive) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
  return 0;
}
