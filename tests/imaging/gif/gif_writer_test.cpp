// The writer and its two encoders: every file we write reads back identically with our reader,
// giflib (giftext, gifbuild -d, gif2rgb), gifsicle (--info, -U), ImageMagick and PIL.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <sstream>

#include "imaging/gif/gif_messages.h"
#include "tests/imaging/gif/gif_test_support.h"

namespace kavelin::gif {
namespace {

struct FrameSpec {
  int left, top, width, height;
  int bits;          // of the local table; 0: none (the global table)
  bool interlaced;
  int transparent;   // -1: none
  int disposal;
  int delay;
};

struct WriteCase {
  const char* name;
  int screen_w, screen_h;
  int global_bits;  // 0: no global table
  std::vector<FrameSpec> frames;
  bool loop = false;
  bool comment = false;
  // A frame PIL composes otherwise than ImageMagick and we do, with why (-1: none).
  int pil_differs = -1;
  const char* pil_reason = nullptr;
};

TColor Colour(int i, int salt) {
  return static_cast<TColor>(((i * 53 + salt * 11) & 255) | (((i * 97 + salt) & 255) << 8) | (((i * 29 + 7 * salt) & 255) << 16));
}

// Pixels mixing runs (for the run-length encoder) and noise (for the table filling up).
void Fill(TGIFSubImage& frame, int colours, std::mt19937& rng) {
  for (int y = 0; y < frame.Height(); ++y) {
    std::uint8_t* row = frame.GetScanline(y);
    for (int x = 0; x < frame.Width(); ++x) {
      if ((y / 3) % 3 == 0) {
        row[x] = static_cast<std::uint8_t>((x / 7 + y) % colours);
      } else {
        row[x] = static_cast<std::uint8_t>(rng() % colours);
      }
    }
  }
}

std::unique_ptr<TGIFImageCore> Build(const WriteCase& c) {
  auto image = std::make_unique<TGIFImageCore>();
  image->Header.Width = static_cast<std::uint16_t>(c.screen_w);
  image->Header.Height = static_cast<std::uint16_t>(c.screen_h);
  std::vector<TGIFColor> colours;
  for (int i = 0; i < (c.global_bits ? 1 << c.global_bits : 0); ++i) colours.push_back(TGIFColorMap::Color2RGB(Colour(i, 0)));
  image->Header.ColorMap.ImportColorMap(colours.data(), static_cast<int>(colours.size()));
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < c.frames.size(); ++n) {
    const FrameSpec& f = c.frames[n];
    auto frame = std::make_unique<TGIFSubImage>(image.get());
    if (n == 0 && c.loop) {
      auto loop = std::make_unique<TGIFAppExtNSLoop>(*frame);
      loop->Loops = 3;
      frame->Extensions.push_back(std::move(loop));
    }
    if (c.comment) {
      auto comment = std::make_unique<TGIFCommentExtension>(*frame);
      comment->Text = {"made by the writer test", std::string(300, 'x')};
      frame->Extensions.push_back(std::move(comment));
    }
    frame->SetBounds(f.left, f.top, f.width, f.height);
    int count = 1 << c.global_bits;
    if (f.bits) {
      std::vector<TGIFColor> local;
      count = (1 << f.bits) - (f.bits > 1 ? 1 : 0);  // not a power of two: the table is padded
      for (int i = 0; i < count; ++i) local.push_back(TGIFColorMap::Color2RGB(Colour(i, static_cast<int>(n) + 1)));
      frame->ColorMap.ImportColorMap(local.data(), count);
    }
    frame->SetInterlaced(f.interlaced);
    if (f.transparent >= 0 || f.disposal || f.delay) {
      auto gce = std::make_unique<TGIFGraphicControlExtension>(*frame);
      gce->SetDisposal(static_cast<std::uint8_t>(f.disposal));
      gce->Delay = static_cast<std::uint16_t>(f.delay);
      if (f.transparent >= 0) {
        gce->TransparentIndex = static_cast<std::uint8_t>(f.transparent);
        gce->SetTransparent(true);
      }
      frame->Extensions.push_back(std::move(gce));
    }
    Fill(*frame, count, rng);
    image->Images.push_back(std::move(frame));
  }
  return image;
}

const WriteCase kCases[] = {
    {"one_bit", 33, 9, 1, {{0, 0, 33, 9, 0, false, -1, 0, 0}}},
    {"two_bits_interlaced", 20, 3, 2, {{0, 0, 20, 3, 0, true, -1, 0, 0}}},
    {"four_bits", 31, 17, 4, {{0, 0, 31, 17, 0, false, -1, 0, 0}}},
    {"eight_bits_filling_the_table", 300, 200, 8, {{0, 0, 300, 200, 0, false, -1, 0, 0}}},
    {"local_tables_every_depth",
     40,
     30,
     0,
     {{0, 0, 40, 30, 1, false, -1, 1, 5},
      {3, 4, 20, 10, 2, false, -1, 1, 5},
      {5, 5, 17, 13, 3, false, 2, 2, 10},
      {1, 1, 30, 20, 5, false, 4, 3, 0},
      {0, 0, 40, 30, 7, false, -1, 1, 20},
      {10, 2, 25, 25, 8, false, 200, 1, 2}},
     true,
     true,
     3,
     "PIL shows a restore-to-previous frame over the area a restore-to-background frame cleared"},
    // Written non-interlaced, rows top to bottom: a frame with a local table.
    {"interlaced_local_tables", 24, 11, 2,
     {{0, 0, 24, 11, 3, true, -1, 1, 4}, {2, 1, 7, 4, 1, true, -1, 1, 4}, {1, 2, 9, 9, 0, true, -1, 1, 4}}},
    {"interlaced_heights", 16, 9, 3,
     {{0, 0, 16, 9, 0, true, -1, 1, 4}, {0, 0, 5, 2, 0, true, 1, 1, 4}, {2, 2, 7, 4, 0, true, -1, 1, 4},
      {1, 1, 3, 1, 0, true, -1, 1, 4}},
     true},
};

class GifWriter : public ::testing::TestWithParam<std::tuple<WriteCase, TGIFCompression>> {
 protected:
  void SetUp() override {
    image_ = Build(std::get<0>(GetParam()));
    image_->Compression = std::get<1>(GetParam());
    TMemoryStream out;
    image_->SaveToStream(out);
    bytes_ = out.Bytes();
    test::WriteFile(path(), std::string(bytes_.begin(), bytes_.end()));
  }
  std::filesystem::path path() const { return dir_ / "written.gif"; }

