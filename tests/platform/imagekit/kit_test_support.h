// Shared by the image kit's tests: fixture access and the comparison with reference pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/imagekit/image_kit.h"
#include "tests/platform/imagekit/pam.h"
#include "tests/support/test_support.h"

namespace kavelin::test {

inline std::filesystem::path KitFixture(const std::string& name) { return Fixture("imagekit/" + name); }

inline std::vector<std::uint8_t> ToBytes(const std::string& text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> KitFixtureBytes(const std::string& name) { return ToBytes(ReadFile(KitFixture(name))); }

// The reference of a fixture: <stem>.pam, or <stem>.p<page>.pam for a page of a multi-page TIFF.
inline Reference KitReference(const std::string& file, int page = -1) {
  std::string stem = file.substr(0, file.rfind('.'));
  if (page >= 0) stem += ".p" + std::to_string(page);
  auto ref = ReadPam(KitFixture(stem + ".pam"));
  if (!ref) throw std::runtime_error("no reference for " + file);
  return *ref;
}

// How a picture may differ from the oracle's.
enum Compare {
  kExact,
  kLossy,          // JPEG: the two decoders' rounding and colour conversion differ slightly
  kPremultiplied,  // alpha that went through libtiff's premultiplied RGBA: compare colour times alpha
};

// Compares the kit's picture with the reference; reports the first few differing pixels.
inline ::testing::AssertionResult SamePixels(const ImageKit& kit, const Reference& ref, int tolerance = 0,
                                             Compare compare = kExact) {
  if (kit.Width() != ref.width || kit.Height() != ref.height)
    return ::testing::AssertionFailure() << "size " << kit.Width() << "x" << kit.Height() << ", oracle "
                                         << ref.width << "x" << ref.height;
  int bad = 0;
  std::string report;
  for (int y = 0; y < ref.height; ++y) {
    for (int x = 0; x < ref.width; ++x) {
      const std::uint32_t got = kit.Pixel(x, y), want = ref.pixels[static_cast<std::size_t>(y) * ref.width + x];
      bool differs = false;
      for (int shift = 0; shift < 32; shift += 8) {
        int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
        if (compare == kPremultiplied && shift < 24) {
          a = a * static_cast<int>(got >> 24) / 255;
          b = b * static_cast<int>(want >> 24) / 255;
        }
        differs |= std::abs(a - b) > tolerance;
      }
      if (differs && ++bad <= 5) {
        char line[96];
        std::snprintf(line, sizeof line, "\n  (%d,%d): kit %08X oracle %08X", x, y, got, want);
        report += line;
      }
    }
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " pixels differ" << report;
}

}  // namespace kavelin::test
