/*
 * Decodes a gzip or compress file as a single entry and, when the output turns out to be a tar
 * archive and the handler agrees, extracts that archive too. _Extract turns the header into an
 * entry and runs it through ExtractEntry, and both decoders write through GateWrite. The gate
 * holds the first bytes until GateOpen can test them for a tar header, then Emit sends data to the
 * normal output or a temporary file. Each decoder ends with a GateOpen call, without which short
 * output would stay in the gate. The inner extraction starts only after the entry has passed and
 * its file is closed.
 */
#include "archive/extract/qrn_ungzip.h"

#include <algorithm>
#include <cctype>

#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_inflate64.h"
#include "archive/engine/qrn_tar_fields.h"
#include "archive/extract/qrn_delzw.h"
#include "archive/extract/qrn_untar.h"

namespace kavelin::archive {

namespace {

// Flag bits of byte 3 of a gzip member header. The optional fields they announce stand in the
// order extra, name, comment, so they have to be read in that order to find where the data start.
constexpr std::uint8_t kFhcrc = 0x02, kFextra = 0x04, kFname = 0x08, kFcomment = 0x10, kEncrypted = 0x20;

// The lambda takes an unsigned char because tolower is undefined for negative values, which bytes
// above 127 would be where char is signed.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The result includes the dot, and a dot inside a folder name does not count: "v1.2/data" gives an
// empty string. A name such as ".gz" is all extension, which leaves callers with an empty stem.
std::string Extension(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot);
}

// Reads a zero-terminated field through `next`, keeping at most 255 bytes; false when the data
// end before its zero.
template <class Next>
bool ZeroTerminated(Next&& next, std::string* keep) {
  for (;;) {
    int c = next();
    if (c < 0) return false;
    if (c == 0) return true;
    // Bytes past the 255th are still consumed, so the reader ends up just after the zero however
    // long the field is.
    if (keep && keep->size() < 255) keep->push_back(static_cast<char>(c));
  }
}

}  // namespace

std::string GzipOutputName(const std::string& ArchiveName, const std::string& StoredName, bool HasStoredName) {
  const std::string archive = BaseName(ArchiveName);
  const std::string arc_ext = Extension(archive);
  std::string name;
  if (HasStoredName && !StoredName.empty()) {
    name = StoredName;
  } else {
    name = archive.substr(0, archive.size() - arc_ext.size());
    // "x.tgz" holds "x.tar", as gzip -d names it.
    const std::string e = Lower(arc_ext);
    if (e == ".tgz" || e == ".taz") return name + ".tar";
    // An archive called just ".gz" has an empty stem, so its whole name is used rather than none.
    return name.empty() ? archive : name;
  }
  const std::string ext = Extension(name);
  if (Lower(ext) == ".tgz") return name.substr(0, name.size() - ext.size()) + ".tar";
  // A stored "notes.gz" inside "backup.gz" becomes "notes". ".tar" is exempt so that a gzipped
  // file itself named "a.tar" still yields a ".tar" name, and the length test keeps a name that is
  // nothing but the extension.
  if (Lower(ext) != ".tar" && Lower(ext) == Lower(arc_ext) && name.size() > ext.size())
    return name.substr(0, name.size() - ext.size());
  return name;
}

std::string DosDots(const std::string& Name) {
  std::string out = Name;
  const std::size_t slash = out.find_last_of("/\\");
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = out.rfind('.');
  // Without a dot in the last path component there is no extension to keep apart. Otherwise
  // "v1.2/a.b.tar" becomes "v1.2/a_b.tar", the folder part left as it is.
  if (dot == std::string::npos || dot < start) return out;
  for (std::size_t i = start; i < dot; ++i)
    if (out[i] == '.') out[i] = '_';
  return out;
}

