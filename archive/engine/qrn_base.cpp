/*
 * Moves entry data between archive streams and output targets for the archive components, with
 * deciphering, checksums, progress, errors and cancel handled on the way. A decoder calls
 * ReadBlock and WriteBlock, which lead to ReadProc and ExtractWriteProc; both change the buffer in
 * place, and the write side ends in WriteData, which picks the target from FileAccessMethod.
 * Cipher keys and running checksums are shared through Context, so blocks must pass in stream
 * order. ReadExtraFieldHeader has to run on a ZIP header before its data are read, because the
 * cipher choice depends on the fields it finds. The rest looks after temporary files and replaces
 * a finished archive without exposing a half-written one.
 */
#include "archive/engine/qrn_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "archive/engine/qrn_aes.h"
#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_gbls.h"

namespace kavelin::archive {

namespace fs = std::filesystem;

// --- stopwatch ------------------------------------------------------------------------------

void TZipTimer::Start() {
  ElapsedTime = 0;
  start_ = Clock::now();
  started_ = true;
  suspended_ = false;
}

void TZipTimer::Stop() {
  if (!started_) return;
  ElapsedTime = std::chrono::duration<float>(Clock::now() - start_).count();
  started_ = false;
}

void TZipTimer::Suspend() {
  if (!started_) return;
  suspend_ = Clock::now();
  suspended_ = true;
}

void TZipTimer::Resume() {
  // Moving the start forward by the pause lets Stop use one subtraction. Started at 0, suspended
  // at 5 and resumed at 8, the start becomes 3, and a stop at 10 gives 7 seconds.
  if (!started_ || !suspended_) return;
  // The paused time does not count.
  start_ += Clock::now() - suspend_;
  suspended_ = false;
}

// --- construction -----------------------------------------------------------------------------

TZipCommon::TZipCommon(ArchiveHost* host)
    : TRegisterQuarn(host),
      SeedDataKeys(Context, skDataKeys),
      SeedHeaderKeys(Context, skHeaderKeys),
      CancelRef(&Cancel_) {
  // The four callbacks hold this object's address and call virtual methods, so a descendant's
  // override is reached through them. A copy of the callbacks must not outlive the component.
  ReadBlock = [this](TStream32& f, TStream32* s, void* buf, bool enc, std::uint8_t size, std::uint32_t count,
                     TDataType type) { return ReadProc(f, s, buf, enc, size, count, type); };
  WriteBlock = [this](TStream32* f, void* buf, bool enc, std::uint8_t size, std::uint32_t count, TDataType type) {
    return ExtractWriteProc(f, buf, enc, size, count, type);
  };
  CompressBlock = [this](TStream32* f, void* buf, bool enc, std::uint8_t size, std::uint32_t count,
                         TDataType type) { return CompressWriteProc(f, buf, enc, size, count, type); };
  Progress = [this](std::uint8_t by_file, std::uint8_t by_archive) { ProgressProc(by_file, by_archive); };
}

TZipCommon::~TZipCommon() = default;

void TZipCommon::SetAttribute(int Attr, bool On) {
  // Numbers outside 0 to 15 are ignored without a report.
  if (Attr < 0 || Attr > 15) return;
  const auto bit = static_cast<TqrnFileAttribute>(Attr);
  On ? Attributes.Include(bit) : Attributes.Exclude(bit);
}

void TZipCommon::SetAttributeEx(int Attr, bool On) {
  if (Attr < 0 || Attr > 15) return;
  const auto bit = static_cast<TqrnFileAttribute>(Attr);
  On ? AttributesEx.Include(bit) : AttributesEx.Exclude(bit);
}

// --- error reporting and cancel -------------------------------------------------------------------

void TZipCommon::RaiseErrorStr(const std::string& file, const std::string& extended, const std::string& volume,
                               int code) {
  // The handler may wait for the user, so its time is kept out of the elapsed time.
  Timer.Suspend();
  if (GetCancel()) code = msg::UserCanceled;
  if (OnError) OnError(*this, file, extended, volume, code);
  Timer.Resume();
}

void TZipCommon::RaiseError(const std::string& file, const std::string& extended, const std::string& volume,
                            int code) {
  RaiseErrorStr(file, extended, volume, code);
  // After a cancel this returns normally, so code behind a call to RaiseError still runs and must
  // cope with the failed state.
  if (!GetCancel()) throw E_RAISE(code);
}

void TZipCommon::SetCancel(bool Value) {
  *CancelRef = Value;
  // The flag is set before the report, so a handler that asks GetCancel already sees the cancel.
  // Clearing the flag reports nothing.
  if (Value) RaiseErrorStr(GetArchiveFile(), "", "0", msg::UserCanceled);
}

// --- progress --------------------------------------------------------------------------------------

void TZipCommon::ProgressProc(std::uint8_t ByFile, std::uint8_t ByArchive) {
  // The host handles its waiting events here, which gives a cancel the chance to arrive in the
  // middle of a long copy; the copy loops test GetCancel between blocks.
  Host().ProcessMessages();
  if (OnProgress) OnProgress(*this, ByFile, ByArchive);
}

namespace {
// Rounded to the nearest, a half to the even percentage, as every progress of the engine.
std::uint8_t Percent(std::int64_t part, std::int64_t total) { return CalcProgress64(part, total); }
}  // namespace

void TZipCommon::doBranchProgress(std::int64_t Done, std::int64_t EntrySize, std::int64_t ArchiveTotal) {
  try {
    // Both values are stored before the callback runs, so LastByFile and LastByArchive stay
    // current even when Progress is detached.
    LastByFile_ = Percent(Done, EntrySize);
    // The archive share comes from what is left: with a total of 1000 and 250 bytes left, 750 are
    // done and the result is 75.
    LastByArchive_ = Percent(ArchiveTotal - ArchiveBytesLeft, ArchiveTotal);
    if (Progress) Progress(LastByFile_, LastByArchive_);
  } catch (...) {
    // A failing progress handler must not end the operation.
  }
}

void TZipCommon::GlobalProgress(TStream32& Stream) {
  // The stream's position is measured against UnpackedSize, so the stream has to be one that
  // advances with the unpacked data.
  if (OnProgress) doBranchProgress(Stream.GetPosition(), UnpackedSize, TotalUnpackedSize);
}

// --- data callbacks --------------------------------------------------------------------------------

std::uint32_t TZipCommon::ReadProc(TStream32& f, TStream32*, void* Buf, bool IsEncrypted, std::uint8_t Size,
                                   std::uint32_t Count, TDataType) {
  if (Count == 0) return 0;
  // The stream counts in signed 32 bits, so a larger request is cut and the caller gets a short
  // count.
  const auto want = static_cast<std::int32_t>(std::min<std::uint32_t>(Count, INT32_MAX));
  const std::int32_t got = f.Read(Buf, want);
  const std::uint32_t n = got > 0 ? static_cast<std::uint32_t>(got) : 0;
  // Deciphering comes before the checksum, which therefore covers the plain bytes. Only the bytes
  // really read go through the cipher; running it over the unread tail would put the keys out of
  // step with the next block.
  UpdateEncryptBuffer(IsEncrypted, Buf, n);
  UpdateCrcBuffer(Size, Buf, n);
  return n;
}

bool TZipCommon::IsAesEntry() const {
  return AesHeader.present && AesHeader.VendorId == TAesHeader::kVendorAE && CompressMethod == 99;
}

void TZipCommon::UpdateEncryptBuffer(bool IsEncrypted, void* Buf, std::uint32_t Count) {
  if (!IsEncrypted || Count == 0) return;
  const TArcType t = ArcType();
  if (Bh_ArcType.Contains(t)) {
    qrnDecodeBuf(Context, false, Buf, Count);
  } else if (Zip_ArcType.Contains(t)) {
    // The cipher is told by the fields present, wherever they stand in the extra data.
    if (PkAesHeader.present) return;  // strong encryption: not deciphered here
    // An AES field that does not make a full AES entry leaves the data untouched. Falling through
    // to the traditional cipher would scramble them.
    if (AesHeader.present) {
      if (IsAesEntry()) qrnDecryptBuf(Context, Buf, Count);
      return;
    }
    qrnDecodeBuf(Context, false, Buf, Count);
  }
}

void TZipCommon::UpdateCrcBuffer(std::uint8_t Size, const void* Buf, std::uint32_t Count) {
  // A size other than 16 or 32 means no checksum and leaves both running values alone.
  if (Size == 16) Crc16_buf(Buf, Count, Context.Crc16Val);
  else if (Size == 32) Crc32_buf(Buf, Count, Context.Crc32Val);
}

std::uint32_t TZipCommon::ExtractWriteProc(TStream32* f, void* Buf, bool IsEncrypted, std::uint8_t Size,
                                           std::uint32_t Count, TDataType WriteType) {
  // Headers and other archive kinds pass through unchanged. ZIP data are deciphered in the
  // caller's buffer before WriteData sees them, so the target and the checksum both get plain
  // bytes.
  if (IsEncrypted && WriteType == dtData && Zip_ArcType.Contains(ArcType())) {
    if (EncryptionMethod >= emAES2_128 && EncryptionMethod <= emAES2_256)
      UpdateEncryptBuffer(true, Buf, Count);
    else if (EncryptionMethod == emZIP_v2)
      qrnDecodeBuf(Context, false, Buf, Count);
  }
  return WriteData(f, Buf, WriteType, Count, Size);
}

std::uint32_t TZipCommon::CompressWriteProc(TStream32* f, void* Buf, bool IsEncrypted, std::uint8_t Size,
                                            std::uint32_t Count, TDataType WriteType) {
  if (IsEncrypted && WriteType == dtData && (Bh_ArcType.Contains(ArcType()) || Zip_ArcType.Contains(ArcType()))) {
    auto* p = static_cast<std::uint8_t*>(Buf);
    // The bytes are enciphered in place, so the caller's buffer no longer holds the plain data
    // after the call.
    for (std::uint32_t i = 0; i < Count; ++i) p[i] = qrnEncodeByte(Context, p[i]);
  }
  return WriteData(f, Buf, WriteType, Count, Size);
}

std::uint32_t TZipCommon::WriteData(TStream32* Stream, const void* Buf, TDataType WriteType, std::uint32_t Count,
                                    std::uint8_t Size) {
  const auto* bytes = static_cast<const std::uint8_t*>(Buf);
  bool disk_full = false;
  // Writes one run to the chosen target; the bytes written.
  auto put = [&](const std::uint8_t* p, std::uint32_t n) -> std::uint32_t {
    if (n == 0) return 0;
    switch (FileAccessMethod) {
      case faFile:
      case faAppend:
      case faUserStream: {
        TStream32* target = FileAccessMethod == faUserStream ? OutUserStream : Stream;
        if (!target) return 0;
        const std::int32_t w = target->Write(p, static_cast<std::int32_t>(std::min<std::uint32_t>(n, INT32_MAX)));
        // Only a stream over a file handle can tell why a write fell short, so a full disk is
        // recognised for those alone. Other streams end in the general write error below.
        if (auto* h = dynamic_cast<THandleStream32*>(target);
            h && w < static_cast<std::int32_t>(n) && DiskFullError(h->LastError()))
          disk_full = true;
        return w > 0 ? static_cast<std::uint32_t>(w) : 0;
      }
      case faMemoryStream: {
        if (!OutMemoryStream) return 0;
        const std::int32_t w = OutMemoryStream->Write(p, static_cast<std::int32_t>(std::min<std::uint32_t>(n, INT32_MAX)));
        return w > 0 ? static_cast<std::uint32_t>(w) : 0;
      }
      case faPointer: {
        // Never past the end of the caller's block.
        if (!OutPointer) return 0;
        // With 60 bytes of room and 100 to write, 60 are copied and 60 returned, and the short
        // count is then reported as a write error.
        const std::uint32_t fit = static_cast<std::uint32_t>(std::min<std::size_t>(n, OutPointerCapacity));
        std::memcpy(OutPointer, p, fit);
        OutPointer += fit;
        OutPointerCapacity -= fit;
        return fit;
      }
      case faVerify:
      case faNul:
      case faSearch:
        // Decoded and counted, kept nowhere.
        return n;
      default:
        return 0;
    }
  };

  std::uint32_t written = 0;
  // The caller's memory block is left out: it gets the bytes as they are, so its use of capacity
  // equals the count decoded.
  const bool translate = AsciiTranslation && (FileAccessMethod == faFile || FileAccessMethod == faAppend ||
                                              FileAccessMethod == faMemoryStream || FileAccessMethod == faUserStream);
  if (translate) {
    // Runs end before each LF that does not follow a CR; such an LF is written as CR LF. The
    // count is the caller's only when every run went out whole.
    static const std::uint8_t kCrLf[2] = {'\r', '\n'};
    bool complete = true;
    std::uint32_t run = 0;
    // For "a", LF, "b", CR, LF the first run is "a", followed by a written CR LF; the second LF
    // follows a CR and stays in the last run of three bytes. Six bytes reach the target, yet the
    // result is 5, the count given.
    for (std::uint32_t i = 0; i < Count && complete; ++i) {
      if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
        if (put(bytes + run, i - run) != i - run || put(kCrLf, 2) != 2) complete = false;
        run = i + 1;
      }
    }
    if (complete && put(bytes + run, Count - run) != Count - run) complete = false;
    written = complete ? Count : 0;
  } else {
    written = put(bytes, Count);
  }

