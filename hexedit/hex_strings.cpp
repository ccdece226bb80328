/*
 * Turns bookmarks and named properties into text and back. Bookmarks become fixed-width hex
 * entries behind a checksum, and the parser checks all of them before handing over a list.
 * Properties become lines of name, equals sign and value: the writer walks the public name list
 * and calls getters, while the reader walks the text and calls setters. The typed helpers work in
 * pairs, one producing a value's text and one parsing it, and the parsers throw EHexEditor on text
 * they can't accept. No state is shared apart from constant tables.
 */
#include "hexedit/hex_strings.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>

#include "hexedit/hex_error.h"

namespace kavelin::hex {
namespace {

constexpr std::size_t kSumDigits = 8;
// Two digits of index, sixteen of position and two of field flag.
constexpr std::size_t kEntryDigits = 20;

[[noreturn]] void BadBookmarks() { throw EHexEditor("Invalid Bookmark Format"); }

// Fills the digits from the right, padding with zeros: Hex(26, 2) gives "1A". Higher digits that
// don't fit the width are dropped.
std::string Hex(std::uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return out;
}

// Accepts both letter cases. Sixteen digits fill the result, so callers pass no more than that;
// empty text gives 0.
std::uint64_t ReadHex(std::string_view text) {
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      BadBookmarks();
    }
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Adds the character codes of the text, not the numbers it spells: "01" gives 48 + 49 = 97. The
// digits' letter case therefore counts, although ReadHex accepts either.
std::uint32_t CodeSum(std::string_view text) {
  std::uint32_t sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  return sum;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool SameName(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

[[noreturn]] void BadValue(std::string_view property, std::string_view text) {
  throw EHexEditor("Invalid value \"" + std::string(text) + "\" for property " + std::string(property));
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// A bookmark in slot 0 at position 16 outside the character field gives the entry
// "00000000000000001000". Its codes add up to 19 * 48 + 49 = 961, so "000003C1" goes in front.
// Unset slots are left out, and with none set the result is empty, without a checksum.
std::string BookmarksToString(const THexBookmarks& bookmarks) {
  std::string entries;
  for (std::size_t i = 0; i < bookmarks.size(); ++i) {
    const THexBookmark& b = bookmarks[i];
    if (b.mPosition == -1) continue;
    entries += Hex(i, 2) + Hex(static_cast<std::uint64_t>(static_cast<std::int64_t>(b.mPosition)), 16) +
               (b.mInCharField ? "01" : "00");
  }
  if (entries.empty()) return {};
  return Hex(CodeSum(entries), kSumDigits) + entries;
}

std::vector<THexBookmarkEntry> ParseBookmarks(std::string_view text) {
  std::vector<THexBookmarkEntry> out;
  if (text.empty()) return out;
  if (text.size() < kSumDigits) BadBookmarks();
  const std::uint64_t sum = ReadHex(text.substr(0, kSumDigits));
  std::string_view rest = text.substr(kSumDigits);
  // The sum is taken over the characters as they stand, before any entry is decoded. The length
  // test ensures that the fixed substr offsets below stay inside the text.
  if (sum != CodeSum(rest) || rest.size() % kEntryDigits != 0) BadBookmarks();
  for (; !rest.empty(); rest.remove_prefix(kEntryDigits)) {
    const std::uint64_t index = ReadHex(rest.substr(0, 2));
    const std::uint64_t position = ReadHex(rest.substr(2, 16));
    const std::uint64_t flag = ReadHex(rest.substr(18, 2));
    // Checked while the values are still 64 bits wide, so the narrowing below can't change them.
    // The unset position -1 can't come out of here either.
    if (index > 9 || position > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) || flag > 1) {
      BadBookmarks();
    }
    out.push_back({static_cast<int>(index), THexBookmark{static_cast<std::int32_t>(position), flag == 1}});
  }
  return out;
}

// Serves as both the list of permitted names and the order and spelling in which properties are
// written. Lookups ignore case, so changing a name's case affects the output but not what can be
// read.
const std::vector<std::string>& PublicPropertyNames() {
  static const std::vector<std::string> names = {
      "ShowRuler", "DrawGutter3D", "CreateBackup", "BackupExtension", "OleDragDrop", "ClipboardAsHexText",
      "FlushClipboardAtShutDown", "SupportsOtherClipFormats", "UseEditorFontForPrinting", "ZoomOnWheel",
      "BytesPerRow", "BytesPerColumn", "Translation", "OffsetFormat", "CaretKind", "FocusFrame", "SwapNibbles",
      "MaskChar", "NoSizeChange", "AllowInsertMode", "DrawGridLines", "ReadOnlyView", "HideSelection",
      "GraySelectionIfNotFocused", "GutterWidth", "MaxUndo", "InsertMode", "HexLowerCase", "Colors.Background",
      "Colors.ChangedBackground", "Colors.ChangedText", "Colors.CursorFrame", "Colors.NonFocusCursorFrame",
      "Colors.Offset", "Colors.OddColumn", "Colors.EvenColumn", "Colors.CurrentOffsetBackground",
      "Colors.OffsetBackGround", "Colors.CurrentOffset", "Colors.ActiveFieldBackground", "Colors.Grid",
      "PrintFont.Charset", "PrintFont.Color", "PrintFont.Name", "PrintFont.Size", "PrintFont.Style",
      "PrintOptions.MarginLeft", "PrintOptions.MarginTop", "PrintOptions.MarginRight", "PrintOptions.MarginBottom",
      "PrintOptions.PageHeader", "PrintOptions.PageFooter", "PrintOptions.Flags", "Font.Charset", "Font.Color",
      "Font.Name", "Font.Size", "Font.Style", "BytesPerUnit", "RulerBytesPerUnit", "ShowPositionIfNotFocused",
      "UnicodeChars", "UnicodeBigEndian", "BytesPerBlock", "SeparateBlocksInCharField", "FindProgress",
      "RulerNumberBase"};
  return names;
}

bool IsPublicPropertyName(std::string_view name) {
  const auto& names = PublicPropertyNames();
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, name); });
}

std::string BoolText(bool value) { return value ? "True" : "False"; }

bool ParseBool(std::string_view property, std::string_view text) {
  const std::string t = Lower(Trim(text));
  if (t == "true") return true;
  if (t == "false") return false;
  BadValue(property, text);
}

std::string IntText(std::int64_t value) { return std::to_string(value); }

// Accepts an optional sign and decimal digits, with blanks around them. A sign alone is rejected,
// as is empty text.
std::int32_t ParseInt(std::string_view property, std::string_view text) {
  const std::string_view t = Trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  if (i == t.size()) BadValue(property, text);
  std::int64_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') BadValue(property, text);
    value = value * 10 + (t[i] - '0');
    // Testing after each digit keeps the 64-bit value from overflowing on long input. The limit is
    // one above the 32-bit maximum so that -2147483648 can be read; the test after the loop turns
    // away the same number without its minus.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) BadValue(property, text);
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) BadValue(property, text);
  return static_cast<std::int32_t>(value);
}

