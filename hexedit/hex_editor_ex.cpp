#include "hexedit/hex_editor_ex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "hexedit/hex_error.h"
#include "platform/text_file.h"

namespace kavelin::hex {
namespace {

// How far the backup's copy may run ahead of what has reached the disk.
constexpr std::int64_t kWriteBehind = 8 << 20;

// Copies the file `from` to a new file in the folder of `beside` under a temporary name, with the
// permission bits of `from`, flushed to the disk; its name, or nothing (and `error` says why) when
// it could not be made whole, nothing of it left then. `progress` (done, size) comes before each
// chunk; what it throws (a cancel) removes the copy and passes on.
std::optional<std::string> CopyBeside(const std::string& from, const std::string& beside, std::string& error,
                                      const std::function<void(std::int64_t, std::int64_t)>& progress) {
  const auto fail = [&](int code) {
    error = std::strerror(code);
    return std::nullopt;
  };
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return fail(errno);
  std::filesystem::path folder = std::filesystem::path(beside).parent_path();
  if (folder.empty()) folder = ".";
  std::string copy = (folder / ".backup.XXXXXX").string();
  FileDescriptor out(::mkstemp(copy.data()));
  if (out.get() < 0) return fail(errno);
  const auto fail_made = [&](int code) {
    ::unlink(copy.c_str());
    return fail(code);
  };
  std::vector<char> buffer(kChunkSize);
  try {
    for (std::int64_t done = 0;;) {
      progress(done, st.st_size);
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_made(errno);
      if (n == 0) break;
      for (ssize_t put_all = 0; put_all < n;) {
        const ssize_t put = ::write(out.get(), buffer.data() + put_all, static_cast<std::size_t>(n - put_all));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail_made(errno);
        put_all += put;
      }
      // The copy reaches the disk as it goes, not all in the flush below (which would hold the
      // window for as long as the disk takes): each chunk's write-out starts at once, and the
      // chunk written kWriteBehind bytes before waits for its own. (A file system that keeps no
      // pages ignores this; the flush below is the check.)
      ::sync_file_range(out.get(), done, n, SYNC_FILE_RANGE_WRITE);
      if (done >= kWriteBehind) {
        ::sync_file_range(out.get(), done - kWriteBehind, n,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      }
      done += n;
    }
  } catch (...) {
    ::unlink(copy.c_str());
    throw;
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::fsync(out.get()) != 0) return fail_made(errno);
  if (::close(out.release()) != 0) return fail_made(errno);
  return copy;
}

// Flushes the folder of `path`, so that a rename in it reaches the disk.
void SyncFolderOf(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

void HexEditorExCore::Save() {
  if (!HasFile()) throw EHexEditor("No Filename specified");
  SaveToFile(FileName(), true);
}

void HexEditorExCore::PrepareOverwriteDiskFile() {
  HexEditorCore::PrepareOverwriteDiskFile();
  std::error_code ec;
  // An empty extension would name the file itself: no backup then, and the file stays.
  if (!CreateBackup || BackupExtension.empty() || !ModifiedFlag() || !std::filesystem::exists(FileName(), ec)) return;
  const std::string backup = FileName() + BackupExtension;
  struct stat st {};
  // A previous backup that no file can replace refuses the save before anything is written.
  if (::lstat(backup.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw EHexEditor("Cannot delete previous backup " + backup + ". (" + std::strerror(EISDIR) + ")");
  }
  // The backup is a copy of the file as it is, and the save then replaces the file whole. (A second
  // name of the file would take the new content too: a file of several names is saved in place.)
  // The copy takes the backup's name only once the save is done: a save that fails, at the copy or
  // after it, leaves the previous backup as it was and nothing of its own.
  std::string error;
  std::optional<std::string> copy = CopyBeside(FileName(), backup, error, [this](std::int64_t done, std::int64_t size) {
    ReportSaveProgress(done, size);
  });
  if (!copy) throw EHexEditor("Cannot create backup " + backup + ". (" + error + ")");
  pending_backup_ = std::move(*copy);
  backup_name_ = backup;
}

void HexEditorExCore::FinishOverwriteDiskFile(bool written) {
  if (pending_backup_.empty()) return;
  const std::string copy = std::exchange(pending_backup_, {});
  const std::string backup = std::exchange(backup_name_, {});
  if (!written) {
    ::unlink(copy.c_str());
    return;
  }
  if (::rename(copy.c_str(), backup.c_str()) != 0) {
    const int code = errno;
    throw EHexEditor("Cannot create backup " + backup + ". (" + std::strerror(code) + ") The file is saved; " +
                     "its previous content is kept as " + copy + ".");
  }
  SyncFolderOf(backup);
}

int HexEditorExCore::EndUpdate() {
  if (update_count_ > 0 && --update_count_ == 0) Invalidate();
  return update_count_;
}

void HexEditorExCore::CreateRangeUndo(std::int32_t position, std::int32_t count, const std::string& description) {
  const bool modified = ModifiedFlag();
  if (count > 0) {
    CreateUndo(ufKindReplace, position, count, count, description);
  } else {
    CreateUndo(ufKindAllData, 0, 0, 0, description);
  }
  SetModifiedFlag(modified);
}

int HexEditorExCore::UndoBeginUpdate(const std::string& description) {
  if (UndoStorage().UpdateCount() == 0 && (described_groups_ || !description.empty())) {
    described_groups_ = true;
    CreateRangeUndo(0, 0, description);
    change_recorded_ = false;
  }
  return HexEditorCore::UndoBeginUpdate();
}

int HexEditorExCore::UndoEndUpdate() {
  const int depth = HexEditorCore::UndoEndUpdate();
  if (depth == 0 && described_groups_) {
    if (change_recorded_) {
      change_recorded_ = false;
    } else {
      // A group in which nothing changed leaves no step behind.
      UndoStorageForUpdate().RemoveLastUndo();
    }
  }
  return depth;
}

bool HexEditorExCore::CanCreateUndo(THexUndoFlag kind, std::int32_t count, std::int32_t repl_count) {
  const bool allowed = HexEditorCore::CanCreateUndo(kind, count, repl_count);
  if (allowed && UndoStorage().UpdateCount() > 0) change_recorded_ = true;
  return allowed;
}

void HexEditorExCore::WriteBuffer(const void* buffer, std::int32_t position, std::int32_t count) {
  HexEditorCore::WriteBuffer(buffer, position, count);
  SetModifiedFlag(true);
  if (UndoStorage().UpdateCount() > 0) change_recorded_ = true;
}

bool HexEditorExCore::DumpUndoStorage(const std::string& path) const {
  return WriteFileAtomically(path, UndoStorage().Bytes());
}

// ---- Clipboard and drops ------------------------------------------------------------------------------

HexCopyData HexEditorExCore::CopyData() const {
  HexCopyData d;
  const std::int32_t from = std::min(GetSelStart(), GetSelEnd());
  d.Bytes = std::string(reinterpret_cast<const char*>(GetFastPointer(from, GetSelCount())),
                        static_cast<std::size_t>(GetSelCount()));
  d.HexText = ClipboardAsHexText;
  d.SwapNibbles = SwapNibbles();
  d.FileName = FileName();
  return d;
}

bool HexEditorExCore::CanPaste(const HexDataSource& source) {
  if (ReadOnlyView()) return false;
  DropEffect effect = deCopy;
  if (!SupportsOLEData(source, oleClipboard, effect)) return false;
  return !NoSizeChange() || GetDataSize() > 0;
}

bool HexEditorExCore::SupportsOLEData(const HexDataSource& source, THexOLEOperation operation, DropEffect& effect) {
  if (ReadOnlyView()) return false;
  bool found = false;
  for (THexClipFormat f : GetMyOLEFormats(SupportsOtherClipFormats)) {
    if (source.Offers(f)) {
      chosen_[operation] = f;
      found = true;
      break;
    }
  }
  if (found && chosen_[operation] == THexClipFormat::HDrop && effect == deMove) effect = deLink;
  return found;
}

void HexEditorExCore::PasteData(const void* buffer, std::int32_t size, const std::string& description) {
  if (!HasSelection()) {
    std::int32_t p = std::min(GetPositionAtCursor(Col(), Row()), GetDataSize());
    if (p % BytesPerUnit() != 0) {
      CheckUnit(p);
      const GridCoord cell = GetCursorAtPos(p, GetIsCharFieldCol(Col()));
      MoveColRow(cell.X, cell.Y);
    }
    if (NoSizeChange() && GetDataSize() > 0) {
      const std::int64_t end = std::min<std::int64_t>(GetDataSize() - 1, static_cast<std::int64_t>(p) + size - 1);
      NewSelection(p, static_cast<std::int32_t>(end));
    }
  }
  ReplaceSelection(buffer, size, description);
}

bool HexEditorExCore::InsertOLEData(const HexDataSource& source, ShiftState key_state, THexOLEOperation operation,
                                    DropEffect& effect, const FormatChooser& choose) {
  WaitCursor();
  struct Restore {
    HexEditorExCore& self;
    ~Restore() { self.OldCursor(); }
  } restore{*this};
  const auto fail = [&] {
    effect = deNone;
    return false;
  };

  THexClipFormat format = chosen_[operation];
  if (format != THexClipFormat::Private && format != THexClipFormat::HDrop) {
    std::vector<THexClipFormat> offered;
    for (THexClipFormat f : GetMyOLEFormats(SupportsOtherClipFormats)) {
      if (source.Offers(f)) offered.push_back(f);
    }
    if (offered.empty()) return fail();
    if (offered.size() == 1) {
      format = offered.front();
    } else {
      bool hex_text = ClipboardAsHexText;
      if (!choose || !choose(offered, hex_text, format)) return fail();
      ClipboardAsHexText = hex_text;
    }
    chosen_[operation] = format;
  }

  std::string bytes;
  if (format == THexClipFormat::HDrop) {
    const std::vector<std::string> files = source.Files();
    if (files.empty()) return fail();
    if (effect != deLink) {
      std::string error;
      auto content = ReadWholeFile(files.front(), static_cast<std::uint64_t>(kMaxDataSize), &error);
      if (!content) return fail();
      bytes = std::move(*content);
    } else {
      for (const std::string& name : files) {
        bytes += name;
        bytes.push_back('\0');
      }
    }
  } else {
    const std::optional<std::string> block = source.Block(format);
    if (!block) return fail();
    std::optional<std::string> converted = ConvertMediumToBytes(format, *block, UnicodeBigEndian());
    if (!converted) return fail();
    bytes = std::move(*converted);
    if ((format == THexClipFormat::Text || format == THexClipFormat::OemText) && operation == oleClipboard &&
        ClipboardAsHexText) {
      bytes = ConvertHexToBin(bytes, SwapNibbles());
    }
  }
  if (bytes.size() > static_cast<std::size_t>(kMaxDataSize)) return fail();
  bytes.resize(bytes.size() / static_cast<std::size_t>(BytesPerUnit()) * static_cast<std::size_t>(BytesPerUnit()));
  if (bytes.empty()) return fail();

  if (operation == oleClipboard) {
    PasteData(bytes.data(), static_cast<std::int32_t>(bytes.size()), "Paste from Clipboard");
    return true;
  }
  if (!DropInsert(bytes, effect)) return fail();
  return true;
}

bool HexEditorExCore::DropInsert(const std::string& bytes, DropEffect effect) {
  std::int32_t position = DropPosition();
  if (position < 0) return false;
  const auto n = static_cast<std::int32_t>(bytes.size());
  const std::string dropped = "Data Dropped";
  if (dragging_ && effect == deMove) {
    const bool allowed = SizeChangeAllowed();
    AllowSizeChange(true);
    struct Restore {
      HexEditorExCore& self;
      bool value;
      ~Restore() { self.AllowSizeChange(value); }
    } restore{*this, allowed};
    dropped_on_self_ = true;
    if (HasSelection() && SelectionStart() < position) position -= GetSelCount();
    DeleteSelection();
    if (position >= GetDataSize()) {
      AppendBuffer(bytes.data(), n, dropped);
    } else {
      InsertBuffer(bytes.data(), n, position, dropped);
    }
    return true;
  }
  if (position < GetDataSize()) {
    if (HasSelection() && IsSelected(position)) {
      ReplaceSelection(bytes.data(), n, dropped);
    } else if (NoSizeChange()) {
      return Replace(bytes.data(), position, n, n, dropped) > 0;
    } else {
      InsertBuffer(bytes.data(), n, position, dropped);
    }
    return true;
  }
  // At the end of a fixed-size document nothing can go in: a failure, so that the source keeps
  // what it offered.
  if (NoSizeChange()) return false;
  AppendBuffer(bytes.data(), n, dropped);
  return true;
}

void HexEditorExCore::ModifyOLEDropEffect(ShiftState key_state, DropEffect& effect) const {
  if (dragging_) {
    effect = (key_state & ssCtrl) ? deCopy : deMove;
    return;
  }
  effect = (key_state & ssShift) ? deMove : deCopy;
  if (chosen_[oleDrop] == THexClipFormat::HDrop && effect == deMove) effect = deLink;
}

void HexEditorExCore::FinishDragMove() {
  if (dropped_on_self_) {
    CombineUndo(2, "Data Moved");
  } else {
    DeleteSelection();
  }
}

void HexEditorExCore::DblClick(int x, int y) {
  const GridCoord cell = MouseCoord(x, y);
  if (cell.X < 2 || cell.Y < 2) return;
  const std::int32_t p = GetPositionAtCursor(cell.X, cell.Y);
  if (p < 0 || p >= GetDataSize()) return;
  NewSelection(p, p);
  ClearPressOnSelection();
}

bool HexEditorExCore::ZoomStep(bool down, ShiftState shift, int& font_size) {
  if (!ZoomOnWheel || (shift & (ssLeft | ssRight | ssMiddle))) return false;
  const ShiftState mods = shift & kModifierMask;
  if (mods == ssCtrl) {
    if (down && BytesPerRow() > 1) {
      SetBytesPerRow(BytesPerRow() - 1);
      return true;
    }
    if (!down && BytesPerRow() < 256) {
      SetBytesPerRow(BytesPerRow() + 1);
      return true;
    }
    return false;
  }
  if (mods == (ssCtrl | ssShift)) {
    if (down && font_size >= 3) {
      --font_size;
      return true;
    }
    if (!down) {
      ++font_size;
      return true;
    }
  }
  return false;
}

bool HexEditorExCore::KeyDown(HexKey key, ShiftState shift) {
  const bool used = HexEditorCore::KeyDown(key, shift);
  const ShiftState mods = shift & kModifierMask;
  if (mods == ssCtrl && key == HexKey::A) {
    SelectAll();
    return true;
  }
  if (mods == ssCtrl && key == HexKey::Z) {
    if (GetCanUndo()) Undo();
    return true;
  }
  if (mods == (ssCtrl | ssShift) && key == HexKey::Z) {
    if (GetCanRedo()) Redo();
    return true;
  }
  return used;
}

}  // namespace kavelin::hex
