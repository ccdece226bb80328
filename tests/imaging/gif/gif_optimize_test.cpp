// The optimiser changes what a file holds, never what it shows: every composed frame of the
// optimised file (after dropping frames that repeat the one before) equals the original's.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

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

// ---- what an animation shows, as convert -coalesce composes it ----

namespace fs = std::filesystem;

// A picture on show and how long it stays: a frame that shows the same picture as the one before
// adds its time to it.
struct Shown {
  test::Rgba picture;
  int delay = 0;
};

// The composed frames (one per frame holding image data) with the delays the file gives them.
std::vector<Shown> Timeline(const std::vector<test::Rgba>& pictures, const TGIFImageCore& image) {
  std::vector<int> delays;
  for (const auto& f : image.Images) {
    if (f->HasImageData()) delays.push_back(f->GraphicControlExtension() ? f->GraphicControlExtension()->Delay : 0);
  }
  std::vector<Shown> shown;
  if (pictures.size() != delays.size()) return shown;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (!shown.empty() && test::Differences(shown.back().picture, pictures[i]) == 0) {
      shown.back().delay += delays[i];
    } else {
      shown.push_back({pictures[i], delays[i]});
    }
  }
  return shown;
}

// ImageMagick carries the disposal (and the delay) of a control extension over to the frames
// after it that have none, where the other readers and gifsicle --info take none: a frame without
// one after a frame that clears or restores its area shows otherwise there.
bool ImageMagickTakesTheDisposals(const TGIFImageCore& image) {
  int carried = dmNone;
  for (const auto& f : image.Images) {
    if (!f->HasImageData()) continue;
    if (const auto* gce = f->GraphicControlExtension()) {
      carried = gce->Disposal();
    } else if (carried == dmBackground || carried == dmPrevious) {
      return false;
    }
  }
  return true;
}

TGIFImageCore& Loaded(TGIFImageCore& image, const fs::path& path) {
  test::LoadBytes(image, test::Bytes(test::ReadFile(path)));
  return image;
}

