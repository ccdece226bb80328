// The Photoshop document reader: the merged (composite) image at the end of a ".psd" file, turned
// into a 24-bit bitmap. Layers are not read.
//
// One CPSD serves one load: construct, Load(path), read header_info.nWidth / nHeight, take the
// bitmap with DetachBitmap(), destroy. All members are public, as the image panel and the tests
// read the header and resource values directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/decode_stop.h"
#include "platform/zeroed_memory.h"

namespace kavelin::psd {

// A device-independent bitmap of 24 bits per pixel: rows bottom-up, each pixel blue, green, red,
// each row padded to a multiple of 4 bytes.
struct Bitmap {
  int32_t width = 0;
  int32_t height = 0;
  int32_t x_pels_per_meter = 3780;
  int32_t y_pels_per_meter = 3780;
  uint32_t stride = 0;  // bytes per row
  ZeroedVector<uint8_t> bits;  // each row's padding zero

  // The pixel at (x, y) with y counted from the top, as blue, green, red.
  const uint8_t* Pixel(int32_t x, int32_t y) const {
    return bits.data() + static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x) * 3;
  }
};

// Results of CPSD::Load, one per stage that can fail.
enum LoadResult : int {
  kPsdOk = 0,
  kPsdCannotOpen = -1,
  kPsdBadHeader = -2,
  kPsdBadColourModeData = -3,
  kPsdBadResources = -4,
  kPsdBadLayerSection = -5,
  kPsdBadImageData = -6,
  kPsdDepthOne = -7,
  kPsdUnsupportedDepth = -8,
  kPsdNoBitmap = -9,
  kPsdZipCompression = -10,
  kPsdZipPredictionCompression = -11,
  kPsdUnknownCompression = -12,
  kPsdStopped = -13,  // Stop said so before the bitmap was whole
};

// Colour modes of the file header.
enum ColourMode : int16_t {
  kModeBitmap = 0,
  kModeGrayscale = 1,
  kModeIndexed = 2,
  kModeRgb = 3,
  kModeCmyk = 4,
  kModeMultichannel = 7,
  kModeDuotone = 8,
  kModeLab = 9,
};

class CPSD {
 public:
  struct HeaderInfo {
    int16_t nChannels = -1;
    int32_t nHeight = -1;  // rows
    int32_t nWidth = -1;   // columns
    int16_t nBitsPerPixel = -1;  // bits per sample
    int16_t nColourMode = -1;
  };
  struct ColourModeData {
    int32_t nLength = -1;
    std::vector<uint8_t> ColourData;  // 768 bytes (red, green, blue tables) for indexed colour
  };
  // Resource 1005.
  struct ResolutionInfo {
    int16_t hRes = -1;
    int32_t hResFraction = -1;  // fraction and unit, as stored
    int16_t WidthUnit = -1;
    int16_t vRes = -1;
    int32_t vResFraction = -1;
    int16_t HeightUnit = -1;
  };
  // Resource 1000 (an older copy of the header values).
  struct ResolutionInfoV2 {
    int16_t nChannels = -1;
    int16_t nRows = -1;
    int16_t nColumns = -1;
    int16_t nDepth = -1;
    int16_t nMode = -1;
  };
  // Resource 1007.
  struct DisplayInfo {
    int16_t ColourSpace = -1;
    int16_t Colour[4] = {-1, -1, -1, -1};
    int16_t Opacity = -1;  // 0 to 100
    bool kind = false;      // selected
    uint8_t padding = 0;
  };
  // Resources 1033 and 1036; the thumbnail picture itself is dropped.
  struct ThumbNail {
    int32_t nFormat = -1;
    int32_t nWidth = -1;
    int32_t nHeight = -1;
    int32_t nWidthBytes = -1;
    int32_t nSize = -1;
    int32_t nCompressedSize = -1;
    int16_t nBitPerPixel = -1;
    int16_t nPlanes = -1;
  };

  CPSD() = default;
  CPSD(const CPSD&) = delete;
  CPSD& operator=(const CPSD&) = delete;

  // 0 when a bitmap was made, else one of the negative LoadResult codes.
  int Load(const std::string& file_name);
  // The same from bytes in memory (the fuzz target and tests).
  int LoadFromMemory(const uint8_t* data, size_t size);

  // Hands the bitmap over: the caller owns it from then on. Null when no bitmap was made.
  std::unique_ptr<Bitmap> DetachBitmap();

  // Asked at each row of the merged image as it is read and turned into the bitmap: once it says
  // yes (nobody wants the picture any more), Load ends there with kPsdStopped and no bitmap.
  DecodeStop Stop;

  HeaderInfo header_info;
  ColourModeData colour_mode_data;
  ResolutionInfo resolution_info;
  ResolutionInfoV2 resolution_info_v2;
  DisplayInfo display_info;
  ThumbNail thumbnail;
  int16_t mnColourCount = -1;         // resource 1046
  int16_t mnTransparentIndex = -1;    // resource 1047
  int32_t mnGlobalAngle = 30;         // resource 1037
  bool mbCopyright = false;           // resource 1034
  std::vector<uint8_t> mpName;        // name of the last resource block read

  bool mbResolutionInfoFilled = false;
  bool mbResolutionInfoFilled_v2 = false;
  bool mbDisplayInfoFilled = false;
  bool mbThumbNailFilled = false;
  bool mbCopyrightFilled = false;
  bool mbGlobalAngleFilled = false;
  bool mbColourCountFilled = false;
  bool mbTransparentIndexFilled = false;

  std::unique_ptr<Bitmap> mhBitmap;
  bool mbDetached = false;

 private:
  class Source;
  int Load(Source& source);
  int ReadHeader(Source& source);
  int ReadColourModeData(Source& source);
  int ReadImageResources(Source& source);
  int ReadLayerAndMask(Source& source);
  int ReadImageData(Source& source);
  int ProcessImageData(const std::vector<ZeroedVector<uint8_t>>& planes, uint32_t bytes_per_sample);
};

}  // namespace kavelin::psd
