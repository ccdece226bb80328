// Helpers of the GIF tests: reading a file into the object model, composing its frames, the
// frames of the oracles (ImageMagick's convert -coalesce and PIL), and a builder for hand-made
// GIF bytes whose codes are packed here, independently of the unit's encoder.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/gif/gif_compositor.h"
#include "imaging/gif/gif_image.h"
#include "tests/support/test_support.h"

namespace kavelin::test {

struct Warnings {
  std::vector<std::string> messages;
  void Attach(gif::TGIFImageCore& image) {
    image.OnWarning = [this](const void*, gif::TGIFSeverity, const std::string& m) { messages.push_back(m); };
  }
  int Count(const std::string& m) const {
    int n = 0;
    for (const auto& x : messages) n += x == m;
    return n;
  }
};

inline std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

inline void LoadBytes(gif::TGIFImageCore& image, const std::vector<std::uint8_t>& bytes) {
  gif::TMemoryStream stream(bytes);
  image.LoadFromStream(stream);
}

// Runs `work` in a child process and answers whether it ended, without an exception, within
// `limit`; a child still running then is killed. Only a hang is caught this way: the limit is
// generous.
inline bool FinishesWithin(std::chrono::seconds limit, const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    int code = 0;
    try {
      work();
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// RGBA frames, 4 bytes a pixel in the order R, G, B, A.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Every frame holding image data, as the panel composes it.
inline std::vector<Rgba> ComposeAll(const gif::TGIFImageCore& image) {
  std::vector<Rgba> frames;
  gif::TGIFCompositor compositor(image, image.DrawOptions);
  for (std::size_t i = 0; i < image.Images.size(); ++i) {
    if (!image.Images[i]->HasImageData()) continue;
    compositor.PaintFrame(static_cast<int>(i), gif::FrameDisposal(*image.Images[i]));
    Rgba f{compositor.Width(), compositor.Height(), {}};
    const std::size_t n = static_cast<std::size_t>(f.width) * f.height;
    f.pixels.resize(n * 4);
    for (std::size_t p = 0; p < n; ++p) {
      const std::uint32_t v = compositor.Pixels()[p];
      f.pixels[p * 4] = static_cast<std::uint8_t>(v >> 16);
      f.pixels[p * 4 + 1] = static_cast<std::uint8_t>(v >> 8);
      f.pixels[p * 4 + 2] = static_cast<std::uint8_t>(v);
      f.pixels[p * 4 + 3] = static_cast<std::uint8_t>(v >> 24);
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

// Pixels that differ: alpha unequal, or colour unequal where both are opaque.
inline std::size_t Differences(const Rgba& a, const Rgba& b) {
  if (a.width != b.width || a.height != b.height) return static_cast<std::size_t>(-1);
  std::size_t bad = 0;
  for (std::size_t p = 0; p < a.pixels.size(); p += 4) {
    const bool alpha = a.pixels[p + 3] != b.pixels[p + 3];
    const bool colour = a.pixels[p + 3] != 0 && (a.pixels[p] != b.pixels[p] || a.pixels[p + 1] != b.pixels[p + 1] ||
                                                a.pixels[p + 2] != b.pixels[p + 2]);
    bad += alpha || colour;
  }
  return bad;
}

inline std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// `convert IN -coalesce` as RGBA frames of the screen's size.
inline std::vector<Rgba> ImageMagickFrames(const std::filesystem::path& path) {
  const auto size = RunTool({"identify", "-format", "%W %H\n", path.string()});
  int w = 0, h = 0;
  if (size.exit_code != 0 || std::sscanf(size.output.c_str(), "%d %d", &w, &h) != 2 || w <= 0 || h <= 0) return {};
  const auto raw = RunTool({"convert", path.string(), "-coalesce", "-depth", "8", "rgba:-"});
  if (raw.exit_code != 0) return {};
  std::vector<Rgba> frames;
  const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * 4;
  for (std::size_t at = 0; at + frame_bytes <= raw.output.size(); at += frame_bytes) {
    frames.push_back({w, h, std::vector<std::uint8_t>(raw.output.begin() + at, raw.output.begin() + at + frame_bytes)});
  }
  return frames;
}

inline std::vector<Rgba> PilFrames(const std::filesystem::path& path) {
  const auto script = SourceDir() / "tests/imaging/gif/pil_frames.py";
  const auto raw = RunTool({Python(), script.string(), path.string()});
  if (raw.exit_code != 0) return {};
  int w = 0, h = 0, n = 0;
  const std::size_t eol = raw.output.find('\n');
  if (eol == std::string::npos || std::sscanf(raw.output.c_str(), "%d %d %d", &w, &h, &n) != 3) return {};
  std::vector<Rgba> frames;
  const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * 4;
  for (int i = 0; i < n; ++i) {
    const std::size_t at = eol + 1 + i * frame_bytes;
    if (at + frame_bytes > raw.output.size()) break;
    frames.push_back({w, h, std::vector<std::uint8_t>(raw.output.begin() + at, raw.output.begin() + at + frame_bytes)});
  }
  return frames;
}

// `bytes` with a zero byte put in front of the image descriptor of frame `index`, after that
// frame's extensions.
inline std::vector<std::uint8_t> WithStrayByte(std::vector<std::uint8_t> bytes, int index) {
  std::size_t at = 13;
  if (bytes[10] & 0x80) at += 3 * (std::size_t{2} << (bytes[10] & 7));
  const auto skip_blocks = [&] {
    while (at < bytes.size() && bytes[at] != 0) at += bytes[at] + 1u;
    ++at;
  };
  for (int frame = 0; at < bytes.size();) {
    if (bytes[at] == 0x21) {
      at += 2;
      skip_blocks();
    } else if (bytes[at] == 0x2C) {
      if (frame++ == index) {
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), 0);
        return bytes;
      }
      const std::uint8_t packed = bytes[at + 9];
      at += 10;
      if (packed & 0x80) at += 3 * (std::size_t{2} << (packed & 7));
      ++at;  // the minimum code size
      skip_blocks();
    } else {
      break;
    }
  }
  ADD_FAILURE() << "no frame " << index;
  return bytes;
}

// Hand-made GIF bytes.
class GifBuilder {
 public:
  // Header with a global table of `colors` entries (2, 4, ... 256; 0 for none).
  GifBuilder& Header(int width, int height, const std::vector<std::uint32_t>& colors = {0x000000, 0xFFFFFF}) {
    out_ = {'G', 'I', 'F', '8', '9', 'a'};
    U16(width);
    U16(height);
    out_.push_back(static_cast<std::uint8_t>(colors.empty() ? 0 : 0x80 | (TableBits(colors.size()) - 1)));
    out_.push_back(0);
    out_.push_back(0);
    Table(colors);
    return *this;
  }
  GifBuilder& Control(int disposal, int delay, int transparent = -1) {
    Raw({0x21, 0xF9, 4, static_cast<std::uint8_t>((disposal << 2) | (transparent >= 0 ? 1 : 0)),
         static_cast<std::uint8_t>(delay), static_cast<std::uint8_t>(delay >> 8),
         static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0), 0});
    return *this;
  }
  GifBuilder& Loop(int count) {
    Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1,
         static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8), 0});
    return *this;
  }
  // Image descriptor (and a local table when given), the minimum code size, then `codes` packed
  // at the widths given, split into sub-blocks of `block` bytes, and a terminator unless
  // `terminate` is false.
  GifBuilder& Image(int left, int top, int width, int height, int code_size,
                    const std::vector<std::pair<int, int>>& codes, bool interlaced = false,
                    const std::vector<std::uint32_t>& local = {}, bool terminate = true, std::size_t block = 255) {
    out_.push_back(0x2C);
    U16(left);
    U16(top);
    U16(width);
    U16(height);
    out_.push_back(static_cast<std::uint8_t>((interlaced ? 0x40 : 0) | (local.empty() ? 0 : 0x80 | (TableBits(local.size()) - 1))));
    Table(local);
    out_.push_back(static_cast<std::uint8_t>(code_size));
    std::vector<std::uint8_t> data;
    std::uint32_t acc = 0;
    int held = 0;
    for (auto [code, bits] : codes) {
      acc |= static_cast<std::uint32_t>(code) << held;
      held += bits;
      while (held >= 8) {
        data.push_back(static_cast<std::uint8_t>(acc));
        acc >>= 8;
        held -= 8;
      }
    }
    if (held > 0) data.push_back(static_cast<std::uint8_t>(acc));
    for (std::size_t at = 0; at < data.size(); at += block) {
      const std::size_t n = std::min(block, data.size() - at);
      out_.push_back(static_cast<std::uint8_t>(n));
      out_.insert(out_.end(), data.begin() + at, data.begin() + at + n);
    }
    if (terminate) out_.push_back(0);
    return *this;
  }
  GifBuilder& Raw(const std::vector<std::uint8_t>& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  GifBuilder& Trailer() {
    out_.push_back(0x3B);
    return *this;
  }
  const std::vector<std::uint8_t>& Bytes() const { return out_; }

 private:
  static int TableBits(std::size_t n) {
    int b = 1;
    while ((std::size_t{1} << b) < n) ++b;
    return b;
  }
  void U16(int v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void Table(const std::vector<std::uint32_t>& colors) {
    if (colors.empty()) return;
    const std::size_t n = std::size_t{1} << TableBits(colors.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = i < colors.size() ? colors[i] : 0;
      out_.push_back(static_cast<std::uint8_t>(c >> 16));
      out_.push_back(static_cast<std::uint8_t>(c >> 8));
      out_.push_back(static_cast<std::uint8_t>(c));
    }
  }
  std::vector<std::uint8_t> out_;
};

// Codes of width `bits` for a list of values.
inline std::vector<std::pair<int, int>> Codes(std::initializer_list<int> values, int bits) {
  std::vector<std::pair<int, int>> out;
  for (int v : values) out.emplace_back(v, bits);
  return out;
}

// "Uncompressed" codes: a clear before each pixel, so every code is m + 1 bits wide; then the end
// code unless `end` is false.
inline std::vector<std::pair<int, int>> PlainCodes(const std::vector<int>& pixels, int m = 2, bool end = true) {
  std::vector<std::pair<int, int>> codes;
  for (int p : pixels) {
    codes.emplace_back(1 << m, m + 1);
    codes.emplace_back(p, m + 1);
  }
  if (end) codes.emplace_back((1 << m) + 1, m + 1);
  return codes;
}

}  // namespace kavelin::test
