// The executable report on real images made by mingw-w64 (and one MSVC-linked RAR self-extractor),
// on damaged copies of them, and on a few images built here where no real file shows the case.
// Every field of the golden reports is compared with python3-pefile by compare_pefile.py.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/pe/pe_info.h"
#include "platform/text_file.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

std::vector<std::string> Report(std::string_view bytes, const PeReportLimits& limits = {}) {
  std::vector<std::string> lines;
  GetPeInfoFromBytes("test.dll", bytes, lines, limits);
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Little-endian access to a copy of an image, for damaging it.
std::uint32_t Get32(const std::string& d, std::uint64_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(d.at(at + i));
  return v;
}
std::uint16_t Get16(const std::string& d, std::uint64_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d.at(at)) | static_cast<unsigned char>(d.at(at + 1)) << 8);
}
void Put32(std::string& d, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d.at(at + i) = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& d, std::uint64_t at, std::uint16_t v) {
  d.at(at) = static_cast<char>(v);
  d.at(at + 1) = static_cast<char>(v >> 8);
}

// Where the structures of a real image lie, found with the published offsets: enough to cut or
// change one of them.
struct Layout {
  explicit Layout(const std::string& d) : data(d) {
    lfanew = Get32(d, 0x3C);
    file_header = lfanew + 4;
    optional_header = file_header + 20;
    plus = Get16(d, optional_header) == 0x20B;
    sections = optional_header + Get16(d, file_header + 16);
    section_count = Get16(d, file_header + 2);
    directories = optional_header + (plus ? 112 : 96);
  }
  std::uint32_t DirectoryRva(int n) const { return Get32(data, directories + 8 * n); }
  std::uint64_t Offset(std::uint32_t rva) const {
    for (int i = 0; i < section_count; ++i) {
      const std::uint64_t h = sections + 40 * i;
      const std::uint32_t va = Get32(data, h + 12), raw = Get32(data, h + 16), ptr = Get32(data, h + 20);
      if (rva >= va && rva < va + raw) return ptr + (rva - va);
    }
    ADD_FAILURE() << "rva " << rva << " maps nowhere";
    return 0;
  }
  std::uint64_t SectionHeader(int i) const { return sections + 40 * i; }
  std::uint64_t ExportDirectory() const { return Offset(DirectoryRva(0)); }
  std::uint64_t ImportDescriptor(int k) const { return Offset(DirectoryRva(1)) + 20 * k; }

  const std::string& data;
  std::uint64_t lfanew, file_header, optional_header, sections, directories;
  int section_count;
  bool plus;
};

std::string FixtureBytes(const char* name) { return test::ReadFile(test::Fixture(std::string("pe/") + name)); }

// --- real images -------------------------------------------------------------------------------

class GoldenReport : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenReport, MatchesTheCheckedReport) {
  const auto path = test::Fixture(std::string("pe/") + GetParam());
  std::vector<std::string> lines;
  GetPeFileInfo(path.string(), lines);
  const auto golden = SplitLines(test::ReadFile(path.string() + ".report"));
  ASSERT_GT(golden.size(), 50u);
  ASSERT_EQ(lines.size(), golden.size());
  // The title quotes the name as handed in; the golden reports were made with the bare name.
  EXPECT_EQ(lines[0], "PE FORMAT FILE INFOMATION OF " + path.string());
  EXPECT_EQ(golden[0], std::string("PE FORMAT FILE INFOMATION OF ") + GetParam());
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], golden[i]) << "line " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenReport,
                         ::testing::Values("peflib32.dll", "pefapp32.exe", "peflib64.dll", "pefapp64.exe",
                                           "rar_sfx.exe"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST(PeReport, WideImageIsReadInItsOwnLayout) {
  const auto lines = Report(FixtureBytes("pefapp64.exe"));
  EXPECT_TRUE(Contains(lines, "ImageBase:          \t140000000"));
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("BaseOfData:", 0) == 0; }));
  // 64-bit thunks: 8 bytes apart, the ordinal flag in bit 63.
  EXPECT_TRUE(Contains(lines, "\t0000D090\t0000D460\t0001\tpef_add\t"));
  EXPECT_TRUE(Contains(lines, "\t0000D098\t8000000000000005\t-\tOrd:00000005\t"));
  EXPECT_TRUE(Contains(lines, "\t0000D0A0\t0000D46A\t0009\tpef_upper\t"));
}

