// The document of the hex control: construction, loading and saving, raw access, change marks and
// the selection model.
#include "hexedit/hex_editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "hexedit/hex_error.h"
#include "platform/text_file.h"

namespace kavelin::hex {
namespace {

// Metrics for a core that no window shows (tools, benchmarks, tests that do not care).
class DetachedView : public HexView {
 public:
  int CharWidth() override { return 8; }
  int TextHeight() override { return 14; }
  int ClientWidth() override { return 800; }
  int ClientHeight() override { return 600; }
  bool Focused() override { return false; }
  ShiftState KeyState() override { return 0; }
  void InvalidateAll() override {}
  void InvalidateRect(const HexRect&) override {}
  void GridChanged() override {}
  void CaretChanged() override {}
  // Does nothing, so a core on this view gets no call back to SelectionChangedMessage from here;
  // PostUpdateCaret likewise leaves UpdateCaretMessage uncalled.
  void PostSelectionChanged() override {}
  void PostUpdateCaret() override {}
  void SetPointer(HexPointer) override {}
};

// The closing full stop is added here, so reasons are passed without one: "Not a regular file"
// becomes "(Not a regular file.)".
std::string OpenError(const std::string& path, const std::string& reason) {
  return "Cannot open " + path + ".\r\n(" + reason + ".)";
}

std::string SystemMessage(int error) {
  // Copied at once, because a later strerror call may overwrite the buffer it returned.
  std::string text = std::strerror(error);
  return text;
}

}  // namespace

HexEditorCore::HexEditorCore(HexView* view) {
  for (int c = 0; c < 32; ++c) masked_chars_.set(c);
  // Both search tables start as identity maps, each byte value standing for itself.
  for (int c = 0; c < 256; ++c) find_table_[c] = find_table_folded_[c] = static_cast<std::uint8_t>(c);
  // With the member defaults this passes 16 bytes per row, 2 bytes per column (4 hex digits / 2)
  // and a ruler unit of 1.
  offset_format_ = GenerateOffsetFormat("-!10:0x|", bytes_per_row_, GetBytesPerColumn(), used_ruler_bpu_);
  SetView(view);
  SetRulerString();
}

HexEditorCore::~HexEditorCore() = default;

void HexEditorCore::SetView(HexView* view) {
  // A null view is replaced by a detached one, built on first need and kept for later, so view_
  // can be used elsewhere without a null check. A view passed in is not owned and has to outlive
  // its use here.
  if (!view) {
    if (!null_view_) null_view_ = std::make_unique<DetachedView>();
    view = null_view_.get();
  }
  view_ = view;
  CalcSizes();
}

void HexEditorCore::Invalidate() { view_->InvalidateAll(); }

void HexEditorCore::WaitCursor() {
  // Calls nest: only the outermost WaitCursor and its matching OldCursor change the pointer, so
  // each call needs its partner on every exit path, exceptions included.
  if (cursor_stack_++ == 0) view_->SetPointer(HexPointer::Wait);
}

void HexEditorCore::OldCursor() {
  // The test for a positive count makes a surplus call harmless; the counter cannot drop below
  // zero.
  if (cursor_stack_ > 0 && --cursor_stack_ == 0) view_->SetPointer(HexPointer::IBeam);
}

// ---- Document -------------------------------------------------------------------------------------

void HexEditorCore::CreateEmptyFile(const std::string& name) {
  data_.Clear();
  file_name_ = name.empty() ? "Untitled" : name;
  undo_.Reset(true);
  ResetSelection(false);
  marks_.Clear();
  CalcSizes();
  modified_ = false;
  // No disk file stands behind the name yet, so PrepareOverwriteDiskFile refuses a save to that
  // very name; a save elsewhere with adopt lifts the flag.
  read_only_file_ = true;
  has_file_ = false;
  MoveColRow(2, 2);
  Changed();
}

void HexEditorCore::LoadFromFile(const std::string& path) {
  read_only_file_ = true;
  // O_NONBLOCK so that a FIFO cannot hang the open; it is refused below like any other special file.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw EFOpenError(OpenError(path, SystemMessage(errno)));
  // The checks query the open descriptor rather than the path, so they describe the same file that
  // is read below.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw EFOpenError(OpenError(path, SystemMessage(errno)));
  if (!S_ISREG(st.st_mode)) throw EFOpenError(OpenError(path, "Not a regular file"));
  if (st.st_size > kMaxDataSize) throw EFOpenError(OpenError(path, "File too large for the hex view"));
  {
    // Write access is found out by trying it. Without O_CREAT or O_TRUNC the attempt leaves the
    // contents alone, and a failure just keeps the document read-only.
    FileDescriptor writable(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (writable.get() >= 0) read_only_file_ = false;
  }
  // Progress and error texts take the new path from here, while file_name_ keeps the old one until
  // the load has succeeded.
  current_operation_ = path;
  try {
    LoadFromStream(st.st_size, [&](std::uint8_t* buffer, std::size_t n) -> std::size_t {
      for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, n);
        // A short read is passed on as it is, since LoadFromStream asks again for the rest; 0
        // means end of file and makes it fail the load.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        throw EFOpenError("Cannot read " + path + ". (" + SystemMessage(errno) + ".)");
      }
    });
  } catch (...) {
    has_file_ = false;
    current_operation_.clear();
    throw;
  }
  file_name_ = path;
  has_file_ = true;
  current_operation_.clear();
}

