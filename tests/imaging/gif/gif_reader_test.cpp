// The reader and the LZW decoder on hand-made and damaged files: nothing crashes, a damaged file
// keeps the frames before the damage, and each fault reads as the file's own data says.
#include <gtest/gtest.h>

#include "imaging/gif/gif_compositor.h"
#include "imaging/gif/gif_messages.h"
#include "tests/imaging/gif/gif_test_support.h"

namespace kavelin::gif {
namespace {

using test::Codes;
using test::GifBuilder;

std::vector<std::pair<int, int>> Plain(const std::vector<int>& pixels, int m, bool end = true) {
  return test::PlainCodes(pixels, m, end);
}

// Codes at the widths a decoder reads them: the width grows when the next free code reaches
// 2^width, up to 12 bits; a clear starts again.
std::vector<std::pair<int, int>> Widths(const std::vector<int>& codes, int m) {
  const int clear = 1 << m;
  int width = m + 1, next = clear + 2;
  bool first = true;
  std::vector<std::pair<int, int>> out;
  for (int c : codes) {
    out.emplace_back(c, width);
    if (c == clear) {
      width = m + 1;
      next = clear + 2;
      first = true;
      continue;
    }
    if (!first && next < 4096) {
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
    first = false;
  }
  return out;
}

struct Loaded {
  TGIFImageCore image;
  test::Warnings warnings;
  std::string error;
  explicit Loaded(const std::vector<std::uint8_t>& bytes) {
    warnings.Attach(image);
    try {
      test::LoadBytes(image, bytes);
    } catch (const GIFException& e) {
      error = e.what();
    }
  }
  // Every pixel of frame i, the fill included.
  std::vector<std::uint8_t> Pixels(std::size_t i) const {
    const TGIFSubImage& f = *image.Images.at(i);
    std::vector<std::uint8_t> all;
    for (int y = 0; y < f.Height(); ++y) all.insert(all.end(), f.Row(y), f.Row(y) + f.Width());
    return all;
  }
};

const std::vector<int> kSixteen = {1, 2, 3, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 2, 3, 1};

TEST(GifReader, EndCodeAfterFourPixelsThenASecondFrame) {
  GifBuilder b;
  b.Header(4, 4, {0, 0xFF0000, 0x00FF00, 0x0000FF})
      .Image(0, 0, 4, 4, 2, Plain({1, 2, 3, 1}, 2))
      .Image(0, 0, 2, 2, 2, Plain({3, 2, 1, 0}, 2))
      .Trailer();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.error, "");
  ASSERT_EQ(l.image.Images.size(), 2u);
  EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{1, 2, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(l.Pixels(1), (std::vector<std::uint8_t>{3, 2, 1, 0}));
  EXPECT_TRUE(l.warnings.messages.empty());
}

// The transparent index is the fill of a transparent frame whose data ends early.
TEST(GifReader, EarlyEndFillsWithTheTransparentIndex) {
  GifBuilder b;
  b.Header(2, 2, {0, 0xFF0000, 0x00FF00, 0x0000FF}).Control(0, 0, 3).Image(0, 0, 2, 2, 2, Plain({1}, 2)).Trailer();
  Loaded l(b.Bytes());
  EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{1, 3, 3, 3}));
}

struct TailCase {
  const char* name;
  std::vector<std::pair<int, int>> codes;
};

// Whatever stands between the last pixel and the terminator is skipped: the next frame reads.
TEST(GifReader, MissingEndCodeOrExtraCodesBeforeTheTerminator) {
  auto extra = Plain(kSixteen, 2, false);
  for (auto c : Plain({1, 1, 2}, 2, false)) extra.push_back(c);
  extra.emplace_back(5, 3);
  const TailCase cases[] = {
      {"no end code", Plain(kSixteen, 2, false)},
      {"extra codes", extra},
      {"end code", Plain(kSixteen, 2, true)},
  };
  for (const auto& c : cases) {
    GifBuilder b;
    b.Header(4, 4, {0, 0xFF0000, 0x00FF00, 0x0000FF})
        .Image(0, 0, 4, 4, 2, c.codes, false, {}, true, 3)  // small sub-blocks: the skip crosses several
        .Image(1, 1, 2, 2, 2, Plain({3, 2, 1, 0}, 2))
        .Trailer();
    Loaded l(b.Bytes());
    ASSERT_EQ(l.error, "") << c.name;
    ASSERT_EQ(l.image.Images.size(), 2u) << c.name;
    EXPECT_EQ(l.Pixels(0), std::vector<std::uint8_t>(kSixteen.begin(), kSixteen.end())) << c.name;
    EXPECT_EQ(l.Pixels(1), (std::vector<std::uint8_t>{3, 2, 1, 0})) << c.name;
    EXPECT_EQ(l.warnings.messages.size(), 0u) << c.name;
  }
}

TEST(GifReader, EndCodeRightAfterAClearEndsTheFrame) {
  GifBuilder b;
  b.Header(2, 2, {0, 0xFFFFFF}).Image(0, 0, 2, 2, 2, Codes({4, 5, 1, 1, 1, 1}, 3)).Trailer();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.error, "");
  EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(GifReader, ShortDataKeepsWhatWasDecoded) {
  GifBuilder b;
  b.Header(4, 4, {0, 0xFF0000, 0x00FF00, 0x0000FF}).Image(0, 0, 4, 4, 2, Plain(kSixteen, 2), false, {}, true, 4);
  const auto full = b.Bytes();
  // Cut inside a sub-block: one "Premature end of data"; between sub-blocks: none.
  const std::size_t header = 13 + 12 + 10 + 1;
  struct Cut {
    std::size_t at;
    int warnings;
  };
  for (const Cut cut : {Cut{header + 1 + 2, 1}, Cut{header + 5, 0}, Cut{header + 5 + 1 + 3, 1}}) {
    Loaded l(std::vector<std::uint8_t>(full.begin(), full.begin() + cut.at));
    ASSERT_EQ(l.error, "") << cut.at;
    ASSERT_EQ(l.image.Images.size(), 1u);
    const auto& px = l.Pixels(0);
    // Each pixel takes 6 bits (a clear and the pixel, 3 bits each): the bytes read hold that many.
    const std::size_t bytes = cut.at - header - (cut.at > header + 5 ? 2 : 1);
    const std::size_t decoded = std::min<std::size_t>(16, bytes * 8 / 6);
    for (std::size_t i = 0; i < 16; ++i) {
      EXPECT_EQ(px[i], i < decoded ? kSixteen[i] : 0) << "cut " << cut.at << " pixel " << i;
    }
    EXPECT_EQ(l.warnings.Count(sOutOfData), cut.warnings) << cut.at;
  }
}

TEST(GifReader, CodeSizeAboveElevenIsInvalidData) {
  GifBuilder b;
  b.Header(2, 2).Image(0, 0, 2, 2, 12, Codes({4096, 1}, 13)).Trailer();
  Loaded l(b.Bytes());
  EXPECT_EQ(l.error, sInvalidData);
}

TEST(GifReader, CircularTableEntryIsRefused) {
  // After "1", the code 7 (past the next free code 6) reads as the repeated-string case but
  // leaves old code 7; the next entry then names itself as its own prefix.
  GifBuilder b;
  b.Header(4, 4, {0, 0xFF0000, 0x00FF00, 0x0000FF})
      .Image(0, 0, 4, 4, 2, {{4, 3}, {1, 3}, {7, 3}, {1, 3}, {7, 4}, {5, 4}})
      .Trailer();
  Loaded l(b.Bytes());
  EXPECT_EQ(l.error, sDecodeCircular);
}

TEST(GifReader, AFullTableStaysFullAtTwelveBitsUntilAClear) {
  // 6000 codes without a clear: the table fills at 4096 and the codes stay 12 bits wide.
  std::vector<int> codes = {4};
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 6000; ++i) {
    codes.push_back(i % 4);
    expected.push_back(static_cast<std::uint8_t>(i % 4));
  }
  codes.push_back(4);  // a clear, then three more pixels at 3 bits
  for (int p : {3, 2, 1}) {
    codes.push_back(p);
    expected.push_back(static_cast<std::uint8_t>(p));
  }
  codes.push_back(5);
  GifBuilder b;
  b.Header(6003, 1, {0, 0xFF0000, 0x00FF00, 0x0000FF}).Image(0, 0, 6003, 1, 2, Widths(codes, 2)).Trailer();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.error, "");
  EXPECT_EQ(l.Pixels(0), expected);
}

