// TZipCommon: output naming, the extract folder, and the small queries (archive extension,
// attribute text, file-type name, method names, dates, cipher code).

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "archive/engine/qrn_base.h"
#include "archive/engine/qrn_gbls.h"
#include "platform/codepage.h"
#include "platform/datetime.h"

namespace kavelin::archive {

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string WithSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

bool IsInside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the empty last element of a folder with a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The path with every existing part resolved (symbolic links followed), the rest as written.
fs::path Resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

// Whether `folder` (lexically inside `base`) stays inside `base` once the folders that exist are
// resolved. Folders below the base that are no links resolve where the base does: only a link
// among them, or one that cannot be looked at, needs both resolved.
bool ResolvesInside(const fs::path& folder, const fs::path& base) {
  fs::path at = base;
  for (const fs::path& part : folder.lexically_relative(base)) {
    if (part.empty() || part == ".") continue;
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return true;  // nothing further exists to lead out
      return IsInside(Resolved(folder), Resolved(base));
    }
    if (S_ISLNK(st.st_mode)) return IsInside(Resolved(folder), Resolved(base));
    if (!S_ISDIR(st.st_mode)) return true;
  }
  return true;
}

constexpr std::uint32_t kFirstDosDate = 0x00210020;  // 1980-01-01 00:01:00

// The deflate option is in bits 1-2 of the general-purpose flags.
std::string DeflateName(std::uint16_t flag, bool deflate64) {
  return deflate64 ? GetDeflateMethodStr64(flag & 6) : GetDeflateMethodStr(flag & 6);
}

}  // namespace

std::vector<std::string> SafeNameParts(std::string_view Name) {
  Name = Name.substr(0, Name.find('\0'));
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= Name.size()) {
    const std::size_t end = std::min(Name.find_first_of("/\\", i), Name.size());
    std::string part(Name.substr(i, end - i));
    // A drive ("C:") in front of the first part.
    if (parts.empty() && part.size() >= 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0])))
      part.erase(0, 2);
    if (!part.empty() && part != "." && part != "..") parts.push_back(std::move(part));
    i = end + 1;
  }
  return parts;
}

void TZipCommon::SetExtractDir(const std::string& Dir) {
  if (!Dir.empty()) {
    ExtractDir_ = WithSlash(Dir);
    return;
  }
  const std::string archive = GetArchiveFile();
  if (archive.empty()) {
    ExtractDir_.clear();
    return;
  }
  std::error_code ec;
  fs::path folder = fs::path(archive).parent_path();
  if (folder.empty()) folder = fs::current_path(ec);
  ExtractDir_ = WithSlash(folder.string());
}

bool OutputPathUnder(const std::string& ExtractDir, const std::string& Name, bool UseStoredDirs, std::string& Out) {
  Out.clear();
  const std::string_view stored(Name);
  // A name that ends with a separator is a folder: it keeps no file part.
  const std::string_view cut = stored.substr(0, stored.find('\0'));
  const bool folder_entry = !cut.empty() && (cut.back() == '/' || cut.back() == '\\');
  std::vector<std::string> parts = SafeNameParts(stored);
  if (parts.empty()) return false;

  fs::path out = ExtractDir;
  if (UseStoredDirs) {
    for (std::size_t k = 0; k + (folder_entry ? 0 : 1) < parts.size(); ++k) out /= parts[k];
  }
  std::string result = out.string();
  if (folder_entry) {
    result = WithSlash(result);
  } else {
    result = WithSlash(result) + parts.back();
  }
  // Inside the extract folder by its words, and still inside once the folders that exist are
  // resolved: a link left by an earlier entry must not lead out.
  std::error_code ec;
  const fs::path base = fs::absolute(ExtractDir, ec).lexically_normal();
  const fs::path target = fs::absolute(result, ec).lexically_normal();
  if (!IsInside(target, base) || !ResolvesInside(target.parent_path(), base)) return false;
  // A symbolic link already standing in the entry's own place is neither written through nor
  // given the entry's date and attributes: wherever it points, the entry is refused.
  std::string own = result;
  while (own.size() > 1 && own.back() == '/') own.pop_back();
  if (fs::is_symlink(fs::symlink_status(own, ec))) return false;
  Out = result;
  return true;
}