  if (disk_full) {
    FileCount = 0;
    // This throws unless the user cancelled, so the return below is reached only after a cancel.
    RaiseError(GetArchiveFile(), FileName, "0", msg::DiskFull);
    return written;
  }
  if (written < Count) {
    // The failed entry leaves the count of files. The report does not throw, so the decoder has to
    // notice the short count itself.
    if (FileCount > 0) --FileCount;
    RaiseErrorStr(FileName, "", GetArchiveFile(), msg::ErrorWritingToFile);
  } else if (WriteType == dtData) {
    // The checksum is taken from the caller's bytes and not from the translated ones, since added
    // CRs would make it differ from the value stored for the entry. A block that fell short is not
    // counted in.
    UpdateCrcBuffer(Size, Buf, Count);
  }
  return written;
}

bool TZipCommon::Close_OutFile(std::unique_ptr<TStream32>& Stream) {
  switch (FileAccessMethod) {
    case faFile:
    case faAppend:
      try {
        // Freeing the stream closes the file, and an exception on the way becomes a plain false.
        Stream.reset();
      } catch (...) {
        return false;
      }
      return true;
    case faMemoryStream:
    case faUserStream:
    // These targets belong to the caller, so the stream passed in is left alone.
    case faPointer:
      return true;
    default:
      return false;
  }
}

