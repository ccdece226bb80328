#include "platform/cabinet/fdi.h"

#include <mspack.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kavelin::cabinet {

namespace {

// The cabinet's own header and file table, read through the caller's callbacks: the names and
// folder indexes the notifications need, and which files go on from or into a neighbour.
struct OwnFile {
  std::string name;
  std::uint32_t length = 0, offset = 0;
  std::uint16_t folder = 0, date = 0, time = 0, attribs = 0;
};
struct OwnCabinet {
  FDICABINETINFO info;
  std::string prev_name, prev_disk, next_name, next_disk;
  std::vector<OwnFile> files;
};

constexpr std::uint16_t kFromPrev = 0xFFFD, kToNext = 0xFFFE, kPrevAndNext = 0xFFFF;
constexpr std::uint16_t kHasPrev = 1, kHasNext = 2, kHasReserve = 4;
constexpr const char kOutputName[] = "\x01output";
// libmspack gives up the rest of a folder once a write into it failed; the folder is then read
// again from its start for the later files, at most this many times per folder and copy.
constexpr int kMaxFolderRereads = 8;

// libmspack copies the system record for its decoders, so the allocator cannot be found through
// it: the blocks come from the allocator pair of the context that made the decompressor (every
// context of a process gives the same pair).
PFNALLOC g_alloc = nullptr;
PFNFREE g_free = nullptr;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

struct FdiContext;

// A file as libmspack sees it: a caller's handle, or the output of the file being copied.
struct FdiFile {
  FdiContext* ctx;
  INT_PTR hf;
  bool output;
};

struct FdiSystem {
  mspack_system sys;  // first: libmspack hands this pointer back
  FdiContext* ctx;
};

struct FdiContext {
  PFNALLOC alloc;
  PFNFREE free;
  PFNOPEN open;
  PFNREAD read;
  PFNWRITE write;
  PFNCLOSE close;
  PFNSEEK seek;
  int cpu = cpuUNKNOWN;
  ERF* erf = nullptr;
  FdiSystem system{};
  mscab_decompressor* cabd = nullptr;
  INT_PTR out_hf = 0;
};

namespace {

// The context whose copy is running (libmspack may hand its callbacks a copy of the record).
FdiContext* g_current = nullptr;

FdiContext* Ctx(mspack_system* self) { return g_current ? g_current : reinterpret_cast<FdiSystem*>(self)->ctx; }

mspack_file* SysOpen(mspack_system* self, const char* filename, int mode) {
  FdiContext* c = Ctx(self);
  if (std::strcmp(filename, kOutputName) == 0) {
    if (mode != MSPACK_SYS_OPEN_WRITE) return nullptr;
    return reinterpret_cast<mspack_file*>(new FdiFile{c, c->out_hf, true});
  }
  if (mode != MSPACK_SYS_OPEN_READ) return nullptr;  // cabinets are only read
  const INT_PTR hf = c->open(filename, kFdiOpenBinary | kFdiOpenReadOnly, 0);
  if (hf == -1) return nullptr;
  return reinterpret_cast<mspack_file*>(new FdiFile{c, hf, false});
}

void SysClose(mspack_file* file) {
  auto* f = reinterpret_cast<FdiFile*>(file);
  if (!f) return;
  // The output belongs to the caller, who closes it on the close-file notification.
  if (!f->output) f->ctx->close(f->hf);
  delete f;
}

int SysRead(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<FdiFile*>(file);
  if (!f || f->output || bytes < 0) return -1;
  const std::uint32_t n = f->ctx->read(f->hf, buffer, static_cast<std::uint32_t>(bytes));
  if (n == static_cast<std::uint32_t>(-1) || n > static_cast<std::uint32_t>(bytes)) return -1;
  return static_cast<int>(n);
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<FdiFile*>(file);
  if (!f || !f->output || bytes < 0) return -1;
  const std::uint32_t n = f->ctx->write(f->hf, buffer, static_cast<std::uint32_t>(bytes));
  if (n != static_cast<std::uint32_t>(bytes)) return -1;
  return bytes;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
  auto* f = reinterpret_cast<FdiFile*>(file);
  if (!f || f->output) return 1;
  const int origin = mode == MSPACK_SYS_SEEK_START ? kFdiSeekSet : mode == MSPACK_SYS_SEEK_CUR ? kFdiSeekCur : kFdiSeekEnd;
  return f->ctx->seek(f->hf, static_cast<std::int64_t>(offset), origin) < 0 ? 1 : 0;
}

off_t SysTell(mspack_file* file) {
  auto* f = reinterpret_cast<FdiFile*>(file);
  if (!f || f->output) return -1;
  return static_cast<off_t>(f->ctx->seek(f->hf, 0, kFdiSeekCur));
}

void SysMessage(mspack_file*, const char*, ...) {}

void* SysAlloc(mspack_system*, size_t bytes) {
  if (bytes > 0xFFFFFFFFu || !g_alloc) return nullptr;
  return g_alloc(static_cast<std::uint32_t>(bytes));
}

void SysFree(void* ptr) {
  if (ptr && g_free) g_free(ptr);
}

void SysCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

std::string JoinPath(const char* path, const char* name) {
  std::string p = path ? path : "";
  if (!p.empty() && p.back() != '/') p += '/';
  return p + (name ? name : "");
}

void SetError(ERF* erf, FDIERROR oper, int type = 0) {
  if (!erf || erf->fError) return;
  erf->erfOper = oper;
  erf->erfType = type;
  erf->fError = true;
}

FDIERROR FromMspack(int err) {
  switch (err) {
    case MSPACK_ERR_OK: return FDIERROR_NONE;
    case MSPACK_ERR_OPEN: return FDIERROR_CABINET_NOT_FOUND;
    case MSPACK_ERR_SIGNATURE: return FDIERROR_NOT_A_CABINET;
    case MSPACK_ERR_NOMEMORY: return FDIERROR_ALLOC_FAIL;
    case MSPACK_ERR_WRITE: return FDIERROR_TARGET_FILE;
    default: return FDIERROR_CORRUPT_CABINET;  // read, seek, data format, checksum, decrunch
  }
}

// Reads `n` bytes at the handle's position.
bool ReadExact(FdiContext* c, INT_PTR hf, void* buf, std::uint32_t n) { return c->read(hf, buf, n) == n; }

bool ReadCString(FdiContext* c, INT_PTR hf, std::string& out) {
  out.clear();
  for (int i = 0; i < 256; ++i) {
    char ch;
    if (!ReadExact(c, hf, &ch, 1)) return false;
    if (ch == 0) return true;
    out += ch;
  }
  return false;  // a name longer than the format's 255 bytes
}

// The header of the cabinet open as `hf` (positioned at its start); false when it is none.
FDIERROR ReadHeader(FdiContext* c, INT_PTR hf, OwnCabinet& cab, bool with_files) {
  std::uint8_t h[36];
  if (!ReadExact(c, hf, h, sizeof h)) return FDIERROR_NOT_A_CABINET;
  if (std::memcmp(h, "MSCF", 4) != 0) return FDIERROR_NOT_A_CABINET;
  if (h[25] != 1 || h[24] != 3) return FDIERROR_UNKNOWN_CABINET_VERSION;
  const std::uint16_t flags = U16(h + 30);
  cab.info.cbCabinet = U32(h + 8);
  cab.info.cFolders = U16(h + 26);
  cab.info.cFiles = U16(h + 28);
  cab.info.setID = U16(h + 32);
  cab.info.iCabinet = U16(h + 34);
  cab.info.fReserve = (flags & kHasReserve) != 0;
  cab.info.hasprev = (flags & kHasPrev) != 0;
  cab.info.hasnext = (flags & kHasNext) != 0;
  if (!with_files) return FDIERROR_NONE;
  // A cabinet shorter than its header says is cut: none of it is trusted.
  const std::int64_t end = c->seek(hf, 0, kFdiSeekEnd);
  if (end < static_cast<std::int64_t>(cab.info.cbCabinet)) return FDIERROR_CORRUPT_CABINET;
  if (c->seek(hf, sizeof h, kFdiSeekSet) < 0) return FDIERROR_CORRUPT_CABINET;
  std::uint32_t folder_reserve = 0, data_reserve = 0;
  if (cab.info.fReserve) {
    std::uint8_t r[4];
    if (!ReadExact(c, hf, r, 4)) return FDIERROR_CORRUPT_CABINET;
    folder_reserve = r[2];
    data_reserve = r[3];
    if (c->seek(hf, U16(r), kFdiSeekCur) < 0) return FDIERROR_CORRUPT_CABINET;
  }
  if (cab.info.hasprev && (!ReadCString(c, hf, cab.prev_name) || !ReadCString(c, hf, cab.prev_disk)))
    return FDIERROR_CORRUPT_CABINET;
  if (cab.info.hasnext && (!ReadCString(c, hf, cab.next_name) || !ReadCString(c, hf, cab.next_disk)))
    return FDIERROR_CORRUPT_CABINET;
  // The folders, then the files right after them, where the header must place them too (the
  // decoder reads the files there, whatever the header says).
  struct Folder {
    std::uint32_t data_at;
    std::uint16_t blocks;
  };
  std::vector<Folder> folders;
  for (std::uint16_t i = 0; i < cab.info.cFolders; ++i) {
    std::uint8_t f[8];
    if (!ReadExact(c, hf, f, sizeof f) || c->seek(hf, folder_reserve, kFdiSeekCur) < 0)
      return FDIERROR_CORRUPT_CABINET;
    folders.push_back({U32(f), U16(f + 4)});
  }
  if (c->seek(hf, 0, kFdiSeekCur) != static_cast<std::int64_t>(U32(h + 16))) return FDIERROR_CORRUPT_CABINET;
  for (std::uint16_t i = 0; i < cab.info.cFiles; ++i) {
    std::uint8_t f[16];
    OwnFile of;
    if (!ReadExact(c, hf, f, sizeof f) || !ReadCString(c, hf, of.name)) return FDIERROR_CORRUPT_CABINET;
    of.length = U32(f);
    of.offset = U32(f + 4);
    of.folder = U16(f + 8);
    of.date = U16(f + 10);
    of.time = U16(f + 12);
    of.attribs = U16(f + 14);
    const bool continued = of.folder == kFromPrev || of.folder == kToNext || of.folder == kPrevAndNext;
    if (!continued && of.folder >= cab.info.cFolders) return FDIERROR_CORRUPT_CABINET;
    cab.files.push_back(std::move(of));
  }
  // Each folder's data blocks lie within the cabinet's size.
  for (const Folder& f : folders) {
    std::int64_t at = f.data_at;
    for (std::uint16_t b = 0; b < f.blocks; ++b) {
      std::uint8_t d[8];
      if (c->seek(hf, at, kFdiSeekSet) < 0 || !ReadExact(c, hf, d, sizeof d)) return FDIERROR_CORRUPT_CABINET;
      at += 8 + data_reserve + U16(d + 4);
    }
    if (at > static_cast<std::int64_t>(cab.info.cbCabinet)) return FDIERROR_CORRUPT_CABINET;
  }
  return FDIERROR_NONE;
}

FDIERROR ReadCabinet(FdiContext* c, const std::string& path, OwnCabinet& cab) {
  const INT_PTR hf = c->open(path.c_str(), kFdiOpenBinary | kFdiOpenReadOnly, 0);
  if (hf == -1) return FDIERROR_CABINET_NOT_FOUND;
  const FDIERROR e = ReadHeader(c, hf, cab, true);
  c->close(hf);
  return e;
}

mscab_decompressor* NewDecompressor(FdiContext* c) {
  mscab_decompressor* d = mspack_create_cab_decompressor(&c->system.sys);
  if (!d) return nullptr;
  // A damaged block fails its files: nothing is salvaged.
  d->set_param(d, MSCABD_PARAM_SALVAGE, 0);
  d->set_param(d, MSCABD_PARAM_FIXMSZIP, 0);
  return d;
}

std::size_t CountFiles(const mscabd_cabinet* cab) {
  std::size_t n = 0;
  for (const mscabd_file* f = cab->files; f; f = f->next) ++n;
  return n;
}

}  // namespace

HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread, PFNWRITE pfnwrite,
               PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType, ERF* perf) {
  if (perf) *perf = ERF{};
  if (!pfnalloc || !pfnfree || !pfnopen || !pfnread || !pfnwrite || !pfnclose || !pfnseek) {
    SetError(perf, FDIERROR_ALLOC_FAIL);
    return nullptr;
  }
  auto* c = new FdiContext{pfnalloc, pfnfree, pfnopen, pfnread, pfnwrite, pfnclose, pfnseek};
  c->cpu = cpuType;
  c->erf = perf;
  g_alloc = pfnalloc;
  g_free = pfnfree;
  mspack_system& s = c->system.sys;
  s.open = SysOpen;
  s.close = SysClose;
  s.read = SysRead;
  s.write = SysWrite;
  s.seek = SysSeek;
  s.tell = SysTell;
  s.message = SysMessage;
  s.alloc = SysAlloc;
  s.free = SysFree;
  s.copy = SysCopy;
  s.null_ptr = nullptr;
  c->system.ctx = c;
  c->cabd = NewDecompressor(c);
  if (!c->cabd) {
    SetError(perf, FDIERROR_ALLOC_FAIL);
    delete c;
    return nullptr;
  }
  return c;
}

