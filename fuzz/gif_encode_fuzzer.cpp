// The GIF encoder round trip: a picture made from the bytes is reduced (method and dither mode
// from the bytes too), encoded with LZW and with the run-length encoder, and decoded; the decoded
// pixels must equal the reduced ones.
#include <cstddef>
#include <cstdint>

#include "imaging/gif/gif_image.h"
#include "imaging/gif/gif_reduce.h"

using namespace kavelin::gif;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int width = 1 + data[0] % 96;
  const int height = 1 + data[1] % 64;
  static const TColorReduction kMethods[] = {rmWindows20, rmWindows256, rmWindowsGray, rmMonochrome,
                                             rmGrayScale, rmNetscape,   rmQuantize,    rmQuantizeWindows};
  const TColorReduction method = kMethods[data[2] % 8];
  const auto dither = static_cast<TDitherMode>(data[3] % 7);
  // The remainder is 0 to 5, so the bit count stays within 3 to 8: a byte of 10 leaves 4 and gives
  // 7.
  const int bits = 3 + data[4] % 6;
  const bool interlaced = data[5] & 1;
  TRgbImage picture{width, height, {}};
  const std::size_t n = static_cast<std::size_t>(width) * height * 3;
  picture.rgb.resize(n);
  // The bytes after the six control bytes repeat until the picture is full. With exactly six bytes
  // there is nothing to repeat and the modulo would divide by zero, so the picture is all black.
  for (std::size_t i = 0; i < n; ++i) picture.rgb[i] = size > 6 ? data[6 + i % (size - 6)] : 0;
  const TIndexedImage reduced = ReduceColors(picture, method, dither, nullptr, bits);
  if (reduced.indices.size() != static_cast<std::size_t>(width) * height || reduced.palette.empty() ||
      reduced.palette.size() > 256) {
    __builtin_trap();
  }
  for (TGIFCompression compression : {gcLZW, gcRLE}) {
    TGIFImageCore image;
    image.Compression = compression;
    image.Header.Width = static_cast<std::uint16_t>(width);
    image.Header.Height = static_cast<std::uint16_t>(height);
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetBounds(0, 0, width, height);
    frame->SetInterlaced(interlaced);
    // Bit 1 of byte 5 puts the palette in the header's colour map or in the frame's own, so both
    // places are exercised.
    if (data[5] & 2) {
      image.Header.ColorMap.ImportColorMap(reduced.palette.data(), static_cast<int>(reduced.palette.size()));
    } else {
      frame->ColorMap.ImportColorMap(reduced.palette.data(), static_cast<int>(reduced.palette.size()));
    }
    // Copied, not moved: the indices are compared after decoding and used again for the second
    // compression.
    frame->Data = reduced.indices;
    image.Images.push_back(std::move(frame));
    TMemoryStream out;
    image.SaveToStream(out);
    TGIFImageCore back;
    // The encoder's own output must load without a single warning, not merely load.
    back.OnWarning = [](const void*, TGIFSeverity, const std::string&) { __builtin_trap(); };
    // Saving leaves the position behind the written data, so the stream is rewound before it is
    // read.
    out.Seek(0);
    back.LoadFromStream(out);
    // Palette indices are compared, not colours.
    if (back.Images.size() != 1 || back.Images[0]->Data != reduced.indices) __builtin_trap();
  }
  return 0;
}
