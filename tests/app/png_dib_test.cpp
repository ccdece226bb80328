/*
 * Holds LoadPngDib to its contract: a PNG named in a PngDibRequest becomes an in-memory bitmap of
 * header, palette and rows, or a result code says why not. The parameterised test loads one
 * fixture for each PNG kind, checks the request's fields against the header bytes, then passes the
 * bitmap through DibToImage and compares its pixels with ImageMagick's decode. The remaining tests
 * build their own requests for resolution, refusals, memory limits and long paths. Where the
 * header alone decides the answer, the PNG is assembled by hand with correct checksums.
 */
#include "app/png_dib.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <exception>

#include "app/imagefunc.h"
#include "tests/imaging/pnm_oracle.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

using test::Fixture;

struct PngCase {
  const char* file;
  uint32_t bitcount;
  uint32_t entries;
  bool sixteen = false;  // compare with the upper bytes of ImageMagick's 16-bit samples
};

class PngDibTest : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngDibTest, MatchesImageMagick) {
  const PngCase& c = GetParam();
  const auto path = Fixture(std::string("pictures/") + c.file);
  PngDibRequest request;
  request.pngfilename = path.string();
  ASSERT_EQ(LoadPngDib(request), kPngDibOk) << c.file;
  EXPECT_EQ(request.bitcount, c.bitcount);
  EXPECT_EQ(request.palette_entries, c.entries);
  EXPECT_EQ(request.headersize, 40u);
  // The rows follow the 40-byte header and four bytes for each palette entry: 256 entries put them
  // at 1064, a 24-bit picture at 40.
  EXPECT_EQ(request.bitsoffset, 40 + 4 * c.entries);
  // Bitmap rows are padded to four bytes: 23 pixels of 24 bits take 69 bytes, so their stride is
  // at least 72.
  EXPECT_EQ(request.stride % 4, 0u);
  EXPECT_EQ(request.dibsize, request.bitsoffset + uint64_t{request.stride} * request.height);
  // The header as a bitmap reader sees it.
  const uint8_t* h = request.lpdib.data();
  // Each byte is widened before its shift, as a promoted int shifted by 24 could run into the sign
  // bit.
  auto le32 = [&](int at) { return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24; };
  EXPECT_EQ(le32(0), 40u);
  EXPECT_EQ(le32(4), static_cast<uint32_t>(request.width));
  EXPECT_EQ(le32(8), static_cast<uint32_t>(request.height));
  EXPECT_EQ(h[14], c.bitcount);
  EXPECT_EQ(le32(20), request.stride * static_cast<uint32_t>(request.height));
  EXPECT_EQ(le32(32), c.entries);

  // Asked for only here, so the layout checks above have already run without ImageMagick.
  KAVELIN_REQUIRE_TOOL("convert");
  const auto oracle = test::DecodeWithConvert(path, c.sixteen ? 16 : 8);
  ASSERT_TRUE(oracle);
  const QImage image = DibToImage(request.width, request.height, static_cast<int>(request.bitcount), request.palette(),
                                  static_cast<int>(request.palette_entries), request.bits(), request.stride);
  // The sizes must agree first, because the loop reads the image at the oracle's coordinates.
  ASSERT_EQ(image.width(), oracle->width);
  ASSERT_EQ(image.height(), oracle->height);
  for (int y = 0; y < oracle->height; ++y) {
    for (int x = 0; x < oracle->width; ++x) {
      const QRgb p = image.pixel(x, y);
      // Samples of 16 bits are expected to lose their low byte, not to be rounded: 0x12FF must
      // give 0x12.
      const int shift = c.sixteen ? 8 : 0;
      ASSERT_EQ(qRed(p), oracle->At(x, y, 0) >> shift) << c.file << " " << x << "," << y;
      ASSERT_EQ(qGreen(p), oracle->At(x, y, 1) >> shift) << c.file << " " << x << "," << y;
      ASSERT_EQ(qBlue(p), oracle->At(x, y, 2) >> shift) << c.file << " " << x << "," << y;
    }
  }
}

// 2-bit pictures become 4-bit bitmaps (there is no 2-bit bitmap) with their four levels or colours.
INSTANTIATE_TEST_SUITE_P(
    Files, PngDibTest,
    ::testing::Values(PngCase{"grey1.png", 1, 2}, PngCase{"grey2.png", 4, 4}, PngCase{"grey4.png", 4, 16},
                      PngCase{"grey8.png", 8, 256}, PngCase{"grey16.png", 8, 256, true},
                      PngCase{"greyalpha8.png", 8, 256}, PngCase{"palette1.png", 1, 2}, PngCase{"palette2.png", 4, 4},
                      PngCase{"palette4.png", 4, 16}, PngCase{"palette8.png", 8, 256}, PngCase{"palette8_trns.png", 8, 256},
                      PngCase{"rgb8.png", 24, 0}, PngCase{"rgb16.png", 24, 0, true}, PngCase{"rgba8.png", 24, 0},
                      PngCase{"rgba16.png", 24, 0, true}, PngCase{"interlaced.png", 24, 0}),
    [](const auto& info) { return std::string(info.param.file).substr(0, std::string(info.param.file).find('.')); });

TEST(PngDib, ResolutionFromThePhysicalSizeInMetres) {
  PngDibRequest request;
  request.pngfilename = Fixture("pictures/phys.png").string();
  ASSERT_EQ(LoadPngDib(request), kPngDibOk);
  const uint8_t* h = request.lpdib.data();
  // Pixels per metre, low byte first: 4000 is 0x0FA0, so the bytes are A0 and 0F.
  EXPECT_EQ(h[24] | h[25] << 8, 4000);  // 40 per centimetre
  PngDibRequest plain;
  plain.pngfilename = Fixture("pictures/rgb8.png").string();
  ASSERT_EQ(LoadPngDib(plain), kPngDibOk);
  EXPECT_EQ(plain.lpdib[24], 0);
}

