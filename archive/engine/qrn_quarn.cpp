/*
 * Lists an archive by walking its headers and reporting entries through events. The Activate forms
 * claim the busy flag with StartWalk, settle the kind and the stream, then hand over to Walk,
 * which has MakeReader choose a reader and feeds it one header at a time. BufferedInput stands
 * between reader and stream, and NextVolume swaps the stream under a running reader. The query
 * methods run the same walk with most handlers replaced by empty ones, then read the current-entry
 * fields, so one object can run only one walk at a time.
 */
#include "archive/engine/qrn_quarn.h"

#include <algorithm>
#include <filesystem>

#include "archive/engine/qrn_catalogue.h"
#include "archive/engine/qrn_gbls.h"

namespace kavelin::archive {

namespace fs = std::filesystem;

namespace catalogue {

// Works in passes that copy from the window, read directly or refill the window, so a short read
// by the stream just leads to another pass. With 4 bytes left in the window and 10 asked for, one
// pass copies 4, the next refills at pos + 4 and the third copies 6. A result below n means that
// the stream ended or failed, or that the arguments were refused at the start.
std::size_t BufferedInput::ReadAt(std::int64_t pos, void* dst, std::size_t n) {
  if (!stream_ || pos < 0 || n == 0) return 0;
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t at = pos + static_cast<std::int64_t>(done);
    if (at >= start_ && at < start_ + static_cast<std::int64_t>(have_)) {
      const std::size_t off = static_cast<std::size_t>(at - start_);
      const std::size_t k = std::min(n - done, have_ - off);
      std::memcpy(out + done, window_.data() + off, k);
      done += k;
      continue;
    }
    const std::size_t want = n - done;
    if (want >= kWindow / 2) {
      // A large block goes straight into the caller's memory (the entry data an extractor reads
      // in pieces of 32 KB).
      if (stream_->Seek(at, soBeginning) != at) break;
      const std::int32_t got = stream_->Read(out + done, static_cast<std::int32_t>(std::min<std::size_t>(want, 1 << 30)));
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
      continue;
    }
    // Emptied before start_ moves: if the seek or the read fails, the old bytes would otherwise
    // pass for data at the new position.
    have_ = 0;
    start_ = at;
    if (stream_->Seek(at, soBeginning) != at) break;
    const std::int32_t got = stream_->Read(window_.data(), static_cast<std::int32_t>(kWindow));
    if (got <= 0) break;
    have_ = static_cast<std::size_t>(got);
  }
  return done;
}

// On false, out still has length n but only its front part was read, so its contents must not be
// used.
bool BufferedInput::ReadExact(std::int64_t pos, std::size_t n, std::string& out) {
  out.resize(n);
  return ReadAt(pos, out.data(), n) == n;
}

void KindReader::ReportDirect(std::int64_t offset) {
  // Used by the one-entry kinds (gzip): the report without pumping or the cancel test.
  q.EntryOffset = offset;
  if (q.mode_ == opFileOnly) {
    AddToQueryList(q.FileName);
    return;
  }
  if (!q.OnRead) return;
  ++q.reported_;
  if (q.OnReadBegin) q.OnReadBegin(q);
  q.OnRead(q, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(q.FileCount));
  if (q.OnReadEnd) q.OnReadEnd(q);
}

// A refusal sets the cancel flag, which ends the loop in Walk; VolumeName changes only on success.
// The reader's stream pointer and its buffered window belong to the old file, so both are switched
// before anything reads again.
bool KindReader::NextVolume() {
  std::string name = q.VolumeName;
  if (!q.doGetNextVolume(volume, name) || !volume || volume->Handle() < 0) {
    if (!q.GetCancel()) q.SetCancel(true);
    return false;
  }
  q.VolumeName = name;
  stream = volume.get();
  in.Reset(stream);
  end = q.ArchiveSize;
  NoteVolume();
  return true;
}

// A kind without a case gives null, and Walk then lists nothing but still sends its closing
// events.
std::unique_ptr<KindReader> MakeReader(TQuarn& q, TArcType kind, TStream32& stream) {
  switch (kind) {
    case atJar:
    case atJarExe:
    case atZip:
    case atZipExe:
    case atZipDS:
    case atZipMV:
      return MakeZipReader(q);
    case atTar:
      return MakeTarReader(q);
    case atGZip:
      return MakeGzipReader(q);
    case atRar:
    case atRarExe:
      return MakeRarReader(q, stream);
    case atArj:
    case atArjExe:
      return MakeArjReader(q);
    case atLha:
    case atLhaExe:
    case atLzh:
    case atLzhExe:
      return MakeLhaReader(q);
    case atCab:
    case atCabExe:
      return MakeCabReader(q);
    case atAce:
    case atAceExe:
      return MakeAceReader(q);
    case atArc:
    case atArcExe:
      return MakeArcReader(q, false);
    case atPak:
    case atPakExe:
      return MakeArcReader(q, true);
    case atZoo:
      return MakeZooReader(q);
    case atBh:
    case atBhExe:
      return MakeBhReader(q);
    case atHA:
      return MakeHaReader(q);
    case atMsGZ:
      return MakeMsgzReader(q);
    case atUUE:
    case atB64:
      return MakeTextReader(q);
    default:
      return nullptr;
  }
}

}  // namespace catalogue

