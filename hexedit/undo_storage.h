// The undo storage of the hex control: one byte stream of records, newest last. Every record keeps
// the bytes needed to reverse one change and the view state of that moment; its length stands at
// both ends so that the stream can be walked from either side. Layout of one record
// (little-endian, packed):
//
//   +0      +4      +8        +12   +16    +20        +24   +25  +29          +29+n
//   +-------+-------+---------+-----+------+----------+-----+----+------------+------------
//   |  L    | flags | cursor  | pos | count| replaced | tr. | bpu| saved bytes| [desc][d] [sel x3] L
//   +-------+-------+---------+-----+------+----------+-----+----+------------+------------
//
// L = 33 + n, + d + 4 with a description (ufFlagHasDescription), + 12 with a selection block
// (start, end, anchor; ufFlagHasSelection). A reader takes the header together with the first saved
// byte, so no record is shorter than 30 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavelin::hex {

enum THexUndoFlag : std::uint8_t {
  ufKindBytesChanged = 0,
  ufKindByteRemoved = 1,
  ufKindInsertBuffer = 2,
  ufKindReplace = 3,
  ufKindAppendBuffer = 4,
  ufKindNibbleInsert = 5,
  ufKindNibbleDelete = 6,
  ufKindConvert = 7,
  ufKindSelection = 8,
  ufKindCombined = 9,
  ufKindAllData = 10,
  ufFlagByte1Changed = 11,
  ufFlagByte2Changed = 12,
  ufFlagModified = 13,
  ufFlag2ndByteCol = 14,
  ufFlagInCharField = 15,
  ufFlagHasSelection = 16,
  ufFlagInsertMode = 17,
  ufFlagIsUnicode = 18,
  ufFlagIsUnicodeBigEndian = 19,
  ufFlagHasDescription = 20,
};
using THexUndoFlags = std::uint32_t;
constexpr THexUndoFlags Bit(THexUndoFlag f) { return THexUndoFlags(1) << f; }
constexpr int kUndoKindCount = 11;
constexpr THexUndoFlags kUndoKindMask = (THexUndoFlags(1) << kUndoKindCount) - 1;

// Offsets of the header fields.
constexpr int kUndoOffLength = 0;
constexpr int kUndoOffFlags = 4;
constexpr int kUndoOffCursor = 8;
constexpr int kUndoOffPos = 12;
constexpr int kUndoOffCount = 16;
constexpr int kUndoOffReplCount = 20;
constexpr int kUndoOffTranslation = 24;
constexpr int kUndoOffBytesPerUnit = 25;
constexpr int kUndoHeaderSize = 29;
constexpr int kUndoMinRecord = 30;  // header and the first saved byte

// Default descriptions by kind, and the text shown with nothing to undo.
extern const std::array<const char*, kUndoKindCount> HexUndoDescriptions;
constexpr const char* kNoUndoDescription = "No Undo";

// The first kind in the set (kUndoKindCount when there is none).
int GetUndoKind(THexUndoFlags flags);

struct THexUndoRec {
  THexUndoFlags Flags = 0;
  std::int32_t CurPos = 0;
  std::int32_t Pos = 0;
  std::int32_t Count = 0;
  std::int32_t ReplCount = 0;
  std::uint8_t CurTranslation = 0;
  std::int32_t CurBPU = 1;
};

struct THexUndoSelection {
  std::int32_t Start = -1, End = -1, Anchor = -1;
};

// The newest record as read back.
struct THexUndoRecord {
  THexUndoRec Rec;
  std::string Saved;  // the n saved bytes
  std::string Description;
  std::optional<THexUndoSelection> Selection;
};

// One of the control's ten bookmarks: a position (-1 = unset) and the field it was set in.
struct THexBookmark {
  std::int32_t mPosition = -1;
  bool mInCharField = false;
  bool operator==(const THexBookmark&) const = default;
};

// The one step that Redo repeats: what the undone change needs to be made again.
struct THexRedoStep {
  THexUndoRec Rec;
  std::string Data;
  std::array<THexBookmark, 10> Bookmarks{};
  THexUndoSelection Selection;
};

class THexUndoStorage {
 public:
  const std::string& Bytes() const { return bytes_; }
  std::int32_t Count() const { return count_; }
  std::int32_t UpdateCount() const { return update_; }
  const std::string& Description() const { return description_; }
  void SetDescription(std::string d) { description_ = std::move(d); }

  int BeginUpdate() { return ++update_; }
  int EndUpdate() {
    if (update_ > 0) --update_;
    return update_;
  }
  bool CanUndo() const { return count_ > 0 && update_ == 0 && !bytes_.empty(); }
  bool CanRedo() const { return redo_.has_value(); }

  // Empties the records (count and depth 0); with clear_redo the redo step goes too.
  void Reset(bool clear_redo);
  void ResetRedo();
  void SetCount(std::int32_t value);

  // Removes the oldest records while the stream is larger than max_undo bytes (no limit for 0 or
  // less); a stream that cannot be walked is cleared.
  void Trim(std::int32_t max_undo);
  // Appends one record. Returns false (and appends nothing) when it would not fit a record's
  // 32-bit length.
  bool Append(const THexUndoRec& rec, std::string_view saved, std::string_view description,
              const THexUndoSelection* selection);
  // Reads the newest record; false when the stream is inconsistent (it is then cleared).
  bool ReadLast(THexUndoRecord& out);
  int GetLastUndoKind();
  // Gives the newest record a selection block (start pos, end pos + count - 1, anchor pos).
  void AddSelection(std::int32_t pos, std::int32_t count);
  // Removes the newest record, keeping its bytes for a redo to put back.
  void RemoveLastUndo();
  // Puts the record removed by the last undo back (after a redo).
  void RestoreLastRemoved();

  std::optional<THexRedoStep>& Redo() { return redo_; }

 private:
  void SetSize(std::size_t size);
  void UpdateDescriptionFromLast();

  std::string bytes_;
  std::int32_t count_ = 0;
  std::int32_t update_ = 0;
  std::string description_;
  std::optional<THexRedoStep> redo_;
  std::string last_removed_;
  std::string last_removed_description_;
};

}  // namespace kavelin::hex
