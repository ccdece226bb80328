#include "platform/unrar/unrar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kavelin::unrar {

namespace {

// Opens an archive or volume for reading: a regular file only (a FIFO or device under a
// volume's name would block the read or never end), -1 otherwise.
int OpenVolumeFile(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

constexpr std::uint8_t kSig4[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr std::uint8_t kSig5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
constexpr std::int64_t kSfxSearch = 8 << 20;  // how far into a file the signature is looked for
constexpr int kMaxVolumes = 999;

// What a file header says, read from the block itself.
struct Parsed {
  unsigned flags = 0;
  std::uint64_t pack = 0, unp = 0;
  unsigned host = 0, crc = 0, ftime = 0, unpver = 0, method = 0, attr = 0;
  std::int64_t mtime = 0;
  std::string raw_name;
  unsigned redir = REDIR_NONE;
  std::string redir_name;
  bool split_before = false, directory = false, encrypted = false;
};

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool PRead(int fd, std::int64_t at, void* buf, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(at + static_cast<std::int64_t>(done)));
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// A variable-length integer of RAR 5 within [p, end); false when it runs out or overflows.
bool VInt(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (p >= end) return false;
    const std::uint8_t b = *p++;
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

std::uint32_t UnixToDos(std::int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tmv {};
  if (!localtime_r(&tt, &tmv) || tmv.tm_year < 80) return (1 << 5 | 1) << 16;
  return static_cast<std::uint32_t>(((tmv.tm_year - 80) << 9 | (tmv.tm_mon + 1) << 5 | tmv.tm_mday) << 16 |
                                    (tmv.tm_hour << 11 | tmv.tm_min << 5 | tmv.tm_sec / 2));
}

// The block headers of one volume.
struct VolumeHeaders {
  bool rar5 = false;
  unsigned arc_flags = 0;
  std::vector<Parsed> files;
  bool cut = false;  // a block runs past the end of the file
};

// Where the signature stands (0 for a plain archive, past the stub of a self-extractor).
std::int64_t FindSignature(int fd, bool& rar5) {
  std::vector<std::uint8_t> buf(1 << 16);
  for (std::int64_t base = 0; base < kSfxSearch; base += static_cast<std::int64_t>(buf.size()) - 8) {
    const ssize_t got = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(base));
    if (got < 8) return -1;
    for (ssize_t i = 0; i + 8 <= got; ++i) {
      if (std::memcmp(&buf[i], kSig5, 8) == 0) {
        rar5 = true;
        return base + i;
      }
      if (std::memcmp(&buf[i], kSig4, 7) == 0) {
        rar5 = false;
        return base + i;
      }
    }
    if (got < static_cast<ssize_t>(buf.size())) return -1;
  }
  return -1;
}

void ParseRar4(int fd, std::int64_t pos, VolumeHeaders& v) {
  const std::int64_t size = ::lseek(fd, 0, SEEK_END);
  std::vector<std::uint8_t> h;
  // Archives before RAR 3 may end without an end block: the file ends after a block.
  while (pos < size) {
    std::uint8_t b[7];
    if (pos + 7 > size || !PRead(fd, pos, b, 7)) {
      v.cut = true;
      return;
    }
    const std::uint8_t type = b[2];
    const std::uint16_t flags = U16(b + 3), head = U16(b + 5);
    if (head < 7) return;  // damaged: a block must hold its own header
    h.resize(head);
    if (!PRead(fd, pos, h.data(), head)) {
      v.cut = true;
      return;
    }
    std::uint64_t add = 0;
    if (type == 0x73) {
      v.arc_flags = flags;
      if (flags & ROADF_ENCHEADERS) return;  // the rest is enciphered
    } else if (type == 0x74 || type == 0x7A) {
      if (head < 32) return;
      Parsed p;
      p.pack = U32(&h[7]);
      p.unp = U32(&h[11]);
      p.host = h[15];
      p.crc = U32(&h[16]);
      p.ftime = U32(&h[20]);
      p.unpver = h[24];
      p.method = h[25];
      const std::size_t name_size = U16(&h[26]);
      p.attr = U32(&h[28]);
      std::size_t at = 32;
      if (flags & 0x100) {
        if (head < 40) return;
        p.pack |= static_cast<std::uint64_t>(U32(&h[32])) << 32;
        p.unp |= static_cast<std::uint64_t>(U32(&h[36])) << 32;
        at = 40;
      }
      // The name lies within its header.
      const std::size_t n = std::min<std::size_t>(name_size, head - at);
      p.raw_name.assign(reinterpret_cast<const char*>(&h[at]), n);
      p.flags = flags;
      p.split_before = flags & 0x01;
      p.encrypted = flags & 0x04;
      p.directory = (flags & 0xE0) == 0xE0;
      add = p.pack;
      if (p.host == 3 && (p.attr & 0xF000) == 0xA000) p.redir = REDIR_UNIXSYMLINK;
      if (p.unp != 0xFFFFFFFFull && p.ftime) p.mtime = 0;
      if (type == 0x74) v.files.push_back(std::move(p));
    } else if (type == 0x7B) {
      return;
    } else if (flags & 0x8000) {
      if (head < 11) return;
      add = U32(&h[7]);
    }
    pos += head + static_cast<std::int64_t>(add);
    v.cut = pos > size;
  }
}

void ParseRar5(int fd, std::int64_t pos, VolumeHeaders& v) {
  const std::int64_t size = ::lseek(fd, 0, SEEK_END);
  v.rar5 = true;
  std::vector<std::uint8_t> h;
  while (pos < size) {
    std::uint8_t lead[4 + 3];
    if (pos + 7 > size || !PRead(fd, pos, lead, sizeof lead)) {
      v.cut = true;
      return;
    }
    const std::uint8_t* p = lead + 4;
    std::uint64_t head = 0;
    if (!VInt(p, lead + sizeof lead, head) || head == 0 || head > (2u << 20)) return;
    const std::int64_t body = pos + (p - lead);
    h.resize(head);
    if (!PRead(fd, body, h.data(), head)) {
      v.cut = true;
      return;
    }
    const std::uint8_t* q = h.data();
    const std::uint8_t* end = h.data() + head;
    std::uint64_t type, hflags, extra = 0, data = 0;
    if (!VInt(q, end, type) || !VInt(q, end, hflags)) return;
    if ((hflags & 1) && !VInt(q, end, extra)) return;
    if ((hflags & 2) && !VInt(q, end, data)) return;
    if (type == 4) {
      v.arc_flags |= ROADF_ENCHEADERS;
      return;
    }
    if (type == 1) {
      std::uint64_t af;
      if (VInt(q, end, af)) v.arc_flags |= (af & 1 ? ROADF_VOLUME : 0) | (af & 4 ? ROADF_SOLID : 0);
    } else if (type == 2) {
      Parsed f;
      std::uint64_t ff, unp, attr, ci, host, nl;
      if (!VInt(q, end, ff) || !VInt(q, end, unp) || !VInt(q, end, attr)) return;
      if (ff & 2) {
        if (end - q < 4) return;
        f.mtime = U32(q);
        q += 4;
      }
      if (ff & 4) {
        if (end - q < 4) return;
        f.crc = U32(q);
        q += 4;
      }
      if (!VInt(q, end, ci) || !VInt(q, end, host) || !VInt(q, end, nl)) return;
      if (static_cast<std::uint64_t>(end - q) < nl) return;
      f.raw_name.assign(reinterpret_cast<const char*>(q), nl);
      q += nl;
      f.directory = ff & 1;
      f.unp = unp;
      f.attr = static_cast<unsigned>(attr);
      f.pack = data;
      f.host = host == 1 ? 3 : 2;  // as RAR 4 numbers them: 3 Unix, 2 Windows
      f.unpver = 50;
      f.method = 0x30 + static_cast<unsigned>((ci >> 7) & 7);
      f.split_before = hflags & 0x08;
      f.flags = (hflags & 0x08 ? RHDF_SPLITBEFORE : 0) | (hflags & 0x10 ? RHDF_SPLITAFTER : 0) |
                (ci & 0x40 ? RHDF_SOLID : 0) | (f.directory ? RHDF_DIRECTORY : 0);
      f.ftime = f.mtime ? UnixToDos(f.mtime) : 0;
      // The extra records: encryption (1) and redirection (5).
      const std::uint8_t* x = end - std::min<std::uint64_t>(extra, static_cast<std::uint64_t>(end - q));
      while (x < end) {
        std::uint64_t rs, rt;
        const std::uint8_t* r = x;
        if (!VInt(r, end, rs) || rs == 0 || static_cast<std::uint64_t>(end - r) < rs) break;
        const std::uint8_t* rend = r + rs;
        if (!VInt(r, rend, rt)) break;
        if (rt == 1) {
          f.encrypted = true;
          f.flags |= RHDF_ENCRYPTED;
        } else if (rt == 5) {
          std::uint64_t kind, rf, len;
          if (VInt(r, rend, kind) && VInt(r, rend, rf) && VInt(r, rend, len) &&
              static_cast<std::uint64_t>(rend - r) >= len) {
            f.redir = static_cast<unsigned>(kind);
            f.redir_name.assign(reinterpret_cast<const char*>(r), len);
          }
        }
        x = rend;
      }
      v.files.push_back(std::move(f));
    } else if (type == 5) {
      return;
    }
    pos = body + static_cast<std::int64_t>(head) + static_cast<std::int64_t>(data);
    v.cut = pos > size;
  }
}

bool ReadVolume(int fd, VolumeHeaders& v) {
  bool rar5 = false;
  const std::int64_t at = FindSignature(fd, rar5);
  if (at < 0) return false;
  if (rar5)
    ParseRar5(fd, at + 8, v);
  else
    ParseRar4(fd, at + 7, v);
  return true;
}

void ToWide(const std::string& utf8, wchar_t* out, std::size_t cap) {
  std::size_t o = 0;
  for (std::size_t i = 0; i < utf8.size() && o + 1 < cap;) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    int len = 1;
    if (c >= 0xF0 && i + 3 < utf8.size()) {
      cp = (c & 7) << 18 | (utf8[i + 1] & 0x3F) << 12 | (utf8[i + 2] & 0x3F) << 6 | (utf8[i + 3] & 0x3F);
      len = 4;
    } else if (c >= 0xE0 && i + 2 < utf8.size()) {
      cp = (c & 0xF) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      cp = (c & 0x1F) << 6 | (utf8[i + 1] & 0x3F);
      len = 2;
    }
    out[o++] = static_cast<wchar_t>(cp);
    i += len;
  }
  out[o] = 0;
}

std::string FromWideName(const wchar_t* w) {
  std::string s;
  for (; w && *w; ++w) {
    const auto cp = static_cast<std::uint32_t>(*w);
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | cp >> 6);
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | cp >> 12);
      s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | cp >> 18);
      s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return s;
}