void TZipCommon::doWriteError() {
  RaiseError(FileName, "", "0", msg::ErrorWritingToFile);
}

// --- stored data ----------------------------------------------------------------------------------

std::int64_t TZipCommon::Unstore(TStream32& InStream, TStream32* OutStream, std::uint8_t CrcSize,
                                 const std::string&, const TInflateRec& Rec) {
  constexpr std::int64_t kChunk = 32768;
  const TArcType t = ArcType();
  const bool enciphered = (Rec.Flags & 1) != 0;
  // The read callback is told of a cipher for ARJ kinds, the write callback for BH and ZIP kinds.
  // Flagging a ZIP block on both sides would decipher it twice and move the keys on twice.
  const bool read_enc = enciphered && Arj_ArcType.Contains(t);
  const bool write_enc = enciphered && (Bh_ArcType.Contains(t) || Zip_ArcType.Contains(t));
  std::int64_t left = Rec.UnpackedSize;
  const std::int64_t size = left;
  // The lower bound of 1 keeps the buffer valid for an empty entry, for which the loop does not
  // run. An entry of 70000 bytes goes through in blocks of 32768, 32768 and 4464.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::clamp<std::int64_t>(left, 1, kChunk)));
  while (left > 0) {
    const auto chunk = static_cast<std::uint32_t>(std::min(left, kChunk));
    // The checksum kind is 0 here because the write callback takes the checksum; asking for it on
    // both sides would count each block twice.
    const std::uint32_t got = ReadBlock(InStream, nullptr, buf.data(), read_enc, 0, chunk, dtData);
    // The archive ended early. The bytes still missing are returned, which is how the caller
    // learns of it.
    if (got == 0) break;
    left -= got;
    // Stored data have the same size packed and unpacked, so the bytes read also measure progress
    // through the archive.
    ArchiveBytesLeft -= got;
    WriteBlock(OutStream, buf.data(), write_enc, CrcSize, got, dtData);
    if (size - left > 0) doBranchProgress(size - left, size, TotalPackedSize);
    if (GetCancel()) break;
  }
  return left;
}

