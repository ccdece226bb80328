// qrn: the archive engine's diagnostic program and benchmarks.
//
//   qrn detect FILE...   per file: the name, the detected kind, OffsetStart and OffsetShift,
//                        tab-separated; any file gives its line (folders, FIFOs and unreadable
//                        files give atNA), nothing else is printed
//   qrn bench-crc [MB]   CRC-32 throughput of the engine against zlib's crc32, in the same run
//   qrn extract FILE DIR [-p PASSWORD]
//                        extracts every entry of an archive of any kind the engine extracts
//                        (ZIP, JAR, GZIP and compress, TAR, ARJ, LHA, ARC, ZOO, BH, uuencoded,
//                        xxencoded and Base64) below DIR, printing one line per selected entry in
//                        archive order, `OK name` or `ERR name: message` (the name in UTF-8 with
//                        '/', the message the text of the entry's first report, "Next volume in
//                        set: VOLUME" for a volume of a set that is not there, or "Skipped File:
//                        why" for an entry a failure before it kept the run from); an entry
//                        refused before it began has its ERR line too; and `ERR
//                        FILE: message` when the walk met a damaged header or the end of a cut file, a ZIP had no
//                        directory (its entries read from their local headers; a volume of a split
//                        set names the last volume it lacks) or the run stopped early (a missing
//                        volume, a refused disk); exit status 0 only when every entry is OK and the
//                        whole archive was read
//   qrn test FILE [-p PASSWORD]
//                        decodes and checks every entry, writing nothing, with the same lines
//                        (list, extract and test ask on stderr for each disk of a ZIP set
//                        spanned over removable disks, and wait for a line on stdin)
//   qrn bench-inflate [MB] [FILE]
//                        the inflate loop alone: the engine's stream decoder against zlib's
//                        inflate on the same raw deflate data (zlib level 6 over mixed text,
//                        random and binary data, or over FILE), 32 KB output pieces each
//   qrn list FILE        one line per entry the archive panel shows (folders left out), eight
//                        tab-separated fields: name (the engine's form, control characters as
//                        '?'), unpacked size, packed size, method name ('-' when none), local
//                        date and time YYYY-MM-DD HH:MM:SS, CRC as 8 upper-case hex digits ('-'
//                        for kinds that keep none), the attribute text, 'E' when enciphered
//                        else '-'. A damaged or unknown file, or a listing that is not whole
//                        (a set without a volume it needs, a ZIP read from its local headers):
//                        the lines that could be read, then one line on stderr with the message,
//                        and exit status 1.
//   qrn list --time FILE the seconds the catalogue read takes (entries kept as rows, not printed);
//                        catalogue_bench.py times it against unzip -l on 100,000 entries
//   qrn search DIR MASK [TEXT] [-i] [--oem] [--all]   files and the offsets of a text in them
//                        (see qrn_search_cmd.cpp)
//   qrn add ARCHIVE FILE... [-l store|S|F|N|X] [-p PASSWORD] [--aes 128|192|256]
//                        writes or updates a ZIP archive (see qrn_add_cmd.cpp)

#include <zlib.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_inflate.h"
#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_quarn.h"
#include "archive/engine/qrn_root.h"
#include "archive/extract/qrn_extractors.h"
#include "platform/datetime.h"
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

// Mixed data like the extraction benchmark's: text, random bytes and structured binary.
std::vector<std::uint8_t> MixedData(std::size_t size) {
  std::vector<std::uint8_t> d;
  d.reserve(size);
  std::uint32_t x = 88172645u;
  auto rnd = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  static const char* words[] = {"the ", "archive ", "of ", "entry ", "and ", "Kavelin ", "window ", "data\n",
                                "file ", "deflate ", "to ", "in ", "a ", "folder ", "with ", "value "};
  while (d.size() < size) {
    const std::uint32_t kind = rnd() % 10;
    const std::size_t run = 4096 + rnd() % 65536;
    for (std::size_t i = 0; i < run && d.size() < size; ++i) {
      if (kind < 6) {  // text
        const char* w = words[rnd() % 16];
        while (*w && d.size() < size) d.push_back(static_cast<std::uint8_t>(*w++));
      } else if (kind < 8) {  // binary records: small integers, repeated structure
        d.push_back(static_cast<std::uint8_t>(i % 16 < 4 ? rnd() % 8 : i % 16));
      } else {  // random
        d.push_back(static_cast<std::uint8_t>(rnd()));
      }
    }
  }
  return d;
}

