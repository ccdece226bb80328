/*
 * Lists, tests and extracts ACE archives, whole or split into volumes, and reports to the caller
 * through callbacks. ACEInitDll stores those callbacks in g_dll and has to come first. Each
 * operation is one Run: Go checks the main header and walks the file headers, and ProcessEntry
 * decodes a chosen file, checks its CRC-32 and, when extracting, renames a temporary file into
 * place. One decoder serves the whole Run, so in a solid archive files nobody asked for are
 * decoded too, and blocked_ keeps the reason once that chain has broken.
 */
#include "archive/extract/unace/unacev2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/engine/qrn_base.h"
#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_unbase.h"
#include "archive/engine/qrn_wildcard.h"
#include "archive/extract/unace/ace_cipher.h"
#include "archive/extract/unace/ace_decode.h"
#include "platform/file_mode.h"

namespace kavelin::unacev2 {

namespace {

using archive::ace::AceCipher;
using archive::ace::AceDecoder;
using archive::ace::AceResult;

// Every header: +0 HEAD_CRC (the low 16 bits of the CRC-32, not inverted, of the HEAD_SIZE
// bytes from +4) | +2 HEAD_SIZE | +4 HEAD_TYPE ... Offsets below are from +4.
// Main: +0 type 0 | +1 flags | +3 "**ACE**" | +10 VER_EXTRACT | +11 VER_CREATED | +12 HOST_CREATED
//  +13 VOLUME_NUM | +14 TIME_CREATED
// File: +0 type 1 | +1 flags | +3 PACK_SIZE | +7 ORIG_SIZE | +11 FTIME | +15 ATTR | +19 CRC32
//  +23 type | +24 quality | +25 parameter | +27 reserved | +29 FNAME_SIZE | +31 the name
// Other headers with flag 0x0001 carry the size of the data after them at +3.
constexpr std::size_t kMainMin = 18, kFileMin = 31;
// Tested only on headers that are not files, to find out how much data to skip after them.
constexpr std::uint16_t kAddSize = 0x0001;
constexpr std::uint32_t kUnixHost = 3;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Cuts the text to fit and always ends it with a zero. `size` must be at least 1, since size - 1
// would otherwise wrap.
void CopyName(char* out, std::size_t size, const std::string& s) {
  const std::size_t n = std::min(s.size(), size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

// Masks separated by carriage returns (line feeds taken too).
std::vector<std::string> SplitList(const char* list, std::size_t limit) {
  std::vector<std::string> out;
  if (!list) return out;
  const std::string s(list, strnlen(list, limit));
  std::size_t at = 0;
  // Empty pieces are dropped, so "a\r\nb\r" gives just "a" and "b". Running up to and including
  // s.size() takes in a last mask without a carriage return.
  while (at <= s.size()) {
    const std::size_t end = std::min(s.find_first_of("\r\n", at), s.size());
    if (end > at) out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// What ACEInitDll was given.
struct Dll {
  bool ready = false;
  // A copy of the caller's record, but the pointers inside it still lead to the caller's memory,
  // which must last as long as the operations.
  ACEInitDllStruc init;
} g_dll;

// An open volume.
struct Volume {
  int fd = -1;
  std::int64_t size = 0;
  ~Volume() {
    if (fd >= 0) ::close(fd);
  }
  // When this fails after the open, the descriptor stays in fd and the destructor closes it.
  bool Open(const char* name) {
    // A regular file only: a FIFO or device under a volume's name would block or never end.
    fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size = st.st_size;
    return true;
  }
  // Reads at an absolute position without moving the file's own. Short reads are repeated; a
  // result below `n` means that the file ended or a read failed, and callers treat the two alike.
  std::int64_t Read(std::int64_t at, void* buf, std::size_t n) const {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(at + got));
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(got);
  }
};

// End: no header follows. Cut: the header is incomplete or its size is zero. Bad: its CRC does not
// match.
enum class Head : std::uint8_t { Ok, End, Cut, Bad };

// One operation of ACEList, ACETest or ACEExtract on an archive.
class Run {
 public:
  Run(int op, const ACEFilesStruc& files, const char* password, const char* dest, bool exclude_path)
      : op_(op), password_(password ? password : ""), dest_(dest ? dest : ""), exclude_path_(exclude_path) {
    // A caller that left the buffer size at zero gets the usual limit, so the search for the
    // list's end is always bounded.
    const std::size_t limit = g_dll.init.MaxFileBufSize ? g_dll.init.MaxFileBufSize : 0x2FFFF;
    masks_ = SplitList(files.FileList, limit);
    excludes_ = SplitList(files.ExcludeList, limit);
    recurse_ = files.RecurseDirs;
    start_ = files.StartOffset;
    if (!dest_.empty() && dest_.back() != '/') dest_ += '/';
  }

  int Go(const char* archive);

 private:
  // The data position and count apply to the volume now open. NextVolume sets them anew for the
  // next part, while `name` stays the same.
  struct Entry {
    ACEFileData data;
    std::string name;
    std::int64_t data_pos = 0, data_left = 0;
  };

  // --- callbacks ---------------------------------------------------------------------------------
  std::uint32_t Info(int code) {
    if (!g_dll.init.InfoCallbackProc) return ACE_ANSWER_OK;
    ACEInfoRecord r;
    r.StructureType = ACE_STRUCT_ARCHIVE;
    r.Code = code;
    r.Operation = op_;
    r.Obj = g_dll.init.Obj;
    r.Archive = &arc_;
    const std::uint32_t a = g_dll.init.InfoCallbackProc(&r);
    // The cancel is remembered, so callers that do not look at the answer still stop the walk.
    if (a == ACE_ANSWER_CANCEL) cancelled_ = true;
    return a;
  }
  void Error(int code, const ACEFileData* file, const char* text = "") {
    // Only the first error becomes the run's result, though each one is passed to the callback.
    // The callback's answer is not used: an error alone does not end the run.
    if (result_ == ACE_ERROR_NOERROR) result_ = code;
    if (!g_dll.init.ErrorCallbackProc) return;
    ACEErrorRecord r;
    r.StructureType = file ? ACE_STRUCT_FILE : ACE_STRUCT_ARCHIVE;
    r.Code = code;
    r.Obj = g_dll.init.Obj;
    r.Archive = &arc_;
    r.File = file;
    r.Text = text;
    g_dll.init.ErrorCallbackProc(&r);
  }
  std::uint32_t State(int type, const ACEFileData* file, const std::uint8_t* block = nullptr, std::size_t n = 0,
                      bool crc_ok = false) {
    if (!g_dll.init.StateCallbackProc) return ACE_ANSWER_OK;
    ACEStateRecord r;
    r.StructureType = type;
    r.Code = type == ACE_STATE_FILE ? ACE_STATE_FILE_START : 0;
    r.Operation = op_;
    r.Obj = g_dll.init.Obj;
    r.Archive = &arc_;
    r.File = file;
    r.Block = block;
    r.BlockSize = n;
    r.CRCOk = crc_ok;
    const std::uint32_t a = g_dll.init.StateCallbackProc(&r);
    if (a == ACE_ANSWER_CANCEL) cancelled_ = true;
    return a;
  }
  std::uint32_t Request(ACERequestRecord& r) {
    // Info and State take a missing callback as consent, but a request needs a real answer, so
    // here it counts as refused.
    if (!g_dll.init.RequestCallbackProc) return ACE_ANSWER_CANCEL;
    r.Obj = g_dll.init.Obj;
    r.Archive = &arc_;
    return g_dll.init.RequestCallbackProc(&r);
  }

  // --- the walk ----------------------------------------------------------------------------------
  Head ReadHeader(std::int64_t pos, std::vector<std::uint8_t>& h) const;
  bool OpenArchive(const char* name);
  // Reads the main header at `at` of the open volume; false on damage (reported).
  bool ReadMain(std::int64_t at, std::int64_t& next);
  // Opens the next volume of the set and reads its first header, the continued entry's part.
  bool NextVolume(Entry& e);
  void ProcessEntry(Entry& e);
  // Decodes an entry's data that nobody sees, where later entries of a solid archive build on it.
  void DecodeUnseen(Entry& e);
  AceResult Decode(Entry& e, const AceDecoder::WriteFn& write, bool& read_failed, AceCipher* cipher);
  // Notes how a decode ended for the entries after it.
  void Block(AceResult r, bool read_failed);
  bool Selected(const std::string& name) const {
    // An empty mask list selects nothing; a caller that wants all files has to pass "*".
    return !masks_.empty() && archive::MatchesFileSpec(name, masks_, recurse_, excludes_);
  }

  int op_;
  std::string password_, dest_;
  bool exclude_path_;
  std::vector<std::string> masks_, excludes_;
  bool recurse_ = true;
  std::int64_t start_ = -1;

  // Rewritten from each volume's main header. Callbacks get a pointer to it, so they see the
  // volume now open.
  ACEArchiveData arc_;
  std::unique_ptr<Volume> vol_;
  // Where the next header starts in the open volume; NextVolume moves it into the new one.
  std::int64_t pos_ = 0;
  bool solid_ = false;
  // Ends the walk without changing the result, whereas cancelled_ turns the result into
  // ACE_ERROR_USER.
  bool stop_ = false;
  bool cancelled_ = false;
  int blocked_ = ACE_ERROR_NOERROR;  // the error of every later compressed entry of a solid archive
  int result_ = ACE_ERROR_NOERROR;
  AceDecoder decoder_;
};

// On Ok, `h` holds the header from its type byte on and has at least one byte, so callers may look
// at h[0].
Head Run::ReadHeader(std::int64_t pos, std::vector<std::uint8_t>& h) const {
  std::uint8_t head[4] = {};
  const std::int64_t got = vol_->Read(pos, head, 4);
  // A few zero bytes after the last header are padding, not a header.
  if (got == 0 || (got < 4 && std::all_of(head, head + got, [](std::uint8_t b) { return b == 0; })))
    return Head::End;
  const std::uint16_t size = U16(head + 2);
  // Four zero bytes are no padding: they give a size of zero and count as a cut header, while two
  // zero bytes at the end of the file count as the end.
  if (got != 4 || size == 0) return Head::Cut;
  h.resize(size);
  if (vol_->Read(pos + 4, h.data(), size) != size) return Head::Cut;
  std::uint32_t crc = archive::CRC_MASK;
  archive::Crc32_buf(h.data(), h.size(), crc);
  return (crc & 0xFFFF) == U16(head) ? Head::Ok : Head::Bad;
}

bool Run::OpenArchive(const char* name) {
  auto v = std::make_unique<Volume>();
  if (!v->Open(name)) return false;
  // The old volume is closed only once the new one is open, so a failed open leaves the old one in
  // use.
  vol_ = std::move(v);
  CopyName(arc_.ArchiveName, kNameChars, name);
  return true;
}

bool Run::ReadMain(std::int64_t at, std::int64_t& next) {
  std::vector<std::uint8_t> h;
  const Head r = ReadHeader(at, h);
  // The read result is tested first, because the header's bytes mean nothing unless it is Ok. 18
  // bytes reach to the end of the creation time at +14.
  if (r != Head::Ok || h.size() < kMainMin || h[0] != 0 || std::memcmp(h.data() + 3, "**ACE**", 7) != 0) {
    Error(r == Head::Cut || r == Head::End ? ACE_ERROR_READ : ACE_ERROR_HEADER, nullptr);
    return false;
  }
  arc_.Flags = U16(h.data() + 1);
  arc_.VersionExtract = h[10];
  arc_.VersionCreated = h[11];
  arc_.Host = h[12];
  arc_.VolumeNumber = h[13];
  arc_.TimeCreated = U32(h.data() + 14);
  arc_.StartOffset = at;
  next = at + 4 + static_cast<std::int64_t>(h.size());
  return true;
}

// Where the main header stands: at the start, or behind a self-extractor's program within the
// first bytes the caller allows.
std::int64_t FindMain(const Volume& v) {
  const std::size_t limit = g_dll.init.MaxArchiveTestBytes ? g_dll.init.MaxArchiveTestBytes : 0x1FFFF;
  // The 14 extra bytes cover the four bytes before the type, three of type and flags and the
  // seven-byte mark, so a header at the last allowed position is still recognised.
  const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(v.size, static_cast<std::int64_t>(limit) + 14));
  std::vector<std::uint8_t> buf(n);
  if (v.Read(0, buf.data(), n) != static_cast<std::int64_t>(n)) return -1;
  for (std::size_t p = 0; p + 14 <= n; ++p) {
    if (buf[p + 4] != 0 || std::memcmp(buf.data() + p + 7, "**ACE**", 7) != 0) continue;
    const std::uint16_t size = U16(buf.data() + p + 2);
    if (size < kMainMin) continue;
    std::vector<std::uint8_t> h(size);
    if (v.Read(static_cast<std::int64_t>(p) + 4, h.data(), size) != size) continue;
    std::uint32_t crc = archive::CRC_MASK;
    archive::Crc32_buf(h.data(), h.size(), crc);
    // A self-extractor's program may contain the mark itself; only a header whose CRC matches is
    // accepted.
    if ((crc & 0xFFFF) == U16(buf.data() + p)) return static_cast<std::int64_t>(p);
  }
  return 0;  // not found: read from the start, where the damage is reported
}

bool Run::NextVolume(Entry& e) {
  // Kept aside because ReadMain overwrites arc_, and the new volume's number is compared with it.
  const std::uint32_t before = arc_.VolumeNumber;
  if (before >= 999) return false;
  // The set's names: volume n (from 0) of "x.ace" is "x.c(n-1)".
  std::string guess = arc_.ArchiveName;
  const std::size_t slash = guess.find_last_of('/');
  const std::size_t dot = guess.find_last_of('.');
  // A dot counts only after the last slash, so "/a.b/x" keeps its folder whole.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) guess.resize(dot);
  char digits[8];
  // From volume 0 the guess is "x.c00" for volume 1, and from volume 100 it is "x.100". The caller
  // may replace the guess in the buffer.
  std::snprintf(digits, sizeof digits, before < 100 ? ".c%02u" : ".%u", before);
  guess += digits;
  char name[kNameChars];
  CopyName(name, kNameChars, guess);
  ACERequestRecord r;
  r.StructureType = ACE_STRUCT_ARCHIVE;
  r.Code = ACE_REQUEST_VOLUME;
  r.File = &e.data;
  r.VolumeNumber = before + 1;
  r.VolumeName = name;
  r.VolumeNameSize = kNameChars;
  const std::uint32_t answer = Request(r);
  // Ends the name whatever the caller wrote into the buffer.
  name[kNameChars - 1] = 0;
  if (answer != ACE_ANSWER_OK) return false;
  if (!OpenArchive(name)) {
    Error(ACE_ERROR_OPEN, &e.data);
    return false;
  }
  std::int64_t pos = 0;
  if (!ReadMain(0, pos)) return false;
  if (arc_.VolumeNumber != before + 1) {
    Error(ACE_ERROR_VOLUME, &e.data, "not the next volume of the set");
    return false;
  }
  Info(ACE_INFO_VOLUME);
  std::vector<std::uint8_t> h;
  const Head hr = ReadHeader(pos, h);
  // The first header after the main one must be a file marked as continued from the previous
  // volume.
  if (hr != Head::Ok || h.size() < kFileMin || h[0] != 1 || !(U16(h.data() + 1) & ACE_FILE_FROM_PREVIOUS)) {
    Error(hr == Head::Bad ? ACE_ERROR_HEADER : ACE_ERROR_VOLUME, &e.data);
    return false;
  }
  const std::uint16_t flags = U16(h.data() + 1);
  // Only the flag for a further part is taken over. The others, such as solid and enciphered, stay
  // as the file's first header gave them.
  e.data.HeaderFlags = (e.data.HeaderFlags & ~ACE_FILE_TO_NEXT) | (flags & ACE_FILE_TO_NEXT);
  e.data_pos = pos + 4 + static_cast<std::int64_t>(h.size());
  e.data_left = U32(h.data() + 3);
  // The last part's header holds the whole file's CRC.
  e.data.CRC32 = U32(h.data() + 19);
  // The walk goes on behind this part, so after the file is done Go reads its next header from
  // this volume.
  pos_ = e.data_pos + e.data_left;
  if (pos_ > vol_->size) {
    Error(ACE_ERROR_READ, &e.data);
    return false;
  }
  return true;
}

void Run::Block(AceResult r, bool read_failed) {
  // A missing volume or failed read leaves no sure place to go on from, so the walk ends in any
  // archive.
  if (read_failed) stop_ = true;
  // Only a solid archive passes damage on to later files, and the first reason is the one kept.
  if (r == AceResult::Ok || !solid_ || blocked_) return;
  blocked_ = r == AceResult::Unsupported ? ACE_ERROR_MODE : ACE_ERROR_DATA;
}

AceResult Run::Decode(Entry& e, const AceDecoder::WriteFn& write, bool& read_failed, AceCipher* cipher) {
  AceDecoder::ReadFn read = [&](std::uint8_t* buf, std::size_t n) -> std::size_t {
    // A loop, not a single test, because a part in the next volume may itself be empty.
    while (e.data_left == 0 && (e.data.HeaderFlags & ACE_FILE_TO_NEXT)) {
      if (!NextVolume(e)) {
        // The decoder sees just an end of input, which looks like damage; this flag lets the
        // caller report a missing volume or a failed read instead.
        read_failed = true;
        return 0;
      }
    }
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(e.data_left, static_cast<std::int64_t>(n)));
    if (want == 0) return 0;
    const std::int64_t got = vol_->Read(e.data_pos, buf, want);
    if (got <= 0) {
      read_failed = true;
      return 0;
    }
    e.data_pos += got;
    e.data_left -= got;
    return static_cast<std::size_t>(got);
  };
  if (cipher) {
    cipher->StartEntry();
    // The cipher sits above the volume change, so it sees the parts of a split file as one stream.
    read = archive::ace::DecipheringReader(*cipher, std::move(read));
  }
  return decoder_.Decode(read, write, static_cast<std::uint8_t>(e.data.CompressionType),
                         static_cast<std::uint16_t>(e.data.Parameter), static_cast<std::int64_t>(e.data.Size),
                         (e.data.HeaderFlags & ACE_FILE_SOLID) != 0);
}

void Run::DecodeUnseen(Entry& e) {
  // Only a compressed file of a solid archive is worth decoding for nobody. Once blocked_ is set
  // the window is already lost, and more decoding would not bring it back.
  if (op_ == ACE_OP_LIST || !solid_ || e.data.Folder || e.data.CompressionType == 0 || blocked_) return;
  if (e.data.HeaderFlags & ACE_FILE_ENCIPHERED) {
    // Its window cannot be had without deciphering it.
    if (!AceCipher::Available() || password_.empty()) {
      blocked_ = ACE_ERROR_ENCIPHERED;
      return;
    }
    AceCipher cipher(password_);
    bool read_failed = false;
    const AceResult r = Decode(e, [](const std::uint8_t*, std::size_t) { return true; }, read_failed, &cipher);
    Block(r, read_failed);
    return;
  }
  bool read_failed = false;
  const AceResult r = Decode(e, [](const std::uint8_t*, std::size_t) { return true; }, read_failed, nullptr);
  Block(r, read_failed);
  if (read_failed) Error(ACE_ERROR_VOLUME, &e.data);
}

// Handles one file from selection to its final name. Once the start has been answered OK, the file
// ends with one CRC state, unless an overwrite request is turned down.
void Run::ProcessEntry(Entry& e) {
  ACEFileData& d = e.data;
  if (!Selected(e.name)) {
    DecodeUnseen(e);
    return;
  }
  const bool extract = op_ == ACE_OP_EXTRACT;
  std::string out;
  // A refused name leaves `out` empty but does not stop here: the caller is still told of the
  // file, and it is refused below.
  if (extract && !d.Folder && !archive::OutputPathUnder(dest_, e.name, !exclude_path_, out)) out.clear();
  CopyName(d.OutputName, kNameChars, out);
  Info(ACE_INFO_FILE);
  const std::uint32_t start = State(ACE_STATE_FILE, &d);
  if (start == ACE_ANSWER_CANCEL) {
    stop_ = true;
    return;
  }
  if (op_ == ACE_OP_LIST) return;
  // The caller passes over this file, but the later ones of a solid archive still need its bytes
  // in the window.
  if (start == ACE_ANSWER_NO) {
    DecodeUnseen(e);
    return;
  }
  auto end = [&](bool ok) {
    if (State(ACE_STATE_CRC, &d, nullptr, 0, ok) == ACE_ANSWER_CANCEL) stop_ = true;
  };
  if (d.Folder) {
    end(true);
    return;
  }
  // A file that fails before any of it is decoded: its window is still needed by later ones.
  auto refuse = [&](int code, const char* text) {
    // The error comes before the end state, so the caller can still match it to the file in
    // progress.
    Error(code, &d, text);
    DecodeUnseen(e);
    end(false);
  };
  // Stored files are still handled after the chain has broken.
  if (blocked_ && d.CompressionType != 0) {
    refuse(blocked_, "");
    return;
  }
  const bool enciphered = (d.HeaderFlags & ACE_FILE_ENCIPHERED) != 0;
  bool existed = false;
  if (extract) {
    if (out.empty()) {
      refuse(ACE_ERROR_NAME, "");
      return;
    }
    if (!archive::ReplaceableOutput(out, existed)) {
      refuse(ACE_ERROR_WRITE, "");
      return;
    }
    if (existed) {
      ACERequestRecord r;
      r.StructureType = ACE_STRUCT_FILE;
      r.Code = ACE_REQUEST_OVERWRITE;
      r.File = &d;
      const std::uint32_t a = Request(r);
      if (a != ACE_ANSWER_OK) {
        // A plain no skips just this file; a cancel ends the whole run.
        if (a == ACE_ANSWER_CANCEL) cancelled_ = stop_ = true;
        DecodeUnseen(e);
        return;
      }
    }
  }
  std::unique_ptr<AceCipher> cipher;
  if (enciphered) {
    if (!AceCipher::Available()) {
      Error(ACE_ERROR_ENCIPHERED, &d, "encrypted ACE entries cannot be extracted");
      if (solid_) blocked_ = ACE_ERROR_ENCIPHERED;
      end(false);
      return;
    }
    // A password given at the start serves each file; one asked for here holds for this file
    // alone.
    std::string password = password_;
    if (password.empty()) {
      char buf[kNameChars] = {};
      ACERequestRecord r;
      r.StructureType = ACE_STRUCT_FILE;
      r.Code = ACE_REQUEST_PASSWORD;
      r.File = &d;
      r.Password = buf;
      r.PasswordSize = sizeof buf;
      const std::uint32_t a = Request(r);
      buf[kNameChars - 1] = 0;
      if (a != ACE_ANSWER_OK || buf[0] == 0) {
        // No password: nothing is written, and a solid archive cannot go on past it.
        if (solid_) blocked_ = ACE_ERROR_PASSWORD;
        end(false);
        return;
      }
      password = buf;
    }
    cipher = std::make_unique<AceCipher>(password);
  }
  // The output: a new temporary file beside the name.
  int fd = -1;
  std::string temp;
  if (extract) {
    const std::string folder = out.substr(0, out.find_last_of('/'));
    if (!archive::MakeFolderUnder(dest_, folder)) {
      refuse(ACE_ERROR_WRITE, "");
      return;
    }
    // Made in the target's own folder, so the later rename or link stays within one file system
    // and a half-written file does not appear under the final name.
    temp = folder + "/.qrn-XXXXXX";
    fd = ::mkstemp(temp.data());
    if (fd < 0) {
      refuse(ACE_ERROR_WRITE, "");
      return;
    }
  }
  std::uint32_t crc = archive::CRC_MASK;
  bool write_failed = false;
  int write_errno = 0;
  const AceDecoder::WriteFn write = [&](const std::uint8_t* buf, std::size_t n) {
    // The CRC covers each decoded byte, even when writing has failed or when a test has no file to
    // write.
    archive::Crc32_buf(buf, n, crc);
    // In a test fd is -1, so the loop is skipped and the block goes only to the callback.
    for (std::size_t done = 0; fd >= 0 && !write_failed && done < n;) {
      const ssize_t w = ::write(fd, buf + done, n - done);
      if (w <= 0) {
        write_failed = true;
        write_errno = w < 0 ? errno : 0;
        // The files after it in a solid archive need the whole stream: it is decoded on, unwritten.
        if (!solid_) return false;
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    return State(ACE_STATE_PROGRESS, &d, buf, n) != ACE_ANSWER_CANCEL;
  };
  bool read_failed = false;
  const AceResult r = Decode(e, write, read_failed, cipher.get());
  Block(r, read_failed);
  bool pass = false, keep = false;
  // The order matters, as one cause can look like another. A failed write makes the decoder stop
  // early and missing input looks like damage, so both are asked about before the decoder's own
  // result.
  if (cancelled_) {
    stop_ = true;
  } else if (write_failed) {
    Error(archive::DiskFullError(write_errno) ? ACE_ERROR_FULL : ACE_ERROR_WRITE, &d);
  } else if (r == AceResult::Unsupported) {
    Error(ACE_ERROR_MODE, &d);
  } else if (read_failed) {
    Error(ACE_ERROR_VOLUME, &d);
    // `keep` is set where the bytes decoded so far may be of use: a missing volume, damaged data
    // or a wrong CRC. Output from an enciphered file that fails its check is not kept.
    keep = true;
  } else if (enciphered && (r != AceResult::Ok || crc != d.CRC32)) {
    // A wrong password decodes to damage or to bytes that fail their check.
    Error(ACE_ERROR_PASSWORD, &d);
  } else if (r != AceResult::Ok) {
    Error(ACE_ERROR_DATA, &d);
    keep = true;
  } else if (crc != d.CRC32) {
    Error(ACE_ERROR_CRC, &d);
    keep = true;
  } else {
    pass = true;
  }
  // With a wrong password the decoder may end with Ok and only the CRC fail. Block saw no error
  // then, so the window is marked as lost here.
  if (enciphered && !pass && solid_ && !blocked_) blocked_ = ACE_ERROR_PASSWORD;
  // A failed file's output stays for salvage unless the caller cancels now.
  if (keep && State(ACE_STATE_PROGRESS, &d) == ACE_ANSWER_CANCEL) {
    keep = false;
    stop_ = true;
  }
  if (fd >= 0) {
    ::fchmod(fd, platform::NewFileMode());
    // A close can be where the file system tells of a failed write: the file is not whole.
    if (::close(fd) != 0) {
      const int close_errno = errno;
      if (pass) Error(archive::DiskFullError(close_errno) ? ACE_ERROR_FULL : ACE_ERROR_WRITE, &d);
      // The error is raised only for a file that had passed, as a failed one has already been
      // reported.
      pass = keep = false;
    }
    if (pass) {
      // The rename puts the whole file at the name in one step, replacing an older one the caller
      // agreed to lose.
      if (::rename(temp.c_str(), out.c_str()) != 0) {
        Error(ACE_ERROR_WRITE, &d);
        pass = false;
      }
    } else if (keep) {
      bool exists = false;
      archive::ReplaceableOutput(out, exists);
      // A link never replaces: when the name appeared meanwhile, or the file system has no
      // links, the failed output is dropped.
      if (!existed && !exists) (void)::link(temp.c_str(), out.c_str());
    }
    ::unlink(temp.c_str());
  }
  // Comes last, when the file already stands under its final name, so that the caller can move it
  // or set its date.
  end(pass);
}

int Run::Go(const char* archive) {
  if (!archive || !OpenArchive(archive)) {
    Error(ACE_ERROR_OPEN, nullptr);
    return ACE_ERROR_OPEN;
  }
  // A start given by the caller is used as it is, without a search.
  const std::int64_t start = start_ >= 0 ? start_ : FindMain(*vol_);
  if (!ReadMain(start < 0 ? 0 : start, pos_)) return result_;
  solid_ = (arc_.Flags & ACE_ARC_SOLID) != 0;
  if (Info(ACE_INFO_START) == ACE_ANSWER_CANCEL) return ACE_ERROR_USER;
  std::vector<std::uint8_t> h;
  // Errors of single files do not end this loop; a cancel, stop_, the end of the archive or a
  // damaged header does.
  while (!stop_ && !cancelled_) {
    const Head hr = ReadHeader(pos_, h);
    if (hr == Head::End) break;
    if (hr != Head::Ok) {
      Error(hr == Head::Cut ? ACE_ERROR_READ : ACE_ERROR_HEADER, nullptr);
      break;
    }
    const std::int64_t after = pos_ + 4 + static_cast<std::int64_t>(h.size());
    const std::uint16_t flags = h.size() >= 3 ? U16(h.data() + 1) : 0;
    if (h[0] != 1) {
      // Skips any other header with its data: one at 100 with 20 bytes and 50 bytes of data puts
      // the next at 174.
      pos_ = after + ((flags & kAddSize) && h.size() >= 7 ? U32(h.data() + 3) : 0);
      continue;
    }
    // The name is read within its header.
    if (h.size() < kFileMin || U16(h.data() + 29) > h.size() - kFileMin) {
      Error(ACE_ERROR_HEADER, nullptr);
      break;
    }
    Entry e;
    ACEFileData& d = e.data;
    d.HeaderFlags = flags;
    d.PackedSize = U32(h.data() + 3);
    d.Size = U32(h.data() + 7);
    d.Time = U32(h.data() + 11);
    d.Attributes = U32(h.data() + 15);
    d.CRC32 = U32(h.data() + 19);
    d.CompressionType = h[23];
    d.Quality = h[24];
    d.Parameter = U16(h.data() + 25);
    d.Host = arc_.Host;
    d.Folder = arc_.Host == kUnixHost ? (d.Attributes & 0170000) == 0040000 : (d.Attributes & 0x10) != 0;
    const std::size_t nl = U16(h.data() + 29);
    e.name.assign(reinterpret_cast<const char*>(h.data() + kFileMin), nl);
    // Cuts at the first zero byte, or at the longest name the record can hold.
    e.name = e.name.substr(0, std::min<std::size_t>(e.name.find('\0'), kNameChars - 1));
    CopyName(d.SourceFileName, kNameChars, e.name);
    e.data_pos = after;
    e.data_left = static_cast<std::int64_t>(d.PackedSize);
    // Set before the file is handled, since NextVolume replaces it with a position in another
    // volume.
    pos_ = after + e.data_left;
    if (pos_ > vol_->size) {
      // Data said to reach past the end of the volume: a damaged header or a cut archive.
      Error(ACE_ERROR_READ, nullptr);
      break;
    }
    // Met when the run begins with a later volume of a set; without its first part the file cannot
    // be decoded.
    if (flags & ACE_FILE_FROM_PREVIOUS) continue;  // the rest of a file begun before this volume
    ProcessEntry(e);
    // A file left unread still has its parts in the next volumes: the walk goes on after them.
    while (!stop_ && !cancelled_ && (d.HeaderFlags & ACE_FILE_TO_NEXT)) {
      if (!NextVolume(e)) {
        if (!cancelled_) Error(ACE_ERROR_VOLUME, &d);
        stop_ = true;
      }
    }
  }
  if (cancelled_) return ACE_ERROR_USER;
  return result_;
}

}  // namespace

int ACEInitDll(ACEInitDllStruc* DllData) {
  if (!DllData) return ACE_ERROR_PARAM;
  // Initialising again replaces the earlier callbacks for all later operations.
  g_dll.init = *DllData;
  if (g_dll.init.CommentBuf && g_dll.init.CommentBufSize) g_dll.init.CommentBuf[0] = 0;
  g_dll.ready = true;
  return ACE_ERROR_NOERROR;
}

int ACEReadArchiveData(const char* ArchiveName, ACEReadArchiveDataStruc* ArchiveData) {
  if (!g_dll.ready) return ACE_ERROR_NOTINIT;
  if (!ArchiveName || !ArchiveData) return ACE_ERROR_PARAM;
  Volume v;
  if (!v.Open(ArchiveName)) return ACE_ERROR_OPEN;
  const std::int64_t at = FindMain(v);
  std::uint8_t head[4 + 32] = {};
  // Asks for 36 bytes but is content with 22: the four bytes before the type and the 18 of the
  // shortest main header.
  if (at < 0 || v.Read(at, head, sizeof head) < static_cast<std::int64_t>(4 + kMainMin)) return ACE_ERROR_READ;
  const std::uint8_t* h = head + 4;
  // Needed because FindMain returns 0 both for a header at the start and for none found.
  if (h[0] != 0 || std::memcmp(h + 3, "**ACE**", 7) != 0) return ACE_ERROR_HEADER;
  ACEArchiveData& a = ArchiveData->Archive;
  a = ACEArchiveData{};
  CopyName(a.ArchiveName, kNameChars, ArchiveName);
  a.Flags = U16(h + 1);
  a.VersionExtract = h[10];
  a.VersionCreated = h[11];
  a.Host = h[12];
  a.VolumeNumber = h[13];
  a.TimeCreated = U32(h + 14);
  a.StartOffset = at;
  return ACE_ERROR_NOERROR;
}

int ACEList(const char* ArchiveName, ACEListStruc* List) {
  if (!g_dll.ready) return ACE_ERROR_NOTINIT;
  if (!List) return ACE_ERROR_PARAM;
  // A listing decodes nothing, so it needs neither password nor destination.
  Run run(ACE_OP_LIST, List->Files, "", "", false);
  return run.Go(ArchiveName);
}

int ACETest(const char* ArchiveName, ACETestStruc* Test) {
  if (!g_dll.ready) return ACE_ERROR_NOTINIT;
  if (!Test) return ACE_ERROR_PARAM;
  Run run(ACE_OP_TEST, Test->Files, Test->DecryptPassword, "", false);
  return run.Go(ArchiveName);
}

int ACEExtract(const char* ArchiveName, ACEExtractStruc* Extract) {
  if (!g_dll.ready) return ACE_ERROR_NOTINIT;
  // An empty destination is refused here, before the archive is opened.
  if (!Extract || !Extract->DestinationDir || !*Extract->DestinationDir) return ACE_ERROR_PARAM;
  Run run(ACE_OP_EXTRACT, Extract->Files, Extract->DecryptPassword, Extract->DestinationDir, Extract->ExcludePath != 0);
  return run.Go(ArchiveName);
}

}  // namespace kavelin::unacev2