bool TZipCommon::SetFilename(const std::string& Name) {
  if (Name.empty()) {
    FileName.clear();
    return true;
  }
  FileName = Name;
  if (ExtractDir_.empty()) {
    SetExtractDir("");
    std::error_code ec;
    if (ExtractDir_.empty()) ExtractDir_ = WithSlash(fs::current_path(ec).string());
  }
  std::string result;
  if (!OutputPathUnder(ExtractDir_, Name, UseStoredDirs, result)) {
    FileName.clear();
    RaiseErrorStr(Name, "", GetArchiveFile(), msg::InvalidFileName);
    return false;
  }
  FileName = result;
  return true;
}

std::int32_t TZipCommon::IsArchiveExt(const std::string& Ext) {
  const std::string up = Upper(Ext);
  for (std::size_t i = 0; i < ExtArray.size(); ++i)
    if (ExtArray[i] == up) return static_cast<std::int32_t>(i);
  return -1;
}

std::string TZipCommon::FileAttrToString(std::uint32_t Attr, char Fill) const {
  const TArcType t = ArcType();
  if (Invalid_ArcType.Contains(t)) return {};
  const bool unix_form = (t == atAce && HostOS == 3) || (Rar_ArcType.Contains(t) && HostOS == 3);
  if (unix_form) {
    std::string s(10, Fill);
    if (Attr & 0x4000) s[0] = 'd';
    if (Attr & 0x100) s[1] = 'r';
    if (Attr & 0x80) s[2] = 'w';
    if (Attr & 0x40) s[3] = (Attr & 0x800) ? 's' : 'x';
    else if (Attr & 0x800) s[3] = 'S';
    if (Attr & 0x20) s[4] = 'r';
    if (Attr & 0x10) s[5] = 'w';
    if (Attr & 0x08) s[6] = (Attr & 0x400) ? 's' : 'x';
    else if (Attr & 0x400) s[6] = 'S';
    if (Attr & 0x04) s[7] = 'r';
    if (Attr & 0x02) s[8] = 'w';
    if (Attr & 0x01) s[9] = 'x';
    return s;
  }
  std::string s(5, Fill);
  if (Attr & 0x20) s[0] = 'a';
  if (Attr & 0x10) s[0] = 'd';
  if (Attr & 0x01) s[1] = 'r';
  if (Attr & 0x04) s[2] = 's';
  if (Attr & 0x02) s[3] = 'h';
  if (Attr & 0x4000) s[3] = 'e';
  return s;
}

std::string TZipCommon::_GetFileType(const std::string& Name) {
  std::string type = Host().FileTypeName(Name);
  if (!type.empty()) return type.substr(0, 80);
  // The extension of the name part; a name without one is just a "File".
  const std::size_t slash = Name.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? Name : Name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot + 1 == base.size()) return "File";
  return Upper(base.substr(dot + 1)) + " File";
}