  test::TempDir dir_;
  std::unique_ptr<TGIFImageCore> image_;
  std::vector<std::uint8_t> bytes_;
};

TEST_P(GifWriter, OurReaderReadsItBackIdentically) {
  TGIFImageCore back;
  test::Warnings w;
  w.Attach(back);
  test::LoadBytes(back, bytes_);
  EXPECT_TRUE(w.messages.empty()) << w.messages.front();
  ASSERT_EQ(back.Images.size(), image_->Images.size());
  for (std::size_t i = 0; i < back.Images.size(); ++i) {
    const auto& a = *image_->Images[i];
    const auto& b = *back.Images[i];
    EXPECT_EQ(b.Data, a.Data) << i;
    EXPECT_EQ(b.Width(), a.Width());
    EXPECT_EQ(b.Left(), a.Left());
    EXPECT_EQ(b.Top(), a.Top());
    // A frame with a local table is written non-interlaced, and says so from then on.
    const bool interlaced = std::get<0>(GetParam()).frames[i].interlaced;
    EXPECT_EQ(b.Interlaced(), interlaced && a.ColorMap.Empty()) << i;
    EXPECT_EQ(a.Interlaced(), b.Interlaced()) << i;
    EXPECT_EQ(b.Extensions.size(), a.Extensions.size()) << i;
  }
}

// giftext: each image's size, place and interlace as we wrote them.
TEST_P(GifWriter, GiftextAndGifbuildReadIt) {
  KAVELIN_REQUIRE_TOOL("giftext");
  const auto text = test::RunTool({"giftext", path().string()});
  ASSERT_EQ(text.exit_code, 0) << text.output;
  std::ostringstream expected;
  std::ostringstream seen;
  const std::regex size(R"(Image Size - Left = (\d+), Top = (\d+), Width = (\d+), Height = (\d+))");
  for (std::sregex_iterator it(text.output.begin(), text.output.end(), size), end; it != end; ++it) {
    seen << (*it)[1] << "," << (*it)[2] << "," << (*it)[3] << "," << (*it)[4] << ";";
  }
  for (const auto& f : image_->Images) expected << f->Left() << "," << f->Top() << "," << f->Width() << "," << f->Height() << ";";
  EXPECT_EQ(seen.str(), expected.str());

  // gifbuild -d: every pixel of every image, in hex rows.
  const auto dump = test::RunTool({"gifbuild", "-d", path().string()});
  ASSERT_EQ(dump.exit_code, 0) << dump.output.substr(0, 300);
  std::istringstream in(dump.output);
  std::string line;
  std::size_t frame = 0;
  while (std::getline(in, line)) {
    if (line.rfind("image bits", 0) != 0) continue;
    ASSERT_LT(frame, image_->Images.size());
    const auto& f = *image_->Images[frame++];
    // Two hex digits a pixel after "hex"; else one character a pixel, 0-9, a-z, A-Z.
    const bool hex = line.size() >= 3 && line.compare(line.size() - 3, 3, "hex") == 0;
    static const std::string kDigits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < f.Height(); ++y) {
      std::getline(in, line);
      if (hex) {
        for (std::size_t i = 0; i + 2 <= line.size(); i += 2) {
          rows.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        }
      } else {
        for (char ch : line) rows.push_back(static_cast<std::uint8_t>(kDigits.find(ch)));
      }
    }
    std::vector<std::uint8_t> expected_rows = f.Data;
    if (f.Interlaced() && f.ColorMap.Empty()) {
      // giflib hands the rows over in the order they are stored.
      expected_rows.clear();
      for (int pass = 0; pass < 4; ++pass) {
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int y = kStart[pass]; y < f.Height(); y += kStep[pass]) {
          expected_rows.insert(expected_rows.end(), f.Data.begin() + y * f.Width(), f.Data.begin() + (y + 1) * f.Width());
        }
      }
      if (rows != expected_rows) expected_rows = f.Data;  // a giflib that de-interlaces
    }
    EXPECT_EQ(rows, expected_rows) << "gifbuild -d, image " << frame - 1;
  }
  EXPECT_EQ(frame, image_->Images.size());
}