void TUnGZip::_Extract(TStream32& s) {
  HeaderList.Init();
  Timer.Suspend();
  std::uint8_t h[10] = {};
  s.SetPosition(0);
  const std::int32_t got = s.Read(h, sizeof h);
  // The two bytes are combined low byte first, so 1F 8B on disk compares as 0x8B1F below.
  const std::uint16_t magic = static_cast<std::uint16_t>(h[0] | (h[1] << 8));
  FileMagic = magic;
  if (got < 2 || !IsGZipSignAttr(magic) || GetCancel()) {
    Timer.Resume();
    return;
  }
  const std::int64_t size = s.GetSize();
  const bool gzip = magic == 0x8B1F || magic == 0x9E1F;
  const std::uint8_t flg = h[3];
  TNativeEntry e;
  // Each gzip member has its own CRC, checked in InflateMembers, so ExtractEntry is given no
  // checksum for the entry as a whole.
  e.crc_kind = 0;
  e.attr = 0x20;
  e.dos = ArchiveDosDate();
  e.packed = size;
  std::int64_t pos = 10;
  std::string stored;
  bool header_ok = true;
  if (gzip) {
    if (got < 10) header_ok = false;
    // Seeks before each byte, so `pos` alone decides where reading goes on. After the last field
    // it is the offset of the compressed data.
    auto next = [&]() -> int {
      std::uint8_t c;
      s.SetPosition(pos);
      if (s.Read(&c, 1) != 1) return -1;
      ++pos;
      return c;
    };
    // The extra field is skipped by its two-byte length, low byte first: with a length of 6, pos
    // goes from 10 to 18.
    if (header_ok && (flg & kFextra)) {
      std::uint8_t x[2];
      s.SetPosition(pos);
      if (s.Read(x, 2) != 2) header_ok = false;
      pos += 2 + (x[0] | (x[1] << 8));
    }
    if (header_ok && (flg & kFname)) header_ok = ZeroTerminated(next, &stored);
    if (header_ok && (flg & kFcomment)) header_ok = ZeroTerminated(next, nullptr);
    const std::uint32_t mtime = h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<std::uint32_t>(h[7]) << 24);
    // A zero time means none was stored, and the entry keeps the archive file's own date.
    if (mtime) e.dos = UnixDosDate(mtime);
    // 18 bytes are the smallest member frame: a 10-byte header and an 8-byte trailer. The size
    // read here feeds the totals; with several members it describes the last one only, and it is
    // stored modulo 2^32.
    if (size >= 18) {
      std::uint8_t t[8];
      s.SetPosition(size - 8);
      if (s.Read(t, 8) == 8) {
        e.crc = t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<std::uint32_t>(t[3]) << 24);
        e.unpacked = t[4] | (t[5] << 8) | (t[6] << 16) | (static_cast<std::int64_t>(t[7]) << 24);
      }
    }
    e.method = h[2];
  } else {
    // The compress format stores no unpacked size, so the packed size stands in for it in the
    // totals.
    e.unpacked = size;
  }
  // The OEM conversion is considered only when the gzip header has a name field; without one the
  // name comes from the archive's path.
  e.name = _OemToCharFilter(GzipOutputName(GetArchiveFile(), stored, (flg & kFname) && gzip),
                            TranslateOemChar && gzip && (flg & kFname));
  // A target drive with 8.3 names ("msdos"; "vfat" keeps long names) takes one dot.
  if (WriteToFile() && DiskManager.GetVolumeInfo(ExtractDir().empty() ? GetArchiveFile() : ExtractDir()) &&
      DiskManager.VolumeInfo.FileSystemName == "msdos")
    e.name = DosDots(e.name);
  // A refusal is only recorded here. ExtractEntry reports it between the entry's begin and end
  // events, so the file is still matched against the masks first. A damaged header takes
  // precedence over what its flags say.
  if (!gzip && magic != 0x9D1F) {
    e.refuse_code = msg::UnsupportedCompressionMethod;
  } else if (gzip && !header_ok) {
    e.refuse_code = msg::BadFileHeader;
  } else if (gzip && (flg & kFhcrc)) {
    e.refuse_code = msg::MultiPartGzip;
  } else if (gzip && (flg & kEncrypted)) {
    e.refuse_code = msg::PasswordProtected;
  } else if (gzip && e.method != 8) {
    e.refuse_code = msg::UnsupportedCompressionMethod;
  }
  const bool listed = Select(e.name, 0, 0x80, e.packed, e.unpacked, e.dos);
  Timer.Resume();
  if (!listed) {
    HeaderList.DONE();
    return;
  }
  ArchiveBytesLeft = TotalUnpackedSize;
  const std::int64_t data_pos = pos;
  // Kept because both the header and AskNestedTar may switch the translation off for this entry;
  // the normal way out and the exception path each put it back.
  const bool ascii = AsciiTranslation;
  // (XFL bit 1)
  if (gzip && (h[8] & 0x02)) AsciiTranslation = false;
  NestedGate gate;
  // While the tar archive is extracted in turn, its entries report themselves; the gzip entry
  // is reported only when it fails.
  const TOnEnd on_end = OnEnd;
  if (on_end)
    OnEnd = [&gate, on_end](TRegisterQuarn& sender, const std::string& name, bool pass) {
      if (!gate.untar || !pass) on_end(sender, name, pass);
    };
  bool pass = false;
  try {
    pass = ExtractEntry(e, [&](TStream32* out) {
      if (gzip) return InflateMembers(s, out, data_pos, gate);
      // UnLzw starts at the very beginning of the file, magic included, unlike the gzip branch,
      // which starts after the header.
      s.SetPosition(0);
      TDecodeIo io = Io(s, out, 32);
      io.Write = [this, &gate, out](const void* buf, std::uint32_t n) { return GateWrite(gate, out, buf, n); };
      const TDecodeResult r = UnLzw(io, size);
      // GateOpen runs before Finished so that output too short to have opened the gate is written
      // even when the decoder reports damage.
      return GateOpen(gate, out, r == TDecodeResult::Ok) && Finished(r);
    });
  } catch (...) {
    OnEnd = on_end;
    AsciiTranslation = ascii;
    throw;
  }
  // The original handler must be back before ExtractNestedTar copies OnEnd. With the wrapper still
  // in place, gate.untar would silence the end event of each inner entry that passes.
  OnEnd = on_end;
  AsciiTranslation = ascii;
  // Closes the temporary file before it is opened by name as a tar archive or erased.
  gate.temp.reset();
  if (pass && gate.untar) ExtractNestedTar(gate);
  // A tar archive of our own is never left half-written.
  if (!gate.temp_name.empty() && (!pass || GzTarDeleteOptions == doFinal)) _EraseFile(gate.temp_name, doFinal);
  HeaderList.DONE();
}

