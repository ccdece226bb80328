/*
 * Holds an INI file in memory as a list of lines, each with its text and, for headers and keys,
 * the parsed names and value. The constructor fills the list; reads go through FindKey, which
 * first asks FindSection for the lines to search, and writes change, insert or erase entries of
 * the same list. Nothing reaches the disk until UpdateFile joins the texts and replaces the file,
 * so comments, blank lines and untouched entries keep their wording. A failed load is remembered
 * in load_error_ and blocks that save.
 */
#include "platform/ini_file.h"

#include <algorithm>
#include <cctype>

#include "platform/text_file.h"

namespace kavelin {
namespace {

// The result is a view into the caller's characters and must not outlive them. The cast to
// unsigned char matters because std::isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Takes leading blanks, one sign, then decimal digits or hexadecimal ones after $ or 0x.
// Everything left must be a digit, so "12 " and "1 ; note" give no value.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // A bare sign or prefix, such as "-" or "0x", is no number rather than zero.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // The limit is tested after each digit, so the 64-bit value cannot overflow however long the
    // text is. Decimal may reach 2147483648 here because "-2147483648" needs it; without the minus
    // the final range check refuses it.
    value = value * base + digit;
    // Hexadecimal may spell a negative number in two's complement ($FFFFFFFF is -1).
    if (value > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL)) return std::nullopt;
  }
  // $FFFFFFFF becomes -1 here, before the sign is applied, so -$FFFFFFFF gives 1.
  if (base == 16 && value > 0x7FFFFFFFLL) value -= 0x100000000LL;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// An empty list can mean a missing file, an empty one or a failure; only a non-empty error marks
// the failure. The error pointer must not be null.
std::vector<std::string> ReadListFile(const std::filesystem::path& path, std::string* error) {
  error->clear();
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  const auto data = ReadWholeFile(path, kMaxListFileSize, error);
  if (!data) {
    if (error->empty()) *error = path.string() + " cannot be read";
    return {};
  }
  return SplitLines(*data);
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
  std::string current;
  for (const std::string& text : ReadListFile(path_, &load_error_)) {
    Line line;
    line.text = text;
    std::string_view t = Trim(text);
    if (t.size() >= 2 && t.front() == '[' && t.find(']') != std::string_view::npos) {
      line.kind = Line::kSection;
      // The first ] ends the name and what follows it is ignored: "[ Main ] ; note" is section
      // "Main".
      line.section = std::string(Trim(t.substr(1, t.find(']') - 1)));
      current = line.section;
    } else if (!t.empty() && t.front() != ';' && t.front() != '#' && t.find('=') != std::string_view::npos) {
      line.kind = Line::kKey;
      line.section = current;
      line.key = std::string(Trim(t.substr(0, t.find('='))));
      // Only the first = splits the line, so "a = b=c" gives key "a" and value "b=c". A trailing
      // remark stays part of the value.
      line.value = std::string(Trim(t.substr(t.find('=') + 1)));
    }
    lines_.push_back(std::move(line));
  }
}

// Gives the body of the first section of that name as a half-open range without its header:
// headers at 3 and 7 give 4 and 7. The header is thus always at first - 1, which EraseSection
// relies on.
std::optional<std::pair<std::size_t, std::size_t>> IniFile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Line::kSection && SameName(lines_[i].section, section)) {
      std::size_t end = i + 1;
      while (end < lines_.size() && lines_[end].kind != Line::kSection) ++end;
      return std::make_pair(i + 1, end);
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> IniFile::FindKey(std::string_view section, std::string_view key) const {
  auto range = FindSection(section);
  if (!range) return std::nullopt;
  for (std::size_t i = range->first; i < range->second; ++i) {
    if (lines_[i].kind == Line::kKey && SameName(lines_[i].key, key)) return i;
  }
  return std::nullopt;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  auto index = FindKey(section, key);
  return index ? lines_[*index].value : std::string(def);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const {
  auto index = FindKey(section, key);
  if (!index) return def;
  // Text that is no number or does not fit 32 bits gives the default, just like an absent key.
  return ParseInt32(lines_[*index].value).value_or(def);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Any non-zero number is true; a word such as "yes" does not parse and gives the default.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindKey(section, key).has_value();
}

bool IniFile::SectionExists(std::string_view section) const { return FindSection(section).has_value(); }

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (auto range = FindSection(section)) {
    for (std::size_t i = range->first; i < range->second; ++i) {
      if (lines_[i].kind == Line::kKey) keys.push_back(lines_[i].key);
    }
  }
  return keys;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // A value is one line: a line break would turn the rest into a key of its own.
  std::string clean(value.substr(0, value.find_first_of("\r\n")));
  if (auto index = FindKey(section, key)) {
    Line& line = lines_[*index];
    line.value = clean;
    // The key keeps the spelling it has in the file, but spaces around the = are dropped.
    line.text = line.key + "=" + clean;
    return;
  }
  Line line;
  line.kind = Line::kKey;
  line.section = std::string(section);
  line.key = std::string(key);
  line.value = clean;
  line.text = line.key + "=" + clean;
  if (auto range = FindSection(section)) {
    // After the section's last key, before any blank lines that separate it from the next one.
    std::size_t at = range->second;
    while (at > range->first && lines_[at - 1].kind == Line::kOther && Trim(lines_[at - 1].text).empty()) --at;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    return;
  }
  Line header;
  header.kind = Line::kSection;
  header.section = std::string(section);
  header.text = "[" + header.section + "]";
  lines_.push_back(std::move(header));
  lines_.push_back(std::move(line));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  if (auto index = FindKey(section, key)) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*index));
}

void IniFile::EraseSection(std::string_view section) {
  // The range is looked up again each time because erasing shifts the indexes; the loop ends once
  // no section of that name is left, duplicates included.
  while (auto range = FindSection(section)) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(range->first - 1),
                 lines_.begin() + static_cast<std::ptrdiff_t>(range->second));
  }
}

std::string IniFile::Text() const {
  std::string text;
  for (const Line& line : lines_) {
    text += line.text;
    text += '\n';
  }
  return text;
}

bool IniFile::UpdateFile(std::string* error) const {
  // Saving after a failed load would replace contents that were never read. A missing file sets no
  // error, so it can be created here.
  if (!load_error_.empty()) {
    if (error) *error = load_error_ + " (what it holds is not known)";
    return false;
  }
  return WriteFileAtomically(path_, Text(), error);
}

}  // namespace kavelin