// Copies `s` into a buffer of `cap` bytes with a NUL after it; the count of bytes copied.
std::size_t CopyName(const std::string& s, char* out, std::size_t cap) {
  std::size_t n = std::min(s.size(), cap - 1);
  if (n < s.size())
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;  // not inside a character
  std::memcpy(out, s.data(), n);
  out[n] = 0;
  return n;
}

struct Archive;

struct Node {
  Archive* owner;
  int index;
};

struct Archive {
  ::archive* a = nullptr;
  std::vector<std::unique_ptr<Node>> nodes;
  int fd = -1;
  int fd_index = 0;
  std::string name;
  bool new_numbering = false;
  bool refused = false;
  unsigned arc_flags = 0;
  bool rar5 = false;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(1 << 16);   // the read callback's
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(1 << 16);  // decoded bytes
  UNRARCALLBACK cb = nullptr;
  std::intptr_t user = 0;
  std::deque<Parsed> queue;
  Parsed current;
  ::archive_entry* entry = nullptr;
  bool have_entry = false;
  bool headers_lost = false;  // a header read failed: the run cannot go on
  bool delivered = false;     // an entry was read
  bool cut = false;           // the volume being read ends inside a block
  RARHeaderDataEx* record = nullptr;  // the caller's record of the current entry

