// The colour properties of the model (background, transparent and text colours read and written
// through the colour tables) and the progress of importing a bitmap.
#include <gtest/gtest.h>

#include "imaging/gif/gif_import.h"
#include "imaging/gif/gif_messages.h"
#include "tests/imaging/gif/gif_test_support.h"

namespace kavelin::gif {
namespace {

constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kGrey = 0x808080;

// A colour set through a property reads back, lands in the table in use (added only when it is
// not there), and survives a save: gifsicle reads the background index we wrote.
TEST(GifColours, BackgroundColourIsAnIndexOfTheGlobalTable) {
  test::GifBuilder b;
  b.Header(2, 1, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}).Image(0, 0, 2, 1, 2, test::PlainCodes({1, 2})).Trailer();
  TGIFImageCore image;
  test::LoadBytes(image, b.Bytes());
  image.SetBackgroundColor(kBlue);  // 0x0000FF in the file's byte order is entry 3
  EXPECT_EQ(image.BackgroundColorIndex(), 3);
  EXPECT_EQ(image.BackgroundColor(), kBlue);
  image.SetBackgroundColor(kGrey);  // not there: added
  EXPECT_EQ(image.Header.ColorMap.Count(), 5);
  EXPECT_EQ(image.BackgroundColorIndex(), 4);
  EXPECT_EQ(image.BackgroundColor(), kGrey);
  test::Warnings w;
  w.Attach(image);
  image.SetBackgroundColorIndex(9);  // past the table: a warning, and 0
  EXPECT_EQ(w.Count(sBadColorIndex), 1);
  EXPECT_EQ(image.BackgroundColorIndex(), 0);
  image.SetBackgroundColorIndex(2);

  test::TempDir dir;
  TMemoryStream out;
  image.SaveToStream(out);
  test::WriteFile(dir / "bg.gif", std::string(out.Bytes().begin(), out.Bytes().end()));
  KAVELIN_REQUIRE_TOOL("gifsicle");
  const auto info = test::RunTool({"gifsicle", "--info", (dir / "bg.gif").string()});
  EXPECT_NE(info.output.find("background 2"), std::string::npos) << info.output;
}

struct ColourCase {
  const char* name;
  bool local;  // the frame has a table of its own (else the global table is the active one)
};

class GifFrameColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(GifFrameColours, TransparentAndTextColoursUseTheActiveTable) {
  TGIFImageCore image;
  const TGIFColor global[2] = {{0, 0, 0}, {255, 255, 255}};
  image.Header.ColorMap.ImportColorMap(global, 2);
  TGIFSubImage frame(&image);
  frame.SetBounds(0, 0, 2, 2);
  if (GetParam().local) {
    const TGIFColor local[2] = {{1, 2, 3}, {4, 5, 6}};
    frame.ColorMap.ImportColorMap(local, 2);
  }
  const TGIFColorMap& active = GetParam().local ? static_cast<const TGIFColorMap&>(frame.ColorMap) : image.Header.ColorMap;
  TGIFGraphicControlExtension gce(frame);
  gce.SetTransparentColor(kRed);
  EXPECT_EQ(gce.TransparentColorIndex(), 2);
  EXPECT_EQ(gce.TransparentColor(), kRed);
  EXPECT_EQ(active.Count(), 3);
  gce.SetTransparentColorIndex(1);
  EXPECT_EQ(gce.TransparentColor(), TGIFColorMap::RGB2Color(active[1]));

  TGIFTextExtension text(frame);
  text.SetForegroundColor(kGreen);
  text.SetBackgroundColor(kRed);  // there already
  EXPECT_EQ(text.ForegroundColor(), kGreen);
  EXPECT_EQ(text.BackgroundColor(), kRed);
  EXPECT_EQ(text.ForegroundColorIndex, 3);
  EXPECT_EQ(text.BackgroundColorIndex, 2);
  EXPECT_EQ(active.Count(), 4);
  // The other table is left as it was.
  EXPECT_EQ(GetParam().local ? image.Header.ColorMap.Count() : frame.ColorMap.Count(), GetParam().local ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Tables, GifFrameColours,
                         ::testing::Values(ColourCase{"global", false}, ColourCase{"local", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Importing reports "Converting..." when it starts, every 32 rows, and when it ends, whichever
// way the rows are taken.
TEST(GifImportProgress, EveryThirtyTwoRows) {
  struct Case {
    const char* name;
    int bits;
    TColorReduction reduction;
  };
  for (const Case c : {Case{"indexed", 8, rmNone}, Case{"true colour", 24, rmNone}, Case{"reduced", 24, rmNetscape}}) {
    TGIFImageCore image;
    image.ColorReduction = c.reduction;
    std::vector<std::pair<TProgressStage, int>> seen;
    image.OnProgress = [&](TProgressStage stage, int percent, const std::string& message) {
      EXPECT_EQ(message, sProgressConverting);
      seen.emplace_back(stage, percent);
    };
    TBitmapSource source;
    source.width = 5;
    source.height = 100;
    source.bits = c.bits;
    if (c.bits == 8) {
      source.palette = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
      for (int i = 0; i < 500; ++i) source.pixels.push_back(static_cast<std::uint8_t>(i % 3));
    } else {
      for (int i = 0; i < 500; ++i) source.pixels.insert(source.pixels.end(), {std::uint8_t(i % 7 * 30), 0, 51});
    }
    TGIFSubImage frame(&image);
    ImportBitmap(frame, source);
    const std::vector<std::pair<TProgressStage, int>> expected = {
        {psStarting, 0}, {psRunning, 0}, {psRunning, 32}, {psRunning, 64}, {psRunning, 96}, {psEnding, 100}};
    EXPECT_EQ(seen, expected) << c.name;
    ASSERT_EQ(frame.Data.size(), 500u) << c.name;
    const TGIFColorMap& map = frame.ActiveColorMap();
    for (int i = 0; i < 500; ++i) {
      const TGIFColor want = c.bits == 8 ? source.palette[static_cast<std::size_t>(i % 3)]
                                         : TGIFColor{std::uint8_t(i % 7 * 30), 0, 51};
      const TGIFColor got = map[frame.Data[static_cast<std::size_t>(i)]];
      if (c.reduction == rmNone) {
        ASSERT_EQ(got, want) << c.name << " pixel " << i;
      } else {
        // The web palette's colour: each channel (v + 3) / 51 steps of 51.
        ASSERT_EQ(got, (TGIFColor{std::uint8_t((want.Red + 3) / 51 * 51), 0, 51})) << c.name << " pixel " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kavelin::gif