namespace {

// Clears the busy flag however a walk ends.
struct BusyGuard {
  bool& busy;
  ~BusyGuard() { busy = false; }
};

}  // namespace

// Refuses a nested walk, such as one started by a handler. A RequestCancel made before this call
// is forgotten. Callers create their BusyGuard only after true, so a refused call does not clear
// the flag of the walk in progress.
bool TQuarn::StartWalk() {
  if (busy_) return false;
  busy_ = true;
  cancel_request_.store(false, std::memory_order_relaxed);
  *CancelRef = false;
  return true;
}

TQuarn::TQuarn(ArchiveHost* host) : TZipCommon(host) {
  SetZipCmntBufSize(32000);
  ShowEmptyDirs = false;
  RecurseDirs = true;
  ArchiveComment = &comment_stream_;
}

TQuarn::~TQuarn() = default;

bool TQuarn::SetFilename(const std::string& Name) {
  FileName = _OemToCharFilter(Name, TranslateOemChar);
  return true;
}

std::string TQuarn::AttrText() const {
  return FileAttrToString(ExternalAttr, '_') + " (" + std::to_string(ExternalAttr) + ")";
}

// Messages are handled first, so a cancel that arrives during them keeps this entry from being
// reported. In file-only mode the name goes to the list without the closing '\' that folders get
// below, and reported_ stays unchanged.
void TQuarn::ReportEntry(std::int64_t Offset) {
  Host().ProcessMessages();
  if (cancel_request_.load(std::memory_order_relaxed) && !GetCancel()) SetCancel(true);
  if (GetCancel()) return;
  EntryOffset = Offset;
  if (mode_ == opFileOnly) {
    if (query_list_) query_list_->push_back(FileName);
    return;
  }
  if (!OnRead) return;
  ++reported_;
  if (IsFolder && (FileName.empty() || FileName.back() != '\\')) FileName += '\\';
  if (OnReadBegin) OnReadBegin(*this);
  OnRead(*this, static_cast<std::uint32_t>(Offset), static_cast<std::uint32_t>(FileCount));
  if (OnReadEnd) OnReadEnd(*this);
}