  int Call(unsigned msg, std::intptr_t p1, std::intptr_t p2) const { return cb ? cb(msg, user, p1, p2) : 0; }

  void Queue(const VolumeHeaders& v) {
    for (const Parsed& p : v.files) queue.push_back(p);
  }
};

int OpenCb(::archive*, void*) { return ARCHIVE_OK; }

la_ssize_t ReadCb(::archive* a, void* data, const void** out) {
  auto* node = static_cast<Node*>(data);
  Archive& ar = *node->owner;
  if (ar.fd < 0 || ar.fd_index != node->index) {
    archive_set_error(a, ENOENT, "volume %d is missing", node->index + 1);
    return -1;
  }
  const ssize_t n = ::read(ar.fd, ar.buf.data(), ar.buf.size());
  if (n < 0) {
    archive_set_error(a, errno, "read error");
    return -1;
  }
  *out = ar.buf.data();
  return n;
}

la_int64_t SkipCb(::archive*, void* data, la_int64_t request) {
  auto* node = static_cast<Node*>(data);
  Archive& ar = *node->owner;
  if (ar.fd < 0 || ar.fd_index != node->index || request <= 0) return 0;
  const off_t at = ::lseek(ar.fd, 0, SEEK_CUR), end = ::lseek(ar.fd, 0, SEEK_END);
  const off_t to = std::min<off_t>(end, at + static_cast<off_t>(request));
  ::lseek(ar.fd, to, SEEK_SET);
  return to - at;
}

