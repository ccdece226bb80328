// TUUDecode: the extractor of text-encoded files: uuencoded and xxencoded files ("begin" line,
// data lines whose first character gives the line's byte count, "end"), "begin-base64" files
// (uuencode -m, data to the "====" line) and MIME Base64 attachments (data from the blank line
// that ends the part's headers to the next line starting "--"). One encoded file gives one
// output file; data that end without their end line fail with 25178 "EOL not found".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/extract/qrn_unnative.h"

namespace kavelin::archive {

enum TDecodeMethod : std::uint8_t { uudecode, xxdecode, B64Decode };

// The decoding of one data line by a 64-character alphabet: its byte count from its first
// character, then groups of four characters giving three bytes; characters missing at the end
// of the line count as 0, nothing past the line is read. False for a count character outside
// the alphabet.
class TUULineDecoder {
 public:
  explicit TUULineDecoder(std::string_view Alphabet);
  bool DecodeLine(std::string_view Line, std::vector<std::uint8_t>& Out) const;
  int Value(char c) const { return table_[static_cast<unsigned char>(c)]; }

 private:
  int table_[256];
};

// Base64 (RFC 2045) characters of a line appended to `Out` as bytes; characters outside the
// alphabet are skipped, '=' ends the data. `Pending` carries a group left open between lines.
// False once '=' was met (the data end).
bool DecodeBase64Line(std::string_view Line, std::vector<std::uint8_t>& Out, std::string& Pending);

extern const char kUUAlphabet[65];
extern const char kXXAlphabet[65];

class TUUDecode : public TUnNative {
 public:
  explicit TUUDecode(ArchiveHost* host = nullptr) : TUnNative(host) {}

  TDecodeMethod Algorithm = uudecode;
  std::int32_t MaxHeaderLines = 100;

 protected:
  void _Extract(TStream32& InStream) override;
};

}  // namespace kavelin::archive