// Returns n for bytes that are merely held, so the decoder carries on as if they were written.
// With a 512-byte tar block and two writes of 400, the first is held; the second makes 800, which
// opens the gate and sends out all 800 at once.
std::uint32_t TUnGZip::GateWrite(NestedGate& gate, TStream32* out, const void* buf, std::uint32_t n) {
  if (gate.decided) return Emit(gate, out, buf, n);
  const auto* p = static_cast<const std::uint8_t*>(buf);
  gate.held.insert(gate.held.end(), p, p + n);
  if (gate.held.size() <= catalogue::TarBlock::kSize) return n;
  return GateOpen(gate, out, true) ? n : 0;
}

bool TUnGZip::GateOpen(NestedGate& gate, TStream32* out, bool ask) {
  if (gate.decided) return true;
  // Set before anything is asked or written, so the gate opens once and later calls return true
  // without effect.
  gate.decided = true;
  // The test takes a block larger than one tar header.
  if (ask && gate.held.size() > catalogue::TarBlock::kSize) {
    const catalogue::Bytes b(gate.held.data(), catalogue::TarBlock::kSize);
    // AskNestedTar has to come before the held bytes are emitted, since it may redirect them to a
    // temporary file. A block of zeros is not taken for a header, whatever its checksum test would
    // say.
    if (!catalogue::AllZero(b) && catalogue::ChecksumOk(b)) AskNestedTar(gate);
  }
  const std::vector<std::uint8_t> held = std::move(gate.held);
  const auto n = static_cast<std::uint32_t>(held.size());
  return n == 0 || Emit(gate, out, held.data(), n) == n;
}

std::uint32_t TUnGZip::Emit(NestedGate& gate, TStream32* out, const void* buf, std::uint32_t n) {
  if (!gate.temp) return WriteBlock(out, const_cast<void*>(buf), false, 32, n, dtData);
  const std::int32_t w = gate.temp->Write(buf, static_cast<std::int32_t>(n));
  if (w != static_cast<std::int32_t>(n)) {
    RaiseErrorStr(FileName, "", gate.temp_name, msg::ErrorWritingToFile);
    return w > 0 ? static_cast<std::uint32_t>(w) : 0;
  }
  // InflateMembers compares Context.Crc32Val with the trailer, so bytes that bypass WriteBlock
  // have to be added to it here.
  UpdateCrcBuffer(32, buf, n);
  return n;
}

