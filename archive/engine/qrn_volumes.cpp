/*
 * Works out which file holds the next, first or last part of a multi-volume RAR, ARJ or ZIP
 * archive, and opens it. Free functions judge a file by its extension and its first bytes. The
 * TZipCommon methods build the next name from the running volume number, let the OnNextVolume
 * handler confirm or replace it, and open the result. Names built for a lookup go through
 * FindVolumeFile, which tolerates a difference in letter case. TDiskSpannObj serves sets whose
 * disks are changed under one file name: it wants the last disk first, then the first, then the
 * following ones in order.
 */
#include "archive/engine/qrn_volumes.h"

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_zip_records.h"

namespace kavelin::archive {

namespace fs = std::filesystem;

namespace {

// True only for a regular file, or a link that leads to one. An empty name, a folder or a
// file-system error counts as absent, and nothing is thrown.
bool Exists(const std::string& name) {
  std::error_code ec;
  return !name.empty() && fs::is_regular_file(name, ec);
}

// A name without a folder, in the current folder.
std::string InCurrentFolder(const std::string& name) {
  if (!fs::path(name).parent_path().empty()) return name;
  std::error_code ec;
  return (fs::current_path(ec) / name).string();
}

// Folds ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// names stay as they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Fills with zeros on the left but never shortens: 7 at width 2 gives "07", 123 at width 2 stays
// "123".
std::string Padded(std::int64_t v, std::size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// The extension of the last part of a Linux path, with its dot ("" when none).
std::string ExtOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/file" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot);
}

// A RAR archive's flags from its main header at the start of the file: whether it is a volume
// and whether it is the first of its set (RAR 4: the first-volume flag, which archives before
// RAR 3 lack; RAR 5: no volume number). False when the file is no RAR archive.
bool RarVolumeFlags(const std::string& name, bool& volume, bool& first, bool& first_known) {
  std::uint8_t h[64] = {};
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  const std::size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  // 13 bytes reach past the RAR 4 flags at offset 10 and to the first RAR 5 number at offset 12,
  // so the fixed offsets below need no check of their own.
  if (n < 13 || std::memcmp(h, "Rar!\x1a\x07", 6) != 0) return false;
  if (h[6] == 0) {
    if (h[9] != 0x73) return false;
    const unsigned flags = GetU16(h + 10);
    volume = flags & 0x0001;
    first = flags & 0x0100;
    // A clear flag in RAR 4 may mean a later volume or an old archive without the flag, so only a
    // set flag counts as knowledge. The caller falls back on the file name otherwise.
    first_known = first;
    return true;
  }
  if (h[6] != 1 || h[7] != 0) return false;
  // CRC-32, then variable-length numbers: header size, type (1: main), header flags, the extra
  // area's size and the data size when those flags say so, the archive flags.
  std::size_t at = 12;
  // Reads seven bits per byte, lowest first, until a byte with a clear top bit: 85 01 gives 5 + (1
  // << 7) = 133. It moves `at` on, so the calls must follow the field order. False when the bytes
  // read run out or ten bytes bring no end.
  auto number = [&](std::uint64_t& v) {
    v = 0;
    for (unsigned shift = 0; at < n && shift < 64; shift += 7) {
      const std::uint8_t b = h[at++];
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  std::uint64_t size = 0, type = 0, hflags = 0, skip = 0, aflags = 0;
  if (!number(size) || !number(type) || type != 1 || !number(hflags)) return false;
  // The sizes are read only to step over them: each is present just when its flag is set, and
  // missing one would make the next number pass for the archive flags.
  if ((hflags & 0x01) && !number(skip)) return false;
  if ((hflags & 0x02) && !number(skip)) return false;
  if (!number(aflags)) return false;
  volume = aflags & 0x0001;
  first = !(aflags & 0x0002);
  first_known = true;
  return true;
}

}  // namespace

TRarSetPlace RarSetPlace(const std::string& Name) {
  TRarSetPlace place;
  bool volume = false, first = false, first_known = false;
  if (!RarVolumeFlags(Name, volume, first, first_known)) return place;
  place.Volume = volume;
  // An archive that is no volume, or is known to be the first, needs no look at its name, and
  // Later keeps its default.
  if (!volume || (first_known && first)) return place;
  // The first volume by the set's naming: "x.partN.rar" -> "x.part1.rar" (N's width kept),
  // "x.r00" and on -> "x.rar".
  const fs::path p(Name);
  const std::string file = p.filename().string();
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos) return place;
  const std::string ext = file.substr(dot);
  std::string base = file.substr(0, dot);
  std::string first_file;
  if (SameNoCase(ext, ".rar")) {
    const std::size_t part = base.rfind('.');
    // The shortest accepted form is ".part" with one digit, six characters. A volume named
    // otherwise is still reported as a volume, but with no claim about its place.
    if (part == std::string::npos || base.size() - part < 6 || !SameNoCase(base.substr(part, 5), ".part")) return place;
    const std::string digits = base.substr(part + 5);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return place;
    // Part 1 at any width, such as "1" or "001": the first character that is not zero is the last
    // one, and it is 1.
    if (digits.find_first_not_of('0') == digits.size() - 1 && digits.back() == '1') return place;  // part 1
    first_file = base.substr(0, part + 5) + Padded(1, digits.size()) + ext;
  } else if (ext.size() == 4 && ((ext[1] >= 'r' && ext[1] <= 'z') || (ext[1] >= 'R' && ext[1] <= 'Z')) &&
             ext[2] >= '0' && ext[2] <= '9' && ext[3] >= '0' && ext[3] <= '9') {
    // The case of the letter after the dot decides the case of the built extension.
    first_file = base + (ext[1] >= 'a' ? ".rar" : ".RAR");
  } else {
    return place;
  }
  // Later rests on the name and header of the given file alone. It is set even when the first
  // volume is not there, which FirstFound then tells.
  place.Later = true;
  place.First = FindVolumeFile((p.parent_path() / first_file).string());
  bool v = false, f = false, known = false;
  // The candidate must itself be a RAR volume. One whose header says that it is not the first is
  // refused, while one that cannot tell is accepted.
  place.FirstFound = Exists(place.First) && RarVolumeFlags(place.First, v, f, known) && v && (f || !known);
  return place;
}

// Decides by the name alone that the file is a later volume: a letter and two digits (".a01"), or
// at least three digits (".100"). Only the first volume's header is read, so callers need
// FirstFound to know that an ARJ set really stands behind the name.
TArjSetPlace ArjSetPlace(const std::string& Name) {
  TArjSetPlace place;
  const std::string ext = ExtOf(Name);
  const bool numbered = ext.size() == 4 && ((ext[1] >= 'a' && ext[1] <= 'z') || (ext[1] >= 'A' && ext[1] <= 'Z')) &&
                        ext.find_first_not_of("0123456789", 2) == std::string::npos;
  const bool counted = ext.size() >= 4 && ext.find_first_not_of("0123456789", 1) == std::string::npos;
  if (!numbered && !counted) return place;
  place.Later = true;
  const bool upper = numbered ? (ext[1] >= 'A' && ext[1] <= 'Z') : false;
  place.First = FindVolumeFile(Name.substr(0, Name.size() - ext.size()) + (upper ? ".ARJ" : ".arj"));
  // The main header: 60 EA, its size (2), then its first bytes; +4 of them the flags, whose 0x04
  // says that the archive goes on in a next volume.
  std::uint8_t h[9] = {};
  if (std::FILE* f = std::fopen(place.First.c_str(), "rb")) {
    const std::size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    // The two-byte mark and the two-byte size put the header's first byte at h[4], so its byte +4
    // is h[8].
    place.FirstFound = Exists(place.First) && n == sizeof h && h[0] == 0x60 && h[1] == 0xEA && (h[8] & 0x04);
  }
  return place;
}

namespace {

// The number of a ZIP split set's volume by its extension (".z01" 1, ".Z07" 7, at most 999), or
// -1 when the extension is no volume's.
std::int32_t ZipVolumeNumber(const std::string& ext) {
  if (ext.size() < 4 || Lower(ext[1]) != 'z' || ext.find_first_not_of("0123456789", 2) != std::string::npos)
    return -1;
  std::int32_t number = 0;
  // The limit is applied at each digit, so a long run of digits cannot overflow: ".z1000" goes 1,
  // 10, 100, 999.
  for (char c : ext.substr(2)) number = std::min(number * 10 + (c - '0'), 999);
  return number;
}

}  // namespace

// Gives the name of the ".zip" that closes the set, whether or not it exists, so that it can be
// asked for. Empty when Name has no numbered ZIP extension.
std::string ZipSetLastVolumeFile(const std::string& Name) {
  const std::string ext = ExtOf(Name);
  if (ZipVolumeNumber(ext) < 0) return {};
  return FindVolumeFile(Name.substr(0, Name.size() - ext.size()) + (ext[1] == 'z' ? ".zip" : ".ZIP"));
}

bool IsZipSetLaterVolume(const std::string& Name) {
  const std::string ext = ExtOf(Name);
  // ".z01" is the first volume itself, so numbers start to count as later from 2.
  if (ZipVolumeNumber(ext) < 2) return false;
  const std::string first = FindVolumeFile(Name.substr(0, Name.size() - ext.size()) + (ext[1] == 'z' ? ".z01" : ".Z01"));
  std::uint8_t h[4] = {};
  std::size_t n = 0;
  if (!Exists(first)) return false;
  if (std::FILE* f = std::fopen(first.c_str(), "rb")) {
    n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
  }
  // A split ZIP set starts with a marker that has the same value as the data descriptor signature.
  // A first volume that starts straight with a local header is accepted too.
  return n == sizeof h && (GetU32(h) == zipsig::kDataDescriptor || GetU32(h) == zipsig::kLocal);
}

std::string ZipSetLastVolumeName(const std::string& Name) {
  const std::string last = ZipSetLastVolumeFile(Name);
  return Exists(last) ? last : std::string();
}

// An exact match wins; otherwise the folder is searched without regard to case, so "x.z02" finds
// "X.Z02". With no usable match the built name comes back unchanged, so callers still have to test
// whether it exists.
std::string FindVolumeFile(const std::string& Built) {
  if (Built.empty() || Exists(Built)) return Built;
  const fs::path p(Built);
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  const std::string want = p.filename().string();
  DIR* d = opendir(folder.c_str());
  if (!d) return Built;
  std::string found;
  while (dirent* e = readdir(d)) {
    if (SameNoCase(e->d_name, want)) {
      found = (fs::path(folder) / e->d_name).string();
      // A name given without a folder is returned without one, not as "./name".
      if (!p.has_parent_path()) found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found.empty() || !Exists(found) ? Built : found;
}

// Names the volume that follows, from the count of volumes so far. For lettered RAR names the call
// also changes VolumeLetter, so it must be made once per volume and in order.
std::string TZipCommon::GetNextVolumeName(const std::string& Name, std::int32_t Number) {
  if (Name.empty() || Number < 0) return {};
  const std::string ext = ExtOf(Name);
  std::string base = Name.substr(0, Name.size() - ext.size());
  if (Rar_ArcType.Contains(ArcType())) {
    // x.part1.rar, x.part01.rar, x.part0001.rar: numbered at the width the set uses.
    const std::string inner = ExtOf(base);
    if (inner.size() >= 6 && SameNoCase(inner.substr(0, 5), ".part")) {
      const std::size_t width = inner.size() - 5;
      base.resize(base.size() - inner.size());
      // The part after the current one: a listing may start from any part of the set.
      std::int64_t next = static_cast<std::int64_t>(Number) + 2;
      std::int64_t current = 0;
      bool digits = true;
      for (char ch : inner.substr(5)) {
        if (ch < '0' || ch > '9' || current > 99999999) digits = false;
        else current = current * 10 + (ch - '0');
      }
      // The later of the two candidates wins: "x.part03.rar" with Number 0 gives 2 by count and 4
      // by name, so "x.part04.rar" is next. Digits that cannot be read leave the count to decide.
      if (digits && current + 1 > next) next = current + 1;
      return base + inner.substr(0, 5) + Padded(next, width) + ext;
    }
    Number %= 100;
    // Each multiple of 100, zero included, moves on to the next letter, so that "r99" is followed
    // by "s00". The letter must therefore stand one before the wanted one when Number is 0.
    if (Number == 0) ++VolumeLetter;
  }
  if (Number < 10) return base + "." + VolumeLetter + "0" + std::to_string(Number);
  if (Number < 100) return base + "." + VolumeLetter + std::to_string(Number);
  // From 100 on the number takes the letter's place, as in ".100". RAR names do not get here, as
  // their number was reduced modulo 100.
  return base + "." + std::to_string(Number);
}

// Raises the caller's Number and names that volume. With Total 3, Number 0 gives ".z01" and Number
// 2 gives Name itself, since the last volume of a ZIP set is the archive file.
std::string TZipCommon::GetNextVolumeName(const std::string& Name, std::int32_t& Number, bool LastIsArchive,
                                          std::int32_t Total) {
  ++Number;
  if (LastIsArchive && Number >= Total) return Name;
  const std::string ext = ExtOf(Name);
  return Name.substr(0, Name.size() - ext.size()) + ".z" + Padded(Number, 2);
}

bool TZipCommon::GetNextVolume(std::string& VolumeName, std::int32_t VolumeID) {
  if (VolumeID > 999) {
    RaiseErrorStr(FileName, "", VolumeName, msg::MaximumVolumes);
    return false;
  }
  if (VolumeName.empty()) {
    RaiseErrorStr(FileName, "", "0", msg::InvalidFileName);
    return false;
  }
  VolumeName = FindVolumeFile(InCurrentFolder(VolumeName));
  if (OnNextVolume) {
    bool cancel = false;
    // The handler is asked even when the file is already there, and may name another one in
    // VolumeName.
    if (!AskForVolume(VolumeName, VolumeID, cancel)) {
      // Only the user's cancel stops the whole operation; when the answers ran out, AskForVolume
      // has already made its report.
      if (cancel) SetCancel(true);
      return false;
    }
    ++*VolumeNumber;
    return true;
  }
  if (!Exists(VolumeName)) RaiseErrorStr(FileName, "OnNextVolume", VolumeName, msg::RequiredEventNotAssigned);
  ++*VolumeNumber;
  return true;
}

bool TZipCommon::AskForVolume(std::string& VolumeName, std::int32_t VolumeID, bool& Cancel) {
  // A handler that neither names an existing file nor cancels would be asked for ever.
  constexpr int kMaxAnswers = 1000;
  int answers = 0;
  bool exists = Exists(VolumeName);
  do {
    Cancel = false;
    OnNextVolume(*this, VolumeName, VolumeID, exists, Cancel);
    if (Cancel) return false;
    exists = Exists(VolumeName);
    if (!exists && ++answers >= kMaxAnswers) {
      RaiseErrorStr(FileName, "", VolumeName, msg::ErrorOpeningFile);
      return false;
    }
  } while (!exists);
  return true;
}

// Moves Stream on to the next volume, with VolumeName as the previous name on entry and the new
// one on return. The old stream is closed only once a volume was given, so a refusal leaves it
// open; if the new file cannot be opened, Stream ends up empty.
bool TZipCommon::doGetNextVolume(std::unique_ptr<TFileStream32>& Stream, std::string& VolumeName) {
  if (!OnNextVolume) return false;
  VolumeName = GetNextVolumeName(VolumeName, *VolumeNumber);
  if (!GetNextVolume(VolumeName, *VolumeNumber)) return false;
  Stream.reset();
  Stream = std::make_unique<TFileStream32>(VolumeName, fmOpenRead | fmShareDenyWrite);
  if (Stream->Handle() < 0) {
    RaiseErrorStr(FileName, "", VolumeName, msg::ErrorOpeningFile);
    ArchiveSize = 0;
    Stream.reset();
    return false;
  }
  ArchiveSize = Stream->GetSize();
  return true;
}

bool TZipCommon::GetNextZipVolume(std::unique_ptr<TFileStream32>& Stream, std::int32_t Number, std::int32_t Total) {
  std::int32_t n = Number;
  VolumeName = GetNextVolumeName(GetArchiveFile(), n, true, Total);
  if (!OnNextVolume) {
    SetCancel(true);
    RaiseErrorStr(FileName, "OnNextVolume", VolumeName, msg::RequiredEventNotAssigned);
    return false;
  }
  Stream.reset();
  // An archive opened by a numbered volume can be offered itself: "x.z01" with Number 0 and Total
  // 3 first builds "x.z01". As `n` was already raised, the second call gives "x.z02".
  if (HeadFlag == THeaderTypeState{htLocal} && SameNoCase(VolumeName, GetArchiveFile()))
    VolumeName = GetNextVolumeName(GetArchiveFile(), n, true, Total);
  bool ok = false, cancel = false;
  // A handler that neither names an existing file nor cancels is not asked for ever.
  constexpr int kMaxAnswers = 1000;
  int answers = 0;
  do {
    VolumeName = FindVolumeFile(VolumeName);
    cancel = false;
    OnNextVolume(*this, VolumeName, Number, Exists(VolumeName), cancel);
    ok = !cancel && Exists(VolumeName);
  } while (!ok && !cancel && ++answers < kMaxAnswers);
  if (ok) {
    *VolumeNumber = Number;
    Stream = std::make_unique<TFileStream32>(VolumeName, fmOpenRead | fmShareDenyWrite);
    if (Stream->Handle() >= 0) {
      ArchiveSize = Stream->GetSize();
      return true;
    }
  }
  // After a cancel, too many answers or a failed open, Stream is set on the archive file again,
  // though the result is false.
  Stream = std::make_unique<TFileStream32>(GetArchiveFile(), fmOpenRead | fmShareDenyWrite);
  if (cancel) SetCancel(true);
  else RaiseErrorStr(FileName, "", VolumeName, msg::ErrorOpeningFile);
  return false;
}

// For a ZIP set opened by a numbered volume, asks for the ".zip" that holds the ending record and
// makes it the archive file. Lacking names that volume for as long as it is missing and is empty
// once it was given.
TZipCommon::TLastVolume TZipCommon::AskZipSetLastVolume(std::string* Lacking) {
  if (Lacking) Lacking->clear();
  if ((ArcType() != atZipMV && ArcType() != atZip) || HeadFlag.Contains(htEnding)) return TLastVolume::NotAsked;
  // Kept as a copy, because SetArchiveFile replaces the name and a wrong answer has to be undone.
  const std::string chosen = GetArchiveFile();
  std::string last = ZipSetLastVolumeFile(InCurrentFolder(chosen));
  if (last.empty()) return TLastVolume::NotAsked;
  if (Lacking) *Lacking = last;
  if (!OnNextVolume) {
    RaiseErrorStr(FileName, "OnNextVolume", last, msg::RequiredEventNotAssigned);
    return TLastVolume::NotAsked;
  }
  // Asked for as the volume after the chosen one: how many lie between is not known.
  const std::int32_t number = ZipVolumeNumber(ExtOf(chosen));
  bool cancel = false;
  if (!AskForVolume(last, number, cancel)) return TLastVolume::Refused;
  SetArchiveFile(last);
  // ArcType and HeadFlag are tested again here because they now describe the file the user gave.
  if (ArcType() == atZipMV && HeadFlag.Contains(htEnding)) {
    if (Lacking) Lacking->clear();
    return TLastVolume::Given;
  }
  // A file that is no last volume of a split set does not stand for the set.
  SetArchiveFile(chosen);
  return TLastVolume::NotAsked;
}

// Puts the number into the file name or into the extension, by Mode. Numbers outside 0 to 999 give
// an empty name.
std::string GetNextVolName(const std::string& Name, std::int32_t Number, TNextVolMode Mode, bool ShortNames) {
  if (Number < 0 || Number > 999) return {};
  const std::string d = std::to_string(Number);
  const std::string e = ExtOf(Name);
  std::string base = Name.substr(0, Name.size() - e.size());
  if (Mode == nvChangeFilename) {
    if (ShortNames) {
      // Name and digits together stay within eight characters: "archive1" with 12 keeps six and
      // becomes "archiv12".
      const std::size_t keep = 8 > d.size() ? 8 - d.size() : 0;
      if (base.size() > keep) base.resize(keep);
    } else {
      // The digits replace as many characters at the end, so the length stays: "backup000.zip"
      // with 12 becomes "backup012.zip".
      base.resize(base.size() > d.size() ? base.size() - d.size() : 0);
    }
    return base + d + e;
  }
  if (e.empty()) return Name + d;
  // The dot and the first 3 - len(D) characters of the extension stay.
  const std::size_t keep_ext = d.size() < 3 ? 1 + (3 - d.size()) : 1;
  return base + e.substr(0, std::min(keep_ext, e.size())) + d;
}

// Collects where the central directory lies, as the ending records declare it. The classic record
// is read first, and the 64-bit record then replaces only those fields that hold the all-ones
// placeholder, since the others are valid as they stand.
TZipSetDirectory ZipSetDirectory(const TRegisterQuarn& q) {
  TZipSetDirectory d;
  const TEnd& e = q.EndHeader;
  d.FirstDisk = e.CentralDisk();
  d.Offset = e.CentralOffset();
  d.LastDisk = e.ThisDisk();
  // (The family's own 64-bit ending record declares no count.)
  const std::uint32_t sig = e.Signature();
  if (q.HeadFlag.Contains(htEnding) && (sig == zipsig::kEnding || sig == zipsig::kEndingCiphered)) {
    d.Entries = e.EntriesTotal();
    d.Size = e.CentralSize();
  }
  if (q.HeadFlag.Contains(htEnding64)) {
    const TWZip_END64& z = q.Zip64EndHeader;
    if (e.CentralDisk() == 0xFFFF) d.FirstDisk = z.CentralDisk();
    // The 64-bit values are unsigned, so they are capped at INT64_MAX; a larger one would turn
    // negative in the signed result.
    if (e.CentralOffset() == 0xFFFFFFFFu)
      d.Offset = static_cast<std::int64_t>(std::min<std::uint64_t>(z.CentralOffset(), INT64_MAX));
    if (e.ThisDisk() == 0xFFFF) d.LastDisk = z.ThisDisk();
    if (e.CentralSize() == 0xFFFFFFFFu)
      d.Size = static_cast<std::int64_t>(std::min<std::uint64_t>(z.CentralSize(), INT64_MAX));
    if (e.EntriesTotal() == 0xFFFF)
      d.Entries = static_cast<std::int64_t>(std::min<std::uint64_t>(z.EntriesTotal(), INT64_MAX));
  }
  return d;
}

// Keeps a pointer to the owner without owning it, and state 0 makes GetDisk want the last disk
// first. A given CancelFlag becomes the owner's cancel flag, so it must live as long as the owner
// uses it.
void TDiskSpannObj::Init(TZipCommon* Owner, bool* CancelFlag) {
  owner_ = Owner;
  DiskState = 0;
  if (owner_ && CancelFlag) owner_->CancelRef = CancelFlag;
}

bool TDiskSpannObj::CheckDisk(std::int64_t Offset) {
  TZipCommon& o = *owner_;
  // Refreshes the drive data first, as the disk may have been changed since the last call and its
  // number is compared below.
  o.DiskManager.GetDriveInfo(o.GetArchiveFile(), {}, {}, {}, {});
  TFileStream32 f(o.GetArchiveFile(), fmOpenRead | fmShareDenyWrite);
  if (f.Handle() < 0) {
    o.RaiseErrorStr(o.GetArchiveFile(), "", o.VolumeName, msg::ErrorOpeningFile);
    return false;
  }
  // A disk of a spanned set is told by its label: a header that happens to stand at the same
  // offset of another disk does not make it the one wanted.
  if (o.ArcType() == atZipDS && o.DiskManager.DiskNumber != DiskState) return false;
  // A negative offset means that no header is expected at a known place, so a file that opens is
  // enough.
  if (Offset < 0) return true;
  // 30 bytes are the fixed part of a ZIP local header. Where fewer remain no signature is read:
  // the disk passes for a split or spanned set and fails for other kinds.
  if (Offset + 30 > f.GetSize()) return o.ArcType() == atZipDS || o.ArcType() == atZipMV;
  std::uint8_t sig[4] = {};
  if (f.Seek(Offset, soBeginning) != Offset || f.Read(sig, 4) != 4) return false;
  const std::uint32_t v = GetU32(sig);
  return v == zipsig::kDataDescriptor || v == zipsig::kLocal || v == zipsig::kCentral;
}

// DiskState 0 wants the last disk, 1 the first, and from 2 on it is the number of the disk wanted.
// It moves on only when a disk was accepted, so a failed call can be repeated for the same disk.
bool TDiskSpannObj::GetDisk(std::unique_ptr<TFileStream32>& Stream, std::int64_t Offset) {
  if (!owner_) return false;
  TZipCommon& o = *owner_;
  Stream.reset();
  bool ok = false;
  auto missing = [&](const char* event) {
    o.RaiseErrorStr(o.GetArchiveFile(), event, o.VolumeName, msg::RequiredEventNotAssigned);
    return false;
  };
  if (DiskState == 0) {
    if (!o.OnGetZipLastDisk) return missing("OnGetZipLastDisk");
    // Cleared so that an ending record seen earlier cannot end the loop; the file is then examined
    // anew, and a last disk already in place is not asked for.
    o.HeadFlag = {};
    o.SetArchiveFile(o.GetArchiveFile());
    ok = true;
    while (!o.HeadFlag.Contains(htEnding)) {
      // Preset to true, so a handler that does nothing ends the request instead of repeating it
      // for ever.
      bool cancel = true;
      o.OnGetZipLastDisk(o, cancel);
      if (cancel) {
        ok = false;
        break;
      }
      o.SetArchiveFile(o.GetArchiveFile());
    }
    ok = ok && TZipCommon::IsArcValid(o.ArcType());
    if (ok) DiskState = 1;
  } else if (DiskState == 1) {
    if (!o.OnGetZipFirstDisk) return missing("OnGetZipFirstDisk");
    ok = true;
    // The disk is tested before the question, so no question comes when the right one is already
    // in.
    while (!CheckDisk(Offset)) {
      bool cancel = true;
      o.OnGetZipFirstDisk(o, cancel);
      if (cancel) {
        ok = false;
        break;
      }
    }
    if (ok) DiskState = 2;
  } else {
    if (!o.OnGetZipNextDisk) return missing("OnGetZipNextDisk");
    for (;;) {
      if (CheckDisk(Offset)) {
        ++DiskState;
        ok = true;
        break;
      }
      bool cancel = true;
      o.OnGetZipNextDisk(o, std::to_string(DiskState), cancel);
      if (cancel) break;
    }
  }
  // A refused disk cancels the whole operation, while an unassigned event returned earlier with
  // its report alone.
  if (!ok) {
    o.SetCancel(true);
    return false;
  }
  Stream = std::make_unique<TFileStream32>(o.GetArchiveFile(), fmOpenRead | fmShareDenyWrite);
  if (Stream->Handle() < 0) {
    o.RaiseErrorStr(o.GetArchiveFile(), "", o.GetArchiveFile(), msg::ErrorOpeningFile);
    Stream.reset();
    return false;
  }
  o.ArchiveSize = Stream->GetSize();
  return true;
}

}  // namespace kavelin::archive