bool Saves(TGIFImageCore& image, TMemoryStream& out, std::string* error = nullptr) {
  try {
    image.SaveToStream(out);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

void ExpectSameTimeline(const std::vector<Shown>& before, const std::vector<Shown>& after, const std::string& what) {
  ASSERT_EQ(after.size(), before.size()) << what << ": pictures shown";
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(test::Differences(after[i].picture, before[i].picture), 0u) << what << ", picture " << i;
    EXPECT_EQ(after[i].delay, before[i].delay) << what << ", picture " << i;
  }
}

// The GIF at `path` optimised with `options` saves, and the saved file shows what the file showed:
// the same pictures as convert -coalesce composes them (or as the panel does, where ImageMagick
// reads a disposal otherwise), each for the same time.
void ExpectShowsTheSame(const fs::path& path, unsigned options, const std::string& label) {
  const std::string what = label + ", options " + std::to_string(options);
  TGIFImageCore original;
  Loaded(original, path);
  TGIFImageCore image;
  Loaded(image, path);
  Optimize(image, options);
  TMemoryStream saved;
  std::string error;
  if (!Saves(image, saved, &error)) {
    TMemoryStream unused;
    // A file this writer refuses as it stands (ImageMagick puts a transparent index past a table
    // that the pixels then use) is compared as it is in memory.
    ASSERT_FALSE(Saves(original, unused)) << what << ": the optimised image does not save: " << error;
    const auto before = Timeline(test::ComposeAll(original), original);
    const auto after = Timeline(test::ComposeAll(image), image);
    ExpectSameTimeline(before, after, what);
    return;
  }
  const fs::path out = path.parent_path() / "optimized.gif";
  test::WriteFile(out, std::string(saved.Bytes().begin(), saved.Bytes().end()));
  TGIFImageCore back;
  Loaded(back, out);
  const bool imagemagick = ImageMagickTakesTheDisposals(original) && ImageMagickTakesTheDisposals(back);
  const auto before = Timeline(imagemagick ? test::ImageMagickFrames(path) : test::ComposeAll(original), original);
  const auto after = Timeline(imagemagick ? test::ImageMagickFrames(out) : test::ComposeAll(back), back);
  ASSERT_FALSE(before.empty()) << what << ": nothing read";
  ExpectSameTimeline(before, after, what);
}

constexpr unsigned kOptionSets[] = {ooCrop, ooMerge | ooColorMap, ooMerge | ooCrop, ooColorMap | ooMerge | ooCrop,
                                    ooCrop | ooMerge | ooCleanup | ooColorMap};

void RunOk(const std::vector<std::string>& argv, const fs::path& cwd) {
  const auto r = test::RunTool(argv, cwd);
  ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.output;
}

// Frames that cropping empties: after a frame that clears its area or restores what was beneath
// it (that picture shows for the emptied frame's time), and as the first frame (a transparent
// screen shows first).
TEST(GifOptimizeCrop, AnEmptiedFrameStaysWhereItsTimeShowsAnotherPicture) {
  KAVELIN_REQUIRE_TOOL("gifsicle");
  KAVELIN_REQUIRE_TOOL("convert");
  test::TempDir dir;
  const fs::path cwd = dir.path();
  RunOk({"convert", "-size", "60x40", "xc:red", "r.gif"}, cwd);
  RunOk({"convert", "-size", "20x20", "xc:blue", "b.gif"}, cwd);
  RunOk({"convert", "-size", "60x40", "xc:none", "c.gif"}, cwd);
  RunOk({"convert", "-size", "10x10", "xc:lime", "d.gif"}, cwd);
  RunOk({"gifsicle", "--no-warnings", "-d", "50", "--logical-screen=60x40", "r.gif", "--disposal=background", "-p",
       "20,10", "b.gif", "--disposal=none", "c.gif", "-p", "50,30", "d.gif", "-o", "crop.gif"},
      cwd);
  TGIFImageCore crop;
  ASSERT_EQ(Timeline(test::ImageMagickFrames(dir / "crop.gif"), Loaded(crop, dir / "crop.gif")).size(), 4u);
  ExpectShowsTheSame(dir / "crop.gif", ooCrop, "cleared, then an emptied frame");
  RunOk({"gifsicle", "--no-warnings", "--disposal=previous", "-d", "30", "r.gif", "-d", "20", "--disposal=none", "-p",
       "20,10", "b.gif", "-d", "40", "-p", "0,0", "c.gif", "-d", "10", "-p", "50,30", "d.gif", "-o", "restored.gif"},
      cwd);
  ExpectShowsTheSame(dir / "restored.gif", ooCrop, "restored, then an emptied frame");
  RunOk({"gifsicle", "--no-warnings", "--logical-screen=60x40", "-d", "30", "c.gif", "-d", "20", "-p", "50,30", "d.gif",
       "-o", "first.gif"},
      cwd);
  ExpectShowsTheSame(dir / "first.gif", ooCrop, "an emptied first frame");
  // Where the emptied frame shows what the frame before it showed, it goes and its time with it.
  RunOk({"gifsicle", "--no-warnings", "--logical-screen=60x40", "-d", "30", "r.gif", "-d", "20", "c.gif", "-d", "10",
       "-p", "50,30", "d.gif", "-o", "kept.gif"},
      cwd);
  TGIFImageCore image;
  test::LoadBytes(image, test::Bytes(test::ReadFile(dir / "kept.gif")));
  Optimize(image, ooCrop);
  ASSERT_EQ(image.Images.size(), 2u);
  EXPECT_EQ(image.Images[0]->GraphicControlExtension()->Delay, 50);
  ExpectShowsTheSame(dir / "kept.gif", ooCrop, "an emptied frame after one that stays");
}

// A transparent frame that reaches past the screen is cropped within itself: the screen keeps its
// size.
TEST(GifOptimizeCrop, TheScreenKeepsItsSize) {
  std::vector<int> pixels(14 * 14, 0);
  for (int y = 1; y < 13; ++y) {
    for (int x = 1; x < 13; ++x) pixels[static_cast<std::size_t>(y) * 14 + x] = 1 + (x + y) % 2;
  }
  test::GifBuilder b;
  b.Header(10, 10, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF})
      .Control(1, 10)
      .Image(0, 0, 10, 10, 2, test::PlainCodes(std::vector<int>(100, 3)))
      .Control(1, 10, 0)
      .Image(0, 0, 14, 14, 2, test::PlainCodes(pixels))
      .Trailer();
  TGIFImageCore original;
  test::LoadBytes(original, b.Bytes());
  const auto before = test::ComposeAll(original);
  TGIFImageCore image;
  test::LoadBytes(image, b.Bytes());
  Optimize(image, ooCrop);
  EXPECT_EQ(image.Images[1]->Width(), 12);
  TMemoryStream out;
  image.SaveToStream(out);
  TGIFImageCore back;
  test::LoadBytes(back, out.Bytes());
  EXPECT_EQ(back.Width(), 10);
  EXPECT_EQ(back.Height(), 10);
  const auto after = test::ComposeAll(back);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].pixels, before[i].pixels) << i;
}

