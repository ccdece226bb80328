// The catalogue's reader of mail-encoded files (uuencoded, xxencoded, Base64 attachments): the
// name of the first encoded file in the first 32 KB.
#include <sys/stat.h>

#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {

namespace {

constexpr std::size_t kScan = 32768;
constexpr std::string_view kTransfer = "Content-Transfer-Encoding: Base64";
constexpr std::string_view kDisposition = "Content-Disposition: attachment; filename=\"";

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// The name from `at` to the line end, a double quote or a NUL, at most 255 characters.
std::string NameAt(std::string_view buf, std::size_t at) {
  std::string name;
  while (at < buf.size() && name.size() < 255) {
    const char c = buf[at++];
    if (c == '\r' || c == '\n' || c == '"' || c == '\0') break;
    name += c;
  }
  return name;
}

std::string FindName(std::string_view buf) {
  for (std::size_t line = 0; line + 3 <= buf.size();) {
    const std::string_view rest = buf.substr(line);
    const std::size_t eol = rest.find('\n');
    const std::size_t next = eol == std::string_view::npos ? buf.size() : line + eol + 1;
    if (StartsNoCase(rest, kTransfer)) {
      const std::string_view after = buf.substr(std::min(next, buf.size()));
      if (StartsNoCase(after, kDisposition)) {
        std::string name = NameAt(buf, next + kDisposition.size());
        if (!name.empty()) return name;
      }
    } else if (IsUUBeginLine(rest.substr(0, eol))) {
      // "begin", the mode, a blank, the name.
      std::size_t at = rest.substr(0, 13) == "begin-base64 " ? 13 : 6;
      while (at < rest.size() && rest[at] != ' ' && rest[at] != '\n') ++at;
      if (at < rest.size() && rest[at] == ' ') {
        std::string name = NameAt(buf, line + at + 1);
        if (!name.empty()) return name;
      }
    }
    line = next;
  }
  return {};
}

class TextReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    std::string buf(kScan, '\0');
    buf.resize(in.ReadAt(pos, buf.data(), kScan));
    const std::string name = FindName(buf);
    End();
    if (name.empty()) return false;
    q.FileName = name;
    ReadFileEvent();
    if (Querying()) {
      AddToQueryList(name);
      return false;
    }
    if (!HasOnRead()) return false;
    struct stat st {};
    q.FileDateTime = ::stat(q.GetArchiveFile().c_str(), &st) == 0 ? UnixDateToDos(st.st_mtime) : kNoDateTime;
    q.VersionMadeBy = q.VersionNeeded = 0;
    q.PackedSize = q.UnpackedSize = q.TotalPackedSize = q.TotalUnpackedSize = end;
    q.FileCRC = 0;
    q.Encrypted = false;
    q.CompressMethodStr.clear();
    q.CompressMethod = 0;
    q.InternalAttr = q.ExternalAttr = 32;
    q.Ratio = 0;
    q.IsFolder = false;
    q.FileComment.clear();
    // Reported as entry 1, not counted.
    q.FileCount = 1;
    Report(0);
    q.FileCount = 0;
    return false;
  }

  void Record(Bytes) override { End(); }
};

}  // namespace

std::unique_ptr<KindReader> MakeTextReader(TQuarn& q) { return std::make_unique<TextReader>(q); }

}  // namespace kavelin::archive::catalogue