// The closing events are sent even after an exception inside the try block, and OffsetStart and
// Progress are put back so that the walk can be repeated. The result is false only for such an
// exception: a cancelled walk, or one whose reader declines in Setup, returns true.
bool TQuarn::Walk(TStream32& Stream, bool own_file) {
  bool ok = true;
  // The walk moves OffsetStart from header to header and the volume number from volume to
  // volume; the next walk starts where this one did.
  const std::int64_t first_header = OffsetStart;
  if (own_file) InitializeVolumeSet(VolumeName);
  const TProgress saved_progress = Progress;
  Progress = {};
  archive_comment_.clear();
  declared_entries_ = -1;
  volumes_read_ = 1;
  reported_ = 0;
  FileComment.clear();
  if (OnActivate) OnActivate(*this);
  Timer.Start();
  std::unique_ptr<catalogue::KindReader> reader;
  try {
    // The common preparation of every kind.
    FileCount = 0;
    FileCRC = 0;
    FileDateTime = kNoDateTime;
    ArchiveSize = Stream.GetSize();
    PackedSize = UnpackedSize = 0;
    Ratio = 0;
    TotalPackedSize = TotalUnpackedSize = 0;
    CompressMethodStr.clear();
    IsFolder = false;
    EntryOffset = 0;
    reader = catalogue::MakeReader(*this, ArcType(), Stream);
    if (reader) {
      reader->stream = &Stream;
      reader->in.Reset(&Stream);
      reader->end = ArchiveSize;
      reader->pos = reader->walk_start = OffsetStart < 0 ? 0 : OffsetStart;
      if (reader->Setup()) {
        std::vector<std::uint8_t> hdr;
        // Record has to move pos, zero header_size or cancel, or the same header would be read
        // again without end. The end is tested anew on each turn because NextVolume changes it.
        while (reader->header_size != 0 && reader->pos < reader->end && reader->pos >= 0) {
          if (cancel_request_.load(std::memory_order_relaxed) && !GetCancel()) SetCancel(true);
          if (GetCancel()) break;
          OffsetStart = reader->pos;
          hdr.resize(reader->header_size);
          const std::size_t got = reader->in.ReadAt(reader->pos, hdr.data(), hdr.size());
          // A header cut short by the end of the stream is still passed on with its real length,
          // so Record must go by the size it gets.
          if (got == 0) break;
          reader->Record(catalogue::Bytes(hdr.data(), got));
        }
        if (!GetCancel()) {
          // An entry that claims more data than there is leaves pos beyond the end: with an end of
          // 1000, a pos of 1200 is an error and exactly 1000 a normal finish. A reader that has
          // set ended is exempt.
          if (!reader->ended && reader->pos > reader->end)
            RaiseErrorStr(GetArchiveFile(), "", "0", msg::ErrorReadingFile);
          else
            reader->Finish();
        }
      }
    }
  } catch (const std::exception&) {
    ok = false;
  }
  Timer.Stop();
  reader.reset();
  OffsetStart = first_header;
  if (OnTotals) {
    OnTotals(*this, TotalUnpackedSize, TotalPackedSize,
             static_cast<std::int32_t>(CalcRatio(TotalPackedSize, TotalUnpackedSize)), FileCount);
  }
  if (OnDeactivate) OnDeactivate(*this);
  if (OnElapsedTime) OnElapsedTime(*this, Timer.ElapsedTime);
  Progress = saved_progress;
  return ok;
}

// For RAR and ARJ sets, name remains the chosen file for error reports, while walked and
// VolumeName may move to the first volume.
bool TQuarn::Activate() {
  if (!StartWalk()) return false;
  const BusyGuard guard{busy_};
  VolumeName = GetArchiveFile();
  std::string name = GetArchiveFile();
  std::error_code ec;
  if (name.empty() || !fs::exists(name, ec)) {
    RaiseErrorStr(name, "", "0", msg::FileNotFound);
    return false;
  }
  if (!OnRead) {
    RaiseErrorStr(name, "OnRead", "0", msg::RequiredEventNotAssigned);
    return false;
  }
  // A volume of a ZIP split set is listed from the set's last volume; when that is not beside
  // it, it is asked for, and the set is listed from the volume given.
  if (AskZipSetLastVolume() == TLastVolume::Given) VolumeName = name = GetArchiveFile();
  // The order of the conditions matters: DriveType is looked at only once GetDriveInfo has
  // succeeded, and the label only on a removable drive.
  if (ArcType() == atZip && OffsetStart == 0) {
    // A ZIP set spread over removable disks is one whose disk carries the "PKBACK#" label.
    if (DiskManager.GetDriveInfo(name, {}, {}, {}, {}) && DiskManager.DriveType == dtRemovable &&
        DiskManager.IsSpannedSetLabel())
      ArcType_ = atZipDS;
  }
  // A RAR or ARJ set is read from its first volume when it is there, whichever volume was chosen.
  std::string walked = name;
  TRarSetPlace place;
  if (Rar_ArcType.Contains(ArcType()) && OffsetStart <= 0) {
    place = RarSetPlace(name);
    if (place.FirstFound) walked = VolumeName = place.First;
  }
  if (ArcType() == atArj && OffsetStart <= 0) {
    const TArjSetPlace place = ArjSetPlace(name);
    if (place.FirstFound) walked = VolumeName = place.First;
  }
  TFileStream32 file(walked, fmOpenRead | fmShareDenyNone);
  if (file.Handle() < 0) {
    RaiseErrorStr(name, "", "0", msg::ErrorOpeningFile);
    return true;
  }
  const bool ok = Walk(file, true);
  // Without its first volume a set is listed from the chosen one on: not all of it.
  if (place.Later && !place.FirstFound)
    RaiseErrorStr(name, fs::path(place.First).filename().string(), "0", msg::BrokenMultiVolumeChain);
  return ok;
}

