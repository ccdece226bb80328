/*
 * Settles which file and kind an archive object stands for, and serves the ZIP code with
 * signatures, header ciphering and volume numbers. SetArchiveFile is the usual way in: it picks
 * the file, detects its kind and has InitializeVolumeSet derive the volume letter and number.
 * VerSig and DefSig translate between signatures and header types. The cipher methods share one
 * key state in Context, so a header comes first and its name and comment follow.
 */
#include "archive/engine/qrn_root.h"

#include <cstdint>
#include <filesystem>
#include <vector>

#include "archive/engine/qrn_crypt.h"
#include "archive/engine/qrn_source.h"
#include "archive/engine/qrn_volumes.h"

namespace kavelin::archive {

// The names stand in the order of TArcType, whose value is the index, so a new kind needs its name
// at the same place. A value past the table gives "?".
std::string_view ArcTypeIdentifier(TArcType t) {
  static constexpr std::string_view kNames[kArcTypeCount] = {
      "atNA",    "atUnsupported", "atFileOpenErr", "atUnknown", "atAce",   "atAceExe", "atArc",
      "atArcExe", "atArj",        "atArjExe",      "atB64",     "atBh",    "atBhExe",  "atCab",
      "atCabExe", "atGZip",       "atHA",          "atJar",     "atJarExe", "atLha",   "atLhaExe",
      "atLzh",   "atLzhExe",      "atMsGZ",        "atPak",     "atPakExe", "atRar",   "atRarExe",
      "atTar",   "atTarGZip",     "atUUE",         "atZip",     "atZipExe", "atZipDS", "atZipMV",
      "atZoo"};
  return static_cast<int>(t) < kArcTypeCount ? kNames[t] : std::string_view("?");
}

TRegisterQuarn::TRegisterQuarn(ArchiveHost* host)
    : VolumeNumber(&OwnVolumeNumber_), DiskManager(host), host_(host ? host : &HeadlessArchiveHost()) {}

void TRegisterQuarn::SetHost(ArchiveHost* host) {
  host_ = host ? host : &HeadlessArchiveHost();
  DiskManager.SetHost(host_);
}

// A missing file clears the name and gives atNA; one that exists but cannot be opened also gives
// atNA but keeps its name. For an earlier volume of a ZIP set, ArchiveFile_ is first set to the
// last volume on trial, and goes back to name when that volume is not detected as part of a set.
void TRegisterQuarn::SetArchiveFile(const std::string& name) {
  std::error_code ec;
  if (name.empty() || !std::filesystem::exists(name, ec)) {
    ArcType_ = atNA;
    ArchiveFile_.clear();
    return;
  }
  // A volume before the last of a ZIP split set stands for its set, which is read from the last
  // volume (it holds the directory), as when that one is chosen.
  if (const std::string last = ZipSetLastVolumeName(name); !last.empty()) {
    ArchiveFile_ = last;
    TFileStream32 stream(last, fmOpenRead | fmShareDenyNone);
    if (stream.Handle() >= 0) {
      ArcType_ = GetArcType(stream);
      if (ArcType_ == atZipMV || ArcType_ == atZipDS) {
        InitializeVolumeSet();
        return;
      }
    }
  }
  ArchiveFile_ = name;
  TFileStream32 stream(name, fmOpenRead | fmShareDenyNone);
  if (stream.Handle() < 0) {
    ArcType_ = atNA;
    return;
  }
  ArcType_ = GetArcType(stream);
  // A later volume of a split set begins anywhere in an entry's data, where no archive shows (or
  // one that its bytes only seem to hold): by its name and the set's first volume beside it, it
  // is a volume of that set, read from its local headers until the set's last volume is had.
  if (!Zip_ArcType.Contains(ArcType_) && IsZipSetLaterVolume(name)) {
    ArcType_ = atZipMV;
    OffsetStart = 0;
    OffsetShift = 0;
    EndRecordPos = -1;
    EndHeader.Clear();
    HeadFlag = THeaderTypeState{htLocal};
  }
  if (!Invalid_ArcType.Contains(ArcType_)) InitializeVolumeSet();
}

// The argument is not used: the kind is detected again from the file, and without a file nothing
// changes.
void TRegisterQuarn::SetArcType(TArcType) {
  if (ArchiveFile_.empty()) return;
  TFileStream32 stream(ArchiveFile_, fmOpenRead | fmShareDenyWrite);
  ArcType_ = stream.Handle() >= 0 ? GetArcType(stream) : atFileOpenErr;
}

void TRegisterQuarn::RaiseErrorStr(const std::string& FileName, const std::string& ExtendedMsg,
                                   const std::string& VolumeID, int ECode) {
  if (OnError) OnError(*this, FileName, ExtendedMsg, VolumeID, ECode);
}

// Keeps the size within 2000 to 32767: 100 becomes 2000, 40000 becomes 32767, and 32000 stays.
void TRegisterQuarn::SetZipCmntBufSize(std::int32_t value) {
  ZipCmntBufSize_ = value > 32767 ? 32767 : value < 2000 ? 2000 : value;
}

// Tests value against the plain and enciphered signatures of the expected type alone. Asked for
// htLocal, kLocalCiphered gives htLocal with enciphered set, while kCentral gives htNone.
THeaderType TRegisterQuarn::VerSig(std::uint32_t value, THeaderType expected, bool& enciphered) {
  using namespace zipsig;
  enciphered = false;
  auto classify = [&](std::uint32_t a, std::uint32_t b, std::uint32_t ea, std::uint32_t eb) {
    if (value == a || value == b) return expected;
    if (value == ea || value == eb) {
      enciphered = true;
      return expected;
    }
    return htNone;
  };
  switch (expected) {
    case htLocal:
      return classify(kLocal, kLocalAlt, kLocalCiphered, kLocalCipheredAlt);
    case htCentral:
      return classify(kCentral, kCentralAlt, kCentralCiphered, kCentralCipheredAlt);
    case htEnding:
      return classify(kEnding, kQuarnEnd64, kEndingCiphered, kQuarnEnd64Ciphered);
    default:
      return htNone;
  }
}

std::uint32_t TRegisterQuarn::DefSig(THeaderType kind, bool enciphered) {
  switch (kind) {
    case htLocal:
      return enciphered ? zipsig::kLocalCiphered : zipsig::kLocal;
    case htCentral:
      return enciphered ? zipsig::kCentralCiphered : zipsig::kCentral;
    case htEnding:
      return zipsig::kEnding;
    default:
      return zipsig::kDataDescriptor;
  }
}

bool TRegisterQuarn::IsHeaderEncrypted(std::uint32_t v) {
  using namespace zipsig;
  return v == kCentralCiphered || v == kCentralCipheredAlt || v == kLocalCiphered || v == kLocalCipheredAlt ||
         v == kEndingCiphered || v == kQuarnEnd64Ciphered;
}

bool TRegisterQuarn::IsZipCompatible(std::uint32_t v) {
  using namespace zipsig;
  return v == kCentral || v == kCentralCiphered || v == kLocal || v == kLocalCiphered;
}

namespace {

// How many bytes after the signature a header of the enciphered variant hides.
std::size_t CipheredLength(std::span<const std::uint8_t> record, THeaderType kind) {
  if (record.size() < 4) return 0;
  switch (kind) {
    case htLocal: return TLocal::kSize - 4;
    case htCentral: return TCentral::kSize - 4;
    case htEnding: {
      // Ending records come in two lengths, told apart by the signature, which is never enciphered
      // itself. An unknown signature gives 0, so no byte is touched.
      const std::uint32_t sig = GetU32(record.data());
      if (sig == zipsig::kEnding || sig == zipsig::kEndingCiphered) return TEnd::kSize - 4;
      if (is64BitEndingHdr(sig)) return TQuarn_End64::kSize - 4;
      return 0;
    }
    default: return 0;
  }
}

}  // namespace

// Deciphers in place the fixed part after the 4-byte signature. Restart gives every header the
// same starting keys; DecodeFilename and DecodeComment do not restart them, so they must follow
// this call in the stored order. A record too short for its kind is left as it is, without an
// error.
void TRegisterQuarn::DecodeHeader(std::span<std::uint8_t> record, THeaderType kind) {
  Context.HeadKeys.Restart();
  const std::size_t n = CipheredLength(record, kind);
  if (record.size() >= 4 + n) qrnDecodeBuf(Context, true, record.data() + 4, n);
}

// The signature must already be in the record: it stays readable, and for htEnding it decides how
// many bytes are enciphered.
void TRegisterQuarn::EncodeHeader(std::span<std::uint8_t> record, THeaderType kind) {
  Context.HeadKeys.Restart();
  const std::size_t n = CipheredLength(record, kind);
  if (record.size() >= 4 + n) qrnEncodeBuf(Context, true, record.data() + 4, n);
}

void TRegisterQuarn::DecodeFilename(std::span<std::uint8_t> name) { qrnDecodeBuf(Context, true, name.data(), name.size()); }
void TRegisterQuarn::DecodeComment(std::span<std::uint8_t> comment) {
  qrnDecodeBuf(Context, true, comment.data(), comment.size());
}
void TRegisterQuarn::EncodeFilename(std::span<std::uint8_t> name) { qrnEncodeBuf(Context, true, name.data(), name.size()); }
void TRegisterQuarn::EncodeComment(std::span<std::uint8_t> comment) {
  qrnEncodeBuf(Context, true, comment.data(), comment.size());
}

// The old stream is replaced even on failure, and the new one is then not null but has no valid
// handle, so callers must go by the result.
bool TRegisterQuarn::OpenArchive(std::unique_ptr<TFileStream32>& stream, const std::string& name) {
  stream = std::make_unique<TFileStream32>(name, fmOpenRead | fmShareDenyNone);
  ArchiveSize = stream->Handle() >= 0 ? stream->GetSize() : 0;
  return stream->Handle() >= 0;
}

// Searches up to four blocks, from byte 15000 to 146072 at most, for a local header signature. A
// hit at index 10 of the second block gives 15000 + 32768 + 10 = 47778. A hit also narrows
// HeadFlag to htLocal; with -1 it keeps its value.
std::int64_t TRegisterQuarn::GetLocalDirOffset(TStream32& stream, bool& enciphered) {
  StreamSource src(stream);
  constexpr std::int64_t kStart = 15000;
  constexpr std::size_t kBlock = 32768;
  std::vector<std::uint8_t> buf(kBlock);
  enciphered = false;
  for (int block = 0; block < 4; ++block) {
    const std::int64_t base = kStart + block * static_cast<std::int64_t>(kBlock);
    const std::size_t got = src.ReadAt(base, buf.data(), kBlock);
    if (got == 0) break;
    for (std::size_t j = 0; j + 4 <= got; ++j) {
      if (buf[j] != 0x50) continue;
      bool enc = false;
      if (VerSig(GetU32(&buf[j]), htLocal, enc) == htLocal) {
        enciphered = enc;
        HeadFlag = THeaderTypeState{htLocal};
        return base + static_cast<std::int64_t>(j);
      }
    }
  }
  return -1;
}

// True when an archive of one of the UnSFX_ArcType kinds has something other than a program before
// its first header, judged by the MZ or ELF mark. A start that cannot be read counts as no
// program. The stream's position is put back for the caller.
bool TRegisterQuarn::ForeignLead(TStream32& stream, std::int64_t FirstHeader) const {
  if (FirstHeader <= 0 || !UnSFX_ArcType.Contains(ArcType_)) return false;
  const std::int64_t at = stream.GetPosition();
  std::uint8_t mark[4] = {};
  stream.SetPosition(0);
  const std::int32_t got = stream.Read(mark, sizeof mark);
  stream.SetPosition(at);
  const bool program = (got >= 2 && mark[0] == 'M' && mark[1] == 'Z') ||
                       (got == 4 && mark[0] == 0x7F && mark[1] == 'E' && mark[2] == 'L' && mark[3] == 'F');
  return !program;
}

// VolumeNumber ends one above the number in the extension: for RAR, ".r05" gives letter 'r' and 6,
// while ".rar" has no digits and gives 'q' and 0. A plain ".arj" gives 'a' and 1. Kinds outside
// the switch get 0 and keep their letter.
void TRegisterQuarn::InitializeVolumeSet(const std::string& Volume) {
  const std::string& name = Volume.empty() ? ArchiveFile_ : Volume;
  *VolumeNumber = 0;
  std::string default_ext;
  switch (ArcType_) {
    case atAce: VolumeLetter = 'C'; default_ext = "Ace"; break;
    case atArj: VolumeLetter = 'a'; default_ext = "Arj"; break;
    case atJar:
    case atJarExe: VolumeLetter = 'j'; default_ext = "Jar"; break;
    case atRar:
    case atRarExe: VolumeLetter = 'q'; default_ext = "Rar"; break;  // the letter before 'r'
    default: return;
  }
  if (name.empty()) return;
  std::string ext = std::filesystem::path(name).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  if (ext.empty()) ext = default_ext;

  // The number is the run of digits that ends the extension, of any length (".r05" is 5, ".a01"
  // is 1, ".part0000012" is 12); a run interrupted by other characters counts from the last
  // interruption (".a1b2" is 2). A run too large for a volume number counts as none.
  std::int32_t number = -1;
  std::size_t p = ext.size();
  while (p > 0 && ext[p - 1] >= '0' && ext[p - 1] <= '9') --p;
  if (p < ext.size()) {
    VolumeLetter = ext[0];
    std::int64_t value = 0;
    // The loop stops once the 64-bit value reaches INT32_MAX, so a long run of digits cannot
    // overflow it. The strict test below also leaves room for the number + 1 at the end.
    for (std::size_t k = p; k < ext.size() && value < INT32_MAX; ++k) value = value * 10 + (ext[k] - '0');
    if (value < INT32_MAX) number = static_cast<std::int32_t>(value);
  }
  if (number == -1)
    *VolumeNumber = (ArcType_ == atArj || ArcType_ == atArjExe) ? 1 : 0;
  else
    *VolumeNumber = number + 1;
}

}  // namespace kavelin::archive
