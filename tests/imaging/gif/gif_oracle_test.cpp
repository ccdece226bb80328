// Files made by gifsicle, ImageMagick and PIL read as the independent tools read them: every
// composed frame equals `convert -coalesce` and PIL's frames, and the structure (frames, sizes,
// offsets, delays, disposal, transparency, loops, interlace, local tables) equals gifsicle --info.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/imaging/gif/gif_test_support.h"

namespace kavelin::gif {
namespace {

using test::Fixture;

struct OracleCase {
  const char* file;
  // Where an oracle reads the file otherwise, with why; the frames are then not compared with it.
  const char* imagemagick_differs = nullptr;
  const char* pil_differs = nullptr;
  int pil_differs_frame = -1;  // the one frame PIL shows otherwise (-1: every frame)
};

// Both tools fill the screen outside a first frame that does not cover it with the background
// colour; the panel leaves it transparent (shown white, like every transparent picture).
constexpr const char* kOutsideFirstFrame = "screen outside the first frame: background colour, ours transparent";

const OracleCase kCases[] = {
    {"gif/pil_loop3.gif"},       {"gif/pil_disposal.gif"},       {"gif/pil_1bit.gif"},
    {"gif/pil_2bit.gif"},        {"gif/pil_3bit.gif"},           {"gif/pil_4bit.gif"},
    {"gif/pil_5bit.gif"},        {"gif/pil_6bit.gif"},           {"gif/pil_7bit.gif"},
    {"gif/pil_8bit.gif"},        {"gif/pil_ball.gif"},           {"gif/im_interlaced.gif"},
    {"gif/im_zero_delay.gif"},   {"gif/im_dispose_previous.gif"}, {"gif/gs_local_tables.gif"},
    {"gif/gs_interlaced.gif"},   {"gif/gs_optimized.gif"},
    {"gif/gs_cleared_then_restored.gif", nullptr,
     "PIL shows a restore-to-previous frame over the area a restore-to-background frame cleared", 3},
    {"gif/im_huge_screen.gif", kOutsideFirstFrame, kOutsideFirstFrame},
};

class GifOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(GifOracle, ComposedFramesEqualImageMagickAndPil) {
  KAVELIN_REQUIRE_TOOL("convert");
  const auto path = Fixture(GetParam().file);
  TGIFImageCore image;
  test::Warnings warnings;
  warnings.Attach(image);
  test::LoadBytes(image, test::Bytes(test::ReadFile(path)));
  EXPECT_TRUE(warnings.messages.empty()) << warnings.messages.front();
  const auto ours = test::ComposeAll(image);
  ASSERT_FALSE(ours.empty());