// Detection may move the stream, so its position is restored afterwards. Walk seeks by absolute
// position from OffsetStart and leaves the stream wherever it ends. Without OnRead, entries are
// passed over unreported.
bool TQuarn::Activate(TStream32* Stream) {
  if (!Stream || !StartWalk()) return false;
  const BusyGuard guard{busy_};
  VolumeName = GetArchiveFile();
  ExcludeSpec.clear();
  const std::int64_t at = Stream->GetPosition();
  ArcType_ = GetArcType(*Stream);
  Stream->SetPosition(at);
  return Walk(*Stream, false);
}

bool TQuarn::ActivateAs(TStream32* Stream, TArcType Kind, std::int64_t Start, THeaderTypeState Heads) {
  if (!Stream || !StartWalk()) return false;
  const BusyGuard guard{busy_};
  ArcType_ = Kind;
  OffsetStart = Start;
  OffsetShift = 0;
  HeadFlag = Heads;
  EndHeader.Clear();
  Zip64EndHeader.Clear();
  return Walk(*Stream, false);
}

// OnRead is replaced by an empty handler rather than unset, since Activate refuses to run without
// one and reported_ counts only when it is set. OnError, OnReadFile and OnElapsedTime are not
// replaced and may still fire. The catch makes sure that the caller's handlers are restored.
bool TQuarn::doQueryInfo() {
  if (GetArchiveFile().empty() || !IsArcValid(ArcType())) return false;
  const auto saved_begin = OnReadBegin, saved_end = OnReadEnd, saved_activate = OnActivate,
             saved_deactivate = OnDeactivate;
  const auto saved_read = OnRead;
  const auto saved_totals = OnTotals;
  const std::int64_t saved_offset = OffsetStart;
  OnReadBegin = OnReadEnd = OnActivate = OnDeactivate = [](TRegisterQuarn&) {};
  OnRead = [](TRegisterQuarn&, std::uint32_t, std::uint32_t) {};
  OnTotals = [](TRegisterQuarn&, std::int64_t, std::int64_t, std::int32_t, std::int32_t) {};
  bool ok = false;
  try {
    ok = Activate();
  } catch (const std::exception&) {
    ok = false;
  }
  OnReadBegin = saved_begin;
  OnReadEnd = saved_end;
  OnActivate = saved_activate;
  OnDeactivate = saved_deactivate;
  OnRead = saved_read;
  OnTotals = saved_totals;
  OffsetStart = saved_offset;
  return ok;
}

// Names are added behind what List already holds, but a failed walk empties it completely. Without
// a list, the result only tells whether the walk succeeds.
bool TQuarn::FilesInArchive(std::vector<std::string>* List) {
  if (!List) return doQueryInfo();
  const TqrnOperation saved = mode_;
  mode_ = opFileOnly;
  query_list_ = List;
  const bool ok = doQueryInfo();
  query_list_ = nullptr;
  mode_ = saved;
  if (!ok) List->clear();
  return ok;
}

bool TQuarn::GetFileInfo(const std::string& Name) {
  if (Name.empty()) return false;
  const auto saved_spec = FileSpec;
  const TqrnOperation saved = mode_;
  FileSpec = {Name};
  mode_ = opQueryFile;
  // Only an entry that matched counts: the fields keep their last reported values.
  const bool found = doQueryInfo() && reported_ > 0;
  FileSpec = saved_spec;
  mode_ = saved;
  return found;
}

// This and the three getters below each start a walk of their own, so for several values of one
// entry call GetFileInfo once and read the fields.
std::int64_t TQuarn::GetFileCrc(const std::string& Name) {
  return GetFileInfo(Name) ? static_cast<std::int64_t>(FileCRC) : -1;
}
std::int64_t TQuarn::GetFilePackedSize(const std::string& Name) { return GetFileInfo(Name) ? PackedSize : -1; }
std::int64_t TQuarn::GetFileUnpackedSize(const std::string& Name) { return GetFileInfo(Name) ? UnpackedSize : -1; }
TDateTime TQuarn::GetFileDate(const std::string& Name) { return GetFileInfo(Name) ? FileDateTime : kNoDateTime; }

}  // namespace kavelin::archive
