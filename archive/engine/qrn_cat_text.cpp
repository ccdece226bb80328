// The catalogue's reader of mail-encoded files (uuencoded, xxencoded, Base64 attachments): the
// name of the first encoded file in the first 32 KB.
#include <sys/stat.h>

#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {

namespace {

class TextReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    std::string buf(kMailScan, '\0');
    buf.resize(in.ReadAt(pos, buf.data(), kMailScan));
    const std::string name = MailEncodedName(buf);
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