  const auto im = test::ImageMagickFrames(path);
  ASSERT_EQ(im.size(), ours.size());
  const auto pil = test::PilFrames(path);
  ASSERT_EQ(pil.size(), ours.size()) << "PIL (python3-pil) read no frames";
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (GetParam().imagemagick_differs) {
      EXPECT_NE(test::Differences(ours[i], im[i]), 0u) << "ImageMagick now agrees: " << GetParam().imagemagick_differs;
    } else {
      EXPECT_EQ(test::Differences(ours[i], im[i]), 0u) << "frame " << i << " against convert -coalesce";
    }
    const int pil_frame = GetParam().pil_differs_frame;
    if (GetParam().pil_differs && (pil_frame < 0 || pil_frame == static_cast<int>(i))) {
      EXPECT_NE(test::Differences(ours[i], pil[i]), 0u) << "PIL now agrees: " << GetParam().pil_differs;
    } else {
      EXPECT_EQ(test::Differences(ours[i], pil[i]), 0u) << "frame " << i << " against PIL";
    }
  }
}

// gifsicle --info's account of a file, and ours in the same words.
std::string OurInfo(const TGIFImageCore& image) {
  static const char* const kDisposal[] = {"none", "asis", "background", "previous"};
  std::ostringstream out;
  for (const auto& frame : image.Images) {
    for (const auto& e : frame->Extensions) {
      if (auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(e.get())) {
        if (loop->Loops == 0) {
          out << "loop forever\n";
        } else {
          out << "loop count " << loop->Loops << "\n";
        }
      }
    }
  }
  int n = 0;
  for (const auto& frame : image.Images) {
    if (!frame->HasImageData()) continue;
    out << "image #" << n++ << " " << frame->Width() << "x" << frame->Height();
    if (frame->Left() || frame->Top()) out << " at " << frame->Left() << "," << frame->Top();
    if (frame->Interlaced()) out << " interlaced";
    const TGIFGraphicControlExtension* gce = frame->GraphicControlExtension();
    if (gce && gce->Transparent()) out << " transparent " << int(gce->TransparentIndex);
    out << "\n";
    if (!frame->ColorMap.Empty()) out << "local color table [" << frame->ColorMap.Count() << "]\n";
    const int disposal = gce ? gce->Disposal() : 0;
    const int delay = gce ? gce->Delay : 0;
    if (disposal || delay) {
      if (disposal) out << "disposal " << kDisposal[disposal & 3] << (delay ? " " : "");
      if (delay) {
        char text[32];
        std::snprintf(text, sizeof text, "delay %d.%02ds", delay / 100, delay % 100);
        out << text;
      }
      out << "\n";
    }
  }
  return out.str();
}

std::string GifsicleInfo(const std::filesystem::path& path) {
  const auto r = test::RunTool({"gifsicle", "--info", path.string()});
  std::istringstream in(r.output);
  std::ostringstream out;
  std::string line;
  const std::regex keep(R"(^\s*(\+ )?(loop |image #|local color table|disposal |delay ))");
  while (std::getline(in, line)) {
    if (!std::regex_search(line, keep)) continue;
    line = std::regex_replace(line, std::regex(R"(^\s*(\+ )?)"), "");
    out << line << "\n";
  }
  return out.str();
}

TEST_P(GifOracle, StructureEqualsGifsicleInfo) {
  KAVELIN_REQUIRE_TOOL("gifsicle");
  const auto path = Fixture(GetParam().file);
  TGIFImageCore image;
  test::LoadBytes(image, test::Bytes(test::ReadFile(path)));
  const std::string theirs = GifsicleInfo(path);
  ASSERT_NE(theirs.find("image #0"), std::string::npos) << "gifsicle listed no image";
  EXPECT_EQ(OurInfo(image), theirs);
}

// A control extension in front of a stray byte, where an image should start, is the next
// image's, as convert and gifsicle read it: its delay, disposal and transparency.
TEST(GifOracleStrayByte, AControlExtensionInFrontOfAStrayByteIsTheNextImages) {
  KAVELIN_REQUIRE_TOOL("convert");
  KAVELIN_REQUIRE_TOOL("gifsicle");
  test::TempDir dir;
  // Files whose every frame has a control extension (convert keeps the last delay for a frame
  // without one).
  for (const char* file : {"gif/pil_disposal.gif", "gif/pil_ball.gif"}) {
    for (int at : {1, 3}) {
      const auto bytes = test::WithStrayByte(test::Bytes(test::ReadFile(Fixture(file))), at);
      const std::string name = std::filesystem::path(file).stem().string() + "-" + std::to_string(at);
      const auto path = dir / (name + ".gif");
      test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
      TGIFImageCore image;
      test::LoadBytes(image, bytes);
      ASSERT_FALSE(image.Images.at(static_cast<std::size_t>(at))->HasImageData()) << name;

      const auto ours = test::ComposeAll(image);
      const auto im = test::ImageMagickFrames(path);
      ASSERT_EQ(ours.size(), im.size()) << name;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(test::Differences(ours[i], im[i]), 0u) << name << " frame " << i << " against convert -coalesce";
      }
      std::string delays;
      for (const auto& frame : image.Images) {
        if (!frame->HasImageData()) continue;
        const TGIFGraphicControlExtension* gce = frame->GraphicControlExtension();
        delays += std::to_string(gce ? gce->Delay : 0) + "\n";
      }
      EXPECT_EQ(delays, test::RunTool({"identify", "-format", "%T\n", path.string()}).output) << name;
      EXPECT_EQ(OurInfo(image), GifsicleInfo(path)) << name;
    }
  }
}

// Two control extensions in front of one frame: a transparent one gives the frame its
// transparency, whichever stands first, as convert reads it.
TEST(GifOracleControls, TwoControlExtensionsInFrontOfAFrame) {
  KAVELIN_REQUIRE_TOOL("convert");
  test::TempDir dir;
  for (const bool transparent_first : {false, true}) {
    test::GifBuilder b;
    b.Header(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00});
    b.Control(1, 10).Image(0, 0, 2, 2, 2, test::PlainCodes({0, 0, 0, 0}));
    if (transparent_first) {
      b.Control(1, 50, 1).Control(1, 20);
    } else {
      b.Control(1, 50).Control(1, 20, 2);
    }
    b.Image(0, 0, 2, 2, 2, test::PlainCodes({1, 2, 3, 3})).Trailer();
    const auto path = dir / (transparent_first ? "first.gif" : "second.gif");
    test::WriteFile(path, std::string(b.Bytes().begin(), b.Bytes().end()));
    TGIFImageCore image;
    test::LoadBytes(image, b.Bytes());
    const auto ours = test::ComposeAll(image);
    const auto im = test::ImageMagickFrames(path);
    ASSERT_EQ(ours.size(), im.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(test::Differences(ours[i], im[i]), 0u) << path.filename() << " frame " << i << " against convert";
    }
    // gifsicle takes everything from the last one: it agrees where that one is transparent.
    if (!transparent_first && test::HaveTool("gifsicle")) {
      EXPECT_EQ(OurInfo(image), GifsicleInfo(path));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, GifOracle, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = std::filesystem::path(info.param.file).stem().string();
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

}  // namespace
}  // namespace kavelin::gif