std::string ColorText(std::uint32_t bgr) { return "$" + Hex(bgr & 0xFFFFFF, 8); }

// Takes "$" with one to eight hex digits, which fit 32 bits, or a decimal number: "$FF" and "255"
// are the same colour. A lone "$" or a longer hex text falls through to ParseInt, which rejects
// the "$".
std::uint32_t ParseColor(std::string_view property, std::string_view text) {
  const std::string_view t = Trim(text);
  if (t.size() >= 2 && t.size() <= 9 && t.front() == '$') {
    std::uint32_t value = 0;
    for (char c : t.substr(1)) {
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'a' && c <= 'f')                   ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F')                   ? c - 'A' + 10
                                                                   : -1;
      if (digit < 0) BadValue(property, text);
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    // Only plain colours: the high byte names system colours and palettes, which are none here.
    if (value > 0xFFFFFF) BadValue(property, text);
    return value;
  }
  const std::int32_t value = ParseInt(property, t);
  if (value < 0 || value > 0xFFFFFF) BadValue(property, text);
  return static_cast<std::uint32_t>(value);
}

// Visible ASCII is written as itself. Blanks, control codes and bytes above 126 become a number,
// as in "#32" for a space, and so does "#" itself ("#35"), since it introduces that form.
std::string CharText(char c) {
  const auto code = static_cast<unsigned char>(c);
  if (code > 32 && code < 127 && c != '#') return std::string(1, c);
  return "#" + std::to_string(code);
}

char ParseChar(std::string_view property, std::string_view text) {
  // Tested first and without trimming, so a single space or a lone "#" is taken literally.
  if (text.size() == 1) return text[0];
  if (text.size() >= 2 && text[0] == '#') {
    const std::int32_t code = ParseInt(property, text.substr(1));
    if (code < 0 || code > 255) BadValue(property, text);
    return static_cast<char>(code);
  }
  BadValue(property, text);
}

