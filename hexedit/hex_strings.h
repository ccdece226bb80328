// Bookmarks and settings as strings, so that a host can keep them from one run to the next.
//
// Bookmark string: empty when no bookmark is set; else 8 upper-case hex digits holding the sum of
// the character codes of what follows, then for each set bookmark (index order) 2 digits index,
// 16 digits position and 2 digits field flag (00 hex field, 01 character field).
//
// Settings string: lines "Name=Value" ending in CR LF, for the public property names in the
// order of their table. Values: True/False, decimal numbers, enumerations and sets by their
// identifiers ("tkAsIs", "[pfSelectionBold,pfMonochrome]"), colours as $00BBGGRR, a character as
// itself or as #n, text as it is.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "hexedit/undo_storage.h"

namespace kavelin::hex {

using THexBookmarks = std::array<THexBookmark, 10>;

std::string BookmarksToString(const THexBookmarks& bookmarks);
// One parsed entry of a bookmark string.
struct THexBookmarkEntry {
  int Index = 0;
  THexBookmark Bookmark;
};
// The entries of a bookmark string in their order; "Invalid Bookmark Format" (EHexEditor) for a
// wrong checksum, a short entry, a digit that is none, an index above 9, a position outside
// 0 ... 2^31 - 1 or a flag other than 00 and 01.
std::vector<THexBookmarkEntry> ParseBookmarks(std::string_view text);

// The public property names, in the order the settings string lists them.
const std::vector<std::string>& PublicPropertyNames();
// Whether a name is in that table (without regard to case).
bool IsPublicPropertyName(std::string_view name);

// A property as the settings string reads and writes it.
struct HexProperty {
  std::string Name;
  std::function<std::string()> Get;
  std::function<void(const std::string& text)> Set;
};

// Value texts. Each parser raises EHexEditor naming the property and the text it refused.
std::string BoolText(bool value);
bool ParseBool(std::string_view property, std::string_view text);
std::string IntText(std::int64_t value);
std::int32_t ParseInt(std::string_view property, std::string_view text);
std::string ColorText(std::uint32_t bgr);  // $00BBGGRR
std::uint32_t ParseColor(std::string_view property, std::string_view text);
std::string CharText(char c);
char ParseChar(std::string_view property, std::string_view text);
std::string EnumText(const std::vector<std::string_view>& names, int value);
int ParseEnum(std::string_view property, std::string_view text, const std::vector<std::string_view>& names);
std::string SetText(const std::vector<std::string_view>& names, std::uint32_t bits);
std::uint32_t ParseSet(std::string_view property, std::string_view text, const std::vector<std::string_view>& names);

// The settings string of `properties` (those whose name `is_public` accepts, in the table's
// order), and the reverse: lines for names that are not public or have no property change
// nothing; a value that cannot be read raises, the lines before it staying applied.
std::string PropertiesToString(const std::vector<HexProperty>& properties,
                               const std::function<bool(const std::string&)>& is_public);
void PropertiesFromString(const std::vector<HexProperty>& properties, std::string_view text,
                          const std::function<bool(const std::string&)>& is_public);

}  // namespace kavelin::hex