TEST(PeReport, ExportSlotsWithoutAddressAreEmptyAndUnnamedOnesShowADash) {
  const auto lines = Report(FixtureBytes("peflib32.dll"));
  auto at = std::find(lines.begin(), lines.end(), "Ordinal \tRVA     \tFunctionName");
  ASSERT_NE(at, lines.end());
  const std::vector<std::string> table(at + 1, at + 13);
  const std::vector<std::string> expected = {
      "0001    \t000014B0\tpef_add\t", "0002    \t000014B9\tpef_mul\t", "", "",
      "0005    \t000014C3\t-\t",        "",
      "0007    \t00003008\tpef_version\t",
      // A forwarder: its address points into the export directory, at "kernel32.GetTickCount".
      "0008    \t00007093\tpef_ticks\t", "0009    \t000014E6\tpef_upper\t", "", "", "000C    \t000014CD\t-\t"};
  EXPECT_EQ(table, expected);
}

TEST(PeReport, ExecutableWithoutExports) {
  const auto lines = Report(FixtureBytes("pefapp32.exe"));
  auto at = std::find(lines.begin(), lines.end(), "Can't get Export Directory!");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at - 1), " ");
  EXPECT_EQ(*(at + 1), std::string(89, '-'));
  EXPECT_EQ(*(at + 3), "Import Table");
  EXPECT_FALSE(Contains(lines, "Export Functions Table"));
}

TEST(PeReport, TitleQuotesTheNameAsHandedIn) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "a b");
  std::filesystem::copy_file(test::Fixture("pe/peflib32.dll"), dir / "a b" / "Bibliothek ä.DLL");
  const std::string name = (dir / "a b" / ".." / "a b" / "Bibliothek ä.DLL").string();
  std::vector<std::string> lines = {"kept"};
  GetPeFileInfo(name, lines);
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0], "kept");  // the report is appended
  EXPECT_EQ(lines[1], "PE FORMAT FILE INFOMATION OF " + name);
}

// --- files that are no image -------------------------------------------------------------------