int BenchInflate(int argc, char** argv) {
  const std::size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  std::vector<std::uint8_t> data;
  if (argc > 3) {
    FILE* f = std::fopen(argv[3], "rb");
    if (!f) return 2;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  } else {
    data = MixedData(mb << 20);
  }
  std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(data.size())) + 1024);
  {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = data.data();
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
  }
  constexpr std::size_t kOut = 32768, kIn = 131070;
  std::vector<std::uint8_t> out(kOut);
  std::uint32_t crc_ours = 0, crc_zlib = 0;
  const double t_ours = BestSeconds(3, [&] {
    qrn_stream s{};
    inflateInit_(&s, -15, sizeof(qrn_stream));
    std::size_t pos = 0;
    std::uint32_t crc = 0;
    for (;;) {
      if (s.avail_in == 0 && pos < packed.size()) {
        s.next_in = packed.data() + pos;
        s.avail_in = static_cast<std::uint32_t>(std::min(kIn, packed.size() - pos));
        pos += s.avail_in;
      }
      s.next_out = out.data();
      s.avail_out = kOut;
      const int r = _inflate(&s, 0);
      crc = static_cast<std::uint32_t>(crc32(crc, out.data(), static_cast<uInt>(s.next_out - out.data())));
      if (r != QRN_Z_OK) break;
    }
    inflateEnd(&s);
    crc_ours = crc;
  });
  const double t_zlib = BestSeconds(3, [&] {
    z_stream z{};
    inflateInit2(&z, -15);
    std::size_t pos = 0;
    std::uint32_t crc = 0;
    for (;;) {
      if (z.avail_in == 0 && pos < packed.size()) {
        z.next_in = packed.data() + pos;
        z.avail_in = static_cast<uInt>(std::min(kIn, packed.size() - pos));
        pos += z.avail_in;
      }
      z.next_out = out.data();
      z.avail_out = kOut;
      const int r = inflate(&z, Z_NO_FLUSH);
      crc = static_cast<std::uint32_t>(crc32(crc, out.data(), static_cast<uInt>(z.next_out - out.data())));
      if (r != Z_OK) break;
    }
    ::inflateEnd(&z);
    crc_zlib = crc;
  });
  // The CRC runs in both loops alike; it only proves the outputs equal.
  const double mib = static_cast<double>(data.size()) / (1 << 20);
  std::printf("inflate %.0f MiB (packed %.0f MiB): engine %.0f MiB/s, zlib %.0f MiB/s, engine/zlib time ratio %.2f%s\n",
              mib, static_cast<double>(packed.size()) / (1 << 20), mib / t_ours, mib / t_zlib, t_ours / t_zlib,
              crc_ours == crc_zlib ? "" : "  (OUTPUTS DIFFER)");
  return crc_ours == crc_zlib ? 0 : 1;
}

// The kinds whose headers keep no checksum of the data.
bool HasNoCrc(const TQuarn& q) {
  const TArcType t = q.ArcType();
  if (t == atGZip) return q.FileMagic == 0x9D1F;  // Unix compress
  return t == atTar || t == atCab || t == atCabExe || t == atMsGZ || t == atUUE || t == atB64;
}

std::string ListDate(kavelin::TDateTime value) {
  // Rounded to the second.
  const double whole_seconds = std::floor(value * 86400.0 + 0.5);
  const kavelin::CivilTime c = kavelin::DecodeDateTime(whole_seconds / 86400.0 + 1e-9);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return buf;
}

// The disks of a ZIP set spanned over removable disks: each question on stderr, answered by a
// line on stdin once the disk is in the drive; the end of the input gives up.
void AskForDisks(TZipCommon& c) {
  auto ask = [](const std::string& question) {
    std::fprintf(stderr, "%s, then press Enter: ", question.c_str());
    std::fflush(stderr);
    char line[256];
    return std::fgets(line, sizeof line, stdin) != nullptr;
  };
  c.OnGetZipLastDisk = [ask](TRegisterQuarn&, bool& cancel) {
    cancel = !ask(std::string(LoadStr(msg::InsertLastDisk)));
  };
  c.OnGetZipFirstDisk = [ask](TRegisterQuarn&, bool& cancel) {
    cancel = !ask(std::string(LoadStr(msg::InsertFirstDisk)));
  };
  c.OnGetZipNextDisk = [ask](TRegisterQuarn&, const std::string& disk, bool& cancel) {
    cancel = !ask(std::string(LoadStr(msg::NextVolumeInSet)) + ": disk " + disk);
  };
}

// One entry as the catalogue gave it; the text is made only when printed, as the panel makes
// its cells only when painted.
struct Row {
  std::string name, method;
  std::int64_t unpacked = 0, packed = 0;
  kavelin::TDateTime date = 0;
  std::uint32_t crc = 0, attr = 0;
  std::uint8_t host = 0;
  bool no_crc = false, enciphered = false;
};