// A clear forgets the entries made before it: a code that names an entry not yet made again
// reads an empty entry (suffix 0), not the string it stood for before the clear.
TEST(GifReader, AClearForgetsTheEntriesMadeBeforeIt) {
  // Before the second clear, entry 6 is "1 2"; after it, 6 names no entry.
  GifBuilder b;
  b.Header(3, 2, {0, 0xFF0000, 0x00FF00, 0x0000FF}).Image(0, 0, 3, 2, 2, Widths({4, 1, 2, 4, 6, 6, 5}, 2)).Trailer();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.error, "");
  EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{1, 2, 6, 0, 0, 6}));
}

TEST(GifReader, InterlacedRowsAreEachFilledOnce) {
  for (int height : {1, 2, 3, 5, 9, 17}) {
    std::vector<int> rows;
    for (int start_step : {0, 1, 2, 3}) {
      static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int r = kStart[start_step]; r < height; r += kStep[start_step]) rows.push_back(r);
    }
    std::vector<int> pixels;
    for (int r : rows) pixels.insert(pixels.end(), 3, r % 16);  // 3 pixels a row, the row's number
    GifBuilder b;
    std::vector<std::uint32_t> table(16, 0);
    b.Header(3, height, table).Image(0, 0, 3, height, 4, Plain(pixels, 4), true).Trailer();
    Loaded l(b.Bytes());
    ASSERT_EQ(l.error, "");
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(l.Pixels(0)[y * 3 + x], y % 16) << "height " << height << " row " << y;
    }
  }
}