// --- ZIP extra fields ------------------------------------------------------------------------------

void TZipCommon::ReadExtraFieldHeader(TStream32& Stream, std::uint32_t Length, TCentral64Hdr& Hdr, bool Central) {
  // All results are cleared before the length is looked at, so an entry without extra fields does
  // not inherit the cipher or sizes of the one before it.
  Hdr = TCentral64Hdr{};
  AesHeader = TAesHeader{};
  PkAesHeader = TPkAesHeader{};
  LastExtraFieldId = 0;
  if (Length == 0) return;
  std::vector<std::uint8_t> extra(Length);
  const std::int32_t got = Stream.Read(extra.data(), static_cast<std::int32_t>(std::min<std::uint32_t>(Length, INT32_MAX)));
  // The walk is bounded by the bytes really read, not by the length asked for, so a truncated
  // stream only shortens it.
  const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;

  // The 32-bit fields of the header being read; a ZIP64 value replaces the one holding 0xFFFFFFFF.
  std::uint8_t* head = Central ? CentralHeader.data() : LocalHeader.data();
  const std::size_t off_comp = Central ? TCentral::kCompressedSize : TLocal::kCompressedSize;
  const std::size_t off_uncomp = Central ? TCentral::kUncompressedSize : TLocal::kUncompressedSize;

  // A field needs four bytes for its id and size, so up to three stray bytes at the end are
  // ignored. Each pass moves on by at least four, which makes the loop end on any input.
  for (std::size_t p = 0; p + 4 <= n;) {
    const std::uint16_t id = GetU16(&extra[p]);
    const std::size_t declared = GetU16(&extra[p + 2]);
    Hdr.HeaderId = id;
    Hdr.DataSize = static_cast<std::uint16_t>(declared);
    LastExtraFieldId = id;
    const std::uint8_t* data = extra.data() + p + 4;  // may be the end when the field is empty
    // The field's data end where it says, or where the extra data end, whichever comes first.
    const std::size_t size = std::min(declared, n - (p + 4));
    std::size_t q = 0;
    auto take64 = [&](std::size_t field_offset, std::uint16_t& high) {
      // Only a 32-bit field filled with ones has a 64-bit value here. When it is not full nothing
      // is consumed, and the next value is read from the same place.
      if (GetU32(head + field_offset) != 0xFFFFFFFFu || q + 8 > size) return;
      PutU32(head + field_offset, GetU32(data + q));
      // The low 32 bits go into the header and 16 more into the high word, so 0x123456789 is kept
      // as 0x23456789 and 1. Bits above the 48th are dropped.
      high = GetU16(data + q + 4);
      q += 8;
    };
    switch (id) {
      case extra_id::kZip64:
        if (!Central && size >= 16 &&
            (GetU32(head + off_uncomp) == 0xFFFFFFFFu || GetU32(head + off_comp) == 0xFFFFFFFFu)) {
          // A local header's field holds both sizes, the uncompressed one first, even when only
          // one of the 32-bit fields is full.
          if (GetU32(head + off_uncomp) != 0xFFFFFFFFu) q = 8;
          take64(off_uncomp, Hdr.UncompressedHigh);
          // The position is set outright because take64 does not move it when the uncompressed
          // size was not full, and the compressed size stands at byte 8 either way.
          q = 8;
          take64(off_comp, Hdr.CompressedHigh);
          break;
        }
        // Values are present only for full fields, in this fixed order. If the offset alone is
        // full, the first two calls consume nothing and the offset is read from byte 0.
        take64(off_uncomp, Hdr.UncompressedHigh);
        take64(off_comp, Hdr.CompressedHigh);
        if (Central) take64(TCentral::kLocalHeaderOffset, Hdr.OffsetHigh);
        break;
      case extra_id::kStrongEncryption:
        // Presence alone matters here: UpdateEncryptBuffer leaves the data of such an entry as
        // they are.
        PkAesHeader.present = true;
        PkAesHeader.HeaderId = id;
        PkAesHeader.DataSize = static_cast<std::uint16_t>(declared);
        break;
      case extra_id::kQuarnHighWords:
        // This field puts the compressed high word first, the reverse of the ZIP64 order.
        if (size >= 4) {
          Hdr.CompressedHigh = GetU16(data);
          Hdr.UncompressedHigh = GetU16(data + 2);
        }
        if (Central && size >= 6) Hdr.OffsetHigh = GetU16(data + 4);
        break;
      case extra_id::kWinZipAes:
        // Set even when the field is too short to read, so that UpdateEncryptBuffer does not take
        // the entry for a traditionally enciphered one.
        AesHeader.present = true;
        if (size >= TAesHeader::kDataSize) {
          AesHeader.VendorVersion = GetU16(data);
          AesHeader.VendorId = GetU16(data + 2);
          AesHeader.Strength = data[4];
          AesHeader.Method = GetU16(data + 5);
        }
        break;
      default:
        break;
    }
    // The step uses the bounded size: a field declaring 20 bytes with 10 left ends the walk
    // exactly at the end of the data.
    p += 4 + size;
  }
}