void TUnGZip::AskNestedTar(NestedGate& gate) {
  // A tar archive is extracted in turn to disk, to a memory stream of files, and for a check; to
  // the other targets (one stream, a block, nowhere) it goes as the one file it is.
  auto* memory = dynamic_cast<TDecompMemoryStream*>(OutMemoryStream);
  if (!(WriteToFile() || FileAccessMethod == faVerify || FileAccessMethod == faSearch ||
        (FileAccessMethod == faMemoryStream && memory)))
    return;
  if (!OnNestedTarFile) {
    // A note, not the entry's failure: the entry goes on as the one file it is.
    TZipCommon::RaiseErrorStr(FileName, "OnNestedTarFile", VolumeName, msg::RequiredEventNotAssigned);
    return;
  }
  bool untar = false;
  // The time the handler takes to answer is kept out of the extraction time.
  Timer.Suspend();
  OnNestedTarFile(*this, FileName, untar);
  Timer.Resume();
  if (!untar || GetCancel()) return;
  if (!WriteToFile()) {
    // A name of our own in TempDir: nothing there is replaced or asked about.
    gate.temp_name = GetTempFileNameStr(ReadTempDir());
    if (!gate.temp_name.empty()) gate.temp = std::make_unique<TFileStream32>(gate.temp_name, fmCreate);
    // When the temporary file cannot be opened, the gate is put back to its plain state: the
    // stream is closed before the erase, and the cleared name keeps _Extract from erasing it
    // again. `untar` stays false, so the data go out as an ordinary entry.
    if (!gate.temp || gate.temp->Handle() < 0) {
      RaiseErrorStr(gate.temp_name, "", VolumeName, msg::ErrorOpeningFile);
      gate.temp.reset();
      if (!gate.temp_name.empty()) _EraseFile(gate.temp_name, doFinal);
      gate.temp_name.clear();
      return;
    }
    // The gzip entry leaves nothing in the memory stream: the tar's entries go there.
    DropMemoryItem();
  }
  // Set last, once the destination is ready, because it both hides the gzip entry's successful end
  // event and makes _Extract start the inner extraction.
  gate.untar = true;
  // The tar archive's bytes go out as they are.
  AsciiTranslation = false;
}

bool TUnGZip::InflateMembers(TStream32& s, TStream32* out, std::int64_t data_pos, NestedGate& gate) {
  const std::int64_t size = s.GetSize();
  // A length in the header can point beyond the end of the file.
  if (data_pos > size) {
    RaiseErrorStr(FileName, "", VolumeName, msg::ErrorReadingFile);
    return false;
  }
  s.SetPosition(data_pos);
  std::uint32_t member_size = 0;
  bool members_ok = true;
  // The first failure found in a callback is kept here and raised once, after Inflate has
  // returned.
  int report = 0;
  TInflateProc procs;
  procs.Read = ReadBlock;
  // Counts the bytes of the current member, held ones included. The 32-bit counter wraps just as
  // the size in the trailer does.
  procs.Write = [&](TStream32* f, void* buf, bool, std::uint8_t, std::uint32_t n, TDataType) {
    const std::uint32_t w = GateWrite(gate, f, buf, n);
    member_size += w;
    return w;
  };
  procs.Progress = Progress;
  procs.ArchiveBytesLeft = &ArchiveBytesLeft;
  procs.Cancel = CancelRef;
  // Called at the end of each member's compressed data. True means another header has been
  // consumed and decoding goes on; false ends it, with members_ok telling a normal end from a
  // failed one.
  procs.MemberEnd = [&](InflateInput& in) {
    // The bytes held for the nested-tar test count in the member's CRC.
    if (!GateOpen(gate, out, true)) {
      members_ok = false;
      return false;
    }
    std::uint8_t t[8];
    for (auto& c : t) {
      if (!in.Byte(c)) {
        report = msg::ErrorReadingFile;
        members_ok = false;
        return false;
      }
    }
    const std::uint32_t crc = t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<std::uint32_t>(t[3]) << 24);
    const std::uint32_t isize = t[4] | (t[5] << 8) | (t[6] << 16) | (static_cast<std::uint32_t>(t[7]) << 24);
    if (crc != ~Context.Crc32Val || isize != member_size) {
      report = msg::CrcCheckFailed;
      members_ok = false;
      return false;
    }
    // Another member follows when 18 or more bytes are left and they start with a gzip magic;
    // anything else after the last member (zeros, junk) is not data.
    const std::int64_t left = static_cast<std::int64_t>(in.size()) + (size - data_pos - in.TotalRead());
    // With 5 bytes left, 1F 8B fails the entry, while five zeros end it normally. A single
    // remaining 1F also counts as a cut member.
    if (left < 18) {
      // Fewer bytes than a member takes, starting as one does: a member cut short.
      std::uint8_t m0 = 0, m1 = 0;
      if (left >= 1 && in.Byte(m0) && m0 == 0x1F && (left == 1 || (in.Byte(m1) && (m1 == 0x8B || m1 == 0x9E)))) {
        report = msg::ErrorReadingFile;
        members_ok = false;
      }
      return false;
    }
    std::uint8_t h[10];
    for (auto& c : h)
      if (!in.Byte(c)) return false;
    if (h[0] != 0x1F || (h[1] != 0x8B && h[1] != 0x9E)) return false;
    // From here the magic has matched, so the bytes count as a member and a header that cannot be
    // handled fails the entry, even though earlier members are already written. 0xC0 covers the
    // reserved flag bits.
    if (h[2] != 8 || (h[3] & (kFhcrc | kEncrypted | 0xC0))) {
      report = h[2] != 8 ? msg::UnsupportedCompressionMethod : (h[3] & kFhcrc) ? msg::MultiPartGzip : msg::BadFileHeader;
      members_ok = false;
      return false;
    }
    // Takes bytes from the decoder's own buffer instead of seeking in the stream, which leaves the
    // buffer exactly at the next member's compressed data.
    auto next = [&]() -> int {
      std::uint8_t c;
      return in.Byte(c) ? c : -1;
    };
    bool ok = true;
    if (h[3] & kFextra) {
      const int lo = next(), hi = next();
      if (lo < 0 || hi < 0) ok = false;
      for (int n = ok ? lo | (hi << 8) : 0; n > 0 && ok; --n) ok = next() >= 0;
    }
    if (ok && (h[3] & kFname)) ok = ZeroTerminated(next, nullptr);
    if (ok && (h[3] & kFcomment)) ok = ZeroTerminated(next, nullptr);
    if (!ok) {
      report = msg::ErrorReadingFile;
      members_ok = false;
      return false;
    }
    member_size = 0;
    return true;
  };
  // The trailer's size covers one member and is stored modulo 2^32, so the record carries the
  // catalogue's maximum as the unpacked size.
  TInflateRec rec{0, 8, size - data_pos, catalogue::kMaxSize, TotalUnpackedSize};
  int r = 0;
  const bool inflated = Inflate(Context, s, out, rec, false, procs, &r);
  // Flushes what is still held after decoding stopped early. `ask` is false, so an incomplete
  // stream does not raise the nested-tar question.
  if (!GateOpen(gate, out, false)) members_ok = false;
  // A reason already set by MemberEnd wins over the decoder's code. Codes other than these two
  // leave report at 0 and raise nothing here.
  if (!inflated && report == 0)
    report = r == irEndOfInput ? msg::ErrorReadingFile : r == irBadData ? msg::BadBlock : 0;
  if (report != 0 && !GetCancel()) RaiseErrorStr(FileName, "", VolumeName, report);
  return inflated && members_ok;
}