TEST(GifReader, IndexPastTheTableOrNoTableShowsOpaqueBlack) {
  GifBuilder with_table;
  with_table.Header(2, 1, {0xFF0000, 0x00FF00}).Image(0, 0, 2, 1, 2, Plain({1, 3}, 2)).Trailer();
  GifBuilder no_table;
  no_table.Header(2, 1, {}).Image(0, 0, 2, 1, 2, Plain({1, 2}, 2)).Trailer();
  struct {
    const std::vector<std::uint8_t>& bytes;
    std::vector<std::uint8_t> rgba;
  } cases[] = {
      {with_table.Bytes(), {0, 255, 0, 255, 0, 0, 0, 255}},
      {no_table.Bytes(), {0, 0, 0, 255, 0, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    Loaded l(c.bytes);
    ASSERT_EQ(l.error, "");
    const auto frames = test::ComposeAll(l.image);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].pixels, c.rgba);
  }
}

TEST(GifReader, UnknownExtensionLabelIsSkippedWithAWarning) {
  GifBuilder b;
  b.Header(2, 1).Raw({0x21, 0x02, 3, 'a', 'b', 'c', 2, 'd', 'e', 0}).Image(0, 0, 2, 1, 2, Plain({1, 0}, 2)).Trailer();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.error, "");
  EXPECT_EQ(l.warnings.Count(sUnknownExtension), 1);
  EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{1, 0}));
}

TEST(GifReader, ControlBlocksHonourTheirDeclaredSize) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    int delay;
    int transparent;  // -1 none
  };
  const Case cases[] = {
      {"size 4", {0x21, 0xF9, 4, 0x09, 7, 0, 1, 0}, 7, 1},
      {"size 6 with two bytes more", {0x21, 0xF9, 6, 0x09, 8, 0, 1, 0xAA, 0xBB, 0}, 8, 1},
      {"size 3", {0x21, 0xF9, 3, 0x08, 9, 0, 0}, 9, -1},
      {"extra sub-block", {0x21, 0xF9, 4, 0x01, 5, 0, 1, 2, 0xAA, 0xBB, 0}, 5, 1},
  };
  for (const auto& c : cases) {
    GifBuilder b;
    b.Header(2, 1).Raw(c.block).Image(0, 0, 2, 1, 2, Plain({1, 1}, 2)).Trailer();
    Loaded l(b.Bytes());
    ASSERT_EQ(l.error, "") << c.name;
    ASSERT_EQ(l.image.Images.size(), 1u) << c.name;
    const auto* gce = l.image.Images[0]->GraphicControlExtension();
    ASSERT_NE(gce, nullptr) << c.name;
    EXPECT_EQ(gce->Delay, c.delay) << c.name;
    EXPECT_EQ(gce->Transparent(), c.transparent >= 0) << c.name;
    EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{1, 1})) << c.name;
  }
  // Cut after 3 of its 6 bytes: a warning, not an error.
  GifBuilder cut;
  cut.Header(2, 1).Raw({0x21, 0xF9, 4, 0x04});
  Loaded l(cut.Bytes());
  EXPECT_EQ(l.error, "");
  EXPECT_EQ(l.warnings.Count(sOutOfData), 1);
}