TEST(PeReport, FilesThatCannotBeLoadedOrAreNoImage) {
  test::TempDir dir;
  test::WriteFile(dir / "empty.exe", "");
  test::WriteFile(dir / "text.exe", "This is a text file named .exe\n");
  test::WriteFile(dir / "mz.exe", "MZ");
  std::string far = FixtureBytes("peflib32.dll");
  Put32(far, 0x3C, 0xFFFFFFFC);  // the signature's offset points past the end, near 2^32
  test::WriteFile(dir / "far.exe", far);
  std::string ne = FixtureBytes("peflib32.dll");
  ne[Layout(ne).lfanew + 2] = 1;  // "PE\1\0"
  test::WriteFile(dir / "ne.exe", ne);
  std::string cut_lfanew = FixtureBytes("peflib32.dll").substr(0, 0x3E);
  test::WriteFile(dir / "cut_lfanew.exe", cut_lfanew);
  std::string cut_signature = FixtureBytes("peflib32.dll");
  cut_signature.resize(Layout(cut_signature).lfanew + 2);
  test::WriteFile(dir / "cut_signature.exe", cut_signature);
  std::filesystem::create_directories(dir / "folder.exe");
  ASSERT_EQ(::mkfifo((dir / "fifo.exe").c_str(), 0600), 0);
  // Larger than the cap: refused before anything is read (the file is sparse).
  {
    test::WriteFile(dir / "huge.exe", "MZ");
    ASSERT_EQ(::truncate((dir / "huge.exe").c_str(), static_cast<off_t>(kPeFileSizeCap + 1)), 0);
  }
  struct Case {
    const char* name;
    const char* line;
  } cases[] = {
      {"missing.exe", "Failed to load file!"},    {"empty.exe", "Failed to load file!"},
      {"folder.exe", "Failed to load file!"},     {"fifo.exe", "Failed to load file!"},
      {"huge.exe", "Failed to load file!"},       {"text.exe", "The file is not a PE file!"},
      {"mz.exe", "The file is not a PE file!"},   {"far.exe", "The file is not a PE file!"},
      {"ne.exe", "The file is not a PE file!"},   {"cut_lfanew.exe", "The file is not a PE file!"},
      {"cut_signature.exe", "The file is not a PE file!"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    GetPeFileInfo((dir / c.name).string(), lines);
    EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.name;
  }
}

// --- damaged real images -----------------------------------------------------------------------

// A copy of a fixture, cut or changed where `damage` says, must report `line` (and not crash).
struct Damage {
  const char* what;
  const char* fixture;
  std::string (*damage)(std::string);
  std::string line;
};

std::string CutAt(std::string d, std::uint64_t at) {
  d.resize(at);
  return d;
}

const Damage kDamages[] = {
    {"cut in the file header", "peflib32.dll",
     [](std::string d) { return CutAt(d, Layout(d).file_header + 10); }, "Unable to get FileHeaderInfo!"},
    {"cut in the optional header", "peflib64.dll",
     [](std::string d) { return CutAt(d, Layout(d).optional_header + 100); }, "Unable to get OptionHeaderInfo!"},
    // The directory entries are part of the header: 224 bytes in PE32, 240 in PE32+.
    {"cut in the data directories", "peflib32.dll",
     [](std::string d) { return CutAt(d, Layout(d).optional_header + 223); }, "Unable to get OptionHeaderInfo!"},
    {"cut in the wide data directories", "peflib64.dll",
     [](std::string d) { return CutAt(d, Layout(d).optional_header + 239); }, "Unable to get OptionHeaderInfo!"},
    {"cut right after the data directories", "peflib32.dll",
     [](std::string d) { return CutAt(d, Layout(d).optional_header + 224); }, "ImageBase:          \t6B0C0000"},
    {"cut in the third section header", "peflib32.dll",
     [](std::string d) { return CutAt(d, Layout(d).SectionHeader(2) + 20); }, "Section header 3 lies outside the file!"},
    {"cut in the export directory", "peflib64.dll",
     [](std::string d) { return CutAt(d, Layout(d).ExportDirectory() + 20); },
     "The export directory lies outside the file!"},
    {"cut in the export address table", "peflib32.dll",
     [](std::string d) { return CutAt(d, Layout(d).Offset(Get32(d, Layout(d).ExportDirectory() + 28)) + 4 * 6 + 2); },
     "Export function 7 lies outside the file!"},
    {"cut in the second import descriptor", "pefapp64.exe",
     [](std::string d) { return CutAt(d, Layout(d).ImportDescriptor(1) + 10); },
     "Import descriptor 2 lies outside the file!"},
    {"cut in the thunks of the first import", "peflib64.dll",
     [](std::string d) {
       const Layout l(d);
       return CutAt(d, l.Offset(Get32(d, l.ImportDescriptor(0))) + 8 * 3 + 4);
     },
     "Thunk 4 lies outside the file!"},
    {"more sections than the file holds", "peflib32.dll",
     [](std::string d) {
       Put16(d, Layout(d).file_header + 2, 0xFFFF);
       return d;
     },
     // Headers are read while they lie wholly inside the file: (14336 - 0x178) / 40 of them.
     "Section header 350 lies outside the file!"},
    {"more export functions than the table holds", "peflib32.dll",
     [](std::string d) {
       Put32(d, Layout(d).ExportDirectory() + 20, 0xFFFFFFFF);
       return d;
     },
     // .edata holds 0x200 bytes from RVA 0x7000; the table starts at 0x7028.
     "Export function 119 lies outside the file!"},
    {"name ordinals outside every section", "peflib32.dll",
     [](std::string d) {
       Put32(d, Layout(d).ExportDirectory() + 36, 0x7FFFFFF0);
       return d;
     },
     "Export name 1 lies outside the file!"},
    {"names outside every section", "peflib32.dll",
     [](std::string d) {
       Put32(d, Layout(d).ExportDirectory() + 32, 0x7FFFFFF0);
       return d;
     },
     "0001    \t000014B0\t(name outside the file)\t"},
    {"an export base that wraps", "peflib32.dll",
     [](std::string d) {
       Put32(d, Layout(d).ExportDirectory() + 16, 0xFFFFFFFF);
       return d;
     },
     "0000    \t000014B9\tpef_mul\t"},  // Base + 1 in 32 bits
    {"import directory outside every section", "pefapp32.exe",
     [](std::string d) {
       Put32(d, Layout(d).directories + 8, 0x7FFFFFF0);
       return d;
     },
     "Can't get ImportDesc!"},
    {"import library name outside every section", "pefapp32.exe",
     [](std::string d) {
       Put32(d, Layout(d).ImportDescriptor(0) + 12, 0x7FFFFFF0);
       return d;
     },
     "\t0000E08C\t00000000\t00000000\t7FFFFFF0\t0000E198\t"},
    {"a thunk that is no RVA and no ordinal", "pefapp32.exe",
     [](std::string d) {
       const Layout l(d);
       Put32(d, l.Offset(Get32(d, l.ImportDescriptor(0))), 0x7FFFFFF0);
       return d;
     },
     "\t0000E08C\t7FFFFFF0\t-\tMemAddr:7FFFFFF0\t"},
    {"upper bits 8001 are no import by ordinal", "pefapp32.exe",
     [](std::string d) {
       const Layout l(d);
       Put32(d, l.Offset(Get32(d, l.ImportDescriptor(0)) + 4), 0x80010005);
       return d;
     },
     "\t0000E090\t80010005\t-\tMemAddr:80010005\t"},
    {"only one data directory entry", "peflib32.dll",
     [](std::string d) {
       const Layout l(d);
       Put32(d, l.directories - 4, 1);  // NumberOfRvaAndSizes
       return d;
     },
     "RVA\t00007000\t00000000\t00000000\t00000000\t00000000\t00000000\t00000000\t00000000\t00000000\t"
     "00000000\t00000000\t00000000\t00000000\t00000000\t00000000\t00000000\t"},
    {"export section raw size shorter than the table", "peflib32.dll",
     [](std::string d) {
       // .edata (section 6) keeps only the directory: the RVAs behind it map nowhere now, so
       // the functions block is left out and the library name is empty.
       Put32(d, Layout(d).SectionHeader(5) + 16, 0x28);
       return d;
     },
     "DllName:              \t"},
    {"the first of two overlapping sections wins", "peflib32.dll",
     [](std::string d) {
       // .text now claims every RVA up to 0x21000, past the end of the file.
       Put32(d, Layout(d).SectionHeader(0) + 16, 0x20000);
       return d;
     },
     "The export directory lies outside the file!"},
    {"names with control and ANSI bytes", "peflib32.dll",
     [](std::string d) {
       const Layout l(d);
       const std::uint64_t name = l.Offset(Get32(d, l.ExportDirectory() + 12));
       d[name] = '\n';
       d[name + 1] = static_cast<char>(0xE9);
       return d;
     },
     "DllName:              \t?\xC3\xA9" "flib32.dll"},
    {"two names for one ordinal: the first is shown", "peflib32.dll",
     [](std::string d) {
       const Layout l(d);
       const std::uint64_t ordinals = l.Offset(Get32(d, l.ExportDirectory() + 36));
       Put16(d, ordinals + 2, Get16(d, ordinals));  // pef_mul's name now also names slot 0
       return d;
     },
     "0002    \t000014B9\t-\t"},
};

class DamagedImage : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedImage, ReportsAClearLine) {
  const Damage& c = GetParam();
  const auto lines = Report(c.damage(FixtureBytes(c.fixture)));
  EXPECT_TRUE(Contains(lines, c.line)) << c.what << "\n" << Joined(lines);
  EXPECT_EQ(lines.at(0), "PE FORMAT FILE INFOMATION OF test.dll");
}