// A transparent frame whose transparent index no pixel uses (gifsicle -t by index), repeating the
// frame before it: reordering the table by use must keep that index, since merging then writes it
// into every pixel. Four colours are used, so a fifth entry would lie past the table saved.
TEST(GifOptimizeColorMap, AnUnusedTransparentIndexKeepsItsPlaceForMerging) {
  KAVELIN_REQUIRE_TOOL("gifsicle");
  KAVELIN_REQUIRE_TOOL("convert");
  test::TempDir dir;
  const fs::path cwd = dir.path();
  // Three colours and a black entry no pixel uses.
  RunOk({"convert", "-size", "10x10", "xc:blue", "-fill", "red", "-draw", "rectangle 2,2 5,5", "-fill", "lime",
         "-draw", "rectangle 6,6 8,8", "a.gif"},
        cwd);
  RunOk({"gifsicle", "--no-warnings", "-t", "3", "a.gif", "-o", "again.gif"}, cwd);
  RunOk({"convert", "-size", "10x10", "xc:yellow", "y.gif"}, cwd);
  RunOk({"gifsicle", "--no-warnings", "-d", "10", "a.gif", "again.gif", "y.gif", "-o", "unused.gif"}, cwd);
  for (unsigned options : {unsigned{ooMerge | ooColorMap}, unsigned{ooMerge | ooColorMap | ooCrop}}) {
    ExpectShowsTheSame(dir / "unused.gif", options, "unused transparent index");
  }
}

// The same with tables of the frames' own, which the save holds to their entries: a transparent
// index the reordering cut, and one the file put past a two-colour table (used by a pixel, or not).
TEST(GifOptimizeColorMap, AnUnusedTransparentIndexKeepsItsPlaceInALocalTable) {
  const std::vector<int> pixels{0, 0, 1, 0, 0, 1};
  struct Case {
    std::vector<std::uint32_t> table;
    unsigned options;
    std::vector<int> second;  // the second frame's pixels
  };
  const Case cases[] = {
      {{0x0000FF, 0xFF0000, 0x00FF00, 0xFFFF00}, ooMerge | ooColorMap, pixels},
      {{0x0000FF, 0xFF0000, 0x00FF00, 0xFFFF00}, ooMerge | ooColorMap | ooCrop, pixels},
      {{0x0000FF, 0xFF0000}, ooMerge, pixels},
      {{0x0000FF, 0xFF0000}, ooMerge, {3, 0, 1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    test::GifBuilder b;
    b.Header(3, 2, {})
        .Control(1, 10)
        .Image(0, 0, 3, 2, 2, test::PlainCodes(pixels), false, c.table)
        .Control(1, 10, 3)
        .Image(0, 0, 3, 2, 2, test::PlainCodes(c.second), false, c.table)
        .Trailer();
    TGIFImageCore original;
    test::LoadBytes(original, b.Bytes());
    const auto before = Distinct(test::ComposeAll(original));
    TGIFImageCore image;
    test::LoadBytes(image, b.Bytes());
    Optimize(image, c.options);
    TMemoryStream out;
    ASSERT_NO_THROW(image.SaveToStream(out)) << c.table.size() << " colours, options " << c.options;
    TGIFImageCore back;
    test::LoadBytes(back, out.Bytes());
    const auto after = Distinct(test::ComposeAll(back));
    ASSERT_EQ(after.size(), before.size()) << c.options;
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].pixels, before[i].pixels) << c.options << " " << i;
  }
}