// Callers pass `last` as 255 at first, a value no percentage equals, so the first step is
// reported. With a total of 245760 bytes, four chunks of 61440, the calls made before each chunk
// give 0, 25, 50 and then 100, because the last one has no more than a chunk remaining.
void HexEditorCore::ReportProgress(THexProgressKind kind, std::int64_t done, std::int64_t total, int& last) {
  const std::int64_t remaining = total - done;
  int percent = static_cast<int>(std::nearbyint(static_cast<double>(done) / static_cast<double>(total) * 100.0));
  // The last chunk always reports its 100, also when rounding gave 100 before it.
  const bool last_chunk = remaining <= kChunkSize;
  if (last_chunk) percent = 100;
  if (percent == last && !last_chunk) return;
  last = percent;
  if (!OnProgress) return;
  bool cancel = false;
  OnProgress(kind, CurrentOperationName(), static_cast<std::uint8_t>(percent), cancel);
  // Cancelling travels as an exception, so callers must restore the pointer and their operation
  // state while it passes through.
  if (cancel) throw EHexEditor("Operation Cancelled");
}

void HexEditorCore::LoadFromStream(std::int64_t size,
                                   const std::function<std::size_t(std::uint8_t*, std::size_t)>& read) {
  if (size < 0 || size > kMaxDataSize) throw EFOpenError(OpenError(CurrentOperationName(), "File too large for the hex view"));
  // A progress handler that runs the event loop must not start a second load into this one.
  if (loading_) throw EHexEditor("Operation in progress");
  data_.Clear();
  ResetSelection(false);
  CalcSizes();
  WaitCursor();
  // The exception is kept rather than passed on at once, so that success and failure share the
  // clean-up below; it is rethrown as the last step.
  std::exception_ptr failure;
  loading_ = true;
  try {
    data_.Allocate(static_cast<std::int32_t>(size));
    int last = 255;
    std::int64_t done = 0;
    while (done < size) {
      ReportProgress(pkLoad, done, size, last);
      const std::int64_t end = done + std::min<std::int64_t>(kChunkSize, size - done);
      // The source may hand over less than asked, so this loop fills the chunk, and progress is
      // reported once per chunk instead of once per read.
      while (done < end) {
        const std::size_t got = read(data_.Data() + done, static_cast<std::size_t>(end - done));
        // A source that ends early (a file that shrank while it was read) must not leave
        // uninitialised bytes in the document.
        if (got == 0) throw EFOpenError("Cannot read " + CurrentOperationName() + ". (The file became shorter while it was read.)");
        done += static_cast<std::int64_t>(got);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before ResetAfterLoad, whose notifications should find Loading() false.
  loading_ = false;
  // Drops a partly filled buffer before the layout is worked out, so the sizes belong to an empty
  // document.
  if (failure) data_.Clear();
  ResetAfterLoad();
  OldCursor();
  if (failure) {
    // ResetAfterLoad leaves the undo list alone inside an open undo update; after a failure it
    // must go regardless, as the bytes it refers to are gone.
    undo_.Reset(true);
    has_file_ = false;
    std::rethrow_exception(failure);
  }
}

void HexEditorCore::LoadFromBuffer(std::string_view data) {
  std::size_t at = 0;
  // `data` must not view this document's own bytes: LoadFromStream clears them before the first
  // copy. The callback remembers in `at` how far it has got.
  LoadFromStream(static_cast<std::int64_t>(data.size()), [&](std::uint8_t* buffer, std::size_t n) {
    const std::size_t take = std::min(n, data.size() - at);
    std::memcpy(buffer, data.data() + at, take);
    at += take;
    return take;
  });
}

void HexEditorCore::ResetAfterLoad() {
  // Inside an open undo update the list stays, so a load can be part of a larger grouped step.
  if (undo_.UpdateCount() == 0) undo_.Reset(true);
  marks_.Clear();
  CalcSizes();
  modified_ = false;
  selecting_ = false;
  top_row_ = 2;
  left_col_ = 2;
  MoveColRow(2, 2);
  view_->GridChanged();
  Invalidate();
  Changed();
}

void HexEditorCore::PrepareOverwriteDiskFile() {
  if (read_only_file_) throw EFOpenError("Cannot save readonly file " + file_name_ + ".");
}

void HexEditorCore::ReportSaveProgress(std::int64_t done, std::int64_t size) {
  // The lead stays set for SaveToFile, which adds it to its own progress. With a backup of 1000000
  // bytes and a document of 3000000, the finished copy reports 25 and the write reports 50 after
  // its first 1000000 bytes.
  save_lead_ = std::max<std::int64_t>(size, 0);
  // With nothing to copy and nothing to write the percentage would divide by zero.
  if (save_lead_ + data_.Size() <= 0) return;
  ReportProgress(pkSave, std::clamp<std::int64_t>(done, 0, save_lead_), save_lead_ + data_.Size(), save_last_);
}

void HexEditorCore::SaveToFile(const std::string& path, bool adopt) {
  // The path texts are compared; a match brings in the Prepare and Finish hooks around the write.
  const bool overwrite = path == file_name_;
  current_operation_ = path;
  // Forgets the lead and percentage of an earlier save, which would otherwise distort this one
  // when no backup reports.
  save_lead_ = 0;
  save_last_ = 255;
  WaitCursor();
  const auto end_operation = [&] {
    current_operation_.clear();
    OldCursor();
    Invalidate();
  };
  if (overwrite) {
    // (Its backup's copy reports as part of the save.)
    try {
      PrepareOverwriteDiskFile();
    } catch (...) {
      // FinishOverwriteDiskFile is not called here, because it pairs with a preparation that
      // succeeded.
      end_operation();
      throw;
    }
  }
  std::string error;
  bool ok = false;
  try {
    // This is a view of the live buffer, not a copy, so the document must not change until the
    // write returns, not even from a progress handler.
    const std::string_view bytes(reinterpret_cast<const char*>(data_.Data()), static_cast<std::size_t>(data_.Size()));
    // Written through a symbolic link: the link stays a link.
    ok = WriteFileAtomically(
        path, bytes, &error,
        [&](std::size_t done, std::size_t total) {
          ReportProgress(pkSave, save_lead_ + static_cast<std::int64_t>(done),
                         save_lead_ + static_cast<std::int64_t>(total), save_last_);
        },
        kChunkSize);
  } catch (...) {
    end_operation();
    if (overwrite) FinishOverwriteDiskFile(false);
    throw;
  }
  end_operation();
  // Write errors come back as false with a text, while a cancel arrives as an exception above;
  // both end the operation and tell the hook that nothing was written.
  if (!ok) {
    if (overwrite) FinishOverwriteDiskFile(false);
    throw EFOpenError("Cannot create file " + path + ". " + error);
  }
  has_file_ = true;
  // Without adopt this is just a copy: name, marks, undo list and modified flag stay with the
  // document.
  if (adopt) {
    marks_.Clear();
    modified_ = false;
    read_only_file_ = false;
    file_name_ = path;
    undo_.Reset(true);
  }
  // (After the document has taken the file it now is: a failure here is the backup's alone.)
  if (overwrite) FinishOverwriteDiskFile(true);
}

void HexEditorCore::SaveRangeToStream(std::int32_t position, std::int32_t count,
                                      const std::function<void(const std::uint8_t*, std::size_t)>& write) {
  // Checked before WaitCursor, so a bad range throws without leaving the pointer count raised. A
  // count of 0 passes through without calling `write`.
  data_.CheckBounds(position, count);
  WaitCursor();
  try {
    int last = 255;
    std::int64_t done = 0;
    while (done < count) {
      ReportProgress(pkSave, done, count, last);
      const std::int64_t n = std::min<std::int64_t>(kChunkSize, count - done);
      write(data_.Data() + position + done, static_cast<std::size_t>(n));
      done += n;
    }
  } catch (...) {
    OldCursor();
    throw;
  }
  OldCursor();
  Invalidate();
}

bool HexEditorCore::GetModified() const {
  if (!modified_) return false;
  if (data_.Size() > 0) return true;
  std::error_code ec;
  // An emptied document counts as modified only if its file exists, where saving would still
  // change something. The error_code form returns false on failure instead of throwing.
  return std::filesystem::exists(file_name_, ec);
}

void HexEditorCore::SetModified(bool value) {
  modified_ = value;
  // Setting true touches nothing but the flag; setting false makes the present state the new
  // baseline, with no undo steps or marks.
  if (!value) {
    undo_.Reset(true);
    marks_.Clear();
    Invalidate();
  }
}

void HexEditorCore::SetReadOnlyFile(bool value) {
  // False is ignored: the flag is lifted by a load that finds the file writable or by an adopting
  // save.
  if (value) read_only_file_ = true;
}

// ---- Raw access -------------------------------------------------------------------------------------

std::uint8_t HexEditorCore::GetDataAt(std::int32_t position) const {
  std::uint8_t b = 0;
  data_.ReadBufferAt(&b, position, 1);
  return b;
}

void HexEditorCore::SetDataAt(std::int32_t position, std::uint8_t value) { data_.WriteBufferAt(&value, position, 1); }

void HexEditorCore::ReadBuffer(void* buffer, std::int32_t position, std::int32_t count) const {
  data_.ReadBufferAt(buffer, position, count);
}

void HexEditorCore::WriteBuffer(const void* buffer, std::int32_t position, std::int32_t count) {
  data_.WriteBufferAt(buffer, position, count);
}

const std::uint8_t* HexEditorCore::GetFastPointer(std::int32_t position, std::int32_t count) const {
  data_.CheckBounds(position, count);
  // The pointer leads into data_'s own storage; fetch it again after a load or an edit that may
  // change the size.
  return data_.Data() + position;
}

void HexEditorCore::MoveFileMem(std::int32_t from, std::int32_t to, std::int32_t count) { data_.Move(from, to, count); }

std::string HexEditorCore::BufferFromFile(std::int32_t position, std::int32_t& count) const {
  if (position < 0 || position >= data_.Size()) throw EHexEditor("Invalid buffer from file argument");
  if (count < 0) count = 0;
  // The sum is taken in 64 bits so that a huge count cannot overflow. In a 100-byte document,
  // position 90 with count 20 is cut to 10, and the caller sees that through `count`.
  if (static_cast<std::int64_t>(position) + count > data_.Size()) count = data_.Size() - position;
  std::string block(static_cast<std::size_t>(count), '\0');
  try {
    data_.ReadBufferAt(block.data(), position, count);
  } catch (const EHexEditor&) {
    count = 0;
    return {};
  }
  return block;
}

bool HexEditorCore::HasChanged(std::int32_t position) const {
  // Marks are hidden, not erased, in insert mode; the next SetChanged there clears them, since
  // inserted bytes shift the positions they stand for.
  if (GetInsertMode()) return false;
  return marks_.Get(position);
}

void HexEditorCore::SetChanged(std::int32_t position, bool value) {
  if (GetInsertMode()) marks_.Clear();
  marks_.Set(position, value);
}

void HexEditorCore::FreeStorage(bool undo) {
  if (undo) {
    undo_.Reset(true);
  } else {
    data_.Clear();
  }
}

// ---- Selection ------------------------------------------------------------------------------------

void HexEditorCore::SetSelection(std::int32_t anchor, std::int32_t start, std::int32_t end) {
  // For an empty document this is -1, and the clamps below then turn all three values into "none".
  const std::int32_t last = data_.Size() - 1;
  sel_anchor_ = std::clamp(anchor, -1, std::max(-1, last));
  sel_start_ = std::clamp(start, -1, std::max(-1, last));
  sel_end_ = std::clamp(end, -1, std::max(-1, last));
}

void HexEditorCore::ResetSelection(bool redraw) {
  selecting_ = false;
  // The old range is noted before the fields are wiped, because the repaint still needs it.
  const bool had = sel_anchor_ != -1 && sel_start_ != -1 && sel_end_ != -1;
  const std::int32_t start = sel_start_, end = sel_end_;
  sel_anchor_ = sel_start_ = sel_end_ = -1;
  sel_begin_ = -1;
  if (redraw && had) RedrawPos(start, end);
}

void HexEditorCore::NewSelection(std::int32_t from, std::int32_t to) {
  CheckSelectUnit(from, to);
  const std::int32_t old_start = sel_start_, old_end = sel_end_;
  const bool had = sel_anchor_ != -1;
  // The anchor is where the selection began and may be its higher end, while start and end are
  // stored in ascending order.
  SetSelection(from, std::min(from, to), std::max(from, to));
  if (!had) {
    RedrawPos(sel_start_, sel_end_);
  } else {
    // Repaints just the rows between each end's old and new place. Growing 16..31 to 16..63 at 16
    // bytes per row touches row 3 for the start and rows 3 to 5 for the end.
    RedrawPos(std::min(old_start, sel_start_), std::max(old_start, sel_start_));
    RedrawPos(std::min(old_end, sel_end_), std::max(old_end, sel_end_));
  }
  SelectionChanged();
}

void HexEditorCore::Select(std::int32_t cur_col, std::int32_t cur_row, std::int32_t new_col, std::int32_t new_row) {
  // An existing anchor wins over the current cell, so repeated calls extend the same selection.
  const std::int32_t from = sel_anchor_ != -1 ? sel_anchor_ : GetPositionAtCursor(cur_col, cur_row);
  NewSelection(from, GetPositionAtCursor(new_col, new_row));
}

void HexEditorCore::SelectAll() {
  if (data_.Size() == 0) return;
  MoveToPosition(LastPosition(), GetIsCharFieldCol(col_));
  // The size is used here rather than LastPosition, which in insert mode lies one past the last
  // byte.
  NewSelection(0, data_.Size() - 1);
}

bool HexEditorCore::IsSelected(std::int32_t position) const {
  return sel_anchor_ != -1 && sel_start_ <= position && position <= sel_end_;
}

std::int32_t HexEditorCore::GetSelCount() const {
  if (sel_anchor_ == -1) return 0;
  // Both ends are inclusive: 4..7 is 4 bytes.
  return std::abs(sel_end_ - sel_start_) + 1;
}

std::int32_t HexEditorCore::GetSelStart() const { return sel_anchor_ != -1 ? sel_anchor_ : GetCursorPos(); }

std::int32_t HexEditorCore::GetSelEnd() const {
  if (sel_anchor_ == -1) return GetCursorPos();
  // Returns the end opposite the anchor, so the pair keeps its direction: selected backwards from
  // 9 to 3, GetSelStart gives 9 and this gives 3.
  return sel_anchor_ == sel_end_ ? sel_start_ : sel_end_;
}

void HexEditorCore::SetSelStart(std::int32_t position) {
  if (position < 0 || position >= data_.Size()) throw EHexEditor("Invalid selection start");
  ResetSelection(true);
  MoveToPosition(position, GetIsCharFieldCol(col_));
}

void HexEditorCore::SetSelEnd(std::int32_t position) {
  if (position < -1 || position >= data_.Size()) throw EHexEditor("Invalid selection end");
  // With the old anchor gone, Select starts from the current cell, which is why SetSelStart has to
  // come first. A position of -1 stops after clearing.
  ResetSelection(true);
  if (position >= 0) {
    const GridCoord target = GetCursorAtPos(position, GetIsCharFieldCol(col_));
    Select(col_, row_, target.X, target.Y);
    SelectionChanged();
  }
}

void HexEditorCore::CheckUnit(std::int32_t& position) const { position = position / bytes_per_unit_ * bytes_per_unit_; }

void HexEditorCore::CheckSelectUnit(std::int32_t& from, std::int32_t& to) const {
  CheckUnit(from);
  CheckUnit(to);
  const std::int32_t last = std::max(0, data_.Size() - 1);
  if (from > to) {
    // The higher end grows to the last byte of its unit, cut at the end of the data. With units of
    // 4, 5 to 10 becomes 4 to 11, and 10 to 5 becomes 11 to 4.
    from = std::min(last, from + bytes_per_unit_ - 1);
  } else {
    to = std::min(last, to + bytes_per_unit_ - 1);
  }
}

void HexEditorCore::InternalGetCurSel(std::int32_t& start, std::int32_t& stop, std::int32_t& col, std::int32_t& row) {
  if (sel_anchor_ == -1) {
    start = GetPosAtCursor(col_, row_);
    stop = start + 1;
    col = col_;
    row = row_;
  } else {
    start = sel_start_;
    // `stop` is exclusive, unlike sel_end_: a selection of 4..7 yields 4 and 8, and no selection
    // yields the one position at the cursor.
    stop = sel_end_ + 1;
    const GridCoord cell = GetCursorAtPos(start, GetIsCharFieldCol(col_));
    col = cell.X;
    row = cell.Y;
  }
  // This makes the call more than a query: change marks are cut at `start`, so use it when an edit
  // from there on is about to follow.
  marks_.Truncate(start);
}

void HexEditorCore::RedrawPos(std::int32_t from, std::int32_t to) {
  // -1 stands for "no position" and would otherwise be turned into a row.
  if (from < 0 || to < 0) return;
  InvalidateRowRange(GetRow(from), GetRow(to));
}

}  // namespace kavelin::hex