INSTANTIATE_TEST_SUITE_P(Real, DamagedImage, ::testing::ValuesIn(kDamages), [](const auto& info) {
  std::string name = info.param.what;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

TEST(PeReport, CutHeadersLeaveTheOtherBlocksEmpty) {
  std::string d = FixtureBytes("peflib32.dll");
  const auto lines = Report(CutAt(d, Layout(d).file_header + 10));
  const std::string rule(89, '-');
  std::string rva = "RVA\t", size = "Size\t";
  for (int k = 0; k < 16; ++k) {
    rva += "00000000\t";
    size += "00000000\t";
  }
  const std::vector<std::string> expected = {
      "PE FORMAT FILE INFOMATION OF test.dll", rule, " ", "Unable to get FileHeaderInfo!", rule, " ",
      "Unable to get OptionHeaderInfo!", rule, " ", "Section Table", rule,
      "Name    \tVAddress\tVSize   \tROffset \tRSize   \tFlags\t", " ", "Data Directory", rule,
      "Name\tExpTable\tImpTable\tResource\tException\tSecurity\tRelotion\tDebug\t\tCopyright\tGlobalptr\t"
      "TlsTable\tLoadconfig\tBoundImport\tIAT\t\tDelayImport\tCOM\t\tNoUse\t",
      rva, size, " ", "Can't get Export Directory!", rule, " ", "Can't get ImportDesc!", rule};
  EXPECT_EQ(lines, expected);
}

// Every cut of two real images: whatever is left, the report starts as it should and the
// sanitizer build finds no read outside the bytes.
TEST(PeReport, EveryCutOfARealImage) {
  for (const char* name : {"peflib32.dll", "peflib64.dll"}) {
    const std::string full = FixtureBytes(name);
    const std::size_t whole = Report(full).size();
    for (std::size_t size = 1; size < full.size(); size += size < 0x400 ? 1 : 29) {
      const auto lines = Report(std::string_view(full).substr(0, size));
      ASSERT_FALSE(lines.empty());
      if (lines.size() == 1) {
        EXPECT_EQ(lines[0], "The file is not a PE file!") << name << " cut at " << size;
      } else {
        EXPECT_EQ(lines[0], "PE FORMAT FILE INFOMATION OF test.dll");
        EXPECT_LE(lines.size(), whole + 40) << name << " cut at " << size;
      }
    }
  }
}

// --- images built here -------------------------------------------------------------------------

// A PE32 image with one section: headers in the first 0x200 bytes, the section ".data" at RVA
// 0x1000 holding `body` from file offset 0x200, the export and import directories at the given RVAs.
std::string MakeImage(const std::string& body, std::uint32_t export_rva, std::uint32_t import_rva) {
  std::string d(0x200, '\0');
  d[0] = 'M';
  d[1] = 'Z';
  Put32(d, 0x3C, 0x40);
  std::memcpy(&d[0x40], "PE\0\0", 4);
  const std::uint64_t fh = 0x44, oh = fh + 20;
  Put16(d, fh + 0, 0x14C);
  Put16(d, fh + 2, 1);
  Put16(d, fh + 16, 224);
  Put16(d, oh, 0x10B);
  Put32(d, oh + 92, 16);
  Put32(d, oh + 96, export_rva);
  Put32(d, oh + 104, import_rva);
  const std::uint64_t sh = oh + 224;
  std::memcpy(&d[sh], ".data", 5);
  Put32(d, sh + 8, static_cast<std::uint32_t>(body.size()));
  Put32(d, sh + 12, 0x1000);
  Put32(d, sh + 16, static_cast<std::uint32_t>(body.size()));
  Put32(d, sh + 20, 0x200);
  return d + body;
}

// Thunk RVAs are 32-bit: an array at the top of the address space goes on from 00000000.
TEST(PeReport, ThunkAddressesStayIn32Bits) {
  std::string body(0x1010, '\0');
  Put32(body, 0, 0xFFFFFFF8);   // OriginalFirstThunk
  Put32(body, 12, 0xFFFFF100);  // Name
  Put32(body, 16, 0xFFFFFFF8);  // FirstThunk
  std::memcpy(&body[0x100], "x.dll", 5);
  Put32(body, 0xFF8, 0x80000001);
  Put32(body, 0xFFC, 0x80000002);
  Put32(body, 0x1000, 0x80000003);
  std::string image = MakeImage(body, 0, 0xFFFFF000);
  Put32(image, 0x44 + 20 + 224 + 12, 0xFFFFF000);  // the section's address
  const auto lines = Report(image);
  for (const char* line : {"\tFFFFFFF8\t80000001\t-\tOrd:00000001\t", "\tFFFFFFFC\t80000002\t-\tOrd:00000002\t",
                           "\t00000000\t80000003\t-\tOrd:00000003\t"})
    EXPECT_TRUE(Contains(lines, line)) << line << "\n" << Joined(lines);
}

TEST(PeReport, ExportTableHasAtMost65536Slots) {
  // Directory at 0x1000, 65,537 functions at 0x1100, all at address 0x1000.
  std::string body(0x100 + 4 * 65537, '\0');
  Put32(body, 20, 65537);
  Put32(body, 28, 0x1100);
  for (std::uint32_t i = 0; i < 65537; ++i) Put32(body, 0x100 + 4 * i, 0x1000);
  const auto lines = Report(MakeImage(body, 0x1000, 0));
  ASSERT_GT(lines.size(), 65536u);
  EXPECT_EQ(lines[lines.size() - 5], "FFFF    \t00001000\t-\t");  // ordinal Base 0 + 65535
  EXPECT_EQ(lines[lines.size() - 4], "Only the first 65536 of 65537 export functions are shown!");
  EXPECT_EQ(lines[lines.size() - 3], " ");
  EXPECT_EQ(lines[lines.size() - 2], "Can't get ImportDesc!");
}

TEST(PeReport, NameOrdinalsLongerThanTheFileEndTheirWalk) {
  // Name ordinals that name no slot (0xFFFF) in 64 KB mapped by 999 sections at 999 addresses one
  // after another: an ordinal array of 32 million entries in a file of 200 KB.
  constexpr int kSections = 1000;
  constexpr std::uint32_t kRaw = 0x10000;
  std::string body(2 * kRaw, '\xFF');
  Put32(body, 16, 1);            // Base
  Put32(body, 20, 1);            // NumberOfFunctions
  Put32(body, 24, 0xFFFFFFFF);   // NumberOfNames
  Put32(body, 28, 0x1000 + 40);  // AddressOfFunctions: the slot holds 0xFFFFFFFF
  Put32(body, 36, 0x1000 + 44);  // AddressOfNameOrdinals
  std::string image = MakeImage(body, 0x1000, 0);
  const std::uint64_t fh = 0x44, sh = fh + 20 + 224;
  Put16(image, fh + 2, kSections);
  const std::uint64_t raw = (sh + 40 * kSections + 0x1FF) & ~std::uint64_t{0x1FF};
  image.insert(0x200, std::string(raw - 0x200, '\0'));
  for (int i = 0; i < kSections; ++i) {
    // Section 0 holds the directory; the others all map the second 64 KB.
    const std::uint64_t h = sh + 40 * i;
    std::memcpy(&image[h], ".data", 5);
    Put32(image, h + 8, kRaw);
    Put32(image, h + 12, 0x1000 + kRaw * i);
    Put32(image, h + 16, kRaw);
    Put32(image, h + 20, static_cast<std::uint32_t>(raw + (i == 0 ? 0 : kRaw)));
  }
  const auto lines = Report(image);
  EXPECT_EQ(lines[lines.size() - 5], "0001    \tFFFFFFFF\t-\t") << Joined(lines);
  EXPECT_EQ(lines[lines.size() - 4], "Export name " + std::to_string(image.size() / 2 + 1) + " lies outside the file!");
}

TEST(PeReport, ImportDescriptorsThatNeverEndStopAtTheSectionEnd) {
  // 100 copies of one descriptor and no terminator; each one's thunks are the descriptor table
  // itself, read as thunk values until a zero one.
  std::string body(100 * 20, '\0');
  for (int k = 0; k < 100; ++k) {
    Put32(body, 20 * k + 0, 0x1000);   // OriginalFirstThunk: the descriptor table
    Put32(body, 20 * k + 12, 0x1000);  // Name: the same bytes
    Put32(body, 20 * k + 16, 0x1000);  // FirstThunk
  }
  const auto lines = Report(MakeImage(body, 0, 0x1000));
  EXPECT_EQ(lines.back(), "Import descriptor 101 lies outside the file!");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "DllName     \tFirstThunk\tTimeStamp\tForwardChin\tName    \tFirstThunk"),
            100);
}