TEST(GifReader, ApplicationBlocks) {
  struct Case {
    std::vector<std::uint8_t> block;
    const char* error;
    int loops;  // -1: not a looping extension
  };
  const Case cases[] = {
      {{0x21, 0xFF, 11, 'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0', 3, 1, 4, 0, 0}, "", 4},
      {{0x21, 0xFF, 11, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P', 2, 'h', 'i', 0}, "", -1},
      {{0x21, 0xFF, 12, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', '!', 3, 1, 2, 0, 0}, "", 2},
      {{0x21, 0xFF, 13, 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 1, 2, 1, 7, 0}, "", -1},
      {{0x21, 0xFF, 9, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', 0}, sBadBlockSize, -1},
      {{0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 2, 1, 0, 0}, sInvalidData, -1},
      {{0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 4, 1, 6, 0, 9, 0}, "", 6},
  };
  for (const auto& c : cases) {
    GifBuilder b;
    b.Header(2, 1).Raw(c.block).Image(0, 0, 2, 1, 2, Plain({1, 1}, 2)).Trailer();
    Loaded l(b.Bytes());
    EXPECT_EQ(l.error, c.error);
    if (*c.error) continue;
    ASSERT_EQ(l.image.Images.size(), 1u);
    const auto& ext = l.image.Images[0]->Extensions;
    ASSERT_EQ(ext.size(), 1u);
    const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(ext[0].get());
    EXPECT_EQ(loop ? loop->Loops : -1, c.loops);
    if (c.loops < 0) {
      EXPECT_NE(dynamic_cast<const TGIFUnknownAppExtension*>(ext[0].get()), nullptr);
    }
    EXPECT_EQ(l.Pixels(0), (std::vector<std::uint8_t>{1, 1}));
  }
}

TEST(GifReader, StrayBytesWhereABlockShouldStart) {
  GifBuilder b;
  b.Header(2, 1).Image(0, 0, 2, 1, 2, Plain({1, 0}, 2)).Raw({0, 0x2A, 0x2C, 1, 2}).Trailer();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.error, "");
  ASSERT_EQ(l.image.Images.size(), 1u);
  EXPECT_EQ(l.warnings.Count(sBadBlock), 1);
  EXPECT_EQ(l.warnings.Count(sBadTrailer), 1);
}

// A control extension ended by a stray byte, not by image data, is the next image's (as convert
// reads it), unless that image has one of its own; of several, the last. It comes before the
// image's pixels are decoded: a transparent one gives the fill. Saved, the image reads back with
// the same control: one left behind is not written (it would be the next image's).
TEST(GifReader, AControlExtensionBeforeAStrayByteIsTheNextImages) {
  struct Case {
    const char* name;
    std::function<void(GifBuilder&)> extensions;
    int delay, disposal, transparent;  // of the image's control extension (-1: not transparent)
    int left_behind;                   // control extensions that stay with the frames without data
  };
  const Case cases[] = {
      {"taken", [](GifBuilder& b) { b.Control(2, 50, 3).Raw({0}); }, 50, 2, 3, 0},
      {"its own wins", [](GifBuilder& b) { b.Control(2, 50, 3).Raw({0}).Control(1, 20); }, 20, 1, -1, 1},
      {"the last", [](GifBuilder& b) { b.Control(1, 40).Raw({0}).Control(3, 30, 1).Raw({0, 0}); }, 30, 3, 1, 1},
  };
  for (const Case& c : cases) {
    GifBuilder b;
    b.Header(2, 2, {0, 0xFF0000, 0x00FF00, 0x0000FF});
    c.extensions(b);
    b.Image(0, 0, 2, 2, 2, Plain({2}, 2)).Trailer();  // one pixel: the others show the fill
    Loaded l(b.Bytes());
    ASSERT_EQ(l.error, "") << c.name;
    const TGIFSubImage& image = *l.image.Images.back();
    ASSERT_TRUE(image.HasImageData()) << c.name;
    int left_behind = 0;
    for (std::size_t i = 0; i + 1 < l.image.Images.size(); ++i) {
      EXPECT_FALSE(l.image.Images[i]->HasImageData()) << c.name;
      left_behind += l.image.Images[i]->GraphicControlExtension() != nullptr;
    }
    EXPECT_EQ(left_behind, c.left_behind) << c.name;
    EXPECT_EQ(image.FillIndex(), c.transparent >= 0 ? c.transparent : 0) << c.name;
    TMemoryStream out;
    l.image.SaveToStream(out);
    const Loaded again(out.Bytes());
    for (const TGIFSubImage* f : {&image, static_cast<const TGIFSubImage*>(again.image.Images.back().get())}) {
      const TGIFGraphicControlExtension* gce = f->GraphicControlExtension();
      ASSERT_NE(gce, nullptr) << c.name;
      EXPECT_EQ(gce->Delay, c.delay) << c.name;
      EXPECT_EQ(FrameDisposal(*f), c.disposal) << c.name;
      EXPECT_EQ(f->Transparent(), c.transparent >= 0) << c.name;
      EXPECT_EQ(c.transparent >= 0 ? gce->TransparentIndex : -1, c.transparent) << c.name;
    }
  }
}

TEST(GifReader, SignatureFourBytesInAndBadSignature) {
  GifBuilder b;
  b.Header(2, 1).Image(0, 0, 2, 1, 2, Plain({1, 0}, 2)).Trailer();
  std::vector<std::uint8_t> shifted = {'x', 'y', 'z', 'w'};
  shifted.insert(shifted.end(), b.Bytes().begin(), b.Bytes().end());
  Loaded l(shifted);
  EXPECT_EQ(l.error, "");
  EXPECT_EQ(l.image.Images.size(), 1u);

  TGIFImageCore image;
  TMemoryStream stream(test::Bytes("PNG\x0D\x0A\x1A\x0A not a gif at all"));
  stream.Seek(2);
  EXPECT_THROW(image.LoadFromStream(stream), GIFException);
  EXPECT_EQ(stream.Position(), 2);
}

TEST(GifReader, LimitsEndTheLoadBeforeTheyAllocate) {
  GifBuilder b;
  b.Header(4, 4).Image(0, 0, 4, 4, 2, Plain({1}, 2)).Image(0, 0, 4, 4, 2, Plain({1}, 2)).Image(0, 0, 4, 4, 2, Plain({1}, 2)).Trailer();
  {
    // A frame over the pixel cap is an error.
    TGIFImageCore image;
    image.Limits.max_frame_pixels = 15;
    TMemoryStream stream(b.Bytes());
    try {
      image.LoadFromStream(stream);
      ADD_FAILURE() << "loaded";
    } catch (const GIFException& e) {
      EXPECT_STREQ(e.what(), sBadDimension);
    }
  }
  // Each limit says which one ended the load.
  struct Limit {
    void (*set)(TGIFLimits&);
    const char* message;
  };
  for (const Limit limit : {Limit{+[](TGIFLimits& l) { l.max_frames = 2; }, sTooManyFrames},
                            Limit{+[](TGIFLimits& l) { l.max_total_pixels = 40; }, sTooManyPixels}}) {
    TGIFImageCore image;
    limit.set(image.Limits);
    test::Warnings w;
    w.Attach(image);
    test::LoadBytes(image, b.Bytes());
    EXPECT_EQ(image.Images.size(), 2u);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0], limit.message);
  }
}

// Frames of 16,384 x 16,384 pixels whose data is only an end code: a file of a few bytes a frame.
// Their pixels cost nothing (every pixel is the fill), until the frames' sizes reach the limit.
TEST(GifReader, HugeFramesWithoutDataCostNoMemory) {
  GifBuilder b;
  b.Header(16384, 16384);
  for (int i = 0; i < 9; ++i) b.Control(1, 10, i % 2 ? 1 : -1).Image(0, 0, 16384, 16384, 2, Codes({5}, 3));
  b.Trailer();
  ASSERT_LT(b.Bytes().size(), 250u);
  Loaded l(b.Bytes());
  ASSERT_EQ(l.error, "");
  // 2^30 pixels in all: four frames.
  ASSERT_EQ(l.image.Images.size(), 4u);
  ASSERT_EQ(l.warnings.messages.size(), 1u);
  EXPECT_EQ(l.warnings.messages[0], sTooManyPixels);
  for (std::size_t i = 0; i < l.image.Images.size(); ++i) {
    const TGIFSubImage& f = *l.image.Images[i];
    EXPECT_LT(f.Data.capacity(), 4096u) << i;
    EXPECT_FALSE(f.Empty());
    const std::uint8_t fill = i % 2 ? 1 : 0;
    EXPECT_EQ(f.FillIndex(), fill);
    EXPECT_EQ(f.GetPixel(16383, 16383), fill);
    EXPECT_EQ(f.Row(8000)[12345], fill);
  }
}

// A frame holds the rows its data reached (whole rows; an interlaced frame cut short, in the
// order they came); the others, and the rest of the row the data ended in, show the fill. Saved
// again, the fill is written as pixels.
TEST(GifReader, AFrameHoldsTheRowsItsDataReached) {
  struct Case {
    bool interlaced;
    int pixels;           // decoded
    std::size_t held;     // pixels in Data
    int reached;          // RowsReached
  };
  // 10 x 40: plainly, 23 pixels reach into row 2; interlaced, rows 0, 8 and 16 (3 of row 16).
  for (const Case c : {Case{false, 23, 30, 3}, Case{true, 23, 30, 17}, Case{false, 0, 0, 0}, Case{true, 400, 400, 40},
                       Case{true, 330, 330, 39}}) {
    std::vector<int> px;
    for (int i = 0; i < c.pixels; ++i) px.push_back(1 + i % 3);
    GifBuilder b;
    b.Header(10, 40, {0, 0xFF0000, 0x00FF00, 0x0000FF}).Control(0, 0, 3).Image(0, 0, 10, 40, 2, Plain(px, 2), c.interlaced).Trailer();
    Loaded l(b.Bytes());
    ASSERT_EQ(l.error, "");
    EXPECT_EQ(l.image.Images[0]->Data.size(), c.held) << c.interlaced << " " << c.pixels;
    EXPECT_EQ(l.image.Images[0]->RowsReached(), c.reached) << c.interlaced << " " << c.pixels;
    std::vector<std::uint8_t> expected(400, 3);
    int i = 0;
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < (c.interlaced ? 4 : 1); ++pass) {
      for (int y = c.interlaced ? kStart[pass] : 0; y < 40; y += c.interlaced ? kStep[pass] : 1) {
        for (int x = 0; x < 10 && i < c.pixels; ++x) expected[static_cast<std::size_t>(y * 10 + x)] = static_cast<std::uint8_t>(px[i++]);
      }
    }
    EXPECT_EQ(l.Pixels(0), expected) << c.interlaced << " " << c.pixels;
    TMemoryStream out;
    l.image.SaveToStream(out);
    Loaded back(out.Bytes());
    EXPECT_EQ(back.Pixels(0), expected) << c.interlaced << " " << c.pixels;
    EXPECT_EQ(back.image.Images[0]->Data.size(), 400u);
  }
}

TEST(GifCompositor, FramesAreClippedToTheScreenAndOddDisposalsActAsNone) {
  // Screen 4x2; frame 1 opaque red at (0,0) 4x2 with disposal 5; frame 2 green at (2,1), 4x4,
  // reaching past the screen.
  GifBuilder b;
  b.Header(4, 2, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF})
      .Control(5, 10)
      .Image(0, 0, 4, 2, 2, Plain({1, 1, 1, 1, 1, 1, 1, 1}, 2))
      .Control(1, 10)
      .Image(2, 1, 4, 4, 2, Plain(std::vector<int>(16, 2), 2))
      .Trailer();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.error, "");
  const auto frames = test::ComposeAll(l.image);
  ASSERT_EQ(frames.size(), 2u);
  const std::uint8_t R[4] = {255, 0, 0, 255}, G[4] = {0, 255, 0, 255};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t* want = (x >= 2 && y >= 1) ? G : R;  // red kept under frame 2: disposal 5 reads as 1
      EXPECT_TRUE(std::equal(want, want + 4, frames[1].pixels.begin() + (y * 4 + x) * 4)) << x << "," << y;
    }
  }
}