TEST_P(GifWriter, Gif2rgbReadsAOneFrameFile) {
  KAVELIN_REQUIRE_TOOL("gif2rgb");
  if (image_->Images.size() != 1) GTEST_SKIP() << "gif2rgb reads one frame";
  const auto out = dir_ / "rgb";
  const auto r = test::RunTool({"gif2rgb", "-1", "-o", out.string(), path().string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string rgb = test::ReadFile(out);
  const auto& f = *image_->Images[0];
  const TGIFColorMap& map = f.ActiveColorMap();
  ASSERT_EQ(rgb.size(), f.Data.size() * 3);
  for (std::size_t i = 0; i < f.Data.size(); ++i) {
    const TGIFColor c = map[f.Data[i]];
    ASSERT_EQ(static_cast<std::uint8_t>(rgb[i * 3]), c.Red) << i;
    ASSERT_EQ(static_cast<std::uint8_t>(rgb[i * 3 + 1]), c.Green) << i;
    ASSERT_EQ(static_cast<std::uint8_t>(rgb[i * 3 + 2]), c.Blue) << i;
  }
}

TEST_P(GifWriter, GifsicleReadsAndUnoptimizesIt) {
  KAVELIN_REQUIRE_TOOL("gifsicle");
  const auto info = test::RunTool({"gifsicle", "--info", path().string()});
  ASSERT_EQ(info.exit_code, 0) << info.output;
  EXPECT_EQ(info.output.find("warning"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find(std::to_string(image_->Images.size()) + (image_->Images.size() == 1 ? " image" : " images")),
            std::string::npos)
      << info.output;
  if (std::get<0>(GetParam()).loop) {
    EXPECT_NE(info.output.find("loop count 3"), std::string::npos);
  }
  const auto unopt = dir_ / "unopt.gif";
  const auto u = test::RunTool({"gifsicle", "-U", path().string(), "-o", unopt.string()});
  ASSERT_EQ(u.exit_code, 0) << u.output;
  // gifsicle declines to unoptimise files with local tables ("too complex"): a warning of its
  // own limits, not of damage.
  for (const char* damage : {"error", "corrupt", "garbage", "missing", "truncated"}) {
    EXPECT_EQ(u.output.find(damage), std::string::npos) << u.output;
  }
}

TEST_P(GifWriter, ImageMagickAndPilComposeItAsWeDo) {
  KAVELIN_REQUIRE_TOOL("convert");
  TGIFImageCore back;
  test::LoadBytes(back, bytes_);
  const auto ours = test::ComposeAll(back);
  const auto im = test::ImageMagickFrames(path());
  const auto pil = test::PilFrames(path());
  ASSERT_EQ(im.size(), ours.size());
  ASSERT_EQ(pil.size(), ours.size());
  const bool covers = back.Images[0]->Width() == back.Width() && back.Images[0]->Height() == back.Height() &&
                      !back.Images[0]->Transparent();
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (!covers) continue;  // outside a first frame both tools paint the background colour
    EXPECT_EQ(test::Differences(ours[i], im[i]), 0u) << "convert, frame " << i;
    if (static_cast<int>(i) == std::get<0>(GetParam()).pil_differs) {
      EXPECT_NE(test::Differences(ours[i], pil[i]), 0u) << "PIL now agrees: " << std::get<0>(GetParam()).pil_reason;
      continue;
    }
    EXPECT_EQ(test::Differences(ours[i], pil[i]), 0u) << "PIL, frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, GifWriter, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(gcLZW, gcRLE)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == gcLZW ? "_lzw" : "_rle");
                         });

// Pictures whose strings crowd the encoder's hash table: each saves within a generous limit,
// reads back identically, and ImageMagick reads the saved file as it reads the picture.
struct CrowdCase {
  const char* name;
  const char* fixture;  // a file to load, or none: `colours`-colour noise of width x height
  int colours;
  int width;
  int height;
};

const CrowdCase kCrowdCases[] = {
    // Made by PIL (make_lzw_one_half.py): every string hashes into the half of the table that
    // doubling the slot number never leaves.
    {"strings_in_one_half_of_the_table", "gif/lzw_one_half.gif", 0, 0, 0},
    // The pixel stream of a 17,675 x 1 picture (ImageMagick refuses rows past 16,384 pixels).
    {"eight_colour_noise", nullptr, 8, 707, 25},
    {"sixty_four_colour_noise", nullptr, 64, 707, 25},
    {"full_palette_noise", nullptr, 256, 1000, 30},
};

class GifWriterCrowded : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(GifWriterCrowded, SavesInTimeAndReadsBack) {
  const CrowdCase& c = GetParam();
  test::TempDir dir;
  TGIFImageCore image;
  if (c.fixture) {
    test::LoadBytes(image, test::Bytes(test::ReadFile(test::Fixture(c.fixture))));
  } else {
    image.Header.Width = static_cast<std::uint16_t>(c.width);
    image.Header.Height = static_cast<std::uint16_t>(c.height);
    std::vector<TGIFColor> table;
    for (int i = 0; i < c.colours; ++i) table.push_back(TGIFColorMap::Color2RGB(Colour(i, 3)));
    image.Header.ColorMap.ImportColorMap(table.data(), c.colours);
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetBounds(0, 0, c.width, c.height);
    std::mt19937 rng(11);
    for (auto& p : frame->Data) p = static_cast<std::uint8_t>(rng() % c.colours);
    image.Images.push_back(std::move(frame));
  }
  ASSERT_EQ(image.Images.size(), 1u);
  const auto saved = dir / "saved.gif";
  ASSERT_TRUE(test::FinishesWithin(std::chrono::seconds(30), [&] {
    TMemoryStream out;
    image.SaveToStream(out);
    test::WriteFile(saved, std::string(out.Bytes().begin(), out.Bytes().end()));
  })) << "saving did not end";
  TGIFImageCore back;
  test::LoadBytes(back, test::Bytes(test::ReadFile(saved)));
  ASSERT_EQ(back.Images.size(), 1u);
  EXPECT_EQ(back.Images[0]->Data, image.Images[0]->Data);

  KAVELIN_REQUIRE_TOOL("convert");
  const auto theirs = test::ImageMagickFrames(saved);
  const auto ours = test::ComposeAll(back);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(test::Differences(ours[0], theirs[0]), 0u);
  if (c.fixture) {
    const auto original = test::ImageMagickFrames(test::Fixture(c.fixture));
    ASSERT_EQ(original.size(), 1u);
    EXPECT_EQ(original[0].pixels, theirs[0].pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, GifWriterCrowded, ::testing::ValuesIn(kCrowdCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GifWriterRules, NoFramesIsAnUnsupportedVersion) {
  TGIFImageCore empty;
  TMemoryStream out;
  try {
    empty.SaveToStream(out);
    ADD_FAILURE() << "saved";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), sBadVersion);
  }
}

TEST(GifWriterRules, APixelPastTheTableIsRefused) {
  WriteCase c{"x", 4, 1, 1, {{0, 0, 4, 1, 0, false, -1, 0, 0}}};
  auto image = Build(c);
  image->Images[0]->Data[2] = 5;
  TMemoryStream out;
  try {
    image->SaveToStream(out);
    ADD_FAILURE() << "saved";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), sInvalidColor);
  }
}

// Loading clears the tables' sort flags, and a file without anything of GIF89a is saved as GIF87a.
TEST(GifWriterRules, AGif87aFileStaysGif87a) {
  // ImageMagick's GIF87a, and a hand-made one whose tables claim to be sorted.
  test::GifBuilder sorted;
  sorted.Header(2, 1, {0x102030, 0x405060}).Image(0, 0, 2, 1, 2, test::PlainCodes({1, 0}), false, {0x708090, 0xA0B0C0}).Trailer();
  std::vector<std::uint8_t> hand = sorted.Bytes();
  hand[3] = '8';
  hand[4] = '7';
  hand[10] |= 0x08;       // the screen's sort flag
  hand[13 + 6 + 9] |= 0x20;  // the image's
  for (const auto& bytes : {test::Bytes(test::ReadFile(test::Fixture("gif/im_87a.gif"))), hand}) {
    TGIFImageCore image;
    test::LoadBytes(image, bytes);
    EXPECT_FALSE(image.Header.ColorMap.Optimized());
    for (const auto& f : image.Images) EXPECT_FALSE(f->ColorMap.Optimized());
    TMemoryStream out;
    image.SaveToStream(out);
    const auto& saved = out.Bytes();
    ASSERT_GT(saved.size(), 13u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 6), "GIF87a");
    EXPECT_EQ(saved[10] & 0x08, 0);
    TGIFImageCore back;
    test::LoadBytes(back, saved);
    ASSERT_EQ(back.Images.size(), image.Images.size());
    EXPECT_EQ(back.Images[0]->Data, image.Images[0]->Data);
  }
}