TEST(PeReport, LongReportsAreCut) {
  // 50,000 descriptors whose thunks are one shared array of 20,000 imports: 10^9 lines uncut.
  const std::uint32_t descriptors = 50000, thunks = 20000;
  const std::uint32_t table = 0x1000, array = table + 20 * (descriptors + 1);
  const std::uint32_t hint_name = array + 4 * (thunks + 1);
  std::string body(hint_name + 16 - 0x1000, '\0');
  for (std::uint32_t k = 0; k < descriptors; ++k) {
    Put32(body, 20 * k + 0, array);
    Put32(body, 20 * k + 12, hint_name + 2);
    Put32(body, 20 * k + 16, array);
  }
  for (std::uint32_t n = 0; n < thunks; ++n) Put32(body, array - 0x1000 + 4 * n, hint_name);
  std::memcpy(&body[hint_name - 0x1000 + 2], "Sleep", 5);
  const std::string image = MakeImage(body, 0, table);

  PeReportLimits limits;
  limits.max_lines = 100000;  // the default of 1,000,000 works the same, ten times slower
  const auto lines = Report(image, limits);
  EXPECT_EQ(lines.size(), 100001u);
  EXPECT_EQ(lines.back(), "The report was cut after 100000 lines!");
  EXPECT_TRUE(lines[lines.size() - 2].ends_with("\t0000\tSleep\t")) << lines[lines.size() - 2];

  PeReportLimits small;
  small.max_bytes = 10000;
  const auto cut = Report(image, small);
  EXPECT_EQ(cut.back(), "The report was cut after 10000 bytes!");
  EXPECT_LE(Joined(std::vector<std::string>(cut.begin(), cut.end() - 1)).size(), 10000u);
}

TEST(PeReport, EndlessNamesAreCutAt4096Bytes) {
  // An import whose name fills the rest of the file with no zero byte, and one cut by the end.
  std::string body(0x40 + 8000, 'A');
  std::fill(body.begin(), body.begin() + 0x40, '\0');
  Put32(body, 0, 0x1020);
  Put32(body, 12, 0x1030);
  Put32(body, 16, 0x1020);
  Put32(body, 0x20, 0x1040);             // hint/name at 0x1040: hint "AA", then 7998 bytes of 'A'
  Put32(body, 0x24, 0x1000 + 0x40 + 7996);  // hint, then 2 bytes and the end of the file
  const auto lines = Report(MakeImage(body, 0, 0x1000));
  EXPECT_TRUE(Contains(lines, "\t00001020\t00001040\t4141\t" + std::string(4096, 'A') + "\t")) << Joined(lines);
  EXPECT_TRUE(Contains(lines, "\t00001024\t00002F7C\t4141\t(name outside the file)\t"));
}

}  // namespace
}  // namespace kavelin
