// The stateless routines every archive component and extractor calls: entry names and their
// separators and code pages, names stored in headers, dates of the archive formats, ratios and
// progress, octal text, RAR Unicode names, and file and folder routines.
//
// Entry names inside the engine use '\' as separator and are UTF-8; real paths are Linux paths
// with '/', converted only at the file-system boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/engine/qrn_consts.h"
#include "platform/datetime.h"

namespace kavelin::archive {

class TStream32;

// ----- entry names and separators -------------------------------------------------------------

// '' for an empty Path; else Path + '\' + S, without doubling a trailing '\'.
std::string SlashSep(std::string_view Path, std::string_view S);
// S + '\' unless S is empty or already ends with '\'.
std::string _AppendDirTail(std::string_view S);
// S without one trailing '\'.
std::string RemoveDirTail(std::string_view S);
// "X:\..." with at least four characters.
bool IsDrivePath(std::string_view P);
// "\\server..." with at least three characters.
bool IsUncPath(std::string_view S);
std::string UnixToDosFilename(std::string_view S);  // '/' -> '\'
std::string DOSToUnixFilename(std::string_view S);  // '\' -> '/'

// An entry name as the engine keeps it. With `Translate`, code page 437 bytes become UTF-8, except
// that a name that already is valid UTF-8 with bytes over 127 stays as it is; without, a name
// that is not valid UTF-8 is read as Windows-1252. Then every '/' becomes '\'.
std::string _OemToCharFilter(std::string_view S, bool Translate);
// Back to a stored name: '\' -> '/', then to code page 437 when `Translate`.
std::string CharToUnixOemFilter(std::string_view S, bool Translate);
// To code page 437 when `Translate`.
std::string CharToOemFilter(std::string_view S, bool Translate);
// A folder name read from an archive header: a byte 0x80-0x9F or 0xE0-0xFD leads a double-byte
// character whose second byte is passed over; among the other bytes '/' and 0xFF become '\';
// blanks and control characters are trimmed from both ends.
std::string DecodeDir(std::string_view S);

// The usual splitting of '\' paths; '/' also separates, and "X:" counts as a drive only at the
// start. The name after the last separator; the folder without / with its trailing separator;
// the drive ("X:" or "\\server\share"); the extension with its dot; the name with another one.
std::string _ExtractFileName(std::string_view S);
std::string _ExtractFileDir(std::string_view S);
std::string _ExtractFilePath(std::string_view S);
std::string _ExtractFileDrive(std::string_view S);
std::string _ExtractFileExt(std::string_view S);
std::string _ChangeFileExt(std::string_view S, std::string_view Ext);
// The name part up to its first '.'.
std::string ExtractFilenameOnly(std::string_view S);
// The backup name: a.html -> a.~htm, a.gz -> a.~gz, a -> a.~
std::string ChangeFileExtTmp(std::string_view Name);
// The text before the first Sep (S loses it and the Sep); all of S when Sep does not occur.
std::string GetToken(std::string& S, std::string_view Sep);

// ----- names inside archive data --------------------------------------------------------------

// A name in a text buffer (an uuencoded "begin" line): from Pos while the next character is not
// CR, LF, NUL or '"', at most 255 characters. Pos goes to the end of the buffer when the name
// stopped before the limit, else just after the 255 characters.
void GetFilenameFromBuffer(std::string_view Buf, std::size_t& Pos, std::string& Name);
// `Name` with `Insert` put before its extension ("same.bin", "-2": "same-2.bin"), in at most
// `Limit` bytes: a longer one loses the end of its stem, not its extension (the text from the
// last '.' of its last part, when that is 32 bytes at most), and is not cut inside a UTF-8
// character.
std::string NameWithin(std::string_view Name, std::size_t Limit, std::string_view Insert = {});
// Whether a line of text (from its first byte on) opens an uuencoded or xxencoded file: "begin 6"
// or "begin 7" in any letter case, or "begin", a blank, a mode of three or four digits and a
// blank (a read-only file is "begin 444 name", a set spread over parts "begin 999 name"), or
// "begin-base64", a blank, such a mode and a blank.
bool IsUUBeginLine(std::string_view Line);
// Whether `S` begins with `Prefix`, ASCII letters of either case alike.
bool StartsNoCase(std::string_view S, std::string_view Prefix);
// How far into a file detection, the catalogue and the text decoder look for the start of a
// uuencoded, xxencoded or Base64 file.
constexpr std::size_t kMailScan = 32768;
// Whether a mail header line says that its part's body is Base64: "Content-Transfer-Encoding:",
// blanks, "base64" (letters of either case alike).
bool IsBase64TransferLine(std::string_view Line);
// The name a header of a MIME part gives, its continuation lines joined to it: its "filename"
// parameter, else its "name" parameter, in UTF-8 when the header says the charset (RFC 2231
// "filename*=utf-8''na%C3%AFve.bin", split as "filename*0*=", "filename*1=", ..., or RFC 2047
// words "=?utf-8?B?...?=" in the value, adjacent ones of one charset joined); to a line end or
// NUL, in at most 255 bytes (NameWithin). Empty when it gives none.
std::string MailHeaderFilename(std::string_view Line);
// The name of a MIME Base64 attachment by its part's header lines, given one by one as they stand
// (a line that begins with a blank or a tab goes on with the header before it): a
// Content-Disposition or Content-Type header before the part's transfer-encoding line
// (IsBase64TransferLine) names it, Content-Disposition before Content-Type; a name in a header
// after that line, to the blank line that ends them, names it in their place. "attachment" when
// none names it.
class TMailAttachmentName {
 public:
  void HeaderBefore(std::string_view Line);
  void HeaderAfter(std::string_view Line);
  std::string Name() const;

