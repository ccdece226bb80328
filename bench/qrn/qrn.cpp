// qrn: the archive engine's diagnostic program and benchmarks.
//
//   qrn detect FILE...   per file: the name, the detected kind, OffsetStart and OffsetShift,
//                        tab-separated; any file gives its line (folders, FIFOs and unreadable
//                        files give atNA), nothing else is printed
//   qrn bench-crc [MB]   CRC-32 throughput of the engine against zlib's crc32, in the same run
//   qrn search DIR MASK [TEXT] [-i] [--oem] [--all]   files and the offsets of a text in them
//                        (see qrn_search_cmd.cpp)

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_root.h"
#include "bench/qrn/qrn_commands.h"

namespace {

using namespace kavelin::archive;

int Detect(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    TRegisterQuarn q;
    q.SetArchiveFile(argv[i]);
    std::printf("%s\t%s\t%lld\t%lld\n", argv[i], std::string(ArcTypeIdentifier(q.ArcType())).c_str(),
                static_cast<long long>(q.OffsetStart), static_cast<long long>(q.OffsetShift));
  }
  return 0;
}

template <class F>
double BestSeconds(int rounds, F&& f) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

int BenchCrc(int argc, char** argv) {
  const std::size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  std::vector<std::uint8_t> data(mb << 20);
  std::uint32_t x = 2463534242u;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  std::uint32_t ours = 0, theirs = 0;
  const double t_ours = BestSeconds(3, [&] {
    std::uint32_t crc = CRC_MASK;
    Crc32_buf(data.data(), data.size(), crc);
    ours = ~crc;
  });
  const double t_zlib = BestSeconds(3, [&] {
    theirs = static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(0)));
    for (std::size_t off = 0; off < data.size(); off += 1u << 30) {
      const std::size_t n = std::min<std::size_t>(data.size() - off, 1u << 30);
      theirs = static_cast<std::uint32_t>(crc32(theirs, data.data() + off, static_cast<uInt>(n)));
    }
  });
  const double mib = static_cast<double>(data.size()) / (1 << 20);
  std::printf("crc32 %zu MiB: engine %.0f MiB/s, zlib %.0f MiB/s, engine/zlib time ratio %.2f%s\n", mb,
              mib / t_ours, mib / t_zlib, t_ours / t_zlib, ours == theirs ? "" : "  (VALUES DIFFER)");
  return ours == theirs ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "detect") return Detect(argc, argv);
  if (cmd == "bench-crc") return BenchCrc(argc, argv);
  if (cmd == "search") return qrn::Search(argc, argv);
  std::fprintf(stderr, "usage: qrn detect FILE... | qrn bench-crc [MB] | qrn search DIR MASK [TEXT] [-i] [--oem] [--all]\n");
  return 2;
}