la_int64_t SeekCb(::archive*, void* data, la_int64_t offset, int whence) {
  auto* node = static_cast<Node*>(data);
  Archive& ar = *node->owner;
  if (ar.fd < 0 || ar.fd_index != node->index) return ARCHIVE_FATAL;
  const off_t r = ::lseek(ar.fd, static_cast<off_t>(offset), whence);
  return r < 0 ? ARCHIVE_FATAL : r;
}

int CloseCb(::archive*, void*) { return ARCHIVE_OK; }

int SwitchCb(::archive*, void* from, void* to) {
  if (!to) return ARCHIVE_OK;
  auto* node = static_cast<Node*>(to);
  Archive& ar = *node->owner;
  (void)from;
  if (ar.fd >= 0) ::close(ar.fd);
  ar.fd = -1;
  if (ar.refused) return ARCHIVE_FATAL;
  char next[kNameChars];
  NextVolumeName(ar.name.c_str(), ar.new_numbering, next, sizeof next);
  if (!next[0] || ar.Call(UCM_CHANGEVOLUME, reinterpret_cast<std::intptr_t>(next), RAR_VOL_ASK) == -1) {
    ar.refused = true;
    return ARCHIVE_FATAL;
  }
  next[kNameChars - 1] = 0;
  const int fd = OpenVolumeFile(next);
  if (fd < 0) {
    ar.refused = true;
    return ARCHIVE_FATAL;
  }
  VolumeHeaders v;
  ReadVolume(fd, v);
  ::lseek(fd, 0, SEEK_SET);
  ar.Queue(v);
  ar.cut = v.cut;
  ar.fd = fd;
  ar.fd_index = node->index;
  ar.name = next;
  return ARCHIVE_OK;
}

// A libarchive failure while reading data, as a result code.
int DataError(const Archive& ar) {
  if (ar.refused) return ERAR_UNKNOWN;
  const char* e = archive_error_string(ar.a);
  const std::string text = e ? e : "";
  if (text.find("CRC") != std::string::npos || text.find("checksum") != std::string::npos) return ERAR_BAD_DATA;
  if (text.find("runcated") != std::string::npos || text.find("remature") != std::string::npos) return ERAR_EREAD;
  return ERAR_BAD_DATA;
}

}  // namespace

