#include "app/pe/pe_info.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "app/pe/pe_image.h"
#include "platform/codepage.h"
#include "platform/text_file.h"

namespace kavelin {
namespace {

using pe::PeImage;

const std::string kRule(89, '-');

// Export directory (40 bytes at data-directory entry 0):
//   +0 Characteristics  +4 TimeDateStamp  +8 MajorVersion(16)  +10 MinorVersion(16)  +12 Name
//   +16 Base  +20 NumberOfFunctions  +24 NumberOfNames  +28 AddressOfFunctions
//   +32 AddressOfNames  +36 AddressOfNameOrdinals
constexpr std::uint64_t kExportDirectorySize = 40;
constexpr std::uint64_t kEdCharacteristics = 0;
constexpr std::uint64_t kEdTimeDateStamp = 4;
constexpr std::uint64_t kEdName = 12;
constexpr std::uint64_t kEdBase = 16;
constexpr std::uint64_t kEdNumberOfFunctions = 20;
constexpr std::uint64_t kEdNumberOfNames = 24;
constexpr std::uint64_t kEdAddressOfFunctions = 28;
constexpr std::uint64_t kEdAddressOfNames = 32;
constexpr std::uint64_t kEdAddressOfNameOrdinals = 36;
// Ordinals are 16 bits, so no export table has more slots than this.
constexpr std::uint64_t kMaxExportSlots = 65536;

// Import descriptor (20 bytes each, from data-directory entry 1, up to one whose FirstThunk is 0):
//   +0 OriginalFirstThunk  +4 TimeDateStamp  +8 ForwarderChain  +12 Name  +16 FirstThunk
constexpr std::uint64_t kImportDescriptorSize = 20;
constexpr std::uint64_t kIdOriginalFirstThunk = 0;
constexpr std::uint64_t kIdTimeDateStamp = 4;
constexpr std::uint64_t kIdForwarderChain = 8;
constexpr std::uint64_t kIdName = 12;
constexpr std::uint64_t kIdFirstThunk = 16;
// Thunks are 32 bits in PE32 and 64 bits in PE32+; an import by ordinal has the top bit set and
// nothing but the ordinal below it. Hint/name entry: +0 Hint(16), +2 zero-terminated name.
constexpr std::uint64_t kOrdinalOnly32 = 0x8000;          // value >> 16
constexpr std::uint64_t kOrdinalOnly64 = 0x800000000000;  // value >> 16

// Upper-case hexadecimal, zero-padded to at least `digits` (what "%04lX" and "%08lX" print);
// wider values are printed in full.
std::string Hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*" PRIX64, digits, value);
  return text;
}

std::string Hex4(std::uint64_t value) { return Hex(value, 4); }
std::string Hex8(std::uint64_t value) { return Hex(value, 8); }

// A name from the file as report text.
std::string Printable(std::string_view raw) {
  std::string bytes(raw);
  for (char& c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return codepage::AnsiToUtf8(bytes);
}

std::string Outside(const std::string& what) { return what + " lies outside the file!"; }

class PeReport {
 public:
  PeReport(const PeImage& image, std::vector<std::string>& lines, const PeReportLimits& limits)
      : image_(image), lines_(lines), limits_(limits) {}

  void DumpFileHeader();
  void DumpOptionalHeader();
  void DumpSectionTable();
  void DumpDataDirectories();
  void DumpExportDirectory();
  void DumpImportTable();

  // False once the report has been cut; every walk stops then.
  bool Add(std::string line);
  bool Cut() const { return cut_; }

 private:
  struct ExportDirectory {
    std::uint32_t Base, NumberOfFunctions, NumberOfNames, AddressOfFunctions, AddressOfNames,
        AddressOfNameOrdinals;
  };
  struct ImportDescriptor {
    std::uint32_t OriginalFirstThunk, TimeDateStamp, ForwarderChain, Name, FirstThunk;
  };

  void Block(const char* title, const char* first = " ") {
    Add(first);
    Add(title);
    Add(kRule);
  }
  void DumpExportFunctions(const ExportDirectory& dir);
  void DumpImportThunks(const ImportDescriptor& desc);
  // The 32-bit value at an RVA, when it maps into the file.
  std::optional<std::uint32_t> U32AtRva(std::uint64_t rva) const {
    auto at = image_.RvaToPointer(rva);
    return at ? image_.U32(*at) : std::nullopt;
  }

  const PeImage& image_;
  std::vector<std::string>& lines_;
  const PeReportLimits limits_;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  bool cut_ = false;
};

bool PeReport::Add(std::string line) {
  if (cut_) return false;
  if (count_ >= limits_.max_lines || bytes_ + line.size() > limits_.max_bytes) {
    lines_.push_back(count_ >= limits_.max_lines
                         ? "The report was cut after " + std::to_string(limits_.max_lines) + " lines!"
                         : "The report was cut after " + std::to_string(limits_.max_bytes) + " bytes!");
    cut_ = true;
    return false;
  }
  bytes_ += line.size() + 1;
  ++count_;
  lines_.push_back(std::move(line));
  return true;
}

void PeReport::DumpFileHeader() {
  const auto& fh = image_.GetPeFileHeader();
  if (!fh) {
    Block("Unable to get FileHeaderInfo!");
    return;
  }
  Block("FileHeaderInfo");
  Add("Machine:             \t" + Hex4(fh->Machine));
  Add("NumberOfSections:    \t" + Hex4(fh->NumberOfSections));
  Add("TimeDateStamp:       \t" + Hex8(fh->TimeDateStamp));
  Add("PointerToSymbolTable:\t" + Hex8(fh->PointerToSymbolTable));
  Add("NumberOfSymbols:     \t" + Hex8(fh->NumberOfSymbols));
  Add("SizeOfOptionalHeader:\t" + Hex4(fh->SizeOfOptionalHeader));
  Add("Characteristics:     \t" + Hex4(fh->Characteristics));
}

void PeReport::DumpOptionalHeader() {
  const auto& oh = image_.GetPeOptionalHeader();
  if (!oh) {
    Block("Unable to get OptionHeaderInfo!");
    return;
  }
  Block("OptionHeaderInfo", "  ");
  Add("AddressOfEntryPoint:\t" + Hex8(oh->AddressOfEntryPoint));
  Add("ImageBase:          \t" + Hex8(oh->ImageBase));
  Add("BaseOfCode:         \t" + Hex8(oh->BaseOfCode));
  // PE32+ has no such field: its 64-bit ImageBase takes the place.
  if (!oh->pe32_plus) Add("BaseOfData:         \t" + Hex8(oh->BaseOfData));
  Add("SizeOfImage:        \t" + Hex8(oh->SizeOfImage));
  Add("SizeOfHeaders:      \t" + Hex8(oh->SizeOfHeaders));
  Add("SectionAlignment:   \t" + Hex8(oh->SectionAlignment));
  Add("FileAlignment:      \t" + Hex8(oh->FileAlignment));
  // These two widths are swapped (8 digits for the 16-bit field, at least 4 for the 32-bit one),
  // as the report has always printed them; no digit of either value is lost.
  Add("Subsystem:          \t" + Hex8(oh->Subsystem));
  Add("CheckSum:           \t" + Hex4(oh->CheckSum));
  Add("DllCharacteristics: \t" + Hex4(oh->DllCharacteristics));
}

void PeReport::DumpSectionTable() {
  Block("Section Table");
  Add("Name    \tVAddress\tVSize   \tROffset \tRSize   \tFlags\t");
  for (const pe::SectionHeader& s : image_.Sections()) {
    if (!Add(Printable(s.Name) + "\t\t" + Hex8(s.VirtualAddress) + "\t" + Hex8(s.VirtualSize) + "\t" +
             Hex8(s.PointerToRawData) + "\t" + Hex8(s.SizeOfRawData) + "\t" + Hex8(s.Characteristics) + "\t")) {
      return;
    }
  }
  if (image_.SectionTableCut()) Add(Outside("Section header " + std::to_string(image_.Sections().size() + 1)));
}

void PeReport::DumpDataDirectories() {
  Block("Data Directory");
  Add("Name\tExpTable\tImpTable\tResource\tException\tSecurity\tRelotion\tDebug\t\tCopyright\tGlobalptr\t"
      "TlsTable\tLoadconfig\tBoundImport\tIAT\t\tDelayImport\tCOM\t\tNoUse\t");
  std::string rva = "RVA\t";
  std::string size = "Size\t";
  for (int i = 0; i < pe::kDirectoryCount; ++i) {
    const pe::DataDirectory d = image_.Directory(i);
    rva += Hex8(d.VirtualAddress) + "\t";
    size += Hex8(d.Size) + "\t";
  }
  Add(std::move(rva));
  Add(std::move(size));
}

void PeReport::DumpExportDirectory() {
  const auto at = image_.GetDirectoryData(pe::kExportDirectory);
  if (!at) {
    Block("Can't get Export Directory!");
    return;
  }
  Block("Export Dir Table");
  if (!image_.Has(*at, kExportDirectorySize)) {
    Add(Outside("The export directory"));
    return;
  }
  auto field = [&](std::uint64_t offset) { return *image_.U32(*at + offset); };
  const ExportDirectory dir{field(kEdBase),           field(kEdNumberOfFunctions), field(kEdNumberOfNames),
                            field(kEdAddressOfFunctions), field(kEdAddressOfNames),
                            field(kEdAddressOfNameOrdinals)};
  const std::uint32_t name = field(kEdName);
  Add("Characteristics:      \t" + Hex8(field(kEdCharacteristics)));
  Add("TimeDateStamp:        \t" + Hex8(field(kEdTimeDateStamp)));
  Add("Base:                 \t" + Hex8(dir.Base));
  Add("Name:                 \t" + Hex8(name));
  Add("NumberOfFunctions:    \t" + Hex8(dir.NumberOfFunctions));
  Add("NumberOfNames:        \t" + Hex8(dir.NumberOfNames));
  Add("AddressOfFunctions:   \t" + Hex8(dir.AddressOfFunctions));
  Add("AddressOfNames:       \t" + Hex8(dir.AddressOfNames));
  Add("AddressOfNameOrdinals:\t" + Hex8(dir.AddressOfNameOrdinals));
  Add("DllName:              \t" + Printable(image_.StringAtRva(name).value_or("")));
  DumpExportFunctions(dir);
}

void PeReport::DumpExportFunctions(const ExportDirectory& dir) {
  if (Cut() || !image_.RvaToPointer(dir.AddressOfFunctions)) return;
  Block("Export Functions Table");
  Add("Ordinal \tRVA     \tFunctionName");

  // The name of slot i is that of the first j whose name ordinal is i. Built once: looking it up
  // per slot is quadratic in the number of exports.
  const std::uint64_t slots = std::min<std::uint64_t>(dir.NumberOfFunctions, kMaxExportSlots);
  std::vector<std::int64_t> first_name(static_cast<std::size_t>(slots), -1);
  std::optional<std::uint64_t> names_cut_at;
  std::uint64_t named = 0;
  // An ordinal array longer than the file cannot lie in it (sections may map the same bytes at
  // many addresses, so without this bound a small file could make the walk run for billions).
  const std::uint64_t names = std::min<std::uint64_t>(dir.NumberOfNames, image_.size() / 2);
  if (names < dir.NumberOfNames) names_cut_at = names;
  for (std::uint64_t j = 0; j < names && named < slots; ++j) {
    const auto at = image_.RvaToPointer(std::uint64_t{dir.AddressOfNameOrdinals} + 2 * j);
    const auto ordinal = at ? image_.U16(*at) : std::nullopt;
    if (!ordinal) {
      names_cut_at = j;
      break;
    }
    if (*ordinal < slots && first_name[*ordinal] < 0) {
      first_name[*ordinal] = static_cast<std::int64_t>(j);
      ++named;
    }
  }

  for (std::uint64_t i = 0; i < slots; ++i) {
    const auto address = U32AtRva(std::uint64_t{dir.AddressOfFunctions} + 4 * i);
    if (!address) {
      Add(Outside("Export function " + std::to_string(i + 1)));
      return;
    }
    if (*address == 0) {
      if (!Add("")) return;
      continue;
    }
    std::string name = "-";
    if (first_name[i] >= 0) {
      const auto pointer = U32AtRva(std::uint64_t{dir.AddressOfNames} + 4 * static_cast<std::uint64_t>(first_name[i]));
      const auto text = pointer ? image_.StringAtRva(*pointer) : std::nullopt;
      name = text ? Printable(*text) : "(name outside the file)";
    }
    // The ordinal is a 32-bit sum, as the loader computes it.
    const auto ordinal = static_cast<std::uint32_t>(dir.Base + i);
    if (!Add(Hex4(ordinal) + "    \t" + Hex8(*address) + "\t" + name + "\t")) return;
  }
  if (dir.NumberOfFunctions > slots) {
    Add("Only the first " + std::to_string(slots) + " of " + std::to_string(dir.NumberOfFunctions) +
        " export functions are shown!");
  }
  if (names_cut_at) Add(Outside("Export name " + std::to_string(*names_cut_at + 1)));
}

void PeReport::DumpImportTable() {
  const auto at = image_.GetDirectoryData(pe::kImportDirectory);
  if (!at) {
    Block("Can't get ImportDesc!");
    return;
  }
  Block("Import Table");
  const std::uint64_t base = image_.Directory(pe::kImportDirectory).VirtualAddress;
  for (std::uint64_t k = 0; !Cut(); ++k) {
    const auto place = image_.RvaToPointer(base + k * kImportDescriptorSize);
    if (!place || !image_.Has(*place, kImportDescriptorSize)) {
      Add(Outside("Import descriptor " + std::to_string(k + 1)));
      return;
    }
    auto field = [&](std::uint64_t offset) { return *image_.U32(*place + offset); };
    const ImportDescriptor desc{field(kIdOriginalFirstThunk), field(kIdTimeDateStamp), field(kIdForwarderChain),
                                field(kIdName), field(kIdFirstThunk)};
    if (desc.FirstThunk == 0) return;
    Add("DllName     \tFirstThunk\tTimeStamp\tForwardChin\tName    \tFirstThunk");
    Add(Printable(image_.StringAtRva(desc.Name).value_or("")) + "\t" + Hex8(desc.OriginalFirstThunk) + "\t" +
        Hex8(desc.TimeDateStamp) + "\t" + Hex8(desc.ForwarderChain) + "\t" + Hex8(desc.Name) + "\t" +
        Hex8(desc.FirstThunk) + "\t");
    Add(" ");
    DumpImportThunks(desc);
    Add(" ");
  }
}

void PeReport::DumpImportThunks(const ImportDescriptor& desc) {
  const std::uint64_t start = desc.OriginalFirstThunk != 0 ? desc.OriginalFirstThunk : desc.FirstThunk;
  if (!image_.RvaToPointer(start)) return;
  const bool wide = image_.IsPe32Plus();
  const std::uint64_t width = wide ? 8 : 4;
  const std::uint64_t ordinal_only = wide ? kOrdinalOnly64 : kOrdinalOnly32;
  Add("\tThunkRVA\tThunkValue\tHint\tFunctionName\t");
  for (std::uint64_t n = 0;; ++n) {
    const std::uint64_t rva = start + width * n;
    const auto at = image_.RvaToPointer(rva);
    std::optional<std::uint64_t> value;
    if (at && wide) value = image_.U64(*at);
    if (at && !wide) value = image_.U32(*at);
    if (!value) {
      Add(Outside("Thunk " + std::to_string(n + 1)));
      return;
    }
    if (*value == 0) return;
    std::string hint = "-";
    std::string name;
    if (*value >> 16 == ordinal_only) {
      name = "Ord:" + Hex8(*value & 0xFFFF);
    } else {
      // The value is the RVA of a hint/name entry when it maps (a bound import holds an address).
      const auto entry = *value <= UINT32_MAX ? image_.RvaToPointer(*value) : std::nullopt;
      const auto hint_value = entry ? image_.U16(*entry) : std::nullopt;
      if (hint_value) {
        hint = Hex4(*hint_value);
        const auto text = image_.String(*entry + 2);
        name = text ? Printable(*text) : "(name outside the file)";
      } else {
        name = "MemAddr:" + Hex8(*value);
      }
    }
    // The thunks follow one another in the file; their RVAs are 32-bit values.
    if (!Add("\t" + Hex8(static_cast<std::uint32_t>(rva)) + "\t" + Hex8(*value) + "\t" + hint + "\t" + name + "\t"))
      return;
  }
}

}  // namespace

void GetPeInfoFromBytes(std::string_view FileName, std::string_view bytes, std::vector<std::string>& Lines,
                        const PeReportLimits& limits) {
  if (bytes.empty()) {
    Lines.push_back("Failed to load file!");
    return;
  }
  const PeImage image(bytes);
  if (!image.IsPeImage()) {
    Lines.push_back("The file is not a PE file!");
    return;
  }
  PeReport report(image, Lines, limits);
  report.Add("PE FORMAT FILE INFOMATION OF " + std::string(FileName));
  report.Add(kRule);
  report.DumpFileHeader();
  report.DumpOptionalHeader();
  report.DumpSectionTable();
  report.DumpDataDirectories();
  report.DumpExportDirectory();
  report.DumpImportTable();
}

void GetPeFileInfo(const std::string& FileName, std::vector<std::string>& Lines, const PeReportLimits& limits) {
  const auto bytes = ReadWholeFile(FileName, kPeFileSizeCap);
  if (!bytes) {
    Lines.push_back("Failed to load file!");
    return;
  }
  GetPeInfoFromBytes(FileName, *bytes, Lines, limits);
}

}  // namespace kavelin
