// The executable report: the PE headers, section table, data directory, exports and imports of
// an .exe, .dll, .ocx or .ax file as text lines, for the PE panel and for `pereport`.
//
// The lines are UTF-8: names read from the file are decoded from the ANSI code page, with control
// characters shown as "?" so that a hostile name cannot break the report's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavelin {

// The report reads the whole file into memory (no mapping: a file that another process truncates
// cannot fault the program); larger files give "Failed to load file!".
inline constexpr std::uint64_t kPeFileSizeCap = std::uint64_t{1} << 30;

struct PeReportLimits {
  // After this many lines (or this much text) the report ends with a line saying it was cut.
  std::size_t max_lines = 1000000;
  std::size_t max_bytes = std::size_t{64} << 20;
};

// Appends the report of the file to `Lines`: "Failed to load file!" when it is empty, unreadable,
// not a regular file or larger than kPeFileSizeCap; "The file is not a PE file!" without the two
// signatures; else the title (quoting `FileName` as handed in) and the blocks.
void GetPeFileInfo(const std::string& FileName, std::vector<std::string>& Lines,
                   const PeReportLimits& limits = {});

// The same for an image already in memory, titled with `FileName`.
void GetPeInfoFromBytes(std::string_view FileName, std::string_view bytes, std::vector<std::string>& Lines,
                        const PeReportLimits& limits = {});

}  // namespace kavelin
