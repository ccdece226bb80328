// Times the image kit's decoding against ImageMagick's (convert FILE null:) on the same large
// pictures, made in a temporary folder by ImageMagick, netpbm and opj_compress, and prints the
// ratio kit / convert per format (below 1 = the kit is faster). convert's time is also shown less
// its start-up (convert on a 1 x 1 picture), and the ratio is taken against that; the best of
// several runs is taken on each side.
//
// Usage: imagekit_bench [WIDTH HEIGHT [RUNS]]   (default 4000 3000 3)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imagekit/image_kit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a command without a shell; standard output goes to `out` when given, else nowhere.
bool Run(const std::vector<std::string>& argv, const std::string& out = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A photograph-like source: smooth gradients with fine detail, as a binary PPM.
void WriteSource(const fs::path& path, int width, int height) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  unsigned noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int n = static_cast<int>((noise >> 16) & 15);
      row[3 * x] = static_cast<unsigned char>((x * 255 / width + n) & 0xFF);
      row[3 * x + 1] = static_cast<unsigned char>((y * 255 / height + n) & 0xFF);
      row[3 * x + 2] = static_cast<unsigned char>(((x + y) * 128 / (width + height) + ((x / 64 + y / 64) % 2) * 100) & 0xFF);
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
}

struct Case {
  const char* label;
  const char* file;
  int format;
  std::vector<std::string> make;  // the command that makes `file` from src.ppm (in the folder)
  bool make_to_stdout = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 4000;
  const int height = argc > 2 ? std::atoi(argv[2]) : 3000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  char pattern[] = "/tmp/kavelin-imagekit-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const std::string src = (dir / "src.ppm").string();
  WriteSource(src, width, height);
  auto at = [&](const char* name) { return (dir / name).string(); };

  const std::vector<Case> cases = {
      {"PNG", "a.png", kavelin::kImageKitPng, {"convert", src, at("a.png")}},
      {"PNG interlaced", "ai.png", kavelin::kImageKitPng, {"convert", src, "-interlace", "PNG", at("ai.png")}},
      {"JPEG", "a.jpg", kavelin::kImageKitJpeg, {"convert", src, "-quality", "90", at("a.jpg")}},
      {"TIFF none", "a.tif", kavelin::kImageKitTiff, {"convert", src, "-compress", "None", at("a.tif")}},
      {"TIFF LZW", "l.tif", kavelin::kImageKitTiff, {"convert", src, "-compress", "LZW", at("l.tif")}},
      {"JPEG 2000", "a.jp2", kavelin::kImageKitJp2, {"opj_compress", "-i", src, "-o", at("a.jp2"), "-r", "10"}},
      {"TGA", "a.tga", kavelin::kImageKitTga, {"convert", src, at("a.tga")}},
      {"TGA RLE", "r.tga", kavelin::kImageKitTga, {"convert", src, "-compress", "RLE", at("r.tga")}},
      {"PCX 24-bit", "a.pcx", kavelin::kImageKitPcx, {"convert", src, at("a.pcx")}},
      {"PCX 8-bit", "p.pcx", kavelin::kImageKitPcx, {"convert", src, "-type", "Palette", at("p.pcx")}},
      {"WBMP", "a.wbmp", kavelin::kImageKitWbmp, {"convert", src, at("a.wbmp")}},
      {"PGX", "a.pgx", kavelin::kImageKitPgx, {"convert", src, "-colorspace", "Gray", at("a.pgx")}},
      {"PNM P6", "a.pnm", kavelin::kImageKitPnm, {"convert", src, "ppm:" + at("a.pnm")}},
      {"PNM P3 (text)", "t.pnm", kavelin::kImageKitPnm, {"convert", src, "-compress", "none", "ppm:" + at("t.pnm")}},
      {"Sun raster", "a.ras", kavelin::kImageKitRas, {"convert", src, at("a.ras")}},
      {"Sun raster RLE 8-bit", "r.ras", kavelin::kImageKitRas, {"pnmtorast", "-rle", at("q.ppm")}, true},
  };
  // netpbm codes runs only for mapped pictures: give it one of 256 colours.
  Run({"convert", src, "-colors", "256", "ppm:" + at("q.ppm")});

  const std::string tiny = at("tiny.ppm");
  { std::ofstream(tiny, std::ios::binary) << "P6\n1 1\n255\n" << std::string(3, '\0'); }
  double startup = 1e9;
  for (int r = 0; r < runs + 2; ++r) {
    const auto t0 = Clock::now();
    Run({"convert", tiny, "null:"});
    startup = std::min(startup, Seconds(Clock::now() - t0));
  }
  std::printf("%dx%d pixels, best of %d runs; convert starts in %.1f ms\n", width, height, runs, startup * 1e3);
  std::printf("%-22s %8s %9s %11s %14s %7s\n", "format", "file MB", "kit ms", "convert ms", "less start ms", "ratio");
  for (const Case& c : cases) {
    const std::string file = at(c.file);
    if (!Run(c.make, c.make_to_stdout ? file : "") || !fs::exists(file)) {
      std::printf("%-22s (could not be made: %s missing?)\n", c.label, c.make[0].c_str());
      continue;
    }
    double kit_best = 1e9, peer_best = 1e9;
    bool ok = true;
    for (int r = 0; r < runs && ok; ++r) {
      kavelin::ImageKit kit;
      const auto t0 = Clock::now();
      ok = kit.Load(file, c.format);
      kit_best = std::min(kit_best, Seconds(Clock::now() - t0));
      if (!ok) std::printf("%-22s kit failed: %s\n", c.label, kit.LastError().c_str());
      const auto t1 = Clock::now();
      Run({"convert", file, "null:"});
      peer_best = std::min(peer_best, Seconds(Clock::now() - t1));
    }
    if (!ok) continue;
    const double peer_net = std::max(peer_best - startup, 1e-4);
    std::printf("%-22s %8.1f %9.1f %11.1f %14.1f %7.2f\n", c.label, static_cast<double>(fs::file_size(file)) / 1e6,
                kit_best * 1e3, peer_best * 1e3, peer_net * 1e3, kit_best / peer_net);
  }
  fs::remove_all(dir);
  return 0;
}
