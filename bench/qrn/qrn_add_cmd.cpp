// qrn add ARCHIVE FILE... [-l store|S|F|N|X] [-p PASSWORD] [--aes 128|192|256]
//
// Adds files to a ZIP archive (a new one, or an update: different files replace their entries,
// identical ones are kept). FILE is a file, a mask, or a folder stored under its own name with
// everything below it, hidden files and folders included, as zip -r does. -l: stored, or
// deflated at level S, F, N (the default) or X; -p: the password, for the traditional cipher
// unless --aes names an AES strength. The last volume of a multi-volume set (x.zip beside
// x.z01 ...) becomes one archive with every entry of the set; its other volumes are deleted.
// One tab-separated line per entry of the new archive, in its order: added, replaced or copied;
// the stored name; the method as zipinfo names it (stor, defS ... defX); the cipher (-, zc,
// aes128 ... aes256); size; packed size; the data's CRC-32 in hex. Messages go to stderr as
// "ID text: name". Exit 0 when the archive was written with every file, 1 when there was nothing
// to do, 2 on a failure (the old archive is then as it was; a read-only archive is left so), 3
// when the archive was written but some files could not be packed or a named file does not
// exist (an entry of the same name is kept as it was).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/compress/qrn_zip_compress.h"
#include "bench/qrn/qrn_commands.h"

namespace qrn {

using namespace kavelin::archive;

namespace {

std::string MethodName(const TZipCompressor::Entry& e) {
  const std::uint16_t method = e.Method == 99 ? e.RealMethod : e.Method;
  if (method == 0) return "stor";
  if (method == 8) {
    static const char* levels[] = {"defN", "defX", "defF", "defS"};
    return levels[(e.Flags >> 1) & 3];
  }
  return "m" + std::to_string(method);
}

std::string CipherName(const TZipCompressor::Entry& e) {
  if ((e.Flags & 1) == 0) return "-";
  if (e.AesStrength != 0) return "aes" + std::to_string(64 + 64 * e.AesStrength);
  return "zc";
}

}  // namespace

int Add(int argc, char** argv) {
  std::vector<std::string> words;
  std::string level = "N", password;
  bool have_password = false;
  int aes = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-l" && i + 1 < argc) {
      level = argv[++i];
    } else if (a == "-p" && i + 1 < argc) {
      password = argv[++i];
      have_password = true;
    } else if (a == "--aes" && i + 1 < argc) {
      aes = std::atoi(argv[++i]);
    } else {
      words.push_back(a);
    }
  }
  const std::map<std::string, TDeflateType> levels = {
      {"S", dtDeflateS}, {"F", dtDeflateF}, {"N", dtDeflateN}, {"X", dtDeflateX}};
  if (words.size() < 2 || (level != "store" && !levels.count(level)) || (aes != 0 && aes != 128 && aes != 192 && aes != 256) ||
      (aes != 0 && !have_password)) {
    std::fprintf(stderr, "usage: qrn add ARCHIVE FILE... [-l store|S|F|N|X] [-p PASSWORD] [--aes 128|192|256]\n");
    return 2;
  }
  if (have_password && (password.empty() || password.size() > 128)) {
    std::fprintf(stderr, "%d %s: the password must have 1 to 128 bytes\n", msg::InvalidPassword,
                 std::string(LoadStr(msg::InvalidPassword)).c_str());
    return 2;
  }

  // A test seam: the new archive's writes fail with a full disk after this many bytes.
  if (const char* limit = std::getenv("QRN_FAIL_OUTPUT_AFTER")) TTempFileStream::FailAfterBytes = std::atoll(limit);
  TZipCompressor zip;
  bool nothing_to_do = false;
  zip.OnError = [&](TRegisterQuarn&, const std::string& name, const std::string& extended, const std::string& volume,
                    int id) {
    if (id == msg::NothingToDo2) nothing_to_do = true;
    std::string text(LoadStr(id));
    if (!extended.empty()) text += " (" + extended + ")";
    std::string where = name;
    if (volume != "0" && volume != name) where += " (volume " + volume + ")";
    std::fprintf(stderr, "%d %s: %s\n", id, text.c_str(), where.c_str());
  };
  zip.SetArchiveFile(words[0]);
  zip.FileSpec.assign(words.begin() + 1, words.end());
  zip.Attributes.Include(fsHidden);
  zip.IncludeHiddenDirs = true;
  zip.DeleteOptions = doFinal;  // no trash here: the volumes of an updated set go for good
  zip.CompressionOff = level == "store";
  if (!zip.CompressionOff) zip.DeflateType = levels.at(level);
  if (have_password) {
    zip.Password = password;
    zip.EncryptionMethod = aes == 128 ? emAES2_128 : aes == 192 ? emAES2_192 : aes == 256 ? emAES2_256 : emZIP_v2;
  }
  // A read-only archive is not made writable behind the user's back: the run ends, saying why.
  zip.OnNonWriteableArchive = [](TZipCommon&, const std::string& archive, bool& write) {
    write = false;
    std::error_code ec;
    const int id = std::filesystem::is_directory(archive, ec) ? msg::FileIsDirectory : msg::FileIsReadOnly;
    std::fprintf(stderr, "%d %s (the archive cannot be written): %s\n", id, std::string(LoadStr(id)).c_str(),
                 archive.c_str());
  };
  zip.OnReplaceFile = [](TZipCommon&, const std::string&, const std::string&, kavelin::TDateTime, kavelin::TDateTime, std::int64_t,
                         std::int64_t, std::uint32_t, std::uint32_t, bool& replace) { replace = true; };
  std::map<std::string, std::string> status;
  zip.OnRecordDone = [&](TZipCommon&, const TCompressFileInfo& r) {
    status[r.Name] = r.Status == hsCopy ? "copied" : r.Replaces ? "replaced" : "added";
  };
  const std::int32_t done = zip.Compress();
  if (done == 0) return nothing_to_do ? 1 : 2;
  for (const TZipCompressor::Entry& e : zip.Written()) {
    std::printf("%s\t%s\t%s\t%s\t%llu\t%llu\t%08x\n", status.count(e.Name) ? status[e.Name].c_str() : "copied",
                e.Name.c_str(), MethodName(e).c_str(), CipherName(e).c_str(),
                static_cast<unsigned long long>(e.UnpackedSize), static_cast<unsigned long long>(e.PackedSize),
                e.FileCrc);
  }
  return zip.FilesFailed() > 0 ? 3 : 0;
}

}  // namespace qrn
