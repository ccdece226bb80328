// The optimiser changes what a file holds, never what it shows: every composed frame of the
// optimised file (after dropping frames that repeat the one before) equals the original's.
#include <gtest/gtest.h>

#include "imaging/gif/gif_optimize.h"
#include "imaging/gif/gif_reduce.h"
#include "tests/imaging/gif/gif_test_support.h"

namespace kavelin::gif {
namespace {

std::vector<test::Rgba> Distinct(std::vector<test::Rgba> frames) {
  std::vector<test::Rgba> out;
  for (auto& f : frames) {
    if (out.empty() || out.back().pixels != f.pixels) out.push_back(std::move(f));
  }
  return out;
}

class GifOptimize : public ::testing::TestWithParam<const char*> {};

TEST_P(GifOptimize, ShowsTheSameFrames) {
  const auto bytes = test::Bytes(test::ReadFile(test::Fixture(GetParam())));
  TGIFImageCore original;
  test::LoadBytes(original, bytes);
  const auto before = Distinct(test::ComposeAll(original));
  for (unsigned options : {unsigned{ooCrop | ooMerge | ooCleanup | ooColorMap}, unsigned{ooMerge}, unsigned{ooCrop},
                           unsigned{ooColorMap | ooCleanup}}) {
    TGIFImageCore image;
    test::LoadBytes(image, bytes);
    Optimize(image, options);
    TMemoryStream out;
    image.SaveToStream(out);
    TGIFImageCore back;
    test::LoadBytes(back, out.Bytes());
    const auto after = Distinct(test::ComposeAll(back));
    ASSERT_EQ(after.size(), before.size()) << options;
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].pixels, before[i].pixels) << "options " << options << ", frame " << i;
    }
  }
}

// One global table: no local tables, no colour twice, the same frames shown.
TEST_P(GifOptimize, OneTableForTheWholeImage) {
  const auto bytes = test::Bytes(test::ReadFile(test::Fixture(GetParam())));
  TGIFImageCore image;
  test::LoadBytes(image, bytes);
  const auto before = test::ComposeAll(image);
  OptimizeColorMap(image);
  for (const auto& f : image.Images) EXPECT_TRUE(f->ColorMap.Empty());
  const TGIFColorMap& table = image.Header.ColorMap;
  for (int i = 0; i < table.Count(); ++i) {
    for (int j = i + 1; j < table.Count(); ++j) {
      // Only the transparent entry (black, last) may repeat a colour.
      if (j != table.Count() - 1 || !image.IsTransparent()) {
        EXPECT_FALSE(table[i] == table[j]) << i << " " << j;
      }
    }
  }
  TMemoryStream out;
  image.SaveToStream(out);
  TGIFImageCore back;
  test::LoadBytes(back, out.Bytes());
  const auto after = test::ComposeAll(back);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].pixels, before[i].pixels) << i;
}

INSTANTIATE_TEST_SUITE_P(Files, GifOptimize,
                         ::testing::Values("gif/pil_disposal.gif", "gif/pil_ball.gif", "gif/pil_loop3.gif",
                                           "gif/gs_optimized.gif", "gif/im_dispose_previous.gif",
                                           "gif/gs_interlaced.gif", "gif/im_zero_delay.gif", "gif/pil_8bit.gif",
                                           "gif/gs_cleared_then_restored.gif"));

TEST(GifOptimizeRules, AnEmptiedFramesDelayGoesToTheFrameBeforeUpToTheFieldsMaximum) {
  test::GifBuilder b;
  // Frame 1 is transparent everywhere: cropping empties it.
  const auto plain = [](const std::vector<int>& px) { return test::PlainCodes(px); };
  b.Header(2, 1, {0, 0xFF0000, 0x00FF00, 0x0000FF})
      .Control(1, 65000, 0)
      .Image(0, 0, 2, 1, 2, plain({1, 2}))
      .Control(1, 1000, 3)
      .Image(0, 0, 2, 1, 2, plain({3, 3}))
      .Trailer();
  TGIFImageCore image;
  test::LoadBytes(image, b.Bytes());
  Optimize(image, ooCrop);
  ASSERT_EQ(image.Images.size(), 1u);
  EXPECT_EQ(image.Images[0]->GraphicControlExtension()->Delay, 65535);
}

TEST(GifCopy, AnImageCopiesItsFramesAndTheirOwnExtensions) {
  const auto bytes = test::Bytes(test::ReadFile(test::Fixture("gif/pil_disposal.gif")));
  auto original = std::make_unique<TGIFImageCore>();
  test::LoadBytes(*original, bytes);
  const auto shown = test::ComposeAll(*original);
  TGIFImageCore copy;
  copy.Assign(*original);
  original.reset();  // the copy's extensions are its own
  ASSERT_EQ(copy.Images.size(), 6u);
  for (const auto& f : copy.Images) {
    ASSERT_NE(f->GraphicControlExtension(), nullptr);
    EXPECT_EQ(&f->GraphicControlExtension()->SubImage(), f.get());
  }
  const auto again = test::ComposeAll(copy);
  ASSERT_EQ(again.size(), shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(again[i].pixels, shown[i].pixels) << i;
  TMemoryStream a, b;
  TGIFImageCore reread;
  test::LoadBytes(reread, bytes);
  reread.SaveToStream(a);
  copy.SaveToStream(b);
  EXPECT_EQ(a.Bytes(), b.Bytes());
}

TEST(GifOptimizeRules, PackMovesASingleFramesTableToTheHeader) {
  test::GifBuilder b;
  b.Header(2, 1, {}).Image(0, 0, 2, 1, 2, {{4, 3}, {1, 3}, {4, 3}, {0, 3}, {5, 3}}, false, {0x102030, 0x405060}).Trailer();
  TGIFImageCore image;
  test::LoadBytes(image, b.Bytes());
  Pack(image);
  EXPECT_EQ(image.Header.ColorMap.Count(), 2);
  EXPECT_TRUE(image.Images[0]->ColorMap.Empty());
  EXPECT_EQ(test::ComposeAll(image)[0].pixels, (std::vector<std::uint8_t>{0x40, 0x50, 0x60, 255, 0x10, 0x20, 0x30, 255}));
}

}  // namespace
}  // namespace kavelin::gif