TEST(GifCompositor, AZeroScreenShowsNothingAndNeverDivides) {
  GifBuilder b;
  b.Header(0, 0).Image(3, 3, 2, 2, 2, Plain({1, 1, 1, 1}, 2)).Trailer();
  Loaded l(b.Bytes());
  ASSERT_EQ(l.error, "");
  ASSERT_EQ(l.image.Images.size(), 1u);
  TGIFCompositor compositor(l.image, l.image.DrawOptions);
  compositor.PaintFrame(0, dmBackground);
  EXPECT_EQ(compositor.Width(), 0);
}

// A few bytes may ask for a 16,384 x 16,384 screen (a canvas of 1 GiB). Where the frames cover
// far less, the canvas covers the box they lie in; where even that is far more than their data
// hold, only the rows their data reached, as far as the limit goes, and a warning says so.
TEST(GifCompositor, AScreenFarLargerThanItsFramesCostsWhatTheirDataHold) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    TGIFRect box;
    bool left_out;
  };
  const auto screen = [] {
    GifBuilder b;
    b.Header(16384, 16384, {0x000000, 0xFFFFFF});
    return b;
  };
  std::vector<Case> cases;
  {
    GifBuilder b = screen();
    b.Control(1, 10).Image(0, 0, 1, 1, 2, Plain({1}, 2)).Trailer();
    cases.push_back({"one pixel at the corner", b.Bytes(), {0, 0, 1, 1}, false});
  }
  {
    GifBuilder b = screen();
    b.Control(2, 10).Image(9000, 7000, 2, 1, 2, Plain({1, 0}, 2));
    b.Control(1, 10).Image(9001, 7002, 1, 1, 2, Plain({1}, 2)).Trailer();
    cases.push_back({"two frames inside", b.Bytes(), {9000, 7000, 9002, 7003}, false});
  }
  {
    // Their box is the whole screen: the first frame's data is shown, the second is left out.
    GifBuilder b = screen();
    b.Control(1, 10).Image(0, 0, 1, 1, 2, Plain({1}, 2));
    b.Control(1, 10).Image(16383, 16383, 1, 1, 2, Plain({1}, 2)).Trailer();
    cases.push_back({"opposite corners", b.Bytes(), {0, 0, 1, 1}, true});
  }
  {
    // Frames of the screen's size whose data is only an end code: nothing to compose.
    GifBuilder b = screen();
    for (int i = 0; i < 9; ++i) b.Image(0, 0, 16384, 16384, 2, Codes({5}, 3));
    b.Trailer();
    cases.push_back({"screen-sized frames without data", b.Bytes(), {}, true});
  }
  for (const Case& c : cases) {
    ASSERT_LT(c.bytes.size(), 250u) << c.name;
    Loaded l(c.bytes);
    ASSERT_EQ(l.error, "") << c.name;
    l.warnings.messages.clear();  // the reader's own (the frames' total size)
    TGIFCompositor compositor(l.image, l.image.DrawOptions);
    EXPECT_EQ(compositor.Box().left, c.box.left) << c.name;
    EXPECT_EQ(compositor.Box().top, c.box.top) << c.name;
    EXPECT_EQ(compositor.Width(), c.box.right - c.box.left) << c.name;
    EXPECT_EQ(compositor.Height(), c.box.bottom - c.box.top) << c.name;
    EXPECT_EQ(compositor.LeftOut(), c.left_out) << c.name;
    if (c.left_out) {
      ASSERT_EQ(l.warnings.messages.size(), 1u) << c.name;
      EXPECT_EQ(l.warnings.messages[0].rfind(sCanvasLeftOut, 0), 0u) << c.name;
    } else {
      EXPECT_TRUE(l.warnings.messages.empty()) << c.name;
    }
    for (std::size_t i = 0; i < l.image.Images.size(); ++i) {
      compositor.PaintFrame(static_cast<int>(i), FrameDisposal(*l.image.Images[i]));
      // The first frame's first pixel is white, at the canvas's top-left.
      if (i == 0 && compositor.Width() > 0) {
        EXPECT_EQ(compositor.Pixels()[0], 0xFFFFFFFFu) << c.name;
      }
    }
  }
}