std::int32_t TZipCommon::ReadFilename(TStream32& Stream, std::string& Dest, std::int32_t Len) {
  Dest.clear();
  // A negative length counts as none. For a longer name the stream is left after the first 255
  // bytes, not at the end of the name.
  const std::int32_t want = std::clamp(Len, 0, 255);
  if (want == 0) return 0;
  Dest.resize(static_cast<std::size_t>(want));
  const std::int32_t got = std::max(0, Stream.Read(Dest.data(), want));
  Dest.resize(static_cast<std::size_t>(got));
  return got;
}

// --- temporary files ---------------------------------------------------------------------------

std::string GetTempFileNameStr(const std::string& Dir) {
  std::error_code ec;
  fs::path folder = Dir;
  if (Dir.empty() || !fs::is_directory(folder, ec)) {
    folder = fs::temp_directory_path(ec);
    fs::create_directories(folder, ec);
  }
  std::string pattern = (folder / "qrnXXXXXX").string();
  // The pattern is rewritten in place with the name chosen, and the file already exists when the
  // call returns, so removing it is up to the caller.
  const int fd = ::mkstemp(pattern.data());
  // An empty name tells the caller that no file could be made.
  if (fd < 0) return {};
  ::close(fd);
  return pattern;
}

std::string TZipCommon::ReadTempDir() {
  std::error_code ec;
  // The folder is looked at on every call, since it may have been removed after it was set.
  if (!TempDir_.empty() && fs::is_directory(TempDir_, ec)) return TempDir_;
  TempDir_ = fs::temp_directory_path(ec).string();
  if (!TempDir_.empty() && TempDir_.back() != '/') TempDir_ += '/';
  return TempDir_;
}