TEST(PngDib, Failures) {
  test::TempDir dir;
  PngDibRequest wrong_size;
  wrong_size.structsize = 36;
  // The file is one that loads elsewhere, so only the struct size can cause the refusal.
  wrong_size.pngfilename = Fixture("pictures/rgb8.png").string();
  EXPECT_EQ(LoadPngDib(wrong_size), kPngDibBadStructSize);

  PngDibRequest missing;
  missing.pngfilename = (dir / "none.png").string();
  EXPECT_EQ(LoadPngDib(missing), kPngDibCannotOpen);
  const auto fifo = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PngDibRequest pipe;
  pipe.pngfilename = fifo.string();
  EXPECT_EQ(LoadPngDib(pipe), kPngDibCannotOpen);  // at once: no writer is waited for

  PngDibRequest folder;
  // On Linux a read-only open of a folder succeeds and only reading fails, so the open call alone
  // would not give this answer.
  folder.pngfilename = dir.path().string();
  EXPECT_EQ(LoadPngDib(folder), kPngDibCannotOpen);

  const std::string whole = test::ReadFile(Fixture("pictures/rgb8.png"));
  test::WriteFile(dir / "cut.png", whole.substr(0, whole.size() / 2));
  PngDibRequest cut;
  cut.pngfilename = (dir / "cut.png").string();
  EXPECT_EQ(LoadPngDib(cut), kPngDibReadFailed);
  EXPECT_TRUE(cut.lpdib.empty());

  // The content decides, not the extension.
  test::WriteFile(dir / "jpeg.png", test::ReadFile(Fixture("pictures/colour.jpg")));
  PngDibRequest jpeg;
  jpeg.pngfilename = (dir / "jpeg.png").string();
  EXPECT_EQ(LoadPngDib(jpeg), kPngDibReadFailed);
}

TEST(PngDib, PictureOverTheCapIsRefused) {
  // IHDR of 20000 x 20000 (4e8 pixels): refused before the pixels are allocated.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) png.push_back(static_cast<char>(v >> (8 * i)));
  };
  // The length of 13 is given because the data holds zero bytes, at which a plain C string would
  // end.
  const std::string ihdr_data = std::string("IHDR") + std::string("\x00\x00\x4e\x20\x00\x00\x4e\x20\x08\x02\x00\x00\x00", 13);
  be32(13);
  png += ihdr_data;
  auto crc = [](const std::string& chunk) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<unsigned>(chunk.size())));
  };
  // A chunk's checksum covers its type and data but not its length. A wrong one could fail the
  // read before the size is judged.
  be32(crc(ihdr_data));
  be32(0);
  png += "IDAT";
  be32(crc("IDAT"));
  png += std::string("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12);
  test::TempDir dir;
  test::WriteFile(dir / "huge.png", png);
  PngDibRequest request;
  request.pngfilename = (dir / "huge.png").string();
  EXPECT_EQ(LoadPngDib(request), kPngDibNoMemory);
}

// A PNG whose header names a picture of width x height in 8-bit RGB, with no pixel data.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [](std::string& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto crc = [](const std::string& chunk) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<unsigned>(chunk.size())));
  };
  // Built apart from the file so that the checksum can be taken over the type and data together.
  std::string ihdr = "IHDR";
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  be32(png, 13);
  png += ihdr;
  be32(png, crc(ihdr));
  be32(png, 0);
  png += "IDAT";
  be32(png, crc("IDAT"));
  png += std::string("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12);
  return png;
}

// 16000 x 16000 pixels are under the cap, but their 768 MB cannot be had in a process held to a
// little more than it uses: the loader answers "no memory" and leaves no exception half handled.
TEST(PngDib, AllocationFailureIsReportedCleanly) {
  test::TempDir dir;
  test::WriteFile(dir / "big.png", PngHeaderOnly(16000, 16000));
  const std::string path = (dir / "big.png").string();
  // The limit binds a whole process and its hard part cannot be raised again without privilege, so
  // a child takes it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      // The first field is the total virtual size in pages, the quantity RLIMIT_AS limits.
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
    const rlimit cap{limit, limit};
    // A result times ten plus 0 or 1 never ends in 9, so 99 can only mean that the setup failed.
    if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(99);
    PngDibRequest request;
    request.pngfilename = path;
    const int result = LoadPngDib(request);
    // An exception still being handled would show here.
    _exit(result * 10 + (std::current_exception() ? 1 : 0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the loader did not return (signal " << WTERMSIG(status) << ")";
  ASSERT_NE(WEXITSTATUS(status), 99) << "could not limit the child's memory";
  // Equality demands both the right code and a last digit of 0, which means no exception was still
  // being handled.
  EXPECT_EQ(WEXITSTATUS(status), kPngDibNoMemory * 10);
}

TEST(PngDib, LongPathIsPassedWhole) {
  test::TempDir dir;
  auto folder = dir.path();
  // Each name fits the usual limit of 255 bytes, while six of 60 with their separators add 366 to
  // the path.
  for (int i = 0; i < 6; ++i) folder /= std::string(60, static_cast<char>('a' + i));
  std::filesystem::create_directories(folder);
  const auto target = folder / "picture.png";
  ASSERT_GT(target.string().size(), 300u);
  std::filesystem::copy_file(Fixture("pictures/rgb8.png"), target);
  PngDibRequest request;
  request.pngfilename = target.string();
  EXPECT_EQ(LoadPngDib(request), kPngDibOk);
  EXPECT_EQ(request.width, 23);
}

}  // namespace
}  // namespace kavelin