// Whatever the limit, a real file's frames look the same: the canvas covers the screen, or the
// box its frames lie in, outside which nothing is ever painted.
TEST(GifCompositor, RealFilesLookTheSameWhateverTheCanvasLimit) {
  for (const char* file : {"gif/im_huge_screen.gif", "gif/gs_optimized.gif", "gif/pil_disposal.gif",
                           "gif/im_dispose_previous.gif", "gif/gs_cleared_then_restored.gif", "gif/pil_ball.gif"}) {
    Loaded l(test::Bytes(test::ReadFile(test::Fixture(file))));
    ASSERT_EQ(l.error, "") << file;
    const auto whole = test::ComposeAll(l.image);
    l.image.Limits.max_canvas_pixels = 0;
    TGIFCompositor compositor(l.image, l.image.DrawOptions);
    EXPECT_FALSE(compositor.LeftOut()) << file;
    const TGIFRect box = compositor.Box();
    std::size_t n = 0;
    for (std::size_t i = 0; i < l.image.Images.size(); ++i) {
      compositor.PaintFrame(static_cast<int>(i), FrameDisposal(*l.image.Images[i]));
      test::Rgba placed{l.image.Width(), l.image.Height(), std::vector<std::uint8_t>(whole.at(n).pixels.size(), 0)};
      for (int y = 0; y < compositor.Height(); ++y) {
        for (int x = 0; x < compositor.Width(); ++x) {
          const std::uint32_t v = compositor.Pixels()[y * compositor.Width() + x];
          std::uint8_t* p = &placed.pixels[((box.top + y) * placed.width + box.left + x) * 4u];
          p[0] = static_cast<std::uint8_t>(v >> 16), p[1] = static_cast<std::uint8_t>(v >> 8);
          p[2] = static_cast<std::uint8_t>(v), p[3] = static_cast<std::uint8_t>(v >> 24);
        }
      }
      EXPECT_EQ(test::Differences(placed, whole[n]), 0u) << file << " frame " << n;
      ++n;
    }
    if (std::string(file) == "gif/im_huge_screen.gif") {
      EXPECT_EQ(compositor.Width() * compositor.Height(), 16 * 16) << "only the frame's box";
    }
  }
}