void NextVolumeName(const char* Name, bool NewNumbering, char* Out, std::size_t OutSize) {
  if (!Out || OutSize == 0) return;
  Out[0] = 0;
  std::string n = Name ? Name : "";
  const auto slash = n.find_last_of('/');
  const std::string base = n.substr(slash == std::string::npos ? 0 : slash + 1);
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string lb = lower(base);
  // "name.partN.rar": the number before ".rar" grows, keeping its width.
  const auto dot = lb.rfind('.');
  if (dot != std::string::npos && lb.substr(dot) == ".rar") {
    std::size_t d = dot;
    while (d > 0 && std::isdigit(static_cast<unsigned char>(lb[d - 1]))) --d;
    if (d < dot && (NewNumbering || (d >= 5 && lb.compare(d - 5, 5, ".part") == 0))) {
      std::string digits = base.substr(d, dot - d);
      int i = static_cast<int>(digits.size()) - 1;
      for (; i >= 0; --i) {
        if (digits[i] == '9') {
          digits[i] = '0';
        } else {
          ++digits[i];
          break;
        }
      }
      if (i < 0) digits.insert(digits.begin(), '1');
      const std::string out = n.substr(0, n.size() - base.size()) + base.substr(0, d) + digits + base.substr(dot);
      CopyName(out, Out, OutSize);
      return;
    }
    CopyName(n.substr(0, n.size() - 3) + (base[dot + 1] == 'R' ? "R00" : "r00"), Out, OutSize);
    return;
  }
  // "name.r00" ... "name.r99", then "name.s00".
  if (dot != std::string::npos && lb.size() - dot == 4 && std::isdigit(static_cast<unsigned char>(lb[dot + 2])) &&
      std::isdigit(static_cast<unsigned char>(lb[dot + 3]))) {
    std::string out = n;
    const std::size_t e = n.size() - 4;
    int num = (lb[dot + 2] - '0') * 10 + (lb[dot + 3] - '0') + 1;
    char letter = out[e + 1];
    if (num > 99) {
      num = 0;
      ++letter;
    }
    out[e + 1] = letter;
    out[e + 2] = static_cast<char>('0' + num / 10);
    out[e + 3] = static_cast<char>('0' + num % 10);
    CopyName(out, Out, OutSize);
  }
}

HANDLE RAROpenArchiveEx(RAROpenArchiveDataEx* d) {
  if (!d) return nullptr;
  std::string name = d->ArcName ? d->ArcName : FromWideName(d->ArcNameW);
  d->OpenResult = ERAR_EOPEN;
  const int fd = OpenVolumeFile(name.c_str());
  if (fd < 0) return nullptr;
  VolumeHeaders v;
  if (!ReadVolume(fd, v)) {
    ::close(fd);
    d->OpenResult = ERAR_BAD_ARCHIVE;
    return nullptr;
  }
  ::lseek(fd, 0, SEEK_SET);
  auto ar = std::make_unique<Archive>();
  ar->fd = fd;
  ar->name = name;
  ar->arc_flags = v.arc_flags | (v.rar5 ? ROADF_RAR5 : 0);
  ar->rar5 = v.rar5;
  ar->new_numbering = v.rar5 || (v.arc_flags & 0x10);
  ar->cb = d->Callback;
  ar->user = d->UserData;
  ar->Queue(v);
  ar->cut = v.cut;
  d->Flags = ar->arc_flags;
  d->CmtSize = 0;
  d->CmtState = 0;
  if (v.arc_flags & ROADF_ENCHEADERS) {
    // Enciphered headers: nothing can be read without deciphering them.
    ::close(fd);
    d->OpenResult = ERAR_MISSING_PASSWORD;
    return nullptr;
  }
  ar->a = archive_read_new();
  if (!ar->a) {
    ::close(fd);
    d->OpenResult = ERAR_NO_MEMORY;
    return nullptr;
  }
  archive_read_support_format_rar(ar->a);
  archive_read_support_format_rar5(ar->a);
  // A volume set: nodes for the volumes that may follow, each opened when libarchive moves to it.
  const int volumes = (v.arc_flags & ROADF_VOLUME) ? kMaxVolumes : 1;
  for (int i = 0; i < volumes; ++i) ar->nodes.push_back(std::make_unique<Node>(Node{ar.get(), i}));
  archive_read_set_open_callback(ar->a, OpenCb);
  archive_read_set_read_callback(ar->a, ReadCb);
  archive_read_set_close_callback(ar->a, CloseCb);
  archive_read_set_skip_callback(ar->a, SkipCb);
  if (volumes == 1) archive_read_set_seek_callback(ar->a, SeekCb);
  archive_read_set_switch_callback(ar->a, SwitchCb);
  archive_read_set_callback_data(ar->a, ar->nodes[0].get());
  for (int i = 1; i < volumes; ++i) archive_read_append_callback_data(ar->a, ar->nodes[i].get());
  if (archive_read_open1(ar->a) != ARCHIVE_OK) {
    archive_read_free(ar->a);
    ::close(fd);
    d->OpenResult = ERAR_BAD_ARCHIVE;
    return nullptr;
  }
  d->OpenResult = ERAR_SUCCESS;
  return ar.release();
}

