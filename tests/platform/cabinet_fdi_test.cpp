// FDICopy when the write of a file fails (a full disk, the file-size limit): the files after it in
// its folder come out whole, or fail for a reason of their own, as they do when every write fits;
// the failed file stays failed; and a folder is read again only a bounded number of times, also
// when a damaged block fails its files. Cabinets made by gcab (one MSZIP folder).
#include "platform/cabinet/fdi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kavelin::cabinet {
namespace {

namespace fs = std::filesystem;

// What the callbacks of one copy saw.
struct Copy {
  std::set<std::string> failing;             // the files whose writes fail
  std::int64_t bytes_read = 0;               // from the cabinet
  std::map<INT_PTR, std::string> names;      // output handle -> file
  std::map<std::string, std::string> bytes;  // what each file received
  std::map<std::string, FDIERROR> ends;      // each file's end
  int copies = 0;                            // copy-file notifications
};
Copy* g_copy = nullptr;

constexpr INT_PTR kFirstOutput = 1 << 20;  // far from the descriptors of the cabinets

void* Alloc(std::uint32_t cb) { return std::malloc(cb ? cb : 1); }
void Free(void* p) { std::free(p); }
INT_PTR Open(const char* name, int, int) { return ::open(name, O_RDONLY | O_CLOEXEC); }
std::uint32_t Read(INT_PTR hf, void* pv, std::uint32_t cb) {
  const ssize_t n = ::read(static_cast<int>(hf), pv, cb);
  if (n < 0) return static_cast<std::uint32_t>(-1);
  g_copy->bytes_read += n;
  return static_cast<std::uint32_t>(n);
}
std::uint32_t Write(INT_PTR hf, const void* pv, std::uint32_t cb) {
  const std::string& name = g_copy->names.at(hf);
  if (g_copy->failing.count(name)) return 0;
  g_copy->bytes[name].append(static_cast<const char*>(pv), cb);
  return cb;
}
int Close(INT_PTR hf) { return ::close(static_cast<int>(hf)); }
std::int64_t Seek(INT_PTR hf, std::int64_t dist, int origin) {
  const int whence = origin == kFdiSeekSet ? SEEK_SET : origin == kFdiSeekCur ? SEEK_CUR : SEEK_END;
  return ::lseek(static_cast<int>(hf), dist, whence);
}
INT_PTR Notify(FDINOTIFICATIONTYPE type, FDINOTIFICATION* n) {
  if (type == fdintCOPY_FILE) {
    const INT_PTR hf = kFirstOutput + g_copy->copies++;
    g_copy->names[hf] = n->psz1;
    g_copy->bytes[n->psz1];
    return hf;
  }
  if (type == fdintCLOSE_FILE_INFO) {
    g_copy->ends[g_copy->names.at(n->hf)] = n->fdie;
    return 1;
  }
  return 0;
}

// Copies every file of `cabinet`, the writes of `failing` failing.
Copy CopyAll(const fs::path& cabinet, const std::set<std::string>& failing) {
  Copy copy;
  copy.failing = failing;
  g_copy = &copy;
  ERF erf;
  HFDI fdi = FDICreate(Alloc, Free, Open, Read, Write, Close, Seek, cpuUNKNOWN, &erf);
  EXPECT_NE(fdi, nullptr);
  if (!fdi) return copy;
  const std::string folder = cabinet.parent_path().string() + "/", name = cabinet.filename().string();
  FDICopy(fdi, name.c_str(), folder.c_str(), 0, Notify, nullptr, nullptr);
  FDIDestroy(fdi);
  g_copy = nullptr;
  return copy;
}

TEST(CabinetCopy, FilesAfterAFailedWriteInTheirFolderComeOutAsWhenEveryWriteFits) {
  KAVELIN_REQUIRE_TOOL("gcab");
  test::TempDir dir;
  // Small text files between large random ones (stored nearly as they are, so that a byte of
  // the cabinet's second half lies in the data of a file of the second half).
  std::vector<std::string> order;
  std::map<std::string, std::string> source;
  std::mt19937 rng(11);
  for (int i = 1; i <= 13; ++i) {
    const std::string small = "s" + std::to_string(i) + ".txt", big = "b" + std::to_string(i) + ".bin";
    for (int line = 0; line < 40; ++line) source[small] += small + " line " + std::to_string(line) + "\n";
    order.push_back(small);
    if (i == 13) break;
    source[big].resize(48 * 1024);
    for (char& c : source[big]) c = static_cast<char>(rng());
    order.push_back(big);
  }
  for (const auto& [name, bytes] : source) test::WriteFile(dir / name, bytes);
  auto make = [&](const std::string& cabinet, const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"gcab", "-c", "-z", cabinet};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto made = test::RunTool(argv, dir.path());
    ASSERT_EQ(made.exit_code, 0) << made.output;
  };
  make("three.cab", {"s1.txt", "b1.bin", "s2.txt"});
  make("many.cab", order);
  if (::testing::Test::HasFatalFailure()) return;
  // A byte flipped in the middle of the data of the folder's block `k` (of 32 KiB each).
  auto damaged = [&](int k) {
    std::string bytes = test::ReadFile(dir / "many.cab");
    auto u16 = [&](std::size_t at) {
      return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes.at(at)) |
                                      static_cast<std::uint8_t>(bytes.at(at + 1)) << 8);
    };
    std::size_t at = u16(36) | u16(38) << 16;  // the first folder's first block
    for (int b = 0; b < k; ++b) at += 8 + u16(at + 4);
    bytes.at(at + 8 + u16(at + 4) / 2) ^= 0x55;
    return bytes;
  };
  // The fourth block holds the end of b2.bin, which begins in the second (the decoder reads a
  // block ahead: the third fails); the twelfth lies in the second half.
  test::WriteFile(dir / "early.cab", damaged(3));
  test::WriteFile(dir / "late.cab", damaged(11));

  auto bigs = [&](int count) {
    std::set<std::string> out;
    for (int i = 1; i <= count; ++i) out.insert("b" + std::to_string(i) + ".bin");
    return out;
  };
  struct Case {
    const char* what;
    std::string cabinet;
    std::set<std::string> failing;
    bool gives_up;  // more cuts than the folder is read again for: later files may fail as cut
  };
  const Case cases[] = {
      {"one failed write", "three.cab", {"b1.bin"}, false},
      {"a failed write at the folder's start", "three.cab", {"s1.txt"}, false},
      {"eight failed writes", "many.cab", bigs(8), false},
      {"a failed write on every other file", "many.cab", bigs(12), true},
      {"a damaged block after failed writes", "late.cab", bigs(4), false},
      {"a damaged block in the file whose write failed", "early.cab", {"b2.bin"}, false},
      {"a damaged block and every other write failing", "late.cab", bigs(12), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Copy roomy = CopyAll(dir / c.cabinet, {});
    const Copy got = CopyAll(dir / c.cabinet, c.failing);
    ASSERT_FALSE(roomy.ends.empty());
    EXPECT_EQ(got.copies, roomy.copies);
    for (const auto& [name, end] : roomy.ends) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(got.ends.count(name)) << "did not end";
      const FDIERROR e = got.ends.at(name);
      if (c.failing.count(name)) {
        EXPECT_NE(e, FDIERROR_NONE);
      } else if (c.gives_up && e == FDIERROR_TARGET_FILE) {
        // (the folder is no more read again for it)
      } else {
        EXPECT_EQ(e, end);
        if (e == FDIERROR_NONE) {
          EXPECT_TRUE(got.bytes.at(name) == source.at(name)) << got.bytes.at(name).size() << " bytes";
        }
      }
    }
    // The files after the first cut come out until the folder has been read again eight times.
    if (c.cabinet == "many.cab") {
      for (int i = 2; i <= 9; ++i) EXPECT_EQ(got.ends.at("s" + std::to_string(i) + ".txt"), FDIERROR_NONE) << i;
    }
    // A damaged block fails files of its own.
    const bool is_damaged = c.cabinet == "late.cab" || c.cabinet == "early.cab";
    const bool any_failed =
        std::any_of(roomy.ends.begin(), roomy.ends.end(), [](const auto& e) { return e.second != FDIERROR_NONE; });
    EXPECT_EQ(any_failed, is_damaged);
    // Each read again once for each cut at most, eight times at most.
    const std::int64_t rereads = std::min<std::int64_t>(8, static_cast<std::int64_t>(c.failing.size()));
    EXPECT_LE(got.bytes_read, (rereads + 1) * roomy.bytes_read + 64 * 1024);
    EXPECT_GT(roomy.bytes_read, 0);
  }
}

}  // namespace
}  // namespace kavelin::cabinet