TEST(GifModel, BoundsNeverWidenThePastScreenFieldsAndImportsTakeAtMost256) {
  TGIFImageCore image;
  image.Header.Width = 100;
  image.Header.Height = 10;
  test::Warnings w;
  w.Attach(image);
  TGIFSubImage frame(&image);
  frame.SetBounds(65000, 0, 1000, 1);
  EXPECT_EQ(image.Width(), 65535);
  EXPECT_EQ(w.Count(sBadWidth), 1);
  EXPECT_EQ(w.Count(sScreenSizeExceeded), 1);

  image.Images.push_back(std::make_unique<TGIFSubImage>(&image));
  image.Images.back()->SetBounds(10, 2, 5, 3);
  EXPECT_THROW(image.SetWidth(14), GIFException);
  EXPECT_THROW(image.SetHeight(4), GIFException);
  image.SetWidth(15);
  image.SetHeight(5);
  EXPECT_EQ(image.Width(), 15);
  EXPECT_EQ(image.Height(), 5);

  std::vector<TGIFColor> many(300, TGIFColor{1, 2, 3});
  std::vector<std::uint8_t> quads(300 * 4, 7);
  TGIFColorMap map;
  map.ImportColorMap(many.data(), 300);
  EXPECT_EQ(map.Count(), 256);
  map.ImportColorTable(quads.data(), 300);
  EXPECT_EQ(map.Count(), 256);
  EXPECT_THROW(map.Add(0), GIFException);  // a 257th colour
  map.SetCapacity(17);
  TGIFColorMap small;
  small.SetCapacity(17);
  EXPECT_EQ(small.Capacity(), 32);
  small.SetCapacity(300);
  EXPECT_EQ(small.Capacity(), 256);
  small.ImportColorMap(many.data(), 3);
  EXPECT_EQ(small.BitsPerPixel(), 2);
  EXPECT_EQ(small.IndexOf(TGIFColorMap::RGB2Color({1, 2, 3})), 2);  // unsorted: the highest match
  test::Warnings cw;
  small.OnWarning = [&](const void*, TGIFSeverity, const std::string& m) { cw.messages.push_back(m); };
  EXPECT_EQ(small.GetColor(5), TGIFColorMap::RGB2Color({1, 2, 3}));
  EXPECT_EQ(cw.Count(sBadColorIndex), 1);
}

// Every cut of a real animation loads or fails cleanly; a cut that loads keeps every frame
// before the one it falls in exactly as the whole file has it.
// Zeros as LZW codes that make the decoder learn ever longer runs of them (each code the next
// free one), at the widths it reads them; `count` pixels in all, then the end code.
std::vector<std::pair<int, int>> RunOfZeros(std::size_t count, int m = 2) {
  const int clear = 1 << m;
  std::vector<int> codes;
  std::size_t longest = 1;
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(longest, count - done);
    codes.push_back(n == 1 ? 0 : clear + static_cast<int>(n));
    done += n;
    if (n == longest && clear + static_cast<int>(longest) < 4095) ++longest;
  }
  codes.push_back(clear + 1);
  return Widths(codes, m);
}

// An interlaced frame whose data ends in its first pass holds only the rows decoded: a frame of
// 4,096 x 16,384 with data for its first pass (a file of a few kilobytes) costs 8 MiB, not 64.
TEST(GifReader, AnInterlacedFrameCutShortHoldsOnlyItsRowsDecoded) {
  constexpr int kWidth = 4096, kHeight = 16384, kFirstPass = kHeight / 8;
  GifBuilder b;
  b.Header(kWidth, kHeight, {0x000000, 0xFFFFFF}).Control(1, 10, 1);
  b.Image(0, 0, kWidth, kHeight, 2, RunOfZeros(std::size_t{kWidth} * kFirstPass), true).Trailer();
  ASSERT_LT(b.Bytes().size(), 20000u);
  Loaded l(b.Bytes());
  ASSERT_EQ(l.error, "");
  const TGIFSubImage& f = *l.image.Images.at(0);
  EXPECT_EQ(f.Data.size(), std::size_t{kWidth} * kFirstPass);
  EXPECT_EQ(f.RowsReached(), kHeight - 7);
  for (int y : {0, 8, 16376}) EXPECT_EQ(f.GetPixel(kWidth - 1, y), 0) << y;  // decoded
  for (int y : {1, 4, 16383}) EXPECT_EQ(f.GetPixel(0, y), 1) << y;          // the fill
  // The canvas: the top of the frame, as far as the limit goes.
  l.warnings.messages.clear();
  TGIFCompositor compositor(l.image, l.image.DrawOptions);
  EXPECT_TRUE(compositor.LeftOut());
  EXPECT_EQ(l.warnings.Count(std::string(sCanvasLeftOut) + "4096x4096+0+0"), 1);
  compositor.PaintFrame(0, dmNoDisposal);
  EXPECT_EQ(compositor.Pixels()[8 * kWidth], 0xFF000000u);  // row 8: black
  EXPECT_EQ(compositor.Pixels()[4 * kWidth], 0u);           // row 4: not reached, transparent
}

