#include "archive/extract/qrn_untar.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_tar_fields.h"

namespace kavelin::archive {

using catalogue::AllZero;
using catalogue::Bytes;
using catalogue::ChecksumOk;
using catalogue::Number;
using catalogue::PaxValues;
using catalogue::TarBlock;

namespace {

struct TarItem {
  TNativeEntry entry;
  char type = '0';
};

// What an entry walked makes, for the hard links after it that name it: its data in the
// archive (a link is given them again from there, never from a file written or found on disk),
// or why it cannot be made.
struct MadeEntry {
  bool folder = false;
  std::int64_t data_pos = 0, size = 0;
  int refuse_code = 0;
  std::string refuse_text;
};

// A name as the extraction writes it: its parts without ".", ".." and empty ones, so that
// "./b.txt", "b.txt" and "/b.txt" name the same file.
std::string LinkKey(std::string_view name) {
  std::string key;
  for (const std::string& part : SafeNameParts(name)) {
    if (!key.empty()) key += '/';
    key += part;
  }
  return key;
}

// A name whose ".." parts lead above the folder it starts from.
bool ClimbsOut(std::string_view name) {
  int depth = 0;
  std::size_t i = 0;
  while (i <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", i), name.size());
    const std::string_view part = name.substr(i, end - i);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    i = end + 1;
  }
  return false;
}

// A hard link ('1') names an earlier entry of the archive, whose bytes it gets; the latest one of
// that name before it, as tar's link would reach the file extracted last under it.
void ResolveHardLink(const std::string& name, const std::string& target,
                     const std::unordered_map<std::string, MadeEntry>& earlier, TNativeEntry& e) {
  e.packed = e.unpacked = 0;
  e.refuse_text = "hard link to " + target;
  if (ClimbsOut(name) || ClimbsOut(target)) {
    e.refuse_code = msg::InvalidFileName;
    return;
  }
  const auto it = target.empty() ? earlier.end() : earlier.find(LinkKey(target));
  if (it == earlier.end()) {
    e.refuse_code = msg::FileNotFound;
  } else if (it->second.folder) {
    e.refuse_code = msg::FileIsDirectory;
  } else if (it->second.refuse_code != 0) {
    e.refuse_code = it->second.refuse_code;
    e.refuse_text = it->second.refuse_text;
  } else {
    e.refuse_text.clear();
    e.data_pos = it->second.data_pos;
    e.packed = e.unpacked = it->second.size;
  }
}

}  // namespace

void TUnTar::_Extract(TStream32& s) {
  HeaderList.Init();
  std::vector<TarItem> items;
  Timer.Suspend();
  const std::int64_t size = s.GetSize();
  std::int64_t pos = 0;
  std::string long_name, long_link;
  PaxValues pax, global;
  std::unordered_map<std::string, MadeEntry> earlier;
  std::uint8_t block[TarBlock::kSize];
  while (!GetCancel()) {
    s.SetPosition(pos);
    const std::int32_t got = s.Read(block, sizeof block);
    const Bytes b(block, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got < static_cast<std::int32_t>(sizeof block)) {
      if (got > 0 && !AllZero(b)) RaiseErrorStr(GetArchiveFile(), "", "0", msg::BadFileHeader);
      break;
    }
    if (!ChecksumOk(b)) {
      if (!AllZero(b)) RaiseErrorStr(GetArchiveFile(), "", "0", msg::BadFileHeader);
      break;
    }
    const char type = static_cast<char>(b.U8(TarBlock::kType));
    const std::int64_t field_size = std::max<std::int64_t>(Number(b, TarBlock::kSizeField, TarBlock::kNumLen), 0);
    std::int64_t data_at = pos + static_cast<std::int64_t>(TarBlock::kSize);
    if (type == 'S' && b.U8(TarBlock::kGnuIsExtended)) {
      // Blocks of further sparse maps stand before the data.
      std::uint8_t ext[TarBlock::kSize];
      bool cut = false;
      for (;;) {
        s.SetPosition(data_at);
        if (s.Read(ext, sizeof ext) != static_cast<std::int32_t>(sizeof ext)) {
          cut = true;
          break;
        }
        data_at += static_cast<std::int64_t>(TarBlock::kSize);
        if (!ext[TarBlock::kExtIsExtended]) break;
      }
      if (cut) {
        RaiseErrorStr(GetArchiveFile(), "", "0", msg::BadFileHeader);
        break;
      }
    }
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      if (field_size > (1 << 24) || data_at + field_size > size) {
        RaiseErrorStr(GetArchiveFile(), "", "0", msg::BadFileHeader);
        break;
      }
      std::string data(static_cast<std::size_t>(field_size), '\0');
      s.SetPosition(data_at);
      s.Read(data.data(), static_cast<std::int32_t>(data.size()));
      if (type == 'L') long_name = data.substr(0, data.find('\0'));
      else if (type == 'K') long_link = data.substr(0, data.find('\0'));
      else if (type == 'x') catalogue::ParsePax(data, pax);
      else if (type == 'g') catalogue::ParsePax(data, global);
      pos = data_at + ((field_size + 511) / 512) * 512;
      continue;
    }
    const catalogue::TarEntryFields fields = catalogue::TarFields(b, field_size, long_name, pax, global, long_link);
    const std::string& name = fields.name;
    const std::int64_t mtime = fields.mtime, stored = fields.stored;
    const bool sparse = type == 'S' || pax.has_real;
    long_name.clear();
    long_link.clear();
    pax = {};
    // Links, devices and FIFOs carry no data whatever their size field says.
    const bool has_data = type == '0' || type == '\0' || type == '7' || type == 'S' || (type >= 'A' && type <= 'Z');
    const std::int64_t data_len = has_data ? stored : 0;
    const std::int64_t next = data_at + ((data_len + 511) / 512) * 512;
    if (next <= pos) {
      RaiseErrorStr(GetArchiveFile(), "", "0", msg::BadFileHeader);
      break;
    }
    // A volume label, and a folder naming the archive's root ("./"), make nothing.
    if (type == 'V' || name.empty() || (type == '5' && SafeNameParts(name).empty())) {
      pos = next;
      continue;
    }
    TarItem it;
    it.type = type;
    TNativeEntry& e = it.entry;
    e.name = _OemToCharFilter(name, false);
    e.header_pos = pos;
    e.data_pos = data_at;
    e.folder = type == '5';
    e.quiet = e.folder;
    e.packed = e.unpacked = e.folder ? 0 : data_len;
    e.crc_kind = 0;
    e.unix_mode = true;
    const std::int64_t mode = Number(b, TarBlock::kMode, 8);
    e.attr = 0x20 | (static_cast<std::uint32_t>(mode & 0777) << 16);
    e.dos = UnixDosDate(mtime > 0 && mtime < (std::int64_t{1} << 40) ? mtime : 0);
    const bool regular = type == '0' || type == '\0' || type == '7';
    if (sparse) {
      e.refuse_code = msg::UnsupportedCompressionMethod;
      e.refuse_text = "sparse";
    } else if (type == '1') {
      ResolveHardLink(name, fields.link, earlier, e);
    } else if (type == '2') {
      e.packed = e.unpacked = 0;  // the link itself is not made
    } else if (!regular && !e.folder) {
      e.refuse_code = msg::UnknownFileType;
    }
    if (const std::string key = LinkKey(name); !key.empty())
      earlier[key] = MadeEntry{e.folder, e.data_pos, e.unpacked, e.refuse_code, e.refuse_text};
    if (Select(e.name, pos, e.folder ? 0x10 : 0x80, e.packed, e.unpacked, e.dos)) items.push_back(std::move(it));
    pos = next;
  }
  // The last entry's data (or their padding to a whole block) run past the end: a cut archive.
  const int walk_end = !GetCancel() && pos > size ? msg::ErrorReadingFile : 0;
  Timer.Resume();
  ArchiveBytesLeft = TotalUnpackedSize;
  for (const TarItem& it : items) {
    if (GetCancel()) break;
    const TNativeEntry& e = it.entry;
    ExtractEntry(e, [&](TStream32* out) {
      if (e.unpacked == 0) return true;
      s.SetPosition(e.data_pos);
      return CopyStored(s, out, 32, e.unpacked);
    });
  }
  ReportWalkEnd(walk_end);
  HeaderList.DONE();
}

}  // namespace kavelin::archive
