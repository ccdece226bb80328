/*
 * Keeps undo records back to back in one byte string, the newest at the end. Each record carries
 * its total length at both ends: Trim follows the leading one to drop old records from the front,
 * while ReadLast and RemoveLastUndo use the trailing one to find the newest. Between them lie a
 * fixed header, the saved bytes and optional description and selection blocks announced by flag
 * bits. When a length does not add up the whole storage is emptied, since the other records can no
 * longer be located. RemoveLastUndo keeps a copy of what it cut off, which RestoreLastRemoved can
 * put back.
 */
#include "hexedit/undo_storage.h"

#include <cstring>
#include <limits>

namespace kavelin::hex {
namespace {

// Little-endian whatever the host's byte order; the bytes 21 00 00 00 (hex) read as 33. The cast
// to an unsigned byte stops sign extension from spoiling the higher bits. The caller must make
// sure that four bytes exist at the offset.
std::int32_t ReadI32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return static_cast<std::int32_t>(v);
}

void WriteI32(std::string& s, std::size_t at, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutI32(std::string& s, std::int32_t value) {
  s.append(4, '\0');
  WriteI32(s, s.size() - 4, value);
}

}  // namespace

// Indexed by the bit number that GetUndoKind returns, so the order must match the kind bits.
const std::array<const char*, kUndoKindCount> HexUndoDescriptions = {
    "Change Byte(s)", "Remove Data", "Insert Buffer", "Replace",
    "Append Buffer", "Insert Nibble", "Delete Nibble", "Convert",
    "Cursor movement", "Multiple Modification", "All data saved"};

// The lowest set kind bit wins; bits from kUndoKindCount upwards are ignored, and kUndoKindCount
// itself means that none was found.
int GetUndoKind(THexUndoFlags flags) {
  for (int k = 0; k < kUndoKindCount; ++k) {
    if (flags & (THexUndoFlags(1) << k)) return k;
  }
  return kUndoKindCount;
}

// A remainder too short for one record cannot hold an undo step, so the count goes to 0 with it.
void THexUndoStorage::SetSize(std::size_t size) {
  bytes_.resize(size);
  if (size < static_cast<std::size_t>(kUndoMinRecord)) count_ = 0;
}

void THexUndoStorage::Reset(bool clear_redo) {
  bytes_.clear();
  bytes_.shrink_to_fit();
  count_ = 0;
  update_ = 0;
  description_.clear();
  if (clear_redo) ResetRedo();
}

void THexUndoStorage::ResetRedo() {
  redo_.reset();
  last_removed_.clear();
  last_removed_.shrink_to_fit();
  last_removed_description_.clear();
}

// Zero or less empties the undo side but keeps the redo data; a positive value changes the number
// alone, not the bytes.
void THexUndoStorage::SetCount(std::int32_t value) {
  count_ = value;
  if (value <= 0) Reset(false);
}

// Drops whole records, oldest first, until the rest fits; 0 or less means no limit. Three records
// of 40 bytes with a limit of 100 lose one and keep 80. A single record above the limit is dropped
// too.
void THexUndoStorage::Trim(std::int32_t max_undo) {
  while (max_undo > 0 && count_ > 0 && bytes_.size() > static_cast<std::size_t>(max_undo)) {
    if (bytes_.size() < 4) {
      SetSize(0);
      break;
    }
    const std::int32_t oldest = ReadI32(bytes_, 0);
    if (oldest < kUndoMinRecord || static_cast<std::size_t>(oldest) > bytes_.size()) {
      SetSize(0);
      break;
    }
    bytes_.erase(0, static_cast<std::size_t>(oldest));
    --count_;
    if (bytes_.size() < static_cast<std::size_t>(kUndoMinRecord)) SetSize(0);
  }
}

// Neither text may point into bytes_, because the reserve can move it. description_ and the redo
// data are left alone.
bool THexUndoStorage::Append(const THexUndoRec& rec, std::string_view saved, std::string_view description,
                             const THexUndoSelection* selection) {
  THexUndoFlags flags = rec.Flags;
  if (!description.empty()) flags |= Bit(ufFlagHasDescription);
  if (selection) flags |= Bit(ufFlagHasSelection);
  // 33 is the 29-byte header plus the closing length. Five saved bytes, the description "Cut" and
  // a selection make 33 + 5 + 7 + 12 = 57. The sum is 64-bit so that the limit is tested before
  // narrowing.
  const std::uint64_t length = 33 + static_cast<std::uint64_t>(saved.size()) +
                               (description.empty() ? 0 : description.size() + 4) + (selection ? 12 : 0);
  if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
  const auto L = static_cast<std::int32_t>(length);

  std::string& s = bytes_;
  const std::size_t start = s.size();
  s.reserve(start + static_cast<std::size_t>(L));
  PutI32(s, L);
  PutI32(s, static_cast<std::int32_t>(flags));
  PutI32(s, rec.CurPos);
  PutI32(s, rec.Pos);
  PutI32(s, rec.Count);
  PutI32(s, rec.ReplCount);
  s.push_back(static_cast<char>(rec.CurTranslation));
  PutI32(s, rec.CurBPU);
  s.append(saved);
  if (!description.empty()) {
    s.append(description);
    // The length follows the text because ReadLast walks backwards and meets it first.
    PutI32(s, static_cast<std::int32_t>(description.size()));
  }
  if (selection) {
    PutI32(s, selection->Start);
    PutI32(s, selection->End);
    PutI32(s, selection->Anchor);
  }
  PutI32(s, L);
  ++count_;
  return true;
}

// Both lengths must agree before any field is trusted. On failure the storage is emptied and out
// may be partly filled.
bool THexUndoStorage::ReadLast(THexUndoRecord& out) {
  const std::size_t size = bytes_.size();
  auto inconsistent = [&] {
    SetSize(0);
    return false;
  };
  if (size < static_cast<std::size_t>(kUndoMinRecord)) return inconsistent();
  const std::int32_t L = ReadI32(bytes_, size - 4);
  if (L < kUndoMinRecord || static_cast<std::size_t>(L) > size) return inconsistent();
  const std::size_t at = size - static_cast<std::size_t>(L);
  if (ReadI32(bytes_, at) != L) return inconsistent();

  THexUndoRec& r = out.Rec;
  r.Flags = static_cast<THexUndoFlags>(ReadI32(bytes_, at + kUndoOffFlags));
  r.CurPos = ReadI32(bytes_, at + kUndoOffCursor);
  r.Pos = ReadI32(bytes_, at + kUndoOffPos);
  r.Count = ReadI32(bytes_, at + kUndoOffCount);
  r.ReplCount = ReadI32(bytes_, at + kUndoOffReplCount);
  r.CurTranslation = static_cast<std::uint8_t>(bytes_[at + kUndoOffTranslation]);
  r.CurBPU = ReadI32(bytes_, at + kUndoOffBytesPerUnit);

  // Walk the trailer backwards: L, then the selection block, then the description's length.
  std::size_t end = size - 4;
  out.Selection.reset();
  if (r.Flags & Bit(ufFlagHasSelection)) {
    if (end < at + kUndoHeaderSize + 12) return inconsistent();
    end -= 12;
    out.Selection = THexUndoSelection{ReadI32(bytes_, end), ReadI32(bytes_, end + 4), ReadI32(bytes_, end + 8)};
  }
  out.Description.clear();
  if (r.Flags & Bit(ufFlagHasDescription)) {
    if (end < at + kUndoHeaderSize + 4) return inconsistent();
    end -= 4;
    const std::int32_t d = ReadI32(bytes_, end);
    if (d < 0 || static_cast<std::size_t>(d) > end - (at + kUndoHeaderSize)) return inconsistent();
    end -= static_cast<std::size_t>(d);
    out.Description = bytes_.substr(end, static_cast<std::size_t>(d));
  }
  // What remains between header and trailer is the saved data. In a 57-byte record with a
  // selection and "Cut", end goes 53, 41, 37, 34, which leaves bytes 29 to 33.
  out.Saved = bytes_.substr(at + kUndoHeaderSize, end - (at + kUndoHeaderSize));
  return true;
}

int THexUndoStorage::GetLastUndoKind() {
  THexUndoRecord r;
  return ReadLast(r) ? GetUndoKind(r.Rec.Flags) : kUndoKindCount;
}

// Sets the selection of the newest record, adding the block if it has none, and moves its stored
// cursor to pos.
void THexUndoStorage::AddSelection(std::int32_t pos, std::int32_t count) {
  if (!CanUndo()) return;
  THexUndoRecord r;
  if (!ReadLast(r)) return;
  const std::size_t size = bytes_.size();
  const std::int32_t L = ReadI32(bytes_, size - 4);
  const std::size_t at = size - static_cast<std::size_t>(L);
  std::int32_t new_length = L;
  if (!r.Selection) {
    if (L > std::numeric_limits<std::int32_t>::max() - 12) return;
    bytes_.append(12, '\0');
    new_length = L + 12;
    WriteI32(bytes_, at + kUndoOffFlags, static_cast<std::int32_t>(r.Rec.Flags | Bit(ufFlagHasSelection)));
    WriteI32(bytes_, at + kUndoOffLength, new_length);
  }
  // After growing by 12 this is where the old closing length stood, so the new block overwrites it
  // and the length is written again behind it.
  const std::size_t sel = bytes_.size() - 16;
  WriteI32(bytes_, sel, pos);
  // The end is inclusive: pos 10 with count 5 ends at 14.
  WriteI32(bytes_, sel + 4, pos + count - 1);
  WriteI32(bytes_, sel + 8, pos);
  WriteI32(bytes_, bytes_.size() - 4, new_length);
  WriteI32(bytes_, at + kUndoOffCursor, pos);
}

void THexUndoStorage::UpdateDescriptionFromLast() {
  THexUndoRecord r;
  if (!ReadLast(r)) {
    SetSize(0);
    return;
  }
  const int kind = GetUndoKind(r.Rec.Flags);
  if (kind == ufKindCombined && !r.Saved.empty()) {
    // A combined record may start its saved data with a length byte and a text, which takes
    // precedence over the record's own description; substr clips a length that is too large.
    const std::size_t n = static_cast<std::uint8_t>(r.Saved[0]);
    const std::string text = r.Saved.substr(1, n);
    if (!text.empty()) {
      description_ = text;
      return;
    }
  }
  if (!r.Description.empty()) {
    description_ = r.Description;
  } else {
    description_ = kind < kUndoKindCount ? HexUndoDescriptions[kind] : "";
  }
}

void THexUndoStorage::RemoveLastUndo() {
  if (bytes_.size() >= static_cast<std::size_t>(kUndoMinRecord)) {
    const std::int32_t L = ReadI32(bytes_, bytes_.size() - 4);
    if (L < kUndoMinRecord || static_cast<std::size_t>(L) > bytes_.size()) {
      SetSize(0);
      return;
    }
    last_removed_ = bytes_.substr(bytes_.size() - static_cast<std::size_t>(L));
    // Must be kept before UpdateDescriptionFromLast replaces it with that of the record below.
    last_removed_description_ = description_;
    SetSize(bytes_.size() - static_cast<std::size_t>(L));
    // SetSize may already have set the count to 0, hence the test.
    if (count_ > 0) --count_;
  }
  if (bytes_.size() >= static_cast<std::size_t>(kUndoMinRecord)) {
    UpdateDescriptionFromLast();
  } else {
    SetSize(0);
    count_ = 0;
    description_.clear();
  }
}

// Works once per removal, as the copy is cleared afterwards. It appends at the end, so it has to
// run before anything else is appended to keep the order.
void THexUndoStorage::RestoreLastRemoved() {
  if (last_removed_.empty()) return;
  bytes_.append(last_removed_);
  ++count_;
  description_ = last_removed_description_;
  last_removed_.clear();
  last_removed_description_.clear();
}

}  // namespace kavelin::hex
