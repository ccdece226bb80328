// Decoding a picture with an independent tool (ImageMagick's convert) into RGB samples, to compare
// our decoders with. Header-only: the imaging and the app tests both use it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kavelin::test {

// A decoded picture: width x height pixels of red, green, blue, each 0..maxval (255 or 65535).
struct RgbPicture {
  int width = 0;
  int height = 0;
  int maxval = 255;
  std::vector<uint16_t> samples;  // 3 per pixel, rows top-down
  uint16_t At(int x, int y, int c) const { return samples[(static_cast<size_t>(y) * width + x) * 3 + c]; }
};

// Reads a binary PPM (P6) or PGM (P5, grey spread to three samples).
inline std::optional<RgbPicture> ParsePnm(const std::string& data) {
  std::istringstream in(data);
  std::string magic;
  RgbPicture p;
  in >> magic >> p.width >> p.height >> p.maxval;
  if ((magic != "P6" && magic != "P5") || !in || p.width <= 0 || p.height <= 0) return std::nullopt;
  in.get();
  const int per_pixel = magic == "P6" ? 3 : 1;
  const int bytes = p.maxval > 255 ? 2 : 1;
  const size_t count = static_cast<size_t>(p.width) * p.height * per_pixel;
  std::string raw(count * bytes, '\0');
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  if (static_cast<size_t>(in.gcount()) != raw.size()) return std::nullopt;
  p.samples.resize(static_cast<size_t>(p.width) * p.height * 3);
  for (size_t i = 0; i < count; ++i) {
    const auto* b = reinterpret_cast<const uint8_t*>(raw.data()) + i * bytes;
    const uint16_t v = bytes == 2 ? static_cast<uint16_t>((b[0] << 8) | b[1]) : b[0];
    if (per_pixel == 3) {
      p.samples[i] = v;
    } else {
      p.samples[i * 3] = p.samples[i * 3 + 1] = p.samples[i * 3 + 2] = v;
    }
  }
  return p;
}

// Picture `frame` of `file` as ImageMagick decodes it, without alpha, at `depth` bits per sample.
// `input_prefix` names the format where the extension does not ("psd:", "bmp3:").
inline std::optional<RgbPicture> DecodeWithConvert(const std::filesystem::path& file, int depth = 8,
                                                   const std::string& input_prefix = {},
                                                   const std::vector<std::string>& extra = {}, int frame = 0) {
  TempDir dir;
  const auto target = dir / "oracle.ppm";
  std::vector<std::string> argv = {"convert", input_prefix + file.string() + "[" + std::to_string(frame) + "]"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  for (const char* a : {"-alpha", "off", "-depth"}) argv.emplace_back(a);
  argv.push_back(std::to_string(depth));
  argv.push_back("ppm:" + target.string());
  const ToolResult r = RunTool(argv);
  if (r.exit_code != 0 || !std::filesystem::exists(target)) return std::nullopt;
  return ParsePnm(ReadFile(target));
}

}  // namespace kavelin::test
