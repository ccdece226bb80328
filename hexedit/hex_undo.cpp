// Undo and redo of the hex control: making records, reversing the newest one with the view state
// it kept, and the one redo step built while undoing.
#include <algorithm>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_error.h"

namespace kavelin::hex {
namespace {

// Records each edit of the document before it happens and later reverses or repeats it. CreateUndo
// runs while the old bytes are still in data_ and stores them together with the cursor, modes and
// selection. Undo reads the newest record, checks it against the document, lets CreateRedo capture
// the present state, puts the bytes back and ends in RestoreState. Redo applies that captured step
// and puts the undo record back, so the two can alternate. All of them share undo_, data_, marks_
// and bookmarks_, and both directions change bytes without making new records.
bool Has(THexUndoFlags flags, THexUndoFlag f) { return (flags & Bit(f)) != 0; }

}  // namespace

// An empty document has no old bytes to save, so only inserting, appending and whole-document
// records start out allowed there. With a fixed file size, the kinds that change the length are
// refused, and a replacement passes only when both counts match: 4 bytes for 4 is accepted, 6 for
// 4 is not.
bool HexEditorCore::CanCreateUndo(THexUndoFlag kind, std::int32_t count, std::int32_t repl_count) {
  bool allowed = data_.Size() > 0 || kind == ufKindInsertBuffer || kind == ufKindAppendBuffer || kind == ufKindAllData;
  if (allowed && IsFileSizeFixed()) {
    switch (kind) {
      case ufKindByteRemoved:
      case ufKindInsertBuffer:
      case ufKindAppendBuffer:
      case ufKindNibbleInsert:
      case ufKindNibbleDelete: allowed = false; break;
      case ufKindReplace: allowed = count == repl_count; break;
      default: break;
    }
  }
  // A group record saves no document bytes, so it is accepted even for an empty document, provided
  // that at least `count` records exist for it to cover.
  if (!allowed && kind == ufKindCombined && count <= undo_.Count()) allowed = true;
  return allowed;
}

// Must be called before the data changes: the saved bytes, the marks and the view state are all
// read from the current document. While an update is open no record is made, but the permission
// check still applies and the document still becomes modified.
void HexEditorCore::CreateUndo(THexUndoFlag kind, std::int32_t position, std::int32_t count, std::int32_t repl_count,
                               const std::string& desc) {
  if (!CanCreateUndo(kind, count, repl_count)) throw EHexEditor("Cannot update undo storage");
  const std::int64_t size = data_.Size();
  if (undo_.UpdateCount() == 0) {
    // A new change makes the pending redo step meaningless, since that step describes a document
    // that no longer follows from this one.
    undo_.ResetRedo();
    THexUndoRec rec;
    rec.Flags = Bit(kind);
    const bool mark_kind = kind == ufKindBytesChanged || kind == ufKindNibbleInsert || kind == ufKindNibbleDelete ||
                           kind == ufKindCombined;
    if (mark_kind && marks_.Get(position)) rec.Flags |= Bit(ufFlagByte1Changed);
    if (kind == ufKindBytesChanged && count == 2 && marks_.Get(position + 1)) rec.Flags |= Bit(ufFlagByte2Changed);
    // Taken before modified_ is set at the end, so undoing the first change to an unmodified
    // document makes it unmodified again.
    if (modified_) rec.Flags |= Bit(ufFlagModified);
    const bool in_char = GetIsCharFieldCol(col_);
    // Hex digits start at column 2 with two columns per byte: column 3 gives 1, the second digit
    // of a byte, and column 4 gives 0, the first digit of the next.
    if (!in_char && (col_ - 2) % 2 == 1) rec.Flags |= Bit(ufFlag2ndByteCol);
    if (in_char) rec.Flags |= Bit(ufFlagInCharField);
    if (insert_mode_) rec.Flags |= Bit(ufFlagInsertMode);
    if (unicode_chars_) rec.Flags |= Bit(ufFlagIsUnicode);
    if (unicode_big_endian_) rec.Flags |= Bit(ufFlagIsUnicodeBigEndian);
    rec.CurPos = GetPositionAtCursor(col_, row_);
    rec.Pos = position;
    rec.Count = count;
    rec.ReplCount = repl_count;
    rec.CurTranslation = translation_;
    rec.CurBPU = bytes_per_unit_;

    const auto bytes_at = [&](std::int32_t pos, std::int32_t n) {
      // The view points straight into the document's storage, so it has to be used up by Append
      // before any byte moves.
      data_.CheckBounds(pos, n);
      return std::string_view(reinterpret_cast<const char*>(data_.Data() + pos), static_cast<std::size_t>(n));
    };
    // Declared outside the switch because `saved` may view it until Append has run.
    std::string combined;
    std::string_view saved;
    // One zero byte stands in for the saved data of kinds that need none to be reversed, and of a
    // whole-document record of an empty document.
    static const char kZero[1] = {0};
    switch (kind) {
      case ufKindBytesChanged:
      case ufKindByteRemoved:
      case ufKindConvert: saved = bytes_at(position, count); break;
      case ufKindReplace: saved = bytes_at(position, repl_count); break;
      case ufKindNibbleInsert:
      case ufKindNibbleDelete: saved = bytes_at(position, 1); break;
      case ufKindCombined: {
        // The length goes into a single byte, hence the cut at 255. "Paste" is stored as the byte
        // 5 and its five characters, 6 bytes in all.
        const std::string text = desc.substr(0, 255);
        combined.push_back(static_cast<char>(text.size()));
        combined += text;
        saved = combined;
        break;
      }
      case ufKindAllData:
        // The caller's count is replaced by the real size, because Undo resizes the document to
        // this number. For an empty document it is 0 although one placeholder byte is saved.
        rec.Count = data_.Size();
        saved = data_.Size() > 0 ? bytes_at(0, data_.Size()) : std::string_view(kZero, 1);
        break;
      default: saved = std::string_view(kZero, 1); break;
    }
    std::optional<THexUndoSelection> selection;
    if (HasSelection()) selection = THexUndoSelection{sel_start_, sel_end_, sel_anchor_};
    undo_.SetDescription(!desc.empty() ? desc : HexUndoDescriptions[kind]);
    undo_.Trim(max_undo_);
    // A failure leaves here before the bookmarks move and before modified_ is set.
    if (!undo_.Append(rec, saved, desc, selection ? &*selection : nullptr)) {
      throw EHexEditor("Cannot update undo storage");
    }
    if (kind == ufKindSelection) undo_.AddSelection(position, count);
    // Bookmarks move with the change. Within an open update they stay: the update's own
    // snapshot (a described group) brings the data back to where they point.
    switch (kind) {
      // The last argument is the size after the change. Removing 10 bytes at 20 from 100 passes
      // (30, -10, 90); replacing 4 bytes at 20 by 6 passes (24, 2, 102).
      case ufKindByteRemoved: AdjustBookmarks(position + count, -count, size - count); break;
      case ufKindInsertBuffer: AdjustBookmarks(position, count, size + count); break;
      // The bytes after the replaced range shift by the difference of the counts.
      case ufKindReplace: AdjustBookmarks(position + repl_count, count - repl_count, size + count - repl_count); break;
      default: break;
    }
  }
  modified_ = true;
}

// While the update count is not zero, CreateUndo stores nothing and leaves the redo step and
// bookmarks alone, so whatever is to be undone needs a record made outside the update.
int HexEditorCore::UndoBeginUpdate() { return undo_.BeginUpdate(); }
int HexEditorCore::UndoEndUpdate() { return undo_.EndUpdate(); }

// Puts a group record on top of the newest `count` records. One call of Undo then removes it and
// reverses those records, newest first.
void HexEditorCore::CombineUndo(std::int32_t count, const std::string& desc) {
  CreateUndo(ufKindCombined, 0, count, 0, desc);
}

// Makes a record without old bytes; undoing it changes no data and only brings back the recorded
// view state.
void HexEditorCore::AddSelectionUndo(std::int32_t start, std::int32_t count) {
  CreateUndo(ufKindSelection, start, count, 0);
}

std::string HexEditorCore::GetUndoDescription() const {
  return undo_.CanUndo() ? undo_.Description() : kNoUndoDescription;
}

// Changes the bytes without making a record. Bookmarks and change marks are left to the caller, as
// they are in InsertBytesForUndo.
void HexEditorCore::RemoveBytesForUndo(std::int32_t position, std::int32_t count) {
  data_.Remove(position, count);
  CalcSizes();
}

void HexEditorCore::InsertBytesForUndo(std::int32_t position, std::string_view bytes) {
  data_.InsertGap(position, static_cast<std::int64_t>(bytes.size()));
  data_.WriteBufferAt(bytes.data(), position, static_cast<std::int64_t>(bytes.size()));
  CalcSizes();
}

// Brings back the cursor, modes and selection of a record, for Undo and Redo alike. The bytes must
// already be in place, because the cursor is clamped to the present size.
void HexEditorCore::RestoreState(const THexUndoRec& rec, const std::optional<THexUndoSelection>& selection) {
  // Insert mode first: a cursor on the insert position exists only in insert mode.
  SetInsertMode(Has(rec.Flags, ufFlagInsertMode));
  const bool in_char = Has(rec.Flags, ufFlagInCharField);
  // With 16 bytes the last cursor position is 16 in insert mode and 15 otherwise; an empty
  // document gives 0 in both cases.
  const std::int32_t last = GetInsertMode() ? data_.Size() : std::max(0, data_.Size() - 1);
  MoveToPosition(std::clamp(rec.CurPos, 0, last), in_char, Has(rec.Flags, ufFlag2ndByteCol) && data_.Size() > 0);
  modified_ = Has(rec.Flags, ufFlagModified);
  ResetSelection(false);
  // The anchor comes first here, while THexUndoSelection is filled in the order start, end,
  // anchor.
  if (selection) SetSelection(selection->Anchor, selection->Start, selection->End);
  // Leaving Unicode mode comes before a translation it would refuse; entering it after.
  const bool unicode = Has(rec.Flags, ufFlagIsUnicode);
  if (!unicode) SetUnicodeCharacters(false);
  // A stored number above tkCustom is capped to tkCustom before the cast.
  SetTranslation(static_cast<THexTranslationKind>(std::min<int>(rec.CurTranslation, tkCustom)));
  if (unicode) SetUnicodeCharacters(true);
  SetUnicodeBigEndian(Has(rec.Flags, ufFlagIsUnicodeBigEndian));
  SetBytesPerUnit(rec.CurBPU);
  Invalidate();
  Changed();
}

// Captures the document as it is before Undo touches it, which is the state that Redo has to reach
// again. There is a single step, so each call replaces the previous one.
void HexEditorCore::CreateRedo(const THexUndoRec& rec) {
  undo_.ResetRedo();
  const int kind = GetUndoKind(rec.Flags);
  if (kind == ufKindCombined) return;
  THexRedoStep step;
  step.Rec = rec;
  // The record's flags describe the time before the change, so only the kind is kept and the rest
  // is rebuilt from the current state.
  step.Rec.Flags = Bit(static_cast<THexUndoFlag>(kind));
  const auto bytes = [&](std::int64_t pos, std::int64_t n) {
    data_.CheckBounds(pos, n);
    return std::string(reinterpret_cast<const char*>(data_.Data() + pos), static_cast<std::size_t>(n));
  };
  switch (kind) {
    case ufKindBytesChanged:
      step.Data = bytes(rec.Pos, rec.Count);
      if (marks_.Get(rec.Pos)) step.Rec.Flags |= Bit(ufFlagByte1Changed);
      if (rec.Count == 2 && marks_.Get(rec.Pos + 1)) step.Rec.Flags |= Bit(ufFlagByte2Changed);
      break;
    case ufKindAppendBuffer: step.Data = bytes(rec.Pos, data_.Size() - rec.Pos); break;
    case ufKindNibbleInsert:
    case ufKindNibbleDelete:
    case ufKindAllData:
      // Redo does not shift nibbles again; for these kinds it puts the whole document back from
      // this copy.
      step.Data = bytes(0, data_.Size());
      step.Rec.Count = data_.Size();
      break;
    case ufKindInsertBuffer:
    case ufKindReplace:
    case ufKindConvert: step.Data = bytes(rec.Pos, rec.Count); break;
    // A removal is repeated from position and count alone, and a selection record changes no
    // bytes, so neither needs data.
    default: break;
  }
  const bool in_char = GetIsCharFieldCol(col_);
  if (in_char) step.Rec.Flags |= Bit(ufFlagInCharField);
  if (!in_char && (col_ - 2) % 2 == 1) step.Rec.Flags |= Bit(ufFlag2ndByteCol);
  if (insert_mode_) step.Rec.Flags |= Bit(ufFlagInsertMode);
  if (unicode_chars_) step.Rec.Flags |= Bit(ufFlagIsUnicode);
  if (unicode_big_endian_) step.Rec.Flags |= Bit(ufFlagIsUnicodeBigEndian);
  if (modified_) step.Rec.Flags |= Bit(ufFlagModified);
  step.Rec.CurPos = GetPositionAtCursor(col_, row_);
  step.Rec.CurTranslation = translation_;
  step.Rec.CurBPU = bytes_per_unit_;
  step.Bookmarks = bookmarks_;
  step.Selection = {sel_start_, sel_end_, sel_anchor_};
  undo_.Redo() = std::move(step);
}

// Returns false when there is nothing to undo or the newest record was unusable. In the latter
// case a record that fails the checks is dropped, and the document stays as it is.
bool HexEditorCore::Undo() {
  if (!undo_.CanUndo()) {
    undo_.Reset(false);
    return false;
  }
  if (undo_.Bytes().size() < static_cast<std::size_t>(kUndoMinRecord)) {
    undo_.Reset(true);
    return false;
  }
  THexUndoRecord r;
  if (!undo_.ReadLast(r)) return false;
  const THexUndoRec& rec = r.Rec;
  const int kind = GetUndoKind(rec.Flags);
  const std::int32_t p = rec.Pos, c = rec.Count;
  const std::int64_t size = data_.Size();

  if (kind == ufKindCombined) {
    // The group record goes first so that the nested calls find its members on top. Each nested
    // call leaves a redo step for its own record only, which cannot repeat the group, so the step
    // is cleared afterwards.
    undo_.RemoveLastUndo();
    for (std::int32_t i = 0; i < c; ++i) {
      if (!Undo()) break;
    }
    undo_.ResetRedo();
    return true;
  }

  // A record that does not fit the document it claims to reverse is dropped, never applied.
  const auto fits = [&](std::int64_t pos, std::int64_t n) { return pos >= 0 && n >= 0 && pos + n <= data_.Size(); };
  bool valid = true;
  switch (kind) {
    case ufKindBytesChanged:
    case ufKindConvert: valid = fits(p, c) && r.Saved.size() == static_cast<std::size_t>(c); break;
    case ufKindByteRemoved:
      // `size` is 64 bits wide, so adding the count cannot overflow before the comparison with the
      // limit.
      valid = fits(p, 0) && r.Saved.size() == static_cast<std::size_t>(c) && size + c <= kMaxDataSize;
      break;
    case ufKindInsertBuffer: valid = fits(p, c); break;
    // Count is the length of the new bytes now in the document, ReplCount that of the old bytes in
    // the record.
    case ufKindReplace: valid = fits(p, c) && r.Saved.size() == static_cast<std::size_t>(rec.ReplCount); break;
    case ufKindAppendBuffer: valid = fits(p, 0); break;
    case ufKindNibbleInsert: valid = fits(p, 2) && !r.Saved.empty(); break;
    case ufKindNibbleDelete: valid = fits(p, 1) && !r.Saved.empty() && size < kMaxDataSize; break;
    // More saved bytes than the count are accepted because an empty document is recorded with
    // count 0 and one placeholder byte.
    case ufKindAllData: valid = c >= 0 && c <= kMaxDataSize && r.Saved.size() >= static_cast<std::size_t>(c); break;
    case ufKindSelection: break;
    default: valid = false; break;
  }
  if (!valid) {
    undo_.RemoveLastUndo();
    return false;
  }

  // Has to precede the switch, which overwrites the bytes that the redo step copies.
  CreateRedo(rec);
  try {
    switch (kind) {
      case ufKindBytesChanged:
        WriteBuffer(r.Saved.data(), p, c);
        SetChanged(p, Has(rec.Flags, ufFlagByte1Changed));
        if (c == 2) SetChanged(p + 1, Has(rec.Flags, ufFlagByte2Changed));
        RestoreState(rec, r.Selection);
        RedrawPos(p, p + c - 1);
        break;
      case ufKindByteRemoved:
        InsertBytesForUndo(p, r.Saved);
        AdjustBookmarks(p, c, data_.Size());
        marks_.Truncate(p);
        RestoreState(rec, r.Selection);
        break;
      case ufKindInsertBuffer:
        AdjustBookmarks(p + c, -c, size - c);
        RemoveBytesForUndo(p, c);
        marks_.Truncate(p);
        RestoreState(rec, r.Selection);
        break;
      case ufKindReplace:
        // Reverses the shift made by CreateUndo: with 6 bytes at 20 that replaced 4, in a document
        // of 102, this passes (26, -2, 100).
        AdjustBookmarks(p + c, rec.ReplCount - c, size - c + rec.ReplCount);
        RemoveBytesForUndo(p, c);
        InsertBytesForUndo(p, r.Saved);
        marks_.Truncate(p > 0 ? p - 1 : 0);
        RestoreState(rec, r.Selection);
        break;
      case ufKindAppendBuffer:
        // A temporary column while the document shrinks; RestoreState then sets the recorded
        // cursor.
        col_ = 2;
        data_.SetSize(p);
        CalcSizes();
        marks_.Truncate(p);
        RestoreState(rec, r.Selection);
        break;
      case ufKindNibbleInsert:
      case ufKindNibbleDelete:
        // Shift the run back by the nibble; the byte at P comes back whole from the record, and
        // the one byte too many at the end goes.
        if (kind == ufKindNibbleInsert) {
          InternalDeleteNibble(p, false);
        } else {
          InternalInsertNibble(p, false);
        }
        data_.Data()[p] = static_cast<std::uint8_t>(r.Saved[0]);
        marks_.Truncate(p);
        // Set after Truncate so that the recorded mark of this byte stays.
        SetChanged(p, Has(rec.Flags, ufFlagByte1Changed));
        data_.SetSize(data_.Size() - 1);
        CalcSizes();
        RestoreState(rec, r.Selection);
        break;
      case ufKindConvert:
        data_.WriteBufferAt(r.Saved.data(), p, c);
        marks_.Truncate(p);
        RestoreState(rec, r.Selection);
        break;
      case ufKindSelection: RestoreState(rec, r.Selection); break;
      case ufKindAllData:
        data_.SetSize(c);
        data_.WriteBufferAt(r.Saved.data(), 0, c);
        CalcSizes();
        RestoreState(rec, r.Selection);
        break;
      default: break;
    }
  } catch (...) {
    // The bytes are back already: without its record the next undo cannot reverse them twice.
    undo_.RemoveLastUndo();
    Invalidate();
    throw;
  }
  undo_.RemoveLastUndo();
  Invalidate();
  return true;
}

// Repeats the change last undone, without CreateUndo, since the old undo record is put back at the
// end.
bool HexEditorCore::Redo() {
  if (!undo_.CanRedo()) return false;
  THexRedoStep step = std::move(*undo_.Redo());
  // The step is taken out before it is tried, so one that does not fit is gone after the return of
  // false.
  undo_.Redo().reset();
  const THexUndoRec& rec = step.Rec;
  const int kind = GetUndoKind(rec.Flags);
  const std::int32_t p = rec.Pos, c = rec.Count;
  const auto fits = [&](std::int64_t pos, std::int64_t n) { return pos >= 0 && n >= 0 && pos + n <= data_.Size(); };
  try {
    switch (kind) {
      case ufKindBytesChanged:
        if (!fits(p, static_cast<std::int64_t>(step.Data.size()))) return false;
        WriteBuffer(step.Data.data(), p, static_cast<std::int32_t>(step.Data.size()));
        break;
      case ufKindByteRemoved:
        if (!fits(p, c)) return false;
        RemoveBytesForUndo(p, c);
        break;
      case ufKindReplace:
        if (!fits(p, rec.ReplCount)) return false;
        RemoveBytesForUndo(p, rec.ReplCount);
        // The step's data is what had replaced the old bytes: 4 bytes go out at 20 and 6 come in.
        InsertBytesForUndo(p, step.Data);
        break;
      case ufKindInsertBuffer:
        if (!fits(p, 0)) return false;
        InsertBytesForUndo(p, step.Data);
        break;
      case ufKindAppendBuffer: InsertBytesForUndo(data_.Size(), step.Data); break;
      case ufKindNibbleInsert:
      case ufKindNibbleDelete:
      case ufKindAllData:
        data_.SetSize(static_cast<std::int64_t>(step.Data.size()));
        data_.WriteBufferAt(step.Data.data(), 0, static_cast<std::int64_t>(step.Data.size()));
        CalcSizes();
        break;
      case ufKindConvert:
        if (!fits(p, static_cast<std::int64_t>(step.Data.size()))) return false;
        data_.WriteBufferAt(step.Data.data(), p, static_cast<std::int64_t>(step.Data.size()));
        break;
      default: break;
    }
    // The bookmarks come from the copy made before the undo, so no shift has to be computed here.
    bookmarks_ = step.Bookmarks;
    const std::optional<THexUndoSelection> selection =
        step.Selection.Anchor != -1 ? std::optional<THexUndoSelection>(step.Selection) : std::nullopt;
    RestoreState(rec, selection);
    SetInCharField(Has(rec.Flags, ufFlagInCharField));
    if (kind == ufKindBytesChanged) {
      SetChanged(p, Has(rec.Flags, ufFlagByte1Changed));
      if (c == 2) SetChanged(p + 1, Has(rec.Flags, ufFlagByte2Changed));
    }
  } catch (...) {
    undo_.ResetRedo();
    Invalidate();
    throw;
  }
  // Reached only once the change is back in place, so that the next Undo finds the record that
  // reverses it.
  undo_.RestoreLastRemoved();
  undo_.ResetRedo();
  Invalidate();
  BookmarkChanged();
  Changed();
  return true;
}

}  // namespace kavelin::hex
