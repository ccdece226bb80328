// The extended hex control's own logic, without its window: saving under the loaded name with a
// backup of the previous file, painting held back during updates, described undo groups, the
// clipboard and drop decisions (which format, what bytes, where they go) and the drag state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hexedit/clipboard_formats.h"
#include "hexedit/hex_editor.h"
#include "hexedit/hex_print.h"
#include "hexedit/hex_strings.h"

namespace kavelin::hex {

enum THexOLEOperation : std::uint8_t { oleDrop = 0, oleClipboard = 1 };

// Drop effects (the platform's values).
using DropEffect = std::uint32_t;
constexpr DropEffect deNone = 0;
constexpr DropEffect deCopy = 1;
constexpr DropEffect deMove = 2;
constexpr DropEffect deLink = 4;

// What a clipboard or a drag offers, in the control's terms.
class HexDataSource {
 public:
  virtual ~HexDataSource() = default;
  virtual bool Offers(THexClipFormat format) const = 0;
  // The format's block as the platform hands it over; nothing when it cannot be had.
  virtual std::optional<std::string> Block(THexClipFormat format) const = 0;
  // The local files of a file list (HDrop).
  virtual std::vector<std::string> Files() const = 0;
};

// Asks the user which of several offered formats to take; hex_text may be changed for text.
using FormatChooser =
    std::function<bool(const std::vector<THexClipFormat>& offered, bool& hex_text, THexClipFormat& chosen)>;

// What a copy or a drag puts out.
struct HexCopyData {
  std::string Bytes;
  bool HexText = false;
  bool SwapNibbles = false;
  std::string FileName;
};

class HexEditorExCore : public HexEditorCore {
 public:
  explicit HexEditorExCore(HexView* view = nullptr) : HexEditorCore(view) {}

  // Saving.
  bool CreateBackup = true;
  std::string BackupExtension = ".bak";
  void Save();

  // Clipboard settings.
  bool ClipboardAsHexText = false;
  bool SupportsOtherClipFormats = true;
  bool OleDragDrop = false;
  bool ZoomOnWheel = true;

  // Painting is held back while the counter is above 0.
  int BeginUpdate() { return ++update_count_; }
  int EndUpdate();
  int UpdateCount() const { return update_count_; }

  // Undo groups.
  void CreateRangeUndo(std::int32_t position, std::int32_t count, const std::string& description);
  int UndoBeginUpdate(const std::string& description);
  int UndoBeginUpdate() override { return UndoBeginUpdate(std::string()); }
  int UndoEndUpdate() override;
  bool CanCreateUndo(THexUndoFlag kind, std::int32_t count, std::int32_t repl_count) override;
  void WriteBuffer(const void* buffer, std::int32_t position, std::int32_t count) override;
  bool DumpUndoStorage(const std::string& path) const;

  // Clipboard.
  bool CanCopy() const { return GetDataSize() >= 1 && GetSelCount() >= 1; }
  bool CanCut() const { return CanCopy() && !ReadOnlyView() && !NoSizeChange(); }
  bool CanPaste(const HexDataSource& source);
  HexCopyData CopyData() const;
  // Puts bytes at the caret or over the selection.
  void PasteData(const void* buffer, std::int32_t size, const std::string& description);
  // S_OK / S_FALSE in the platform's terms: whether the source offers an accepted format (which
  // becomes the operation's chosen format). A file list turns a move into a link.
  bool SupportsOLEData(const HexDataSource& source, THexOLEOperation operation, DropEffect& effect);
  // Paste or drop the source's data; false (effect none) when nothing was inserted.
  bool InsertOLEData(const HexDataSource& source, ShiftState key_state, THexOLEOperation operation,
                     DropEffect& effect, const FormatChooser& choose);
  THexClipFormat ChosenFormat(THexOLEOperation operation) const { return chosen_[operation]; }

  // Drag and drop.
  void ModifyOLEDropEffect(ShiftState key_state, DropEffect& effect) const;
  bool Dragging() const { return dragging_; }
  void SetDragging(bool value) {
    dragging_ = value;
    if (value) dropped_on_self_ = false;
  }
  bool DroppedOnSelf() const { return dropped_on_self_; }
  // After a drag of the selection ended with a move: combine the two steps of a move inside the
  // control, or remove the selection that went elsewhere.
  void FinishDragMove();

  // A double click on a byte selects just that byte.
  void DblClick(int x, int y);

  // Zoom with the wheel: true when the step was used.
  bool ZoomStep(bool down, ShiftState shift, int& font_size);

  bool KeyDown(HexKey key, ShiftState shift) override;

  // Printing settings.
  THexPrintOptions PrintOptions;
  THexFontSpec PrintFont;
  bool UseEditorFontForPrinting = true;
  void SetPrintOptions(const THexPrintOptions& options) { PrintOptions.Assign(options); }
  void SetPrintFont(const THexFontSpec& font) {
    PrintFont = font;
    UseEditorFontForPrinting = false;
  }

  // Bookmarks as a string; a damaged string raises "Invalid Bookmark Format" and leaves every
  // bookmark cleared.
  std::string GetBookmarksAsString() const { return BookmarksToString(Bookmarks()); }
  void SetBookMarksAsString(const std::string& value);

  // Settings as "Name=Value" lines. A name is public when the table has it and the handler,
  // when there is one, agrees.
  std::function<void(const std::string& name, bool& is_public)> OnQueryPublicProperty;
  virtual bool IsPropPublic(const std::string& name) const;
  virtual std::string GetPropertiesAsString();
  virtual void SetPropertiesAsString(const std::string& value);
  // A property the window keeps (its font, colours and frame switches); one of the same name
  // stands in for the core's.
  void AddProperty(HexProperty property) { window_properties_.push_back(std::move(property)); }

 protected:
  // The backup is copied under a temporary name and takes its own name once the file is saved.
  void PrepareOverwriteDiskFile() override;
  void FinishOverwriteDiskFile(bool written) override;
  void BookmarkChanged() override;

 private:
  bool DropInsert(const std::string& bytes, DropEffect effect);

  int update_count_ = 0;
  // The copy of the file a save is making its backup from, and the backup's name; empty when none.
  std::string pending_backup_, backup_name_;
  bool described_groups_ = false;
  bool change_recorded_ = false;
  bool dragging_ = false;
  bool dropped_on_self_ = false;
  THexClipFormat chosen_[2] = {THexClipFormat::Private, THexClipFormat::Private};
  bool setting_bookmarks_ = false;
  std::vector<HexProperty> window_properties_;

  std::vector<HexProperty> Properties();
};

}  // namespace kavelin::hex