// A value without a name is written as its number instead of reading past the list.
std::string EnumText(const std::vector<std::string_view>& names, int value) {
  if (value < 0 || static_cast<std::size_t>(value) >= names.size()) return std::to_string(value);
  return std::string(names[static_cast<std::size_t>(value)]);
}

int ParseEnum(std::string_view property, std::string_view text, const std::vector<std::string_view>& names) {
  const std::string_view t = Trim(text);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (SameName(names[i], t)) return static_cast<int>(i);
  }
  BadValue(property, text);
}

// Bit i selects name i, so bits 5 give the first and third names: "[first,third]". Bits beyond the
// list are dropped, and no bits give "[]".
std::string SetText(const std::vector<std::string_view>& names, std::uint32_t bits) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!(bits & (1u << i))) continue;
    if (out.size() > 1) out += ',';
    out += names[i];
  }
  return out + "]";
}

// Blanks around items are ignored and a repeated name does no harm, as its bit is just set again.
// "[]" gives 0; one unknown name rejects the whole set.
std::uint32_t ParseSet(std::string_view property, std::string_view text, const std::vector<std::string_view>& names) {
  std::string_view t = Trim(text);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') BadValue(property, text);
  t = Trim(t.substr(1, t.size() - 2));
  std::uint32_t bits = 0;
  while (!t.empty()) {
    const std::size_t comma = t.find(',');
    const std::string_view item = Trim(t.substr(0, comma));
    bool found = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (SameName(names[i], item)) {
        bits |= 1u << i;
        found = true;
      }
    }
    if (!found) BadValue(property, text);
    if (comma == std::string_view::npos) break;
    t = t.substr(comma + 1);
    if (Trim(t).empty()) BadValue(property, text);  // a comma with nothing after it
  }
  return bits;
}

namespace {

// A value is one line of the settings string. One that holds a line break, or that starts with a
// double quote, is written in double quotes with \r, \n, \" and \\ for those characters; any other
// value is written as it is.
std::string QuotedValue(const std::string& value) {
  // A backslash alone doesn't call for quotes, so a path stays readable. Once a value is quoted,
  // its backslashes are doubled so that UnquotedValue can tell them from escapes.
  if (value.find_first_of("\r\n") == std::string::npos && (value.empty() || value.front() != '"')) return value;
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + '"';
}

// The value a line holds: a quoted value unquoted; any other text (a quoted one with an escape it
// does not know included) as it stands.
std::string UnquotedValue(std::string_view text) {
  // The length test keeps a lone quote, which is both first and last character, from passing as a
  // quoted value.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') {
      if (text[i] == '"') return std::string(text);
      out += text[i];
      continue;
    }
    // A backslash right before the closing quote has nothing to escape, so the text is kept as it
    // stands.
    if (i + 2 >= text.size()) return std::string(text);
    switch (text[++i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      default: return std::string(text);
    }
  }
  return out;
}

}  // namespace

std::string PropertiesToString(const std::vector<HexProperty>& properties,
                               const std::function<bool(const std::string&)>& is_public) {
  std::string out;
  for (const std::string& name : PublicPropertyNames()) {
    // Searching from the back finds the last entry of a name, the same one the reader's map ends
    // up with.
    const auto found = std::find_if(properties.rbegin(), properties.rend(),
                                    [&](const HexProperty& p) { return SameName(p.Name, name); });
    // The getter is tested before is_public, so a handler behind it isn't asked about properties
    // that can't be written.
    if (found == properties.rend() || !found->Get || !is_public(name)) continue;
    out += name + "=" + QuotedValue(found->Get()) + "\r\n";
  }
  return out;
}

// Lines without an equals sign, names that aren't public and properties without a setter are
// skipped silently. An exception from a setter goes straight to the caller, with the earlier lines
// already applied.
void PropertiesFromString(const std::vector<HexProperty>& properties, std::string_view text,
                          const std::function<bool(const std::string&)>& is_public) {
  // The property a name names: the last one given wins, so that the window's own can stand in
  // for the core's.
  std::unordered_map<std::string, const HexProperty*> by_name;
  for (const HexProperty& p : properties) by_name[Lower(p.Name)] = &p;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The split is at the first equals sign, so "PrintOptions.PageHeader=a=b" gives the value
    // "a=b". The name is trimmed but the value isn't, which keeps the outer blanks of text
    // properties.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string name(Trim(line.substr(0, equals)));
    const std::string value = UnquotedValue(line.substr(equals + 1));
    if (!is_public(name)) continue;
    const auto it = by_name.find(Lower(name));
    if (it == by_name.end() || !it->second->Set) continue;
    it->second->Set(value);
  }
}

}  // namespace kavelin::hex