// Every cut of an interlaced picture shows each row its data reached as the whole picture has it,
// and the fill in the rest (past the last pixel of the row the cut falls in).
TEST(GifReader, EveryCutOfAnInterlacedPicture) {
  const auto bytes = test::Bytes(test::ReadFile(test::Fixture("gif/im_interlaced.gif")));
  Loaded whole(bytes);
  ASSERT_EQ(whole.error, "");
  ASSERT_TRUE(whole.image.Images.at(0)->Interlaced());
  const TGIFSubImage& w = *whole.image.Images[0];
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    Loaded cut(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n));
    if (!cut.error.empty() || cut.image.Images.empty()) continue;
    const TGIFSubImage& f = *cut.image.Images[0];
    int partial = 0;
    for (int y = 0; y < f.Height(); ++y) {
      int x = 0;
      while (x < f.Width() && f.Row(y)[x] == w.Row(y)[x]) ++x;
      const int same = x;
      while (x < f.Width() && f.Row(y)[x] == f.FillIndex()) ++x;
      ASSERT_EQ(x, f.Width()) << "cut at " << n << " row " << y;
      partial += same > 0 && same < f.Width();
    }
    EXPECT_LE(partial, 1) << "cut at " << n;
    (void)test::ComposeAll(cut.image);
  }
}

TEST(GifReader, EveryCutOfAnAnimation) {
  const auto bytes = test::Bytes(test::ReadFile(test::Fixture("gif/pil_disposal.gif")));
  Loaded whole(bytes);
  ASSERT_EQ(whole.error, "");
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    Loaded cut(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n));
    if (!cut.error.empty()) continue;
    ASSERT_LE(cut.image.Images.size(), whole.image.Images.size());
    for (std::size_t i = 0; i + 1 < cut.image.Images.size(); ++i) {
      ASSERT_EQ(cut.Pixels(i), whole.Pixels(i)) << "cut at " << n << " frame " << i;
    }
    (void)test::ComposeAll(cut.image);
  }
}

// A load told to stop ends in the frame it is decoding, wherever that frame is in the
// animation: for every ask of a whole load, a stop that says yes there ends the load at once
// with "The decode was stopped", the frames before that one kept whole and the one being read
// dropped. The stop falls in every frame.
TEST(GifReader, AStopEndsTheLoadInWhicheverFrameItComes) {
  const auto bytes = test::Bytes(test::ReadFile(test::Fixture("gif/pil_ball.gif")));
  int asks = 0;
  int yes_from = 0;
  const DecodeStop stop([&] { return ++asks >= yes_from && yes_from > 0; });
  Loaded whole(bytes);
  ASSERT_EQ(whole.error, "");
  {
    TGIFImageCore counted;
    counted.LoadStop = &stop;
    test::LoadBytes(counted, bytes);
  }
  const int whole_asks = asks;
  std::size_t rows = 0;
  for (const auto& f : whole.image.Images) rows += static_cast<std::size_t>(f->Height());
  ASSERT_GT(whole.image.Images.size(), 5u);
  EXPECT_GE(static_cast<std::size_t>(whole_asks), rows);  // a row at a time
  std::vector<bool> stopped_in(whole.image.Images.size(), false);
  for (yes_from = 1; yes_from <= whole_asks; ++yes_from) {
    asks = 0;
    TGIFImageCore image;
    image.LoadStop = &stop;
    std::string error;
    try {
      test::LoadBytes(image, bytes);
    } catch (const GIFException& e) {
      error = e.what();
    }
    ASSERT_EQ(error, sDecodeStopped) << "stopped at ask " << yes_from;
    ASSERT_EQ(asks, yes_from);
    ASSERT_LT(image.Images.size(), whole.image.Images.size());
    stopped_in[image.Images.size()] = true;
    for (std::size_t i = 0; i < image.Images.size(); ++i) {
      const TGIFSubImage& kept = *image.Images[i];
      const TGIFSubImage& w = *whole.image.Images[i];
      ASSERT_EQ(kept.RowsReached(), w.RowsReached()) << "frame " << i << ", stopped at ask " << yes_from;
      ASSERT_EQ(kept.Data, w.Data) << "frame " << i << ", stopped at ask " << yes_from;
    }
  }
  for (std::size_t i = 0; i < stopped_in.size(); ++i) EXPECT_TRUE(stopped_in[i]) << "frame " << i;
}

}  // namespace
}  // namespace kavelin::gif