int RARCloseArchive(HANDLE h) {
  auto* ar = static_cast<Archive*>(h);
  if (!ar) return ERAR_ECLOSE;
  if (ar->a) archive_read_free(ar->a);
  if (ar->fd >= 0) ::close(ar->fd);
  delete ar;
  return ERAR_SUCCESS;
}

void RARSetCallback(HANDLE h, UNRARCALLBACK Callback, std::intptr_t UserData) {
  auto* ar = static_cast<Archive*>(h);
  if (!ar) return;
  ar->cb = Callback;
  ar->user = UserData;
}

int RARReadHeaderEx(HANDLE h, RARHeaderDataEx* d) {
  auto* ar = static_cast<Archive*>(h);
  if (!ar || !d) return ERAR_UNKNOWN;
  if (ar->headers_lost) return ERAR_BAD_DATA;
  ar->have_entry = false;
  const int r = archive_read_next_header(ar->a, &ar->entry);
  // The end of a volume that is cut short is no end of the archive.
  if (r == ARCHIVE_EOF) return ar->cut ? ERAR_EREAD : ERAR_END_ARCHIVE;
  if (r < ARCHIVE_WARN) {
    ar->headers_lost = true;
    return ar->refused ? ERAR_UNKNOWN : ERAR_BAD_DATA;
  }
  // The block header of this entry: the next one that does not go on from a previous volume.
  // Opened at a later volume, a RAR 4 set starts with the rest of a file whose start is in a
  // volume before: libarchive reads that rest as an entry of its own (RHDF_SPLITBEFORE tells).
  const bool leading_rest = !ar->delivered && !ar->rar5;
  while (!ar->queue.empty() && ar->queue.front().split_before && !leading_rest) ar->queue.pop_front();
  ar->delivered = true;
  if (ar->queue.empty()) {
    ar->headers_lost = true;
    return ERAR_BAD_DATA;
  }
  ar->current = ar->queue.front();
  ar->queue.pop_front();
  ar->have_entry = true;
  ar->record = d;
  const Parsed& p = ar->current;
  CopyName(ar->name, d->ArcName, sizeof d->ArcName);
  ToWide(ar->name, d->ArcNameW, kNameChars);
  d->FileNameSize = static_cast<unsigned>(CopyName(p.raw_name, d->FileName, sizeof d->FileName));
  const char* u = archive_entry_pathname_utf8(ar->entry);
  ToWide(u ? u : p.raw_name, d->FileNameW, kNameChars);
  d->Flags = p.flags;
  d->PackSize = p.pack;
  d->UnpSize = p.unp;
  d->HostOS = p.host;
  d->FileCRC = p.crc;
  d->FileTime = p.ftime;
  d->UnpVer = p.unpver;
  d->Method = p.method;
  d->FileAttr = p.attr;
  d->CmtSize = 0;
  d->CmtState = 0;
  d->MTime = p.mtime ? p.mtime : static_cast<std::int64_t>(archive_entry_mtime(ar->entry));
  // RAR 5 keeps its times in an extra record more often than in the header: libarchive's.
  if (d->FileTime == 0 && d->MTime > 0) d->FileTime = UnixToDos(d->MTime);
  d->RedirType = p.redir;
  d->DirTarget = 0;
  d->RedirName[0] = 0;
  if (const char* hl = archive_entry_hardlink_utf8(ar->entry)) {
    d->RedirType = REDIR_HARDLINK;
    ToWide(hl, d->RedirName, kNameChars);
  } else if (archive_entry_filetype(ar->entry) == AE_IFLNK) {
    if (d->RedirType == REDIR_NONE) d->RedirType = REDIR_UNIXSYMLINK;
    const char* t = archive_entry_symlink_utf8(ar->entry);
    if (!t) t = archive_entry_symlink(ar->entry);
    ToWide(t ? t : p.redir_name, d->RedirName, kNameChars);
  } else if (!p.redir_name.empty()) {
    ToWide(p.redir_name, d->RedirName, kNameChars);
  }
  return ERAR_SUCCESS;
}