void TZipCommon::SetTempDir(const std::string& Dir) {
  std::error_code ec;
  std::string dir = Dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (!dir.empty() && !fs::is_directory(dir, ec)) {
    const std::string text = dir + "\r\r" + std::string(LoadStr(msg::DirectoryNotExistCreate));
    if (Host().AskYesNo(Host().ApplicationTitle(), text))
      fs::create_directories(dir, ec);
    else
      dir.clear();
  }
  // Checked again because creating the folder may have failed; an empty name makes ReadTempDir
  // fall back to the system's folder.
  if (dir.empty() || !fs::is_directory(dir, ec)) dir.clear();
  TempDir_ = dir;
  if (TempDir_.empty()) ReadTempDir();
}

int TZipCommon::RenameFile(const std::string& From, const std::string& To) {
  // The error number is handed back so that TempFileMoveFile can tell a move across file systems
  // from other failures.
  return ::rename(From.c_str(), To.c_str()) == 0 ? 0 : errno;
}

bool TZipCommon::TempFileMoveFile(const std::string& Target, bool Move, const std::string& TempName) {
  if (Move) {
    // A rename replaces the target in one step: it is whole before and after.
    const int err = RenameFile(TempName, Target);
    if (err == 0) return true;
    if (err != EXDEV) {
      RaiseErrorStr(Target, TempName, "0", msg::ErrorWritingToFile);
      return false;
    }
    // The temporary folder is on another file system: the data travel as a copy.
  }
  if (!CopyOverTarget(Target, TempName)) return false;
  // The temporary file goes only after the copy has replaced the target, so one whole copy of the
  // data exists at each moment.
  if (Move) ::unlink(TempName.c_str());
  return true;
}