int FDIContextCpuType(HFDI hfdi) { return hfdi ? hfdi->cpu : cpuUNKNOWN; }

bool FDIIsCabinet(HFDI hfdi, INT_PTR hf, FDICABINETINFO* pfdici) {
  if (!hfdi) return false;
  OwnCabinet cab;
  const FDIERROR e = ReadHeader(hfdi, hf, cab, false);
  if (e != FDIERROR_NONE) {
    if (e == FDIERROR_UNKNOWN_CABINET_VERSION) SetError(hfdi->erf, e);
    return false;
  }
  const std::int64_t end = hfdi->seek(hf, 0, kFdiSeekEnd);
  if (pfdici) {
    *pfdici = cab.info;
    // The header's size word is 32 bits; the file's own size is kept when it is the smaller.
    if (end > 0 && end < pfdici->cbCabinet) pfdici->cbCabinet = end;
  }
  return true;
}

bool FDICopy(HFDI hfdi, const char* pszCabinet, const char* pszCabPath, int, PFNFDINOTIFY pfnfdin, PFNFDIDECRYPT,
             void* pvUser) {
  if (!hfdi || !pfnfdin) return false;
  FdiContext* c = hfdi;
  struct Current {
    FdiContext* saved;
    explicit Current(FdiContext* c) : saved(g_current) { g_current = c; }
    ~Current() { g_current = saved; }
  } current(c);
  if (c->erf) *c->erf = ERF{};
  std::string path_buf = pszCabPath ? pszCabPath : "";
  const std::string full = JoinPath(pszCabPath, pszCabinet);
  OwnCabinet own;
  if (const FDIERROR e = ReadCabinet(c, full, own); e != FDIERROR_NONE) {
    SetError(c->erf, e);
    return false;
  }
  mscabd_cabinet* cab = c->cabd->open(c->cabd, full.c_str());
  if (!cab) {
    const FDIERROR e = FromMspack(c->cabd->last_error(c->cabd));
    SetError(c->erf, e == FDIERROR_NONE ? FDIERROR_CORRUPT_CABINET : e);
    return false;
  }
  std::deque<std::string> names_kept{full};  // libmspack keeps the name pointers while open
  // The cabinets joined to this one, in the order they were joined: how the set is opened again.
  enum class Join { kPrepend, kAppend };
  std::vector<std::pair<Join, const char*>> joins;
  // Closing one cabinet of a joined set frees them all.
  auto close_all = [&] { c->cabd->close(c->cabd, cab); };
  bool aborted = false;
  auto abort_copy = [&] {
    aborted = true;
    SetError(c->erf, FDIERROR_USER_ABORT);
  };

  FDINOTIFICATION n{};
  std::vector<char> b1(own.next_name.begin(), own.next_name.end()), b2(own.next_disk.begin(), own.next_disk.end()),
      b3(path_buf.begin(), path_buf.end());
  b1.push_back(0);
  b2.push_back(0);
  b3.push_back(0);
  n.psz1 = b1.data();
  n.psz2 = b2.data();
  n.psz3 = b3.data();
  n.pv = pvUser;
  n.setID = own.info.setID;
  n.iCabinet = own.info.iCabinet;
  if (pfnfdin(fdintCABINET_INFO, &n) == -1) abort_copy();

  // The cabinets before this one, when its first folder began in one of them: read silently
  // from the same folder (their files were this caller's business in their own copy).
  auto continued_from_prev = [](const OwnCabinet& o) {
    return std::any_of(o.files.begin(), o.files.end(),
                       [](const OwnFile& f) { return f.folder == kFromPrev || f.folder == kPrevAndNext; });
  };
  {
    OwnCabinet at = own;
    mscabd_cabinet* first = cab;
    for (int guard = 0; !aborted && guard < 999 && at.info.hasprev && continued_from_prev(at); ++guard) {
      const std::string prev = JoinPath(path_buf.c_str(), at.prev_name.c_str());
      OwnCabinet p;
      if (ReadCabinet(c, prev, p) != FDIERROR_NONE) break;
      names_kept.push_back(prev);
      mscabd_cabinet* pc = c->cabd->open(c->cabd, names_kept.back().c_str());
      if (!pc) break;
      if (c->cabd->prepend(c->cabd, first, pc) != MSPACK_ERR_OK) {
        c->cabd->close(c->cabd, pc);
        break;
      }
      joins.emplace_back(Join::kPrepend, names_kept.back().c_str());
      first = pc;
      at = std::move(p);
    }
  }

  // The following cabinets, taken when a file to copy goes on in them.
  OwnCabinet last = own;
  mscabd_cabinet* last_cab = cab;
  bool next_failed = false, joined = false;
  auto take_next = [&]() -> bool {
    if (next_failed || !last.info.hasnext) return false;
    std::vector<char> name(256, 0), disk(256, 0), path(256, 0);
    std::strncpy(name.data(), last.next_name.c_str(), 255);
    std::strncpy(disk.data(), last.next_disk.c_str(), 255);
    std::strncpy(path.data(), path_buf.c_str(), 255);
    FDINOTIFICATION nn{};
    nn.psz1 = name.data();
    nn.psz2 = disk.data();
    nn.psz3 = path.data();
    nn.pv = pvUser;
    nn.setID = own.info.setID;
    nn.iCabinet = static_cast<std::uint16_t>(last.info.iCabinet + 1);
    nn.fdie = FDIERROR_NONE;
    if (pfnfdin(fdintNEXT_CABINET, &nn) == -1) {
      abort_copy();
      return false;
    }
    const std::string next = JoinPath(path.data(), name.data());
    OwnCabinet o;
    mscabd_cabinet* nc = nullptr;
    if (ReadCabinet(c, next, o) == FDIERROR_NONE && o.info.setID == own.info.setID) {
      names_kept.push_back(next);
      nc = c->cabd->open(c->cabd, names_kept.back().c_str());
    }
    if (!nc || c->cabd->append(c->cabd, last_cab, nc) != MSPACK_ERR_OK) {
      if (nc) c->cabd->close(c->cabd, nc);
      next_failed = true;
      return false;
    }
    joins.emplace_back(Join::kAppend, names_kept.back().c_str());
    last_cab = nc;
    path_buf = path.data();
    last = std::move(o);
    return true;
  };

  // The set opened again in a decompressor of its own, joined as before, so that each of its
  // folders is decoded afresh from its start. False, the set kept as it was, when it cannot be.
  auto reopen = [&]() -> bool {
    mscab_decompressor* d = NewDecompressor(c);
    if (!d) return false;
    mscabd_cabinet* again = d->open(d, names_kept.front().c_str());
    mscabd_cabinet *head = again, *tail = again;
    bool ok = again != nullptr;
    for (std::size_t i = 0; ok && i < joins.size(); ++i) {
      const bool prepend = joins[i].first == Join::kPrepend;
      mscabd_cabinet* o = d->open(d, joins[i].second);
      ok = o && (prepend ? d->prepend(d, head, o) : d->append(d, tail, o)) == MSPACK_ERR_OK;
      if (!ok && o) d->close(d, o);
      if (ok) (prepend ? head : tail) = o;
    }
    // (the files are found again by their place in the list)
    ok = ok && CountFiles(again) == CountFiles(cab);
    if (!ok) {
      if (again) d->close(d, again);
      mspack_destroy_cab_decompressor(d);
      return false;
    }
    c->cabd->close(c->cabd, cab);
    mspack_destroy_cab_decompressor(c->cabd);
    c->cabd = d;
    cab = again;
    last_cab = tail;
    return true;
  };

  // libmspack's file list of the whole set; each file of this cabinet is found in it by its
  // place, size and offset.
  std::vector<bool> used;
  auto find_file = [&](const OwnFile& of, std::size_t& at) -> mscabd_file* {
    std::size_t i = 0;
    mscabd_file* fallback = nullptr;
    std::size_t fallback_i = 0;
    for (mscabd_file* f = cab->files; f; f = f->next, ++i) {
      if (i >= used.size()) used.resize(i + 1, false);
      if (used[i] || f->length != of.length || f->offset != of.offset) continue;
      if (of.name == f->filename) {
        used[i] = true;
        at = i;
        return f;
      }
      if (!fallback) {
        fallback = f;
        fallback_i = i;
      }
    }
    if (fallback) used[fallback_i] = true;
    at = fallback_i;
    return fallback;
  };
  auto file_at = [&](std::size_t at) {
    mscabd_file* f = cab->files;
    for (; f && at > 0; --at) f = f->next;
    return f;
  };
  // A folder is known by the place of its first file in the list (which stays when the set is
  // opened again).
  auto folder_of = [&](const mscabd_file* file) {
    std::size_t i = 0;
    for (const mscabd_file* f = cab->files; f && f->folder != file->folder; f = f->next) ++i;
    return i;
  };
  // The folder whose decoding the last file's failed write cut, and how often each was read again.
  constexpr std::size_t no_folder = SIZE_MAX;
  std::size_t cut_folder = no_folder;
  std::map<std::size_t, int> rereads;

  bool file_failed = false;
  for (const OwnFile& of : own.files) {
    if (aborted) break;
    std::vector<char> name(of.name.begin(), of.name.end());
    name.push_back(0);
    FDINOTIFICATION fn{};
    fn.pv = pvUser;
    fn.psz1 = name.data();
    fn.cb = of.length;
    fn.date = of.date;
    fn.time = of.time;
    fn.attribs = of.attribs;
    fn.setID = own.info.setID;
    fn.iCabinet = own.info.iCabinet;
    fn.iFolder = of.folder;
    if (of.folder == kFromPrev || of.folder == kPrevAndNext) {
      std::vector<char> pn(own.prev_name.begin(), own.prev_name.end()), pd(own.prev_disk.begin(), own.prev_disk.end());
      pn.push_back(0);
      pd.push_back(0);
      fn.psz2 = pn.data();
      fn.psz3 = pd.data();
      if (pfnfdin(fdintPARTIAL_FILE, &fn) == -1) abort_copy();
      continue;
    }
    const INT_PTR hf = pfnfdin(fdintCOPY_FILE, &fn);
    if (hf == -1) {
      abort_copy();
      break;
    }
    if (hf == 0) continue;
    // A file going on in the next cabinets: they are joined to the set first.
    FDIERROR result = FDIERROR_NONE;
    if (of.folder == kToNext && !joined) {
      // Cabinets are joined while the folder goes on through them.
      joined = true;
      while (!aborted && take_next() && continued_from_prev(last) &&
             std::any_of(last.files.begin(), last.files.end(),
                         [](const OwnFile& f) { return f.folder == kPrevAndNext; })) {
      }
    }
    if (of.folder == kToNext && next_failed) result = FDIERROR_WRONG_CABINET;
    if (aborted) break;
    if (result == FDIERROR_NONE) {
      std::size_t at = 0;
      mscabd_file* mf = find_file(of, at);
      if (mf && cut_folder != no_folder && folder_of(mf) == cut_folder && rereads[cut_folder]++ < kMaxFolderRereads &&
          reopen())
        mf = file_at(at);
      if (!mf) {
        result = FDIERROR_CORRUPT_CABINET;
      } else {
        const std::size_t folder = folder_of(mf);
        c->out_hf = hf;
        result = FromMspack(c->cabd->extract(c->cabd, mf, kOutputName));
        c->out_hf = 0;
        cut_folder = result == FDIERROR_TARGET_FILE ? folder : no_folder;
      }
    }
    if (result != FDIERROR_NONE) {
      file_failed = true;
      SetError(c->erf, result);
    }
    FDINOTIFICATION cn = fn;
    cn.hf = hf;
    cn.cb = 0;
    cn.fdie = result;
    if (pfnfdin(fdintCLOSE_FILE_INFO, &cn) == 0) abort_copy();
  }
  close_all();
  return !aborted && !file_failed;
}

bool FDIDestroy(HFDI hfdi) {
  if (!hfdi) return false;
  mspack_destroy_cab_decompressor(hfdi->cabd);
  delete hfdi;
  return true;
}

}  // namespace kavelin::cabinet