int List(int argc, char** argv) {
  bool timed = false;
  std::string file;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--time") == 0) timed = true;
    else file = argv[i];
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: qrn list [--time] FILE\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  TQuarn q;
  q.FileSpec = {"*.*"};
  q.RecurseDirs = true;
  std::string problem;
  q.OnError = [&](TRegisterQuarn&, const std::string&, const std::string& extended, const std::string&, int code) {
    if (!problem.empty()) return;
    problem = std::string(LoadStr(code));
    if (problem.empty()) problem = "error " + std::to_string(code);
    if (!extended.empty()) problem += ": " + extended;
  };
  // A set's next volume is opened when it exists; a missing one ends the listing.
  q.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
    if (!exists) {
      if (problem.empty()) problem = std::string(LoadStr(msg::NextVolumeInSet)) + ": " + name;
      cancel = true;
    }
  };
  AskForDisks(q);
  q.OnCorruptZipHeader = [&](TRegisterQuarn&, THeaderTypeState, bool& cancel) {
    if (problem.empty()) problem = std::string(LoadStr(msg::HeaderNotFound));
    cancel = false;
  };
  std::vector<Row> rows;
  q.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) {
    if (q.IsFolder) return;
    Row& r = rows.emplace_back();
    r.name = q.FileName;
    r.unpacked = q.UnpackedSize;
    r.packed = q.PackedSize;
    r.method = q.CompressMethodStr;
    r.date = q.FileDateTime;
    r.crc = q.FileCRC;
    r.no_crc = HasNoCrc(q);
    r.attr = q.ExternalAttr;
    r.host = q.HostOS;
    r.enciphered = q.Encrypted;
  };
  q.SetArchiveFile(file);
  const bool known = TZipCommon::IsArcValid(q.ArcType());
  bool ok = false;
  if (known) ok = q.Activate();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (timed) {
    std::printf("%.6f\n", seconds);
  } else {
    std::string out;
    out.reserve(rows.size() * 96);
    char crc[16];
    for (const Row& r : rows) {
      for (char c : r.name) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
      out += '\t';
      out += std::to_string(r.unpacked);
      out += '\t';
      out += std::to_string(r.packed);
      out += '\t';
      out += r.method.empty() ? "-" : r.method;
      out += '\t';
      out += ListDate(r.date);
      out += '\t';
      std::snprintf(crc, sizeof crc, "%08X", r.crc);
      out += r.no_crc ? "-" : crc;
      out += '\t';
      q.HostOS = r.host;
      q.ExternalAttr = r.attr;
      out += q.AttrText();
      out += '\t';
      out += r.enciphered ? 'E' : '-';
      out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  if (!known) {
    std::error_code ec;
    const int id = std::filesystem::exists(file, ec) ? msg::UnknownFileType : msg::FileNotFound;
    std::fprintf(stderr, "%s\n", std::string(LoadStr(id)).c_str());
    return 1;
  }
  if (!ok && problem.empty()) problem = std::string(LoadStr(msg::ErrorReadingFile));
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  return 0;
}

int ExtractOrTest(int argc, char** argv, bool test) {
  std::vector<std::string> args;
  std::string password;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "-p" && i + 1 < argc)
      password = argv[++i];
    else
      args.push_back(argv[i]);
  }
  if (args.size() != (test ? 1u : 2u)) {
    std::fprintf(stderr, "usage: qrn extract FILE DIR [-p PASSWORD] | qrn test FILE [-p PASSWORD]\n");
    return 2;
  }
  std::unique_ptr<TUnBase> extractor;
  {
    TRegisterQuarn probe;
    probe.SetArchiveFile(args[0]);
    extractor = MakeExtractor(probe.ArcType());
  }
  if (!extractor) {
    std::fprintf(stderr, "%s: not an archive the engine extracts\n", args[0].c_str());
    return 2;
  }
  TUnBase& z = *extractor;
  z.SetArchiveFile(args[0]);
  if (!test) z.SetExtractDir(args[1]);
  z.UseStoredDirs = true;
  z.CreateStoredDirs = true;
  z.FileSpec = {"*"};
  z.Password = password;
  // The volumes of a multi-volume set are taken from beside the archive when they are there; a
  // missing one ends the run, which is then no success, and the entry it cuts names it. So does
  // anything else that stops the run early: its first report against the archive itself says why.
  std::string missing_volume;
  std::string stop_reason;
  z.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
    cancel = !exists;
    if (!cancel) return;
    if (missing_volume.empty()) missing_volume = name;
    if (stop_reason.empty()) stop_reason = std::string(LoadStr(msg::NextVolumeInSet)) + ": " + name;
  };
  AskForDisks(z);
  // A ZIP without its directory is read from its local headers: whether they are all of it
  // cannot be known, so the run is no success, whatever its entries give.
  std::string no_directory;
  z.OnCorruptZipHeader = [&](TRegisterQuarn&, THeaderTypeState, bool& cancel) {
    no_directory = std::string(LoadStr(msg::HeaderNotFound));
    cancel = false;
  };
  bool all_ok = true;
  int lines = 0;
  auto shown = [](std::string name) {
    for (char& c : name)
      if (c == '\\') c = '/';
    return name;
  };
  z.OnEnd = [&](TRegisterQuarn&, const std::string&, bool pass) {
    ++lines;
    const std::string name = shown(z.StoredName());
    if (pass) {
      std::printf("OK %s\n", name.c_str());
    } else {
      all_ok = false;
      std::printf("ERR %s: %s\n", name.c_str(), z.EntryFailureReason(missing_volume).c_str());
    }
  };
  // A report that no entry's line carries (a damaged or missing cabinet, RAR archive or volume)
  // gets its own line.
  const bool library_kind = z.ArcType() == atCab || z.ArcType() == atCabExe || z.ArcType() == atRar ||
                            z.ArcType() == atRarExe;
  std::string pending;
  // ACE reports a damaged header against the archive.
  const bool ace = z.ArcType() == atAce || z.ArcType() == atAceExe;
  z.OnError = [&](TRegisterQuarn&, const std::string& file, const std::string& extended, const std::string&,
                  int code) {
    if (file == z.GetArchiveFile() && code != msg::UserCanceled && stop_reason.empty()) {
      stop_reason = std::string(LoadStr(code));
      if (!extended.empty()) stop_reason += ": " + extended;
    }
    // A walk that met a damaged header or the end of a cut file says so against the archive.
    // So does a set that is read without its first volume.
    const bool walk_end = file == z.GetArchiveFile() &&
                          (code == msg::BadFileHeader ||
                           ((code == msg::ErrorReadingFile || code == msg::BrokenMultiVolumeChain) && !library_kind));
    if (walk_end || (ace && file == z.GetArchiveFile())) {
      all_ok = false;
      std::printf("ERR %s: %s\n", shown(file).c_str(), std::string(LoadStr(code)).c_str());
    } else if (library_kind && code != 0 && pending.empty()) {
      if (code == msg::PasswordProtected && !extended.empty()) {
        pending = shown(file) + ": " + extended;
      } else {
        pending = shown(file) + ": " + std::string(LoadStr(code));
        if (!extended.empty() && extended != z.StoredName()) pending += " (" + extended + ")";
      }
    }
  };
  const auto entry_end = z.OnEnd;
  z.OnEnd = [&](TRegisterQuarn& q, const std::string& name, bool pass) {
    pending.clear();
    entry_end(q, name, pass);
  };
  if (test)
    z.ExtractToVerify();
  else
    z.Extract();
  if (!pending.empty()) {
    all_ok = false;
    std::printf("ERR %s\n", pending.c_str());
  }
  // A split set read without its last volume (refused) says which volume it lacks, rather than
  // that it has no directory.
  if (!no_directory.empty() && missing_volume.empty()) {
    all_ok = false;
    std::printf("ERR %s: %s\n", shown(args[0]).c_str(), no_directory.c_str());
  }
  if (z.GetCancel() || !missing_volume.empty()) {
    all_ok = false;
    std::printf("ERR %s: %s\n", shown(args[0]).c_str(),
                stop_reason.empty() ? std::string(LoadStr(msg::UserCanceled)).c_str() : stop_reason.c_str());
  }
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit fails the write (EFBIG) as a full disk does: the entry is reported and its
  // temporary file removed, where the signal would end us at once and leave it in the target.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "detect") return Detect(argc, argv);
  if (cmd == "bench-crc") return BenchCrc(argc, argv);
  if (cmd == "bench-inflate") return BenchInflate(argc, argv);
  if (cmd == "list") return List(argc, argv);
  if (cmd == "extract") return ExtractOrTest(argc, argv, false);
  if (cmd == "test") return ExtractOrTest(argc, argv, true);
  if (cmd == "search") return qrn::Search(argc, argv);
  if (cmd == "add") return qrn::Add(argc, argv);
  std::fprintf(stderr,
               "usage: qrn detect FILE... | qrn bench-crc [MB] | qrn list [--time] FILE | qrn extract FILE DIR [-p PASSWORD]"
               " | qrn test FILE [-p PASSWORD] | qrn bench-inflate [MB] [FILE]"
               " | qrn search DIR MASK [TEXT] [-i] [--oem] [--all]"
               " | qrn add ARCHIVE FILE... [-l store|S|F|N|X] [-p PASSWORD] [--aes 128|192|256]\n");
  return 2;
}