// Runs a separate TUnTar over the tar file, sharing this extractor's settings and handlers so that
// its events reach the same caller. The file is the entry's own output when extracting to disk,
// else the temporary one.
void TUnGZip::ExtractNestedTar(NestedGate& gate) {
  const std::string tar = gate.temp_name.empty() ? FileName : gate.temp_name;
  TUnTar inner(&Host());
  inner.SetArchiveFile(tar);
  if (inner.ArcType() != atTar) {
    RaiseErrorStr(tar, "", VolumeName, msg::ErrorOpeningFile);
    return;
  }
  inner.SetExtractDir(ExtractDir());
  inner.SetTempDir(ReadTempDir());
  inner.UseStoredDirs = false;
  // The masks that chose the gzip entry choose among the tar's entries too.
  inner.FileSpec = FileSpec;
  inner.RecurseDirs = RecurseDirs;
  inner.ConfirmOverwrites = ConfirmOverwrites;
  inner.OverwriteMode = OverwriteMode;
  inner.DateAttribute = DateAttribute;
  inner.RestoreFileAttr = RestoreFileAttr;
  inner.OnProgress = OnProgress;
  inner.OnBegin = OnBegin;
  inner.OnEnd = OnEnd;
  inner.OnError = OnError;
  inner.OnFileExists = OnFileExists;
  inner.OnRenameFile = OnRenameFile;
  // A cancel reaches the inner extraction.
  inner.CancelRef = CancelRef;
  std::int32_t n = 0;
  if (FileAccessMethod == faFile)
    n = inner.Extract();
  else if (FileAccessMethod == faVerify || FileAccessMethod == faSearch)
    n = inner.ExtractToVerify();
  else if (FileAccessMethod == faMemoryStream)
    n = inner.ExtractToMemoryStream(dynamic_cast<TDecompMemoryStream*>(OutMemoryStream));
  // The inner count replaces the gzip entry's own, so the caller sees the number of tar entries
  // extracted.
  FileCount = n;
  // The tar archive on disk is the archive from now on; a temporary one goes.
  if (n > 0 && OnChangeArchive && gate.temp_name.empty()) OnChangeArchive(*this, tar, atTar);
}

}  // namespace kavelin::archive