std::string TZipCommon::GetCompressMethodStr(std::uint16_t Method, std::uint16_t Flag) const {
  const std::string unsupported(kMethodUnsupported);
  auto from = [&](const MethodNameTable& table, int m) {
    const auto name = table.Name(m);
    return name ? std::string(*name) : unsupported;
  };
  switch (ArcType()) {
    case atAce:
    case atAceExe:
      return from(AceMethodNames, Method);
    case atArc:
    case atArcExe:
      if (Method == 30) return std::string(kMethodDir);
      return from(ArcMethodNames, Method);
    case atArj:
    case atArjExe:
      if (Method > 4 && HeaderFileType == 3) return std::string(kMethodDir);
      return from(ArjMethodNames, Method);
    case atBh:
    case atBhExe:
      if (Method == 8) return DeflateName(Flag, false);
      return from(BhMethodNames, Method);
    case atCab:
    case atCabExe: {
      const int low = Method & 0x0F;
      if (low <= 3) return from(CabMethodNames, low);
      return "Lzx" + std::to_string(low);
    }
    case atGZip:
      if (Method == 0) return "Stored";
      if (Method == 8) return std::string(kMethodDeflate);
      if (Method == 144) return std::string(kMethodGZipLzw);
      if (FileMagic == 0x1E1F) return std::string(kMethodGZipPack);
      if (FileMagic == 0xA01F) return std::string(kMethodGZipLzh);
      return unsupported;
    case atHA:
      if (Method == 14) return std::string(kMethodDir);
      if (Method == 15) return std::string(kMethodHaSpecial);
      return from(HaMethodNames, Method);
    case atJar:
    case atJarExe:
    case atZip:
    case atZipExe:
    case atZipDS:
    case atZipMV: {
      // An AES entry names its real method, which is looked up once: a field naming 99 again
      // has no name. Without the field the cleared record names method 0.
      std::uint16_t m = Method;
      if (m == 99) {
        if (AesHeader.present && AesHeader.Method == 99) return unsupported;
        m = AesHeader.present ? AesHeader.Method : 0;
      }
      if (m == 8) return DeflateName(Flag, false);
      if (m == 9) return DeflateName(Flag, true);
      if (m == 10) return std::string(kMethodDclImplode);
      if (m <= 7) return from(ZipMethodNames, m);
      if (CentralHeader.ExternalAttr() & 0x10) return std::string(kMethodDir);
      return unsupported;
    }
    case atLha:
    case atLhaExe:
    case atLzh:
    case atLzhExe:
      if (Method == 'd') return std::string(kMethodDir);
      return from(LhaMethodNames, Method);
    case atPak:
    case atPakExe:
      return from(PakMethodNames, Method);
    case atRar:
    case atRarExe:
      if (ExternalAttr & 0x10) return std::string(kMethodDir);
      return from(RarMethodNames, Method);
    case atTar:
      if (Method == 0) return std::string(kMethodTarred);
      if (!FileName.empty() && FileName.back() == '\\') return std::string(kMethodDir);
      return unsupported;
    case atZoo:
      return from(ZooMethodNames, Method);
    default:
      return unsupported;
  }
}

TDateTime TZipCommon::ConvertDate(std::uint32_t DosDate) const {
  return qrnConvertDate(DosDate < kFirstDosDate ? kFirstDosDate : DosDate);
}

std::uint32_t TZipCommon::GetDateTime(std::uint32_t DosDate) const {
  switch (DateAttribute) {
    case daSysDate: {
      const auto now = UnixToLocalCivil(std::time(nullptr));
      const auto dos = now ? CivilToDos(*now) : std::nullopt;
      return dos ? *dos : DosDate;
    }
    case daMaxFileDate:
      return MaxFileDate;
    default:
      return DosDate;
  }
}

std::string TZipCommon::DecodeRarFileName(std::string_view Name, std::size_t Len) const {
  Name = Name.substr(0, std::min(Len, Name.size()));
  const std::size_t nul = Name.find('\0');
  const std::string_view ansi = Name.substr(0, nul);
  if (nul == std::string_view::npos || nul + 1 >= Name.size()) return codepage::AnsiToUtf8(ansi);
  const std::string_view encoded = Name.substr(nul + 1);
  char16_t wide[512];
  const std::size_t n = DecodeRarFN(ansi, reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size(), wide,
                                    std::size(wide));
  return codepage::Utf16ToUtf8(std::u16string_view(wide, n));
}

std::int32_t TZipCommon::GetEncryptionMethod() const {
  if (!Encrypted) return 0;
  if (PkAesHeader.present) return 9;
  if (!AesHeader.present) return 2;
  if (AesHeader.Strength < 1 || AesHeader.Strength > 3) return 0;
  if (AesHeader.VendorVersion == 1) return 2 + AesHeader.Strength;
  if (AesHeader.VendorVersion == 2) return 5 + AesHeader.Strength;
  return 0;
}

}  // namespace kavelin::archive
