// pereport FILE              prints the executable report of FILE, one line each, to standard output
// pereport --time FILE [RUNS] times the report of FILE (median of RUNS runs, 20 by default) against
//                             python3-pefile reading the same headers, exports and imports, and
//                             prints the ratio
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/pe/pe_info.h"

namespace {

int PrintReport(const char* file) {
  std::vector<std::string> lines;
  kavelin::GetPeFileInfo(file, lines);
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The peer's median in milliseconds, or a negative value when python3-pefile cannot be run.
double PefileMedianMs(const std::string& file, int runs) {
  const std::string command = "/usr/bin/python3 '" KAVELIN_BENCH_DIR "/pefile_time.py' '" + file + "' " +
                              std::to_string(runs);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  double ms = -1;
  if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
  return ::pclose(pipe) == 0 ? ms : -1;
}

int TimeReport(const std::string& file, int runs) {
  std::vector<double> times;
  std::size_t count = 0;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> lines;
    const auto start = std::chrono::steady_clock::now();
    kavelin::GetPeFileInfo(file, lines);
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    count = lines.size();
  }
  std::sort(times.begin(), times.end());
  const double ours = times[times.size() / 2];
  std::printf("pereport: %s: %zu lines, median %.3f ms, best %.3f ms over %d runs\n", file.c_str(), count, ours,
              times.front(), runs);
  const double peer = PefileMedianMs(file, std::min(runs, 5));
  if (peer < 0) {
    std::printf("pefile: not available (python3-pefile)\n");
  } else {
    std::printf("pefile: median %.3f ms; pefile / pereport = %.1f\n", peer, peer / ours);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) != "--time") return PrintReport(argv[1]);
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--time") {
    const int runs = argc == 4 ? std::max(1, std::atoi(argv[3])) : 20;
    return TimeReport(argv[2], runs);
  }
  std::fprintf(stderr, "usage: pereport FILE | pereport --time FILE [RUNS]\n");
  return 2;
}
