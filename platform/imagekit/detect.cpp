// Telling a picture's format by its first bytes, for files whose name (and so the format code
// the viewer passes) does not match what they hold.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "platform/imagekit/decoder.h"

namespace kavelin::imagekit {
namespace {

bool StartsWith(Bytes data, std::initializer_list<std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// PCX starts with 0x0A (a line feed, so text files can too): the version, encoding and bit
// depth must be ones PCX has.
bool LooksLikePcx(Bytes data) {
  if (data.size() < 128 || data[0] != 0x0A) return false;
  const std::uint8_t version = data[1], encoding = data[2], bits = data[3];
  return (version == 0 || version == 2 || version == 3 || version == 4 || version == 5) && encoding <= 1 &&
         (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

}  // namespace

int DetectFormat(Bytes data) {
  if (StartsWith(data, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return kImageKitPng;
  if (StartsWith(data, {0xFF, 0xD8, 0xFF})) return kImageKitJpeg;
  if (StartsWith(data, {'I', 'I', 42, 0}) || StartsWith(data, {'M', 'M', 0, 42}) ||
      StartsWith(data, {'I', 'I', 43, 0}) || StartsWith(data, {'M', 'M', 0, 43}))
    return kImageKitTiff;
  if (StartsWith(data, {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A})) return kImageKitJp2;
  if (StartsWith(data, {0xFF, 0x4F, 0xFF, 0x51})) return kImageKitJpc;
  if (StartsWith(data, {0x59, 0xA6, 0x6A, 0x95})) return kImageKitRas;
  if (data.size() >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' && (IsSpace(data[2]) || data[2] == '#'))
    return kImageKitPnm;
  if (data.size() >= 5 && data[0] == 'P' && data[1] == 'G' && IsSpace(data[2])) return kImageKitPgx;
  if (LooksLikePcx(data)) return kImageKitPcx;
  if (LooksLikeTga(data)) return kImageKitTga;
  if (LooksLikeWbmp(data)) return kImageKitWbmp;
  return kImageKitUnknown;
}

}  // namespace kavelin::imagekit