 private:
  void Add(std::string_view Line, bool After);
  // `Name` once `Header` (read before or after the transfer-encoding line) is taken into account.
  static std::string Taken(const std::string& Name, std::string_view Header, bool After);

  std::string name_;
  std::string header_;  // the header being read: continuation lines may still follow
  bool open_ = false;
  bool after_ = false;
};
// The name the catalogue lists for a mail-encoded file from its first kMailScan bytes `Head`: a
// MIME Base64 attachment's, as the text decoder names its output (TMailAttachmentName), or the
// text after the mode of a begin line (IsUUBeginLine) and one blank, to its line end, a double
// quote or a NUL, in at most 255 bytes (NameWithin); whichever comes first. Empty when there is
// none.
std::string MailEncodedName(std::string_view Head);
// A NUL-terminated name of at most 256 bytes at Pos; Pos advances by its length + 1.
std::string ReadFilename_NullTerminate(TStream32& Stream, std::int64_t& Pos);
// Len bytes from the current position, or from Pos (which then advances by Len).
std::string ReadFilename_DefinedLen(TStream32& Stream, std::uint8_t Len);
std::string ReadFilename_DefinedLen(TStream32& Stream, std::int64_t& Pos, std::uint8_t Len);

// ----- strings --------------------------------------------------------------------------------

// The two 16-bit halves exchanged (DOS date and time stored time first).
constexpr std::uint32_t SwapWords(std::uint32_t V) { return (V << 16) | (V >> 16); }
// Only the digits of S.
std::string UnformatNumber(std::string_view S);
// The lines joined with Separator; a separator other than NUL, blank, ',' or ';' gives ''.
std::string TStringsToStr(const std::vector<std::string>& Strings, char Separator);
// Splits S (up to its first NUL) at ',' and ';', overwriting each separator with NUL in S itself;
// empty pieces are skipped.
void StrToTStrings(std::string& S, std::vector<std::string>& Strings);

// ----- dates ----------------------------------------------------------------------------------

// 1980-01-01 00:01:00 less 0.04 s: what an entry without a usable date shows.
inline constexpr TDateTime kNoDateTime = 29221.000694;

// Whether the local time X lies in daylight-saving time (the C library's zone rules).
bool IsDaylightTime(TDateTime X);
// Local time to UTC and back, through the C library.
TDateTime LocalTimeToUniversal(TDateTime X);
TDateTime UniversalTimeToLocal(TDateTime X);
// The Unix time of X (a local time when `local`, else UTC); held within 0 .. 2^32 - 1.
std::uint32_t DosDateToUnix(TDateTime X, bool local = true);
// The local date-time of a Unix time (gzip, tar and other Unix-dated headers). 0 means "no
// date" and gives 1980-01-01 00:01:00.
TDateTime UnixDateToDos(std::int64_t T);
// The date-time of a DOS date-time (every DOS-dated header). 0 counts as 1980-01-01 00:01:00; an
// impossible date gives kNoDateTime in place of the date, an impossible time kNoDateTime.
TDateTime qrnConvertDate(std::uint32_t D);
// A FILETIME (100 ns ticks since 1601, UTC) as a local DOS date-time; 0 when it has no DOS form.
std::uint32_t FileTimeToInt(std::int64_t FileTime);

// ----- ratios and progress (rounded to the nearest, a half to the even neighbour) ---------------

// Space saved in percent: (Unpacked - Packed) * 100 / Unpacked, 0 unless Packed < Unpacked.
std::int32_t CalcRatio(std::int32_t Packed, std::int32_t Unpacked);
std::int64_t CalcRatio(std::int64_t Packed, std::int64_t Unpacked);
std::int64_t CalcRatio(double Packed, double Unpacked);
// Done * 100 / Total held within 0..100; a Total of 0 (or below) gives 0.
std::uint8_t CalcProgress64(std::int64_t Done, std::int64_t Total);
std::uint8_t CalcProgress32(std::uint32_t Done, std::uint32_t Total);
std::uint8_t CalcProgressDbl(double Done, double Total);
// The deflate option names by flag bits 1-2 (the value 0, 2, 4 or 6; others count as 0).
std::string GetDeflateMethodStr(int Value);
std::string GetDeflateMethodStr64(int Value);

// ----- octal text (tar headers) ---------------------------------------------------------------

// Characters other than '0'..'7' are skipped; the value wraps at 32 bits.
std::uint32_t OctStrToInt(std::string_view S);
// The same in 64 bits, for sizes of files over 4 GiB.
std::uint64_t OctStrToInt64(std::string_view S);
// Positions 0..Width-1 of Buf: '0's, the octal digits of Value right-aligned before the last
// position, which gets a blank (NUL when Terminate). Digits that do not fit are dropped.
void IntToOctStr(std::uint32_t Value, int Width, bool Terminate, char* Buf);

// ----- RAR Unicode names ----------------------------------------------------------------------

// Decodes the Unicode part of a RAR name into `out` (capacity in characters), the terminating
// NUL included (in the last place when the output is full). Reads only `encoded[0..count)` and
// the ANSI name: a run that would need more of either stops there. Returns the characters
// decoded, without the NUL.
std::size_t DecodeRarFN(std::string_view ansi_name, const std::uint8_t* encoded, std::size_t count, char16_t* out,
                        std::size_t capacity);

// ----- files and folders (real paths) ---------------------------------------------------------

// Windows attribute bits as the archive formats store them.
inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x0001;
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x0002;
inline constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x0004;
inline constexpr std::uint32_t FILE_ATTRIBUTE_VOLUME = 0x0008;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x0010;
inline constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x0020;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x0080;
inline constexpr std::uint32_t FILE_ATTRIBUTE_COMPRESSED = 0x0800;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
inline constexpr std::uint32_t FILE_ATTRIBUTE_ENCRYPTED = 0x4000;

// The attributes of a file as the Windows bits: a folder; read-only when no one may write it;
// hidden when its name begins with '.'; system for what is neither a file nor a folder (FIFOs,
// devices, sockets). Symbolic links are followed. Nothing when the file does not exist.
std::optional<std::uint32_t> FileAttributesOf(const std::string& Name);
// The attributes of a stat result for a file of this name (the scanner's form).
std::uint32_t AttributesFromMode(unsigned mode, std::string_view file_name);

// True when the file exists; a name whose last part holds '*' or '?' is matched against the
// folder's entries. The second form also gives the attributes of what was found.
bool _FileExists(const std::string& Name);
bool _FileExists(const std::string& Name, std::uint32_t& Attr);
bool _DirectoryExists(const std::string& Name);
std::string _GetCurrentDir();
// Makes the folder part of Path current.
bool _SetCurrentDir(const std::string& Path);
// Only the read-only bit acts: it takes away every write bit; clearing it gives the owner's back.
bool _SetFileAttributes(const std::string& Name, std::uint32_t Attr);
bool _DeleteFile(const std::string& Name);
// doFinal: a read-only file is made writable and deleted. doAllowUndo: an existing file goes to
// the trash through `move_to_trash` (false without one, and for a missing file).
bool _EraseFile(const std::string& Name, TDeleteOptions Option,
                const std::function<bool(const std::string&)>& move_to_trash = {});
// Creates Dir with every missing parent; whether Dir exists afterwards.
bool CreateDirEx(const std::string& Dir);
// Whether Dir holds nothing but empty subfolders (a folder with further attributes, such as a
// read-only or hidden one, counts as content; symbolic links are content and never followed).
bool isDirEmpty(const std::string& Dir);
// The temporary folder ($TMPDIR or /tmp) with a trailing '/'.
std::string GetTempPathStr();
// The attribute bits an archive may carry: read-only, hidden, system, volume, folder, archive,
// normal and encrypted.
constexpr std::uint32_t VerifyAttr(std::uint32_t Attr) { return Attr & 0x40BF; }
// No folder, read-only, system or hidden bit (a file whose attributes cannot be read is not).
bool IsWriteable(const std::string& Name);

}  // namespace kavelin::archive
