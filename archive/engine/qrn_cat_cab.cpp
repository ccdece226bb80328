// The catalogue's cabinet reader; a set of cabinets is followed through szCabinetNext.
#include <sys/stat.h>

#include <set>
#include <string>

#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {

namespace {

// CFHEADER:
//  +0 "MSCF" | +4 reserved (4) | +8 cbCabinet (4) | +12 reserved (4) | +16 coffFiles (4)
//  +20 reserved (4) | +24 versionMinor (1) | +25 versionMajor (1) | +26 cFolders (2) | +28 cFiles (2)
//  +30 flags (2: 1 previous cabinet, 2 next cabinet, 4 reserve present) | +32 setID (2) | +34 iCabinet (2)
//  +36 with flag 4: cbCFHeader (2), cbCFFolder (1), cbCFData (1), cbCFHeader bytes
//      with flag 1: szCabinetPrev, szDiskPrev; with flag 2: szCabinetNext, szDiskNext (NUL-terminated)
//  then CFFOLDER: coffCabStart (4), cCFData (2), typeCompress (2), cbCFFolder reserved bytes
// CFFILE (from coffFiles): +0 cbFile (4) | +4 uoffFolderStart (4) | +8 iFolder (2) | +10 date (2)
//  +12 time (2) | +14 attribs (2: 0x10 folder, 0x80 name in UTF-8) | +16 name NUL-terminated
struct Cab {
  static constexpr std::size_t kHeader = 36, kCoffFiles = 16, kVersionMinor = 24, kVersionMajor = 25, kCFolders = 26,
                               kCFiles = 28, kFlags = 30, kReserve = 36, kFolderTypeCompress = 6;
  static constexpr std::uint16_t kPrev = 1, kNext = 2, kReservePresent = 4;
  static constexpr std::size_t kFile = 16, kCbFile = 0, kIFolder = 8, kDate = 10, kTime = 12, kAttribs = 14;
  static constexpr std::uint16_t kNameUtf8 = 0x80;
  static constexpr std::uint16_t kContinuedFromPrev = 0xFFFD, kContinuedPrevAndNext = 0xFFFF;
  static constexpr int kMaxCabinets = 999;
};

class CabReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    cab_start_ = pos;
    if (!ReadCabinet(cab_start_)) {
      Fail(msg::BadFileHeader);
      return false;
    }
    SetDeclaredEntries(remaining_);
    seen_.insert(Key(q.GetArchiveFile()));
    header_size = Cab::kFile;
    return true;
  }

  void Record(Bytes f) override {
    const std::int64_t start = pos;
    if (remaining_ <= 0) return NextCabinet();
    if (f.n < Cab::kFile) return Truncated();
    char buf[257];
    const std::size_t got = in.ReadAt(start + static_cast<std::int64_t>(Cab::kFile), buf, sizeof buf);
    const std::string_view raw(buf, got);
    const std::size_t nul = raw.find('\0');
    if (nul == std::string_view::npos) return got < sizeof buf ? Truncated() : Fail(msg::BadFileHeader);
    --remaining_;
    pos = start + static_cast<std::int64_t>(Cab::kFile + nul + 1);
    const std::uint16_t attribs = f.U16(Cab::kAttribs);
    const std::string_view name = raw.substr(0, nul);
    if (attribs & Cab::kNameUtf8) q.FileName = _OemToCharFilter(name, false);
    else SetName(name);
    ReadFileEvent();
    // The rest of a file that began in the cabinet before is listed there.
    const std::uint16_t folder_index = f.U16(Cab::kIFolder);
    if (from_previous_ && (folder_index == Cab::kContinuedFromPrev || folder_index == Cab::kContinuedPrevAndNext)) return;
    const bool folder = attribs & FILE_ATTRIBUTE_DIRECTORY;
    const std::int64_t size = f.U32(Cab::kCbFile);
    if (!Take(folder, size, size)) return;
    q.FileComment.clear();
    q.FileDateTime = q.ConvertDate(static_cast<std::uint32_t>(f.U16(Cab::kDate)) << 16 | f.U16(Cab::kTime));
    q.VersionMadeBy = version_minor_;
    q.VersionNeeded = version_major_;
    q.PackedSize = q.UnpackedSize = folder ? 0 : size;
    q.FileCRC = 0;
    q.Encrypted = false;
    q.CompressMethod = type_compress_;
    q.CompressMethodStr = q.GetCompressMethodStr(type_compress_, 0);
    q.InternalAttr = attribs;
    q.ExternalAttr = attribs;
    q.Ratio = 0;
    Report(start);
  }

  void Finish() override {
    if (remaining_ > 0) q.RaiseErrorStr(q.GetArchiveFile(), "", "0", msg::ErrorReadingFile);
  }

 private:
  // A cabinet is the same file whatever name reaches it (case, a relative or absolute path, a
  // link): known by device and inode, by its lower-cased name when it cannot be examined.
  static std::string Key(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::string k = path;
    for (char& c : k) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return k;
  }

  bool ReadCabinet(std::int64_t at) {
    std::string h;
    if (!in.ReadExact(at, Cab::kHeader, h) || h.compare(0, 4, "MSCF") != 0) return false;
    const Bytes b(h);
    const std::uint16_t flags = b.U16(Cab::kFlags);
    std::int64_t p = at + static_cast<std::int64_t>(Cab::kHeader);
    std::size_t folder_reserve = 0;
    if (flags & Cab::kReservePresent) {
      std::uint8_t r[4];
      if (in.ReadAt(p, r, 4) != 4) return false;
      folder_reserve = r[2];
      p += 4 + GetU16(r);
    }
    auto text = [&](std::string& out) {
      char buf[256];
      const std::size_t got = in.ReadAt(p, buf, sizeof buf);
      const std::string_view s(buf, got);
      const std::size_t nul = s.find('\0');
      if (nul == std::string_view::npos) return false;
      out.assign(s.substr(0, nul));
      p += static_cast<std::int64_t>(nul + 1);
      return true;
    };
    std::string prev, prev_disk;
    next_.clear();
    next_disk_.clear();
    if ((flags & Cab::kPrev) && (!text(prev) || !text(prev_disk))) return false;
    if ((flags & Cab::kNext) && (!text(next_) || !text(next_disk_))) return false;
    (void)folder_reserve;
    std::uint8_t folder[8] = {};
    if (b.U16(Cab::kCFolders) > 0 && in.ReadAt(p, folder, 8) != 8) return false;
    type_compress_ = GetU16(folder + Cab::kFolderTypeCompress);
    version_minor_ = b.U8(Cab::kVersionMinor);
    version_major_ = b.U8(Cab::kVersionMajor);
    remaining_ = b.U16(Cab::kCFiles);
    has_next_ = flags & Cab::kNext;
    pos = at + b.U32(Cab::kCoffFiles);
    return true;
  }

  void NextCabinet() {
    // A cabinet read from a stream has no folder to find the next one in.
    if (!has_next_ || q.GetArchiveFile().empty()) return End();
    // Only the file-name part of szCabinetNext counts, in this cabinet's folder.
    std::string leaf = next_;
    const std::size_t cut = leaf.find_last_of("/\\:");
    if (cut != std::string::npos) leaf = leaf.substr(cut + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return Fail(msg::BadFileHeader);
    const std::string current = q.VolumeName.empty() ? q.GetArchiveFile() : q.VolumeName;
    const std::size_t slash = current.rfind('/');
    std::string name = FindVolumeFile((slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + leaf);
    if (seen_.count(Key(name)) || ++cabinets_ >= Cab::kMaxCabinets) return End();
    seen_.insert(Key(name));
    if (!q.GetNextVolume(name, cabinets_)) return End();
    volume = std::make_unique<TFileStream32>(name, fmOpenRead | fmShareDenyWrite);
    if (volume->Handle() < 0) return Fail(msg::ErrorOpeningFile, name);
    q.VolumeName = name;
    stream = volume.get();
    in.Reset(stream);
    end = q.ArchiveSize = stream->GetSize();
    NoteVolume();
    from_previous_ = true;
    if (!ReadCabinet(0)) return Fail(msg::BadFileHeader, next_ + " " + next_disk_);
  }

  std::int64_t cab_start_ = 0;
  std::int64_t remaining_ = 0;
  bool has_next_ = false, from_previous_ = false;
  std::string next_, next_disk_;
  std::uint16_t type_compress_ = 0;
  std::uint8_t version_minor_ = 0, version_major_ = 0;
  std::set<std::string> seen_;
  std::int32_t cabinets_ = 0;
};

}  // namespace

std::unique_ptr<KindReader> MakeCabReader(TQuarn& q) { return std::make_unique<CabReader>(q); }

}  // namespace kavelin::archive::catalogue