int RARProcessFile(HANDLE h, int Operation, const char* DestPath, const char* DestName) {
  auto* ar = static_cast<Archive*>(h);
  if (!ar || !ar->have_entry) return ERAR_UNKNOWN;
  ar->have_entry = false;
  const Parsed& p = ar->current;
  auto skip = [&](int result) {
    if (archive_read_data_skip(ar->a) < ARCHIVE_WARN && result == ERAR_SUCCESS) result = DataError(*ar);
    return result;
  };
  if (Operation == RAR_SKIP) return skip(ERAR_SUCCESS);
  if (p.encrypted) return skip(ERAR_MISSING_PASSWORD);
  if (p.directory) return skip(ERAR_SUCCESS);
  // RAR 1.5 and 2.0 compression is not decoded.
  if (!ar->rar5 && p.unpver < 29 && p.method != 0x30 && !p.directory) return skip(ERAR_UNKNOWN_FORMAT);
  int out = -1;
  if (Operation == RAR_EXTRACT && !p.directory) {
    std::string target;
    if (DestName && *DestName) {
      target = DestName;
    } else {
      std::string stored = p.raw_name, safe;
      for (char& c : stored)
        if (c == '\\') c = '/';
      std::size_t s = 0;
      while (s <= stored.size()) {
        const std::size_t e = std::min(stored.find('/', s), stored.size());
        const std::string part = stored.substr(s, e - s);
        if (!part.empty() && part != "." && part != "..") safe += (safe.empty() ? "" : "/") + part;
        s = e + 1;
      }
      if (safe.empty()) return skip(ERAR_ECREATE);
      target = std::string(DestPath ? DestPath : ".") + "/" + safe;
    }
    out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) return skip(ERAR_ECREATE);
  }
  int result = ERAR_SUCCESS;
  auto deliver = [&](const void* data, std::size_t n) -> bool {
    if (ar->Call(UCM_PROCESSDATA, reinterpret_cast<std::intptr_t>(data), static_cast<std::intptr_t>(n)) == -1) {
      result = ERAR_UNKNOWN;
      return false;
    }
    if (out >= 0 && ::write(out, data, n) != static_cast<ssize_t>(n)) {
      result = ERAR_EWRITE;
      return false;
    }
    return true;
  };
  if (archive_entry_filetype(ar->entry) == AE_IFLNK && !archive_entry_hardlink(ar->entry)) {
    // A link's text is its data.
    const char* t = archive_entry_symlink_utf8(ar->entry);
    if (!t) t = archive_entry_symlink(ar->entry);
    const std::string text = t ? t : p.redir_name;
    if (!text.empty()) deliver(text.data(), text.size());
    if (result == ERAR_SUCCESS) result = skip(ERAR_SUCCESS);
  } else {
    for (;;) {
      const la_ssize_t n = archive_read_data(ar->a, ar->data.data(), ar->data.size());
      if (n == 0) break;
      if (n < 0) {
        result = DataError(*ar);
        if (result != ERAR_UNKNOWN) ar->headers_lost = archive_errno(ar->a) != 0 && n == ARCHIVE_FATAL;
        break;
      }
      if (!deliver(ar->data.data(), static_cast<std::size_t>(n))) break;
    }
  }
  if (out >= 0 && ::close(out) != 0 && result == ERAR_SUCCESS) result = ERAR_ECLOSE;
  // A split entry's CRC is that of its last part's header, read with the volume it stands in.
  if (p.flags & RHDF_SPLITAFTER) {
    for (const Parsed& q : ar->queue) {
      if (!q.split_before) break;
      if (ar->record) ar->record->FileCRC = q.crc;
      if (!(q.flags & RHDF_SPLITAFTER)) break;
    }
  }
  return result;
}

int RARGetDllVersion() { return 8; }

std::string WideToUtf8(const wchar_t* Name) { return FromWideName(Name); }

std::int64_t RARFindSignature(int fd, bool* Rar5) {
  bool rar5 = false;
  const std::int64_t at = FindSignature(fd, rar5);
  if (Rar5) *Rar5 = rar5;
  return at;
}

}  // namespace kavelin::unrar
