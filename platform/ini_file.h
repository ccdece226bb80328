// Settings files in the classic INI form, with the semantics the program's settings rely on:
// section and key names compare without regard to letter case, values are kept verbatim (no
// escapes; surrounding blanks are trimmed), and a write keeps every other section, key, comment
// and the order of the file. Integer reads fall back to the default for anything that is not a
// whole number (decimal, or hexadecimal after "$" or "0x").
//
// Reads come from the file as it was loaded; writes change the loaded copy, and `UpdateFile`
// puts it on disk (through a temporary file renamed into place, so that a failed write leaves the
// previous file whole).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelin {

class IniFile {
 public:
  // Loads `path`; a missing file is an empty one. A file that is there but cannot be read (no
  // permission, an I/O error, not a regular file, larger than the cap) reads as empty too, and
  // `LoadError` says why: `UpdateFile` then leaves it as it is.
  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& FileName() const { return path_; }
  const std::string& LoadError() const { return load_error_; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  bool SectionExists(std::string_view section) const;
  std::vector<std::string> ReadSection(std::string_view section) const;  // key names in order

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

  // Writes the file (creating its folder when missing). Returns false with `error` filled when the
  // file cannot be written, or could not be read (what it holds is not known); the file on disk is
  // then unchanged.
  bool UpdateFile(std::string* error = nullptr) const;

  // The file's text as `UpdateFile` would write it.
  std::string Text() const;

 private:
  struct Line {
    std::string text;     // the line as read or written
    std::string section;  // set for a section header
    std::string key;      // set for a key line
    std::string value;
    enum Kind { kOther, kSection, kKey } kind = kOther;
  };

  // Index range [begin, end) of a section's lines after its header; nullopt when missing.
  std::optional<std::pair<std::size_t, std::size_t>> FindSection(std::string_view section) const;
  std::optional<std::size_t> FindKey(std::string_view section, std::string_view key) const;

  std::filesystem::path path_;
  std::vector<Line> lines_;
  std::string load_error_;
};

// The size above which a settings or list file is not read (a wrong path cannot fill memory).
inline constexpr std::uint64_t kMaxListFileSize = 64u << 20;

// Reads a settings or list file as lines: a missing file has none; one that is there but cannot be
// read gives none with `error` saying why (empty otherwise).
std::vector<std::string> ReadListFile(const std::filesystem::path& path, std::string* error);

// The class library's string-to-integer rule: optional blanks, an optional sign, then decimal
// digits, or hexadecimal digits after "$", "0x" or "0X"; the whole text must be used and the value
// must fit in 32 signed bits.
std::optional<std::int32_t> ParseInt32(std::string_view text);

}  // namespace kavelin