bool TZipCommon::CopyOverTarget(const std::string& Target, const std::string& TempName) {
  TFileStream32 in(TempName, fmOpenRead | fmShareDenyNone);
  if (in.Handle() < 0) throw EStreamError("Cannot open file \"" + TempName + "\"");
  struct stat st {};
  // A file made by mkostemp is open to its owner only, so the permissions of the temporary file
  // are noted here and applied before the rename.
  const mode_t mode = ::fstat(in.Handle(), &st) == 0 ? (st.st_mode & 07777) : 0644;

  // The copy is made beside the target and renamed over it once complete, so that the target
  // never holds half of the new data; on any failure the target and the temporary file stay.
  fs::path folder = fs::path(Target).parent_path();
  if (folder.empty()) folder = ".";
  std::string beside = (folder / ".qrnXXXXXX").string();
  // Lying in the target's own folder, the copy is on the same file system, which the final rename
  // depends on.
  const int fd = ::mkostemp(beside.data(), O_CLOEXEC);
  if (fd < 0) throw EStreamError("Cannot create file \"" + Target + "\"");
  THandleStream32 out(fd);
  bool ok = true;
  const std::int64_t size = in.GetSize();
  // The current-entry size and the running totals are overwritten, because progress now measures
  // this copy from its own start.
  UnpackedSize = TotalUnpackedSize = ArchiveBytesLeft = size;
  std::vector<std::uint8_t> buf(TStream32::kCopyChunk);
  std::int64_t done = 0;
  while (ok && done < size) {
    if (GetCancel()) {
      ok = false;
      break;
    }
    const std::int32_t got = in.Read(buf.data(), static_cast<std::int32_t>(buf.size()));
    // The size is known beforehand, so running out of input early is a failure just as a short
    // write is.
    if (got <= 0 || out.Write(buf.data(), got) != got) {
      ok = false;
      break;
    }
    done += got;
    ArchiveBytesLeft -= got;
    doBranchProgress(done, size, size);
  }
  const bool disk_full = DiskFullError(out.LastError());
  // The data are forced to disk before the rename; otherwise a crash could leave the target's name
  // on a file whose contents were not yet written.
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // The close stands first in the expression so that it runs even after a failure. Its result
  // counts too, as some write errors show up only then.
  ok = ::close(fd) == 0 && ok;
  ok = ok && RenameFile(beside, Target) == 0;
  if (!ok) {
    ::unlink(beside.c_str());
    // A cancel made through SetCancel has already been reported, so it is not reported a second
    // time as a write error.
    if (!GetCancel()) RaiseErrorStr(Target, TempName, "0", disk_full ? msg::DiskFull : msg::ErrorWritingToFile);
    return false;
  }
  return true;
}

}  // namespace kavelin::archive
