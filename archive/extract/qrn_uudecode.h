// TUUDecode: the extractor of text-encoded files: uuencoded and xxencoded files ("begin" line,
// data lines whose first character gives the line's byte count, "end"), "begin-base64" files
// (uuencode -m, data to the "====" line) and MIME Base64 attachments (data from the blank line
// that ends the part's headers to the next boundary or text line, or to the end of the message).
// The first file is looked for where detection and the catalogue look (the first 32 KB, begin
// lines as IsUUBeginLine takes them), so that a listed file is found.
// A uuencoded or xxencoded file shorter than one full line is told by the length of its line.
//
// The encoders write whole lines of one table, every one but the last of full length, each with
// its line end; what departs from that is damage (25116 "Bad block", or 25178 "EOL not found" for
// data that stop inside a group of four or a line), and fails the file: a line that is no data
// line among the data, data after the last line or Base64's padding, a Base64 line longer than
// the first, a line cut short. Text after a part's data (a signature) is passed over.
// A later file of a name already given in the input is written under a numbered name
// ("same-2.bin", "attachment-2").
//
// A file in parts (split by uuenview, or a MIME message sent as Message/Partial) is followed part
// by part: when the data of a part run out, the next part is named by GetNextVolName from the
// archive's name and the part counter (which starts at VolumeStartNum), and decoding goes on at the
// first data line found there (a part without one fails; a line straight before it that a data
// line became by damage is its first, damaged). A part that its headings give to another file
// (uuenview's "_=_ Part" heading naming another, a Message/Partial message of another id, a set of
// another count of parts, the first part of a set or another than the next) or that opens a file
// (a begin line, an attachment's or a mail's own headers) is not read: the part is missing. A missing part that OnNextVolume does not give either ends the file: a uuencoded, xxencoded or "begin-base64" file without its end
// line fails with 25178 "EOL not found"; a MIME attachment ends with its message unless its
// Message/Partial header says more parts follow or its message is a multipart one still to be
// closed by its boundary, and takes a file of the next number only when its data go on there (its
// last line whole, the file's first line one of its data). With the mode "999" on the begin line,
// every part carries its own "begin" line and gives an output of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/engine/qrn_volumes.h"
#include "archive/extract/qrn_unnative.h"

namespace kavelin::archive {

enum TDecodeMethod : std::uint8_t { uudecode, xxdecode, B64Decode };
using TNextVolumeName = TNextVolMode;

// The decoding of one data line by a 64-character alphabet: its byte count from its first
// character, then groups of four characters giving three bytes; characters missing at the end
// of the line count as 0, nothing past the line is read. False for a count character outside
// the alphabet.
class TUULineDecoder {
 public:
  explicit TUULineDecoder(std::string_view Alphabet);
  bool DecodeLine(std::string_view Line, std::vector<std::uint8_t>& Out) const;
  int Value(char c) const { return table_[static_cast<unsigned char>(c)]; }
  // The characters a line of `Count` bytes takes, its count character included.
  static std::size_t LineLength(int Count) { return 1 + 4 * ((static_cast<std::size_t>(Count) + 2) / 3); }
  // Whether `Size` characters are as many as a line of `Count` bytes takes: up to three fewer
  // (the blanks at its end that a mailer took off) or two more (a check some encoders add).
  static bool HasLineWidth(std::size_t Size, int Count) {
    const std::size_t want = LineLength(Count);
    return Size + 4 > want && Size <= want + 2;
  }
  // A data line by this alphabet: every character in it, and as long as its count says (up to
  // two characters more, which some encoders add as a check).
  bool IsDataLine(std::string_view Line) const;
  // Whether `Line`, no data line, is what a full data line of `FullCount` bytes becomes by damage:
  // a full line's count character and width; or one of them (a damaged count character, a line
  // cut), its other characters all of the alphabet.
  bool IsDamagedFullLine(std::string_view Line, int FullCount) const;
  // Whether `Line` is of the alphabet but for one character at most: where no text can stand, a
  // data line damaged in a character (its count character, say) and of any width (cut besides).
  bool IsOfAlphabetButOne(std::string_view Line) const;

 private:
  int table_[256];
  bool blank_is_data_ = true;
};

// Base64 (RFC 2045) characters of a line appended to `Out` as bytes; characters outside the
// alphabet are skipped, '=' ends the data. `Pending` carries a group left open between lines.
// False once '=' was met (the data end).
bool DecodeBase64Line(std::string_view Line, std::vector<std::uint8_t>& Out, std::string& Pending);

// `Count` Base64 characters from `Chars` decoded into `Out` in groups of four (characters outside
// the alphabet skipped, '=' ends the data, a last group cut short decoded as far as it goes).
// `Count` becomes the number of bytes written; false when `Out` took fewer.
bool DecodeBase64(const char* Chars, std::int32_t& Count, TStream32& Out);

extern const char kUUAlphabet[65];
extern const char kXXAlphabet[65];

class TUUDecode : public TUnNative {
 public:
  explicit TUUDecode(ArchiveHost* host = nullptr) : TUnNative(host) {}

  TDecodeMethod Algorithm = uudecode;
  std::int32_t MaxHeaderLines = 100;
  // How the names of the parts after the first are made (GetNextVolName).
  TNextVolumeName NextVolumeName = nvChangeExt;
  // Off: part names keep to 8.3 (GetNextVolName's short names).
  bool VolumeLongFilenames = false;
  std::uint8_t VolumeStartNum() const { return VolumeStartNum_; }
  // At most 10.
  void SetVolumeStartNum(std::uint8_t Value) { VolumeStartNum_ = Value > 10 ? 10 : Value; }

  // Decodes the encoded data of `In` (from its first data line within 150 lines; no begin line
  // or headers needed) into `Out` by `Method`, with no naming, events or parts; `Out` is then
  // put at its start. True when the data were found and decoded whole: to the "end" line for
  // uuencoded and xxencoded data, to the data's end for Base64.
  bool DecodeStreamToStream(TStream32& In, TStream32& Out, TDecodeMethod Method);

 protected:
  void _Extract(TStream32& InStream) override;

 private:
  struct Session;
  struct Start;
  enum class PartFound : std::uint8_t { None, Data, Begin, Damaged };

  bool FindStart(Session& S, bool First, Start& St);
  bool DecodeData(Session& S, const Start& St, TStream32* Out, std::string* NextOutput);
  // The next part, at its first data line (in `Line`). A part not `Needed` (a MIME message that
  // may be whole) is taken only when it begins with a line of Base64 data at most `Width` long.
  // `Damaged` when the line straight before its first data line is one of them that does not
  // decode: as long as a full line of the file (`Width`) for Base64, for uu and xx what
  // IsDamagedFullLine takes.
  PartFound NextPart(Session& S, const Start& St, const TUULineDecoder& Dec, bool Needed, std::size_t Width,
                     std::string& Line, std::string& BeginName);

  std::uint8_t VolumeStartNum_ = 1;
};

}  // namespace kavelin::archive
