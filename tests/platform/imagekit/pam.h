// Reads the reference pixels the fixtures carry: PAM files (8 or 16 bits) written by ImageMagick.
// 16-bit samples are rounded to the nearest 8-bit level.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kavelin::test {

struct Reference {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, like the kit
};

// Takes the header text between "P7\n" and "ENDHDR\n", then reads the samples that follow directly
// after it. A wrong magic, an unsupported depth or maxval, or too few sample bytes gives nullopt.
inline std::optional<Reference> ReadPam(const std::filesystem::path& path) {
  const std::string data = ReadFile(path);
  const std::size_t end = data.find("ENDHDR\n");
  if (data.rfind("P7\n", 0) != 0 || end == std::string::npos) return std::nullopt;
  std::istringstream header(data.substr(3, end - 3));
  Reference ref;
  int depth = 0, maxval = 0;
  std::string line;
  while (std::getline(header, line)) {
    std::istringstream fields(line);
    std::string key;
    int number = 0;
    fields >> key >> number;  // comment lines ("#...") and TUPLTYPE give no number
    if (key == "WIDTH") ref.width = number;
    if (key == "HEIGHT") ref.height = number;
    if (key == "DEPTH") depth = number;
    if (key == "MAXVAL") maxval = number;
  }
  const std::size_t count = static_cast<std::size_t>(ref.width) * static_cast<std::size_t>(ref.height);
  const std::size_t start = end + 7;
  const std::size_t bytes = maxval > 255 ? 2 : 1;
  // DEPTH and MAXVAL start at 0, so a header without either is turned away here, before maxval
  // divides anything. A 2 x 2 picture with depth 4 and maxval 65535 needs 4 * 4 * 2 = 32 bytes;
  // bytes beyond that are ignored.
  if (maxval < 1 || maxval > 65535 || depth < 1 || depth > 4 || data.size() - start < count * depth * bytes)
    return std::nullopt;
  const auto* s = reinterpret_cast<const std::uint8_t*>(data.data() + start);
  // Adding half of maxval before dividing rounds to nearest: with maxval 1000, 500 gives (127500 +
  // 500) / 1000 = 128.
  auto scale = [maxval](std::uint32_t v) { return (v * 255 + maxval / 2) / maxval; };
  std::uint32_t p[4];
  for (std::size_t i = 0; i < count; ++i) {
    // Two-byte samples come high byte first.
    for (int k = 0; k < depth; ++k, s += bytes) p[k] = bytes == 1 ? s[0] : (s[0] << 8) | s[1];
    std::uint32_t r, g, b, a = 255;
    // Depths 1 and 2 are grey, without and with alpha.
    if (depth <= 2) {
      r = g = b = scale(p[0]);
      if (depth == 2) a = scale(p[1]);
    } else {
      r = scale(p[0]);
      g = scale(p[1]);
      b = scale(p[2]);
      if (depth == 4) a = scale(p[3]);
    }
    ref.pixels.push_back((a << 24) | (r << 16) | (g << 8) | b);
  }
  return ref;
}

}  // namespace kavelin::test