// Random animations (even seeds made by gifsicle, odd ones by ImageMagick) with every disposal,
// transparent and opaque frames, frames that repeat the one before, and frames whose transparent
// index no pixel uses: every option set shows what the file showed, and the result saves.
class GifOptimizeRandom : public ::testing::TestWithParam<int> {};

TEST_P(GifOptimizeRandom, ShowsWhatTheFileShowed) {
  KAVELIN_REQUIRE_TOOL("gifsicle");
  KAVELIN_REQUIRE_TOOL("convert");
  const int seed = GetParam();
  std::mt19937 random(static_cast<unsigned>(seed));
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  static const char* const kColours[] = {"red", "lime", "blue", "yellow", "white", "black", "gray"};
  test::TempDir dir;
  const fs::path cwd = dir.path();
  const int width = pick(8, 32), height = pick(8, 32), count = pick(3, 7);
  struct Frame {
    int left, top, width, height, disposal, delay;
  };
  std::vector<Frame> frames;
  std::vector<std::string> draw{"convert"};
  std::vector<std::string> last;
  for (int i = 0; i < count; ++i) {
    Frame f{};
    const bool whole = i == 0 || pick(0, 3) == 0;
    f.width = whole ? width : pick(1, width);
    f.height = whole ? height : pick(1, height);
    f.left = whole ? 0 : pick(0, width - f.width);
    f.top = whole ? 0 : pick(0, height - f.height);
    f.disposal = pick(0, 3);
    f.delay = pick(0, 3) * 10;
    const int kind = i == 0 ? pick(0, 1) : pick(0, 4);
    std::vector<std::string> picture;
    if (kind == 4 && !last.empty()) {
      // The frame before again, in the same place.
      f.left = frames.back().left;
      f.top = frames.back().top;
      f.width = frames.back().width;
      f.height = frames.back().height;
      picture = last;
    } else {
      const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
      picture = {"-size", size, kind == 0 ? std::string("xc:") + kColours[pick(0, 6)] : "xc:none"};
      for (int r = kind == 3 ? 0 : pick(1, 3); r > 0; --r) {
        const int x = pick(0, f.width - 1), y = pick(0, f.height - 1);
        picture.insert(picture.end(), {"-fill", kColours[pick(0, 6)], "-draw",
                                       "rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
                                           std::to_string(pick(x, f.width - 1)) + "," +
                                           std::to_string(pick(y, f.height - 1))});
      }
    }
    last = picture;
    draw.push_back("(");
    draw.insert(draw.end(), picture.begin(), picture.end());
    draw.push_back(")");
    frames.push_back(f);
  }
  draw.insert(draw.end(), {"+adjoin", "f%d.gif"});
  ASSERT_NO_FATAL_FAILURE(RunOk(draw, cwd));
  std::vector<std::string> make;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height);
  if (seed % 2 == 0) {
    make = {"gifsicle", "--no-warnings", "--logical-screen=" + screen, "--loopcount=forever"};
    for (int i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i) + ".gif";
      if (pick(0, 2) == 0) RunOk({"gifsicle", "--no-warnings", "-t", std::to_string(pick(0, 3)), name, "-o", name}, cwd);
      const Frame& f = frames[static_cast<std::size_t>(i)];
      make.insert(make.end(), {"-d", std::to_string(f.delay), "--disposal=" + std::to_string(f.disposal), "-p",
                               std::to_string(f.left) + "," + std::to_string(f.top), name});
    }
  } else {
    make = {"convert", "-loop", "0"};
    for (int i = 0; i < count; ++i) {
      const Frame& f = frames[static_cast<std::size_t>(i)];
      make.insert(make.end(), {"-dispose", std::to_string(f.disposal), "-delay", std::to_string(f.delay), "-page",
                               screen + "+" + std::to_string(f.left) + "+" + std::to_string(f.top),
                               "f" + std::to_string(i) + ".gif"});
    }
  }
  if (make[0] == "gifsicle") make.push_back("-o");
  make.push_back("anim.gif");
  ASSERT_NO_FATAL_FAILURE(RunOk(make, cwd));
  for (unsigned options : kOptionSets) ExpectShowsTheSame(dir / "anim.gif", options, "seed " + std::to_string(seed));
}

INSTANTIATE_TEST_SUITE_P(Seeds, GifOptimizeRandom, ::testing::Range(1, 21));

}  // namespace
}  // namespace kavelin::gif
