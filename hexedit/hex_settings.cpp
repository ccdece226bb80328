// The extended control's bookmarks and settings as strings.
#include <exception>

#include "hexedit/hex_editor_ex.h"
#include "hexedit/hex_error.h"

namespace kavelin::hex {

// While SetBookMarksAsString runs, the flag swallows the core's notification, so loading several
// bookmarks is reported once at the end and not for every slot it touches.
void HexEditorExCore::BookmarkChanged() {
  if (!setting_bookmarks_) HexEditorCore::BookmarkChanged();
}

// Replaces the ten bookmarks with those of a string as BookmarksToString writes it; an empty
// string just clears them. A failure is held back until the update is closed, the flag dropped and
// the change reported, and goes out last.
void HexEditorExCore::SetBookMarksAsString(const std::string& value) {
  BeginUpdate();
  setting_bookmarks_ = true;
  std::exception_ptr failure;
  try {
    const bool in_char = GetInCharField();
    // Slots are cleared before the string is parsed, so a malformed string leaves no bookmark set.
    // An unset slot also takes the current field as its mInCharField; slots already in that state
    // are skipped.
    for (int i = 0; i < 10; ++i) {
      if (GetBookmark(i) != THexBookmark{-1, in_char}) SetBookmarkVals(i, -1, in_char);
    }
    // ParseBookmarks checks the whole string before it returns, so no entry of a malformed one
    // reaches a slot. If two entries name the same slot, the later one stands.
    for (const THexBookmarkEntry& entry : ParseBookmarks(value)) {
      if (GetBookmark(entry.Index) != entry.Bookmark) {
        SetBookmarkVals(entry.Index, entry.Bookmark.mPosition, entry.Bookmark.mInCharField);
      }
    }
  } catch (...) {
    // A setter may have failed midway, so whatever was already set is removed again. The caught
    // exception only serves as a marker: the caller gets the bookmark format message instead.
    failure = std::current_exception();
    const bool in_char = GetInCharField();
    for (int i = 0; i < 10; ++i) {
      if (GetBookmark(i).mPosition != -1) SetBookmarkVals(i, -1, in_char);
    }
  }
  // EndUpdate comes first so that a notification raised inside it is still swallowed. The flag
  // must be down before BookmarkChanged, or this one report would be lost too.
  EndUpdate();
  setting_bookmarks_ = false;
  BookmarkChanged();
  if (failure) throw EHexEditor("Invalid Bookmark Format");
}

// The handler can hide a listed name but can't publish an unlisted one, which is refused before
// the handler is asked. With no handler, a listed name is public.
bool HexEditorExCore::IsPropPublic(const std::string& name) const {
  if (!IsPublicPropertyName(name)) return false;
  bool is_public = true;
  if (OnQueryPublicProperty) OnQueryPublicProperty(name, is_public);
  return is_public;
}

std::string HexEditorExCore::GetPropertiesAsString() {
  return PropertiesToString(Properties(), [this](const std::string& name) { return IsPropPublic(name); });
}

// Lines take effect one by one, so a bad value ends the load with the earlier lines already
// applied. Both paths call EndUpdate to match BeginUpdate.
void HexEditorExCore::SetPropertiesAsString(const std::string& value) {
  BeginUpdate();
  try {
    PropertiesFromString(Properties(), value, [this](const std::string& name) { return IsPropPublic(name); });
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Builds the table anew on each call. The accessors capture this control, so the table must not
// outlive it. The order here doesn't decide the order of the settings string, which comes from
// PublicPropertyNames; loading follows the lines of the text.
std::vector<HexProperty> HexEditorExCore::Properties() {
  // The position of a name is its enum value ("tkMac" is 3), so both lists must keep the order of
  // their enums. Being static, they can be used by the stored accessors after this method returns.
  static const std::vector<std::string_view> kTranslations = {"tkAsIs", "tkDos8", "tkASCII",
                                                              "tkMac",  "tkBCD",  "tkCustom"};
  static const std::vector<std::string_view> kCaretKinds = {"ckFull", "ckLeft", "ckBottom", "ckAuto"};
  std::vector<HexProperty> p;
  // The accessors outlive this helper's parameters, so they hold copies of get and set. The name
  // is held as a bare pointer, which is why it has to be a string literal.
  const auto boolean = [&](const char* name, auto get, auto set) {
    p.push_back({name, [get] { return BoolText(get()); }, [name, set](const std::string& t) { set(ParseBool(name, t)); }});
  };
  const auto integer = [&](const char* name, auto get, auto set) {
    p.push_back({name, [get] { return IntText(get()); }, [name, set](const std::string& t) { set(ParseInt(name, t)); }});
  };
  const auto text = [&](const char* name, auto get, auto set) {
    p.push_back({name, [get] { return std::string(get()); }, [set](const std::string& t) { set(t); }});
  };
  // Reads and writes the fields of the given font directly, with no setter in between, so the font
  // must live as long as the table. The composed names are locals and are therefore copied into
  // the accessors.
  const auto font = [&](const std::string& prefix, THexFontSpec& f) {
    const std::string charset = prefix + ".Charset", color = prefix + ".Color", size = prefix + ".Size",
                      style = prefix + ".Style";
    p.push_back({charset, [&f] { return IntText(f.Charset); }, [&f, charset](const std::string& t) { f.Charset = ParseInt(charset, t); }});
    p.push_back({color, [&f] { return ColorText(f.Color); }, [&f, color](const std::string& t) { f.Color = ParseColor(color, t); }});
    p.push_back({prefix + ".Name", [&f] { return f.Name; }, [&f](const std::string& t) { f.Name = t; }});
    p.push_back({size, [&f] { return IntText(f.Size); }, [&f, size](const std::string& t) {
                   const std::int32_t v = ParseInt(size, t);
                   if (v < 1) throw EHexEditor("Invalid value \"" + t + "\" for property " + size);
                   f.Size = v;
                 }});
    p.push_back({style, [&f] { return SetText(FontStyleNames(), f.Style); },
                 [&f, style](const std::string& t) { f.Style = ParseSet(style, t, FontStyleNames()); }});
  };

  boolean("ShowRuler", [this] { return ShowRuler(); }, [this](bool v) { SetShowRuler(v); });
  boolean("CreateBackup", [this] { return CreateBackup; }, [this](bool v) { CreateBackup = v; });
  text("BackupExtension", [this] { return BackupExtension; }, [this](const std::string& v) { BackupExtension = v; });
  boolean("OleDragDrop", [this] { return OleDragDrop; }, [this](bool v) { OleDragDrop = v; });
  boolean("ClipboardAsHexText", [this] { return ClipboardAsHexText; }, [this](bool v) { ClipboardAsHexText = v; });
  boolean("SupportsOtherClipFormats", [this] { return SupportsOtherClipFormats; },
          [this](bool v) { SupportsOtherClipFormats = v; });
  boolean("UseEditorFontForPrinting", [this] { return UseEditorFontForPrinting; },
          [this](bool v) { UseEditorFontForPrinting = v; });
  boolean("ZoomOnWheel", [this] { return ZoomOnWheel; }, [this](bool v) { ZoomOnWheel = v; });
  integer("BytesPerRow", [this] { return BytesPerRow(); }, [this](std::int32_t v) { SetBytesPerRow(v); });
  integer("BytesPerColumn", [this] { return GetBytesPerColumn(); }, [this](std::int32_t v) { SetBytesPerColumn(v); });
  p.push_back({"Translation", [this] { return EnumText(kTranslations, Translation()); }, [this](const std::string& t) {
                 SetTranslation(static_cast<THexTranslationKind>(ParseEnum("Translation", t, kTranslations)));
               }});
  text("OffsetFormat", [this] { return GetOffsetFormat(); }, [this](const std::string& v) { SetOffsetFormat(v); });
  p.push_back({"CaretKind", [this] { return EnumText(kCaretKinds, CaretKind()); }, [this](const std::string& t) {
                 SetCaretKind(static_cast<THexCaretKind>(ParseEnum("CaretKind", t, kCaretKinds)));
               }});
  boolean("SwapNibbles", [this] { return SwapNibbles(); }, [this](bool v) { SetSwapNibbles(v); });
  p.push_back({"MaskChar", [this] { return CharText(MaskChar()); },
               [this](const std::string& t) { SetMaskChar(ParseChar("MaskChar", t)); }});
  boolean("NoSizeChange", [this] { return NoSizeChange(); }, [this](bool v) { SetFixedFileSize(v); });
  boolean("AllowInsertMode", [this] { return AllowInsertMode(); }, [this](bool v) { SetAllowInsertMode(v); });
  boolean("ReadOnlyView", [this] { return ReadOnlyView(); }, [this](bool v) { SetReadOnlyView(v); });
  integer("GutterWidth", [this] { return GutterWidth(); }, [this](std::int32_t v) { SetGutterWidth(v); });
  integer("MaxUndo", [this] { return MaxUndo(); }, [this](std::int32_t v) { SetMaxUndo(v); });
  boolean("InsertMode", [this] { return GetInsertMode(); }, [this](bool v) { SetInsertMode(v); });
  boolean("HexLowerCase", [this] { return HexLowerCase(); }, [this](bool v) { SetHexLowerCase(v); });
  font("PrintFont", PrintFont);
  integer("PrintOptions.MarginLeft", [this] { return PrintOptions.MarginLeft; },
          [this](std::int32_t v) { PrintOptions.MarginLeft = v; });
  integer("PrintOptions.MarginTop", [this] { return PrintOptions.MarginTop; },
          [this](std::int32_t v) { PrintOptions.MarginTop = v; });
  integer("PrintOptions.MarginRight", [this] { return PrintOptions.MarginRight; },
          [this](std::int32_t v) { PrintOptions.MarginRight = v; });
  integer("PrintOptions.MarginBottom", [this] { return PrintOptions.MarginBottom; },
          [this](std::int32_t v) { PrintOptions.MarginBottom = v; });
  text("PrintOptions.PageHeader", [this] { return PrintOptions.PageHeader; },
       [this](const std::string& v) { PrintOptions.PageHeader = v; });
  text("PrintOptions.PageFooter", [this] { return PrintOptions.PageFooter; },
       [this](const std::string& v) { PrintOptions.PageFooter = v; });
  // Bit i stands for name i, and PrintFlag shifts by the enum value, so PrintFlagNames must follow
  // the order of THexPrintFlag.
  p.push_back({"PrintOptions.Flags", [this] { return SetText(PrintFlagNames(), PrintOptions.Flags); },
               [this](const std::string& t) { PrintOptions.Flags = ParseSet("PrintOptions.Flags", t, PrintFlagNames()); }});
  integer("BytesPerUnit", [this] { return BytesPerUnit(); }, [this](std::int32_t v) { SetBytesPerUnit(v); });
  integer("RulerBytesPerUnit", [this] { return RulerBytesPerUnit(); }, [this](std::int32_t v) { SetRulerBytesPerUnit(v); });
  boolean("UnicodeChars", [this] { return UnicodeChars(); }, [this](bool v) { SetUnicodeCharacters(v); });
  boolean("UnicodeBigEndian", [this] { return UnicodeBigEndian(); }, [this](bool v) { SetUnicodeBigEndian(v); });
  integer("BytesPerBlock", [this] { return BytesPerBlock(); }, [this](std::int32_t v) { SetBlockSize(v); });
  boolean("SeparateBlocksInCharField", [this] { return SeparateBlocksInCharField(); },
          [this](bool v) { SetSepCharBlocks(v); });
  boolean("FindProgress", [this] { return FindProgress(); }, [this](bool v) { SetFindProgress(v); });
  // The range is checked before the cast to eight bits, where 266 would otherwise silently become
  // 10.
  integer("RulerNumberBase", [this] { return RulerNumberBase(); }, [this](std::int32_t v) {
    if (v < 0 || v > 255) throw EHexEditor("Invalid value \"" + std::to_string(v) + "\" for property RulerNumberBase");
    SetRulerNumberBase(static_cast<std::uint8_t>(v));
  });
  // The window's properties go last because both the writer and the reader prefer the last entry
  // of a name. An entry without a getter thus also keeps the core's value of that name out of the
  // string.
  for (const HexProperty& own : window_properties_) p.push_back(own);
  return p;
}

}  // namespace kavelin::hex