// The run-length encoder sends noise as plain codes and clears its table before they widen:
// bits per pixel stay near the narrowest code (the minimum code size + 1), with the clears.
TEST(GifWriterRules, RunLengthCodesStayNarrowOnNoise) {
  struct Case {
    int colours;
    double bits_per_pixel;  // at most
  };
  for (const Case c : {Case{2, 4.5}, Case{16, 5.5}, Case{256, 9.3}}) {
    const int bits = c.colours == 2 ? 1 : (c.colours == 16 ? 4 : 8);
    WriteCase w{"x", 300, 200, bits, {{0, 0, 300, 200, 0, false, -1, 0, 0}}};
    auto image = Build(w);
    std::mt19937 rng(3);
    for (auto& p : image->Images[0]->Data) p = static_cast<std::uint8_t>(rng() % c.colours);
    image->Compression = gcRLE;
    TMemoryStream out;
    image->SaveToStream(out);
    EXPECT_LT(static_cast<double>(out.Bytes().size()), 300 * 200 * c.bits_per_pixel / 8) << c.colours << " colours";
    TGIFImageCore back;
    test::LoadBytes(back, out.Bytes());
    EXPECT_EQ(back.Images[0]->Data, image->Images[0]->Data) << c.colours << " colours";
  }
}

TEST(GifWriterRules, RunsCompressWithTheRunLengthEncoder) {
  WriteCase c{"x", 1000, 1, 2, {{0, 0, 1000, 1, 0, false, -1, 0, 0}}};
  auto image = Build(c);
  std::fill(image->Images[0]->Data.begin(), image->Images[0]->Data.end(), 3);
  image->Compression = gcRLE;
  TMemoryStream out;
  image->SaveToStream(out);
  // 1000 pixels of 3-bit codes would take 375 bytes sent plainly.
  EXPECT_LT(out.Bytes().size(), 200u);
  TGIFImageCore back;
  test::LoadBytes(back, out.Bytes());
  EXPECT_EQ(back.Images[0]->Data, image->Images[0]->Data);
}

}  // namespace
}  // namespace kavelin::gif
