// The Linux drive layer: which mount holds a path, and what the system says about it.

#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/engine/qrn_host.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;

struct MountLine {
  std::string mount_point;
  std::string file_system;
  std::string source;
  unsigned major = 0, minor = 0;
};

// mountinfo escapes blanks, tabs, line feeds and backslashes as three octal digits.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<MountLine> ReadMountInfo(const std::string& path) {
  std::vector<MountLine> mounts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    std::istringstream fields(line);
    std::string id, parent, devno, root, point, options, word;
    if (!(fields >> id >> parent >> devno >> root >> point >> options)) continue;
    while (fields >> word && word != "-") {
    }
    MountLine m;
    if (!(fields >> m.file_system >> m.source)) continue;
    m.mount_point = Unescape(point);
    m.source = Unescape(m.source);
    const auto colon = devno.find(':');
    if (colon != std::string::npos) {
      m.major = static_cast<unsigned>(std::strtoul(devno.c_str(), nullptr, 10));
      m.minor = static_cast<unsigned>(std::strtoul(devno.c_str() + colon + 1, nullptr, 10));
    }
    mounts.push_back(std::move(m));
  }
  return mounts;
}

bool IsBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// The name of the link in `dir` that points at `device` (udev's by-label and by-uuid folders).
std::string LinkNameFor(const std::string& dir, const std::string& device) {
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(device, ec);
  if (ec) return {};
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (fs::weakly_canonical(it->path(), ec2) == target && !ec2) return it->path().filename().string();
  }
  return {};
}

// udev writes characters outside [A-Za-z0-9#+-.:=@_] of a label as \xNN.
std::string UnescapeUdev(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      const std::string hex = s.substr(i + 2, 2);
      if (hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The first eight hexadecimal digits of a UUID: for FAT and NTFS volumes ("1234-ABCD") exactly
// the serial number that DOS and Windows show.
std::uint32_t SerialFromUuid(const std::string& uuid) {
  std::uint32_t serial = 0;
  int digits = 0;
  for (char c : uuid) {
    if (digits == 8) break;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    serial = serial << 4 | static_cast<std::uint32_t>(v);
    ++digits;
  }
  return serial;
}

bool ReadFlag(const fs::path& file) {
  std::ifstream in(file);
  int v = 0;
  return (in >> v) && v != 0;
}

// A block device counts as removable when the kernel says so for it or for the disk it is a
// partition of, or when it hangs off a USB or MMC bus (card readers and most sticks).
bool IsRemovableDevice(const std::string& sys_dev_block, unsigned major, unsigned minor) {
  std::error_code ec;
  const fs::path node = fs::path(sys_dev_block) / (std::to_string(major) + ":" + std::to_string(minor));
  const fs::path real = fs::canonical(node, ec);
  if (ec) return false;
  if (ReadFlag(real / "removable") || ReadFlag(real.parent_path() / "removable")) return true;
  const std::string s = real.string();
  return s.find("/usb") != std::string::npos || s.find("/mmc") != std::string::npos;
}

TqrnDriveType TypeOf(const MountLine& m, const std::string& sys_dev_block) {
  static const char* const kNetwork[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p",
                                         "ceph", "glusterfs", "fuse.sshfs", "sshfs", "davfs", "fuse.davfs2"};
  static const char* const kRam[] = {"tmpfs", "ramfs"};
  static const char* const kOptical[] = {"iso9660", "udf"};
  for (const char* n : kNetwork)
    if (m.file_system == n) return dtNetwork;
  for (const char* n : kRam)
    if (m.file_system == n) return dtRam;
  for (const char* n : kOptical)
    if (m.file_system == n) return dtCDROM;
  if (m.source.rfind("/dev/sr", 0) == 0) return dtCDROM;
  if (m.major != 0 && IsRemovableDevice(sys_dev_block, m.major, m.minor)) return dtRemovable;
  return dtFixed;
}

}  // namespace

std::optional<DriveInfo> LinuxDriveLayer::Examine(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<DriveInfo> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (path.empty()) return fail(std::strerror(ENOENT));
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return fail(std::strerror(errno));

  std::error_code ec;
  const std::string canonical = fs::weakly_canonical(fs::absolute(path, ec), ec).string();
  const MountLine* best = nullptr;
  const auto mounts = ReadMountInfo(roots_.mountinfo);
  // The last matching line wins among equal mount points: a later mount hides an earlier one.
  for (const MountLine& m : mounts)
    if (IsBelow(canonical, m.mount_point) && (!best || m.mount_point.size() >= best->mount_point.size()))
      best = &m;

  DriveInfo info;
  info.read_only = (st.f_flag & ST_RDONLY) != 0;
  info.flags = static_cast<std::uint32_t>(st.f_flag);
  info.free_bytes = static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
  info.total_bytes = static_cast<std::int64_t>(st.f_blocks) * static_cast<std::int64_t>(st.f_frsize);
  info.max_component_length = static_cast<std::uint32_t>(st.f_namemax);
  if (!best) {
    // No mount table (a restricted container): still a readable drive of unknown kind.
    info.mount_point = "/";
    info.type = dtFixed;
    return info;
  }
  info.mount_point = best->mount_point;
  info.device = best->source;
  info.file_system = best->file_system;
  info.type = TypeOf(*best, roots_.sys_dev_block);
  if (!best->source.empty() && best->source.front() == '/') {
    info.label = UnescapeUdev(LinkNameFor(roots_.dev_disk + "/by-label", best->source));
    info.serial = SerialFromUuid(LinkNameFor(roots_.dev_disk + "/by-uuid", best->source));
  }
  return info;
}

}  // namespace kavelin::archive
