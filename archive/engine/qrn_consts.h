// The shared vocabulary of the archive engine: the archive kinds and the sets of kinds that say
// which operation a kind supports, the archive extensions, the display names of compression
// methods, the cipher key-set constants, the small enumerations of the component family and the
// message table through which every archive problem is reported by number.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive/engine/qrn_set.h"

namespace kavelin::archive {

// ---------------------------------------------------------------------------------------------
// Archive kinds. The order is part of the interface: kinds compare by their ordinal, and stored
// settings and the archive panel use the numbers.
enum TArcType : std::uint8_t {
  atNA,           // no archive: missing file, not openable, nothing recognised
  atUnsupported,  // recognised but unusable (for example a ZIP directory that cannot be read)
  atFileOpenErr,  // the file could not be opened (re-detection)
  atUnknown,      // a recognised format the family does not handle
  atAce,
  atAceExe,
  atArc,
  atArcExe,
  atArj,
  atArjExe,
  atB64,
  atBh,
  atBhExe,
  atCab,
  atCabExe,
  atGZip,  // gzip or Unix compress
  atHA,
  atJar,
  atJarExe,
  atLha,
  atLhaExe,
  atLzh,
  atLzhExe,
  atMsGZ,
  atPak,
  atPakExe,
  atRar,
  atRarExe,
  atTar,
  atTarGZip,
  atUUE,
  atZip,
  atZipExe,
  atZipDS,  // one disk of a ZIP set spanned over removable disks
  atZipMV,  // one volume of a multi-volume ZIP set on fixed media
  atZoo,
};
inline constexpr int kArcTypeCount = atZoo + 1;

using TArcTypeSet = EnumSet<TArcType, kArcTypeCount>;

// Ten characters each, blanks included; the MSGZ name really ends with a tab.
inline constexpr std::array<std::string_view, kArcTypeCount> ArcTypeNames = {
    "Not avail. ", "Unsupport.", "File Error", "Unknown   ", "ACE       ", "ACE SFX   ",
    "ARC       ",  "ARC SFX   ", "ARJ       ", "ARJ SFX   ", "Base64    ", "BH        ",
    "BH  SFX   ",  "CAB       ", "CAB SFX   ", "GZip      ", "HA        ", "Java JAR  ",
    "JJAR SFX  ",  "LHA       ", "LHA SFX   ", "LZH       ", "LZH SFX   ", "MsGZ     \t",
    "PAK       ",  "PAK SFX   ", "RAR       ", "RAR SFX   ", "TAR       ", "TarGzip   ",
    "UUE       ",  "ZIP       ", "ZIP SFX   ", "Zip Span  ", "Zip MVol  ", "ZOO       ",
};

// Capability sets.
inline constexpr TArcTypeSet Invalid_ArcType{atNA, atUnsupported, atFileOpenErr, atUnknown};
// Kinds decompressed by an outside library.
inline constexpr TArcTypeSet Wrapper_ArcType{atAce, atAceExe, atCab, atCabExe, atRar, atRarExe};
inline constexpr TArcTypeSet Zipped_ArcType{atJar, atJarExe, atZip, atZipExe};
inline constexpr TArcTypeSet Split_ArcType{atJar, atJarExe, atZip, atZipExe, atZipMV};
inline constexpr TArcTypeSet Decompress_ArcType =
    TArcTypeSet::AllBut({atNA, atUnsupported, atFileOpenErr, atUnknown, atHA, atJarExe, atMsGZ, atPak,
                         atPakExe, atTarGZip});
inline constexpr TArcTypeSet Encode_ArcType{atB64, atUUE};
inline constexpr TArcTypeSet Compress_ArcType{atBh,  atCab, atGZip, atJar, atLha,
                                              atLzh, atTar, atZip,  atZipMV};
inline constexpr TArcTypeSet Search_ArcType = TArcTypeSet::AllBut(
    {atNA, atUnsupported, atFileOpenErr, atUnknown, atHA, atMsGZ, atPak, atPakExe, atTarGZip});
inline constexpr TArcTypeSet Verify_ArcType = Search_ArcType - TArcTypeSet{atCab, atCabExe};
inline constexpr TArcTypeSet Password_ArcType{atBh, atJar, atZip, atZipMV};
inline constexpr TArcTypeSet SeedKeys_ArcType{atBh,     atBhExe, atJar,   atJarExe,
                                              atZip,    atZipExe, atZipDS, atZipMV};
inline constexpr TArcTypeSet Aes_ArcType{atJar, atJarExe, atZip, atZipExe, atZipDS, atZipMV};
inline constexpr TArcTypeSet Comment_Support_ArcType{atZip};
inline constexpr TArcTypeSet UnSFX_ArcType{atAceExe, atArcExe, atArjExe, atBhExe, atLhaExe,
                                           atLzhExe, atPakExe, atRarExe, atZipExe};
inline constexpr TArcTypeSet Arj_ArcType{atArj, atArjExe};
inline constexpr TArcTypeSet Arc_ArcType{atArc, atArcExe};
inline constexpr TArcTypeSet Bh_ArcType{atBh, atBhExe};
inline constexpr TArcTypeSet Cab_ArcType{atCab, atCabExe};
inline constexpr TArcTypeSet GZip_ArcType{atGZip};
inline constexpr TArcTypeSet Ha_ArcType{atHA};
inline constexpr TArcTypeSet Lha_ArcType{atLha, atLhaExe, atLzh, atLzhExe};
inline constexpr TArcTypeSet Pak_ArcType{atPak, atPakExe};
inline constexpr TArcTypeSet Rar_ArcType{atRar, atRarExe};
inline constexpr TArcTypeSet Tar_ArcType{atTar};
inline constexpr TArcTypeSet Zip_ArcType{atJar, atJarExe, atZip, atZipExe, atZipDS, atZipMV};
inline constexpr TArcTypeSet Zoo_ArcType{atZoo};

constexpr bool isPasswordSupported(TArcType t) { return Password_ArcType.Contains(t); }
constexpr bool isSeedKeysSupported(TArcType t) { return SeedKeys_ArcType.Contains(t); }
constexpr bool isAesSupported(TArcType t) { return Aes_ArcType.Contains(t); }

// The archive extensions, upper case with the dot; IsArchiveExt returns an index into it.
inline constexpr std::array<std::string_view, 26> ExtArray = {
    ".ACE", ".ARC", ".ARJ", ".BH",  ".CAB", ".ENC", ".GZ",  ".HA",  ".JAR",
    ".LHA", ".LZH", ".MIM", ".PAK", ".PK3", ".PK_", ".RAR", ".TAR", ".TGZ",
    ".UUE", ".UU",  ".WAR", ".XXE", ".Z",   ".ZIP", ".ZOO", ".QRN",
};

// ---------------------------------------------------------------------------------------------
// Small enumerations of the family.
enum THeaderType : std::uint8_t { htLocal, htCentral, htEnding, htLocator, htEnding64, htNone };
using THeaderTypeState = EnumSet<THeaderType, htNone + 1>;

// Which file time a date query returns.
enum TDateMethod : std::uint8_t { dtCreate, dtLastWrite, dtLastAccess };

// A stream's per-buffer cipher: 1-3 the ZIP AES strengths, 4 the traditional cipher.
enum TEncryptionMethod : std::uint8_t {
  emNone,
  emAES2_128,
  emAES2_192,
  emAES2_256,
  emZIP_v2,
  emUnsupported,
};

enum TKeyLength : std::uint8_t { ky128, ky196, ky256 };
enum THeaderStatus : std::uint8_t { hsAdd, hsCopy, hsSkip, hsRename };
enum TqrnSortOptions : std::uint8_t { soUnsort, soByName, soByType, soBySize, soByTime, soByPath };
enum TCustomSizeType : std::uint8_t { stBytes, stKB, stMB };
enum TDeleteOptions : std::uint8_t { doFinal, doAllowUndo };
enum TCompressionMethod : std::uint8_t { cmInMemory, cmTempFile };

enum TDeflateType : std::uint8_t { dtDeflateS, dtDeflateF, dtDeflateN, dtDeflateX };
// zlib levels of the deflate types (-1 is the library's default level).
inline constexpr std::array<int, 4> ZLevels = {0, 1, -1, 9};

enum TqrnDriveType : std::uint8_t { dtUnknown, dtNoDrive, dtRemovable, dtFixed, dtNetwork, dtCDROM, dtRam };
inline constexpr std::array<std::string_view, 7> DriveNames = {"Unknown", "None",   "Removable", "Fixed",
                                                               "Network", "CD-ROM", "RAM"};

enum TPartType : std::uint8_t {
  pt1mb,
  ptFloppy_120mb,
  ptFloppy_144mb,
  ptFloppy_288mb,
  ptZipDisk_100mb,
  ptZipDisk_250mb,
  ptCDRom_650mb,
  ptCDRom_700mb,
  ptOtherSize,
  ptNoSplit,
};

// File attributes a scan includes or excludes (the order gives the bit of each in a 16-bit set).
enum TqrnFileAttribute : std::uint8_t {
  fsZeroAttr,
  fsReadOnly,
  fsHidden,
  fsSysFile,
  fsVolumeID,
  fsDirectory,
  fsArchive,
  fsCompressed,
  fsEncrypted,
};
using TqrnFileAttributes = EnumSet<TqrnFileAttribute, 16>;
inline constexpr TqrnFileAttributes kDefaultScanAttributes{fsZeroAttr, fsReadOnly, fsArchive, fsCompressed,
                                                           fsEncrypted};

// Start value and final complement of CRC-32.
inline constexpr std::uint32_t CRC_MASK = 0xFFFFFFFF;

// ---------------------------------------------------------------------------------------------
// Key sets of the traditional ZIP cipher.
struct TSeedKeyRecord {
  std::uint32_t Key0 = 0, Key1 = 0, Key2 = 0;
  constexpr std::uint32_t operator[](int i) const { return i == 0 ? Key0 : i == 1 ? Key1 : Key2; }
  bool operator==(const TSeedKeyRecord&) const = default;
};

// The published initial keys of the traditional ZIP cipher.
inline constexpr TSeedKeyRecord DEFAULT_DATA_KEYS{0x12345678, 0x23456789, 0x34567890};
// The family's own starting keys for enciphered ZIP headers. Archives written with enciphered
// headers can only be read back with the same three words: never change them.
inline constexpr TSeedKeyRecord DEFAULT_HEAD_KEYS{0x4B41564C, 0x51524E48, 0x2D5A4950};
inline constexpr TSeedKeyRecord DUMMY_KEYS{0, 0, 0};

// ---------------------------------------------------------------------------------------------
// Signature helpers. `value` is the little-endian word of the bytes as they stand in the file.

// The family's 64-bit ending records: 50 5B 05 06 and its enciphered form 50 5C 05 06.
constexpr bool is64BitEndingHdr(std::uint32_t value) { return value == 0x06055B50 || value == 0x06055C50; }
// The first two bytes of the gzip family (pack, gzip, compress, freeze/SCO, lzh-compressed).
constexpr bool IsGZipSignAttr(std::uint16_t value) {
  return value == 0x1E1F || value == 0x8B1F || value == 0x9D1F || value == 0x9E1F || value == 0xA01F;
}

// ---------------------------------------------------------------------------------------------
// Compression-method display names. Each table names a run of consecutive method numbers from
// `first`; the component base picks the table by the archive kind.
struct MethodNameTable {
  int first = 0;
  std::span<const std::string_view> names;
  constexpr std::optional<std::string_view> Name(int method) const {
    if (method < first || method - first >= static_cast<int>(names.size())) return std::nullopt;
    return names[static_cast<std::size_t>(method - first)];
  }
};

namespace method_names {
inline constexpr std::string_view kAce[] = {"Fastest", "Fast", "Normal", "Good", "Best", "Lzw"};
inline constexpr std::string_view kArc[] = {"Stored",  "Stored",  "Packed", "Squeezed", "Crunched",
                                            "Crunched", "Squashed", "Pack10", "Pack11",  "Pack12"};
inline constexpr std::string_view kArj[] = {"Stored", "Most", "2nd Most", "2nd Fast", "Fastest"};
inline constexpr std::string_view kBh[] = {"Stored", "Fused1", "Deflate", "Fused3"};
inline constexpr std::string_view kCab[] = {"Stored", "MsZIP", "Quantum", "Lzx"};
inline constexpr std::string_view kHa[] = {"Cpy", "Asc", "HSC"};
inline constexpr std::string_view kLha[] = {"Stored",   "Frozen-1", "Frozen-2", "Frozen-3",
                                            "Frozen-4", "Frozen-5", "Frozen-6", "Frozen-7"};
inline constexpr std::string_view kPak[] = {"Stored",   "RLE",     "Squeezed", "FixedLen", "FixedLen",
                                            "FixedLen", "Varible", "Varible",  "Crushed",  "Distill"};
inline constexpr std::string_view kRar[] = {"Stored", "Fastest", "Fast", "Normal", "Good", "Best"};
inline constexpr std::string_view kZip[] = {"Stored",   "Shrunk",   "Reduce-1", "Reduce-2",
                                            "Reduce-3", "Reduce-4", "Imploded", "Tokened"};
inline constexpr std::string_view kZoo[] = {"Stored", "Fastest", "Greatest"};
inline constexpr std::string_view kDeflate[] = {"DFLT-N", "DFLT-X", "DFLT-F", "DFLT-S"};
inline constexpr std::string_view kDeflate64[] = {"DFLT-64N", "DFLT-64X", "DFLT-64F", "DFLT-64S"};
}  // namespace method_names

inline constexpr MethodNameTable AceMethodNames{0, method_names::kAce};
inline constexpr MethodNameTable ArcMethodNames{1, method_names::kArc};
inline constexpr MethodNameTable ArjMethodNames{0, method_names::kArj};
inline constexpr MethodNameTable BhMethodNames{0, method_names::kBh};
inline constexpr MethodNameTable CabMethodNames{0, method_names::kCab};
inline constexpr MethodNameTable HaMethodNames{0, method_names::kHa};
inline constexpr MethodNameTable LhaMethodNames{'0', method_names::kLha};  // by the method digit
inline constexpr MethodNameTable PakMethodNames{2, method_names::kPak};
inline constexpr MethodNameTable RarMethodNames{'0', method_names::kRar};  // by the method digit
inline constexpr MethodNameTable ZipMethodNames{0, method_names::kZip};
inline constexpr MethodNameTable ZooMethodNames{0, method_names::kZoo};

// Names the kinds share, and the fixed names of single methods.
inline constexpr std::string_view kMethodUnsupported = "Unsupported";
inline constexpr std::string_view kMethodDir = "<Dir>";
inline constexpr std::string_view kMethodDeflate = "Deflate";
inline constexpr std::string_view kMethodDclImplode = "DCL-implode";  // ZIP method 10
inline constexpr std::string_view kMethodTarred = "Tarred";           // tar method 0
inline constexpr std::string_view kMethodHaSpecial = "Special";       // HA method 15
inline constexpr std::string_view kMethodGZipLzw = "LzwMAGIC";        // gzip method 144
inline constexpr std::string_view kMethodGZipPack = "PackMAGIC";      // magic 1F 1E
inline constexpr std::string_view kMethodGZipLzh = "LzhMAGIC";        // magic 1F A0

// ---------------------------------------------------------------------------------------------
// Message table. Every report of the engine carries one of these ids; the text is what a raised
// E_RAISE carries and what the application shows.
#define KAVELIN_QRN_MESSAGES(X) \
  X(Header64Bit, 25101, "64 bit hearder") \
  X(Header32Bit, 25102, "32 bit header") \
  X(ErrorLoadingAceLib, 25103, "Error loading unacev2.dll...") \
  X(UnableToReadFileList, 25104, "Unable to read archive file list") \
  X(FileIsReadOnly, 25106, "File is read-only") \
  X(FileIsHidden, 25107, "File is hidden") \
  X(FileIsSysFile, 25108, "File is a SysFile") \
  X(FileIsDirectory, 25110, "File is a directory") \
  X(FileIsVolumeID, 25112, "File is a VolumeID") \
  X(InvalidFileAttribute, 25113, "Invalid file attribute") \
  X(BadFileHeader, 25114, "Bad file header") \
  X(BadLocalHeaderOffset, 25115, "Bad offset to local header") \
  X(BadBlock, 25116, "Bad block") \
  X(BadHuffmanCode, 25120, "Bad Huffman code") \
  X(InvalidCodeEncountered, 25121, "Invalid code encountered") \
  X(InvalidCommentHeader, 25122, "Invalid comment header") \
  X(NoBeginLine, 25123, "No BEGIN line") \
  X(IncorrectNumberOfBits, 25134, "Incorrect number of bits") \
  X(BrokenMultiVolumeChain, 25135, "Broken multi-volume chain") \
  X(ErrorWritingToFile, 25136, "Error writing to file") \
  X(CabinetReserveMismatch, 25137, "Cabinets in the set do not have the same reserved space") \
  X(ErrorClosingFile, 25138, "Error closing file") \
  X(IncompleteCodeSet, 25139, "Incomplete code set") \
  X(CorruptInput, 25140, "Corrupt input") \
  X(ErrorCreatingDir, 25150, "Error creating dir") \
  X(CrcCheckFailed, 25151, "File fails CRC check") \
  X(InvalidDecodeTree, 25152, "File contains invalid decode tree") \
  X(DecompressionError, 25153, "Decompression error") \
  X(ErrorWritingSpanLabel, 25154, "Error writing spanned-disk label") \
  X(NoLabelOrSerial, 25155, "Disks contains neither label nor serial numbers to compare") \
  X(NotEnoughDiskSpace, 25156, "Not enough disk space") \
  X(UnableToCreateDirectory, 25157, "Unable to create directory") \
  X(InvalidDirectory, 25158, "Invalid directory") \
  X(InvalidDirectoryDefault, 25159, "Invalid directory... defaulting to current") \
  X(DiskFull, 25160, "Disk full") \
  X(IsNotAccessible, 25170, "is not accessible") \
  X(DiskIsWriteProtected, 25171, "disk is write protected") \
  X(EofNotFound, 25172, "EOF not found") \
  X(UnexpectedEndOfFile, 25176, "Unexpected end of file") \
  X(UnexpectedEndOfLine, 25177, "Unexpected end of line") \
  X(EolNotFound, 25178, "EOL not found") \
  X(EofNotFound2, 25179, "EOF not found") \
  X(ErrorDeletingFiles, 25180, "Error deleting file(s)") \
  X(CommandExecFailed, 25190, "Command exec failed") \
  X(SameInputOutputName, 25191, "Same input and output file-names") \
  X(FileNotFound, 25192, "File not found") \
  X(FileSizeDifferent, 25193, "File size different") \
  X(FileSizeExceedsOs, 25194, "FileSize exceeds OS's support") \
  X(WarningUnknownFlags, 25230, "Warning, unknown flags") \
  X(FlatScrollBarComctl, 25232, "Flat ScrollBar requires COMCTL32.dll version 4.71 or above.") \
  X(ErrorOpeningFile, 25235, "Error opening file") \
  X(ErrorReadingFile, 25236, "Error reading file or unexpected end of file") \
  X(ErrorCreatingFile, 25237, "Error creating file") \
  X(HeaderCrcError, 25238, "Header CRC error") \
  X(HeaderIdError, 25239, "Header ID error") \
  X(UnexpectedLineBreak, 25240, "Unexpected line break") \
  X(LineBeforeBegin, 25241, "Line found before 'BEGIN'") \
  X(SkippedIllegalChar, 25242, "Skipped illegal char") \
  X(IndexOutOfBounds, 25243, "Index out of bounds") \
  X(InvalidArcTypeForOperation, 25244, "Invalid or unsupported archive type for this operation") \
  X(InvalidFileName, 25245, "Invalid file name") \
  X(InvalidSendBitsLength, 25246, "Invalid length in send_bits") \
  X(InconsistentBitCounts, 25247, "Inconsistent bit counts - gencodes") \
  X(BadLengths, 25248, "Bad lengths") \
  X(InconsistantLocalHeader, 25249, "Inconsistant local header") \
  X(InsufficientLookahead, 25250, "Insufficient lookahead") \
  X(MaximumVolumes, 25251, "Maximum volumes 999") \
  X(OutOfMemory, 25253, "Out of memory") \
  X(OutOfMemoryExpandingStream, 25254, "Out of memory while expanding memory stream") \
  X(UninitializedMemoryStream, 25255, "Uninitialized TMemoryStream object") \
  X(MaxFileSizeExceeded, 25256, "Max file size exceeded") \
  X(UninitializedFileStream, 25258, "Uninitialized TFileStream object") \
  X(HeaderNotFound, 25259, "Header not found. File may be corrupt") \
  X(RarLibNotFound, 25260, "Unrar?.dll not found") \
  X(CabinetLibNotFound, 25261, "Cabinet.dll not found") \
  X(AceDllNotFound, 25262, "Ace.dll or Unace?.dll not found") \
  X(MultiPartGzip, 25264, "Multi-Part GZIP files not supported") \
  X(TooManyNestedDirs, 25265, "Too many nested dirs") \
  X(NothingToDecode, 25266, "Nothing to decode") \
  X(PasswordNotAssigned, 25267, "Password not assigned") \
  X(NothingToDo, 25268, "Nothing to do") \
  X(RequiredEventNotAssigned, 25270, "Required event not assigned") \
  X(RequiredPropertyNotAssigned, 25271, "Required property not assigned") \
  X(OpenQuote, 25280, "Open quote, but no close quote") \
  X(OpenParen, 25281, "Open paran, but no close paran") \
  X(PasswordProtected, 25290, "Password protected") \
  X(SeekError, 25293, "Seek error") \
  X(AmbiguousShannonFano, 25294, "Ambiguous Shannon-Fano decode tree encountered") \
  X(NoDesktopFolder, 25295, "No desktop folder") \
  X(ErrorSpecialFolderLocation, 25296, "Error getting SHGetSpecialFolderLocation") \
  X(ErrorShellAllocator, 25297, "Error getting Shell memory allocator") \
  X(SizeToSmall, 25298, "Size to small") \
  X(FileSizeNotSupported, 25299, "FileSize not support for this format") \
  X(IllegalSearchText, 25303, "Illegal text for search mode") \
  X(StackOverflow, 25305, "Stack overflow") \
  X(StreamReadWriteError, 25310, "Stream read/write error") \
  X(StreamingNotSupported, 25324, "Streaming not supported with this archive type") \
  X(NoHighPerformanceTimer, 25325, "Hardware does not support high performance timing") \
  X(UnsupportedCompressionMethod, 25326, "Unsupported compression method") \
  X(UnknownFileType, 25327, "Unknown file type") \
  X(UnsupportedVersion, 25328, "Unsupported version") \
  X(ErrorUpdatingArchive, 25350, "Error updating archive") \
  X(UnknownError, 25355, "Unknown error") \
  X(VersionError, 25402, "Version error") \
  X(UserCanceled, 25443, "User canceled") \
  X(VolumeOutOfSequence, 25446, "Volume is out of sequence") \
  X(RequiresWin32Api, 25450, "Requires Win32 api") \
  X(CabinetNeedsFirstDisk, 25901, "Extraction of this cabinet requires first disk of set") \
  X(PreviousVolumeInSet, 25902, "Previous volume in set") \
  X(NextVolumeInSet, 25903, "Next volume in set") \
  X(CabinetNotInSet, 25904, "Cabinet does not belong with this set") \
  X(InsertFirstDisk, 25905, "Insert FIRST diskette of this archive set") \
  X(InsertLastDisk, 25906, "Insert LAST disk of this archive set") \
  X(FilterAllFiles, 26000, "All_files (*.*)|*.*") \
  X(FilterAllArchives, 26001, "ALL Archives |*.ace;*.arc;*.arj;*.bh;*.cab;*.enc;*.exe;*.gz;*.ha;*.jar;*.lha;*.lzh;*.mbf;*.mim;*.pak;*.pk3;*.pk_;*.rar;*.tar;*.tgz;*.uue;*.war;*.xxe;*.z;*.zip;*.zlib;*.zoo") \
  X(FilterExecutables, 26002, "Executables (*.exe)") \
  X(InvalidPassword, 26517, "Invalid password") \
  X(PasswordFailed, 26522, "Password failed") \
  X(SkippedFile, 26800, "Skipped File") \
  X(NothingToDo2, 26859, "Nothing to do") \
  X(DirectoryNotExistCreate, 26899, "Directory does not exist... Create?")

namespace msg {
#define KAVELIN_QRN_MESSAGE_ID(name, id, text) inline constexpr int name = id;
KAVELIN_QRN_MESSAGES(KAVELIN_QRN_MESSAGE_ID)
#undef KAVELIN_QRN_MESSAGE_ID
}  // namespace msg

// The text of a message id; an id without an entry gives an empty text.
std::string_view LoadStr(int id);

// The exception the components raise after reporting a failure; its message is the id's text.
class E_RAISE : public std::runtime_error {
 public:
  explicit E_RAISE(int code) : std::runtime_error(std::string(LoadStr(code))), code_(code) {}
  E_RAISE(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// What the raw file routines and the temporary streams report through: the root component's
// report slot (FileName, ExtendedMsg, VolumeID, ECode). It never raises.
class ErrorReporter {
 public:
  virtual void RaiseErrorStr(const std::string& FileName, const std::string& ExtendedMsg,
                             const std::string& VolumeID, int ECode) = 0;

 protected:
  ~ErrorReporter() = default;
};

}  // namespace kavelin::archive
