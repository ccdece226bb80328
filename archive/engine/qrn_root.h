// TRegisterQuarn, the root of every archive component: the archive's name and detected kind,
// the ZIP records found in it, the results of the detection, the header-cipher hooks of the
// family's enciphered ZIP variant, the volume numbering of split archives and the error report
// that every descendant overrides. TZipCommon (qrn_base.h) derives from it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "archive/engine/qrn_consts.h"
#include "archive/engine/qrn_context.h"
#include "archive/engine/qrn_disk.h"
#include "archive/engine/qrn_host.h"
#include "archive/engine/qrn_streams.h"
#include "archive/engine/qrn_zip_records.h"

namespace kavelin::archive {

class TRegisterQuarn;

// The enumerator's own name of a kind ("atZip"), for diagnostics and test reports.
std::string_view ArcTypeIdentifier(TArcType t);

// (Sender, FileName, ExtendedMsg, VolumeID, ECode)
using TOnError = std::function<void(TRegisterQuarn& Sender, const std::string& FileName,
                                    const std::string& ExtendedMsg, const std::string& VolumeID, int ECode)>;

// A tar header block as the tar probe reads it.
struct TTarHeader {
  static constexpr std::size_t kSize = 512, kChecksum = 148, kChecksumLength = 8, kTypeFlag = 156;
  std::array<std::uint8_t, kSize> bytes{};
};

class TRegisterQuarn : public ErrorReporter {
 public:
  explicit TRegisterQuarn(ArchiveHost* host = nullptr);
  virtual ~TRegisterQuarn() = default;
  TRegisterQuarn(const TRegisterQuarn&) = delete;
  TRegisterQuarn& operator=(const TRegisterQuarn&) = delete;

  ArchiveHost& Host() const { return *host_; }
  void SetHost(ArchiveHost* host);

  // --- fields -------------------------------------------------------------------------------
  bool EncryptHeaders = false;
  TOnDiskError OnDiskNotInDrive;      // the disk manager's no-disk handler; nothing sets it
  TOnError OnError;
  TOnDiskError OnDiskWriteProtected;  // the disk manager's write-protect handler; nothing sets it
  // Receives the ZIP archive comment during the central-directory search; not owned.
  TMainCommentStream* ArchiveComment = nullptr;
  // Displacement of the stored ZIP offsets: bytes in front of the archive that its offsets do
  // not count (a self-extractor's stub when the offsets were not adjusted).
  std::int64_t OffsetShift = 0;
  std::uint32_t ArchiveDate = 0;  // DOS date-time of the archive file
  std::int64_t ArchiveSize = 0;
  // Start of the archive's data or directory inside the file (for ZIP kinds the central
  // directory), -1 when none was found.
  std::int64_t OffsetStart = -1;
  // Where the ZIP ending record was found, -1 when none was.
  std::int64_t EndRecordPos = -1;
  std::int32_t* VolumeNumber;  // points at the component's own number unless a descendant moves it
  char VolumeLetter = 0;
  TLocal LocalHeader;
  TCentral CentralHeader;
  TEnd EndHeader;
  TQuarn_End64 End64Header;
  TWZip_END64 Zip64EndHeader;
  TWZipLocator Zip64Locator;
  TTarHeader TarHeader;
  THeaderTypeState HeadFlag;
  TDiskManager DiskManager;
  // What the engine's routines share during one operation of this component: running
  // checksums, both key sets of the traditional cipher, the AES object.
  EngineContext Context;

  // --- virtual operations --------------------------------------------------------------------
  virtual std::string GetArchiveFile() const { return ArchiveFile_; }
  // Detects the kind of the named file (a Linux path, taken as it is).
  virtual void SetArchiveFile(const std::string& name);
  // Detects the kind again; the value itself is ignored, so only detection sets the kind.
  virtual void SetArcType(TArcType value);
  TArcType ArcType() const { return ArcType_; }
  // Reports a problem through OnError; never raises.
  virtual void RaiseErrorStr(const std::string& FileName, const std::string& ExtendedMsg,
                             const std::string& VolumeID, int ECode) override;

  // --- operations ----------------------------------------------------------------------------
  bool GetZipCompatible() const { return true; }
  // Window bits for inflate: raw deflate.
  std::int8_t maxbits() const { return GetZipCompatible() ? -15 : 15; }
  std::int32_t ZipCmntBufSize() const { return ZipCmntBufSize_; }
  void SetZipCmntBufSize(std::int32_t value);
  bool GetEncryptHeaders() const { return EncryptHeaders; }

  static THeaderType VerSig(std::uint32_t value, THeaderType expected, bool& enciphered);
  static std::uint32_t DefSig(THeaderType kind, bool enciphered);
  static bool IsHeaderEncrypted(std::uint32_t value);
  static bool IsZipCompatible(std::uint32_t value);

  // The enciphered-header variant: a header is deciphered from the starting header keys; its
  // name and comment continue the same key stream.
  void DecodeHeader(std::span<std::uint8_t> record, THeaderType kind);
  void EncodeHeader(std::span<std::uint8_t> record, THeaderType kind);
  void DecodeFilename(std::span<std::uint8_t> name);
  void DecodeComment(std::span<std::uint8_t> comment);
  void EncodeFilename(std::span<std::uint8_t> name);
  void EncodeComment(std::span<std::uint8_t> comment);

  // Opens an existing archive for reading (others may do anything meanwhile); ArchiveSize is
  // its size, 0 when the open failed. True when the file could be opened.
  bool OpenArchive(std::unique_ptr<TFileStream32>& stream, const std::string& name);
  // Scans 4 blocks of 32 KB from position 15,000 for a local header; -1 when none.
  std::int64_t GetLocalDirOffset(TStream32& stream, bool& enciphered);
  // A self-extracting kind whose first header, at `FirstHeader`, stands behind bytes that are no
  // program (an executable starts with "MZ", or ELF's mark): those bytes are a damaged start of
  // the archive, or not the archive's at all.
  bool ForeignLead(TStream32& stream, std::int64_t FirstHeader) const;
  // The volume number and letter of a split archive, from the kind and the extension of the
  // archive file (of `Volume`, the volume a walk starts from, when given).
  void InitializeVolumeSet(const std::string& Volume = {});

  // Detection (qrn_detect.cpp).
  // The stream is read from wherever it stands; its read notification is off meanwhile.
  TArcType GetArcType(TStream32& stream);
  // The ZIP ending-record and central-directory search: the central directory's position, 0
  // when no ending record was found, -1 for an unusable central header (reported as 25114).
  std::int64_t GetCentralDirOffset(TStream32& stream);
  TArcType IsSFXZipped(TStream32& stream);
  std::int64_t doByteSearch(TStream32& stream, TArcType& kind, std::int64_t start);

 protected:
  std::string ArchiveFile_;
  TArcType ArcType_ = atNA;

 private:
  friend class Detector;
  ArchiveHost* host_;
  std::int32_t ZipCmntBufSize_ = 2000;
  std::int32_t OwnVolumeNumber_ = 0;
};

}  // namespace kavelin::archive
