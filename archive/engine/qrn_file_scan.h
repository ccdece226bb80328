// The file-system scanner of the compressing side: it walks folders and hands every file whose
// attributes and name fit to an update callback, which by default collects TFileObject records in
// a sortable TFilesList. Paths here are real Linux paths ('/' separators).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/engine/qrn_consts.h"
#include "archive/engine/qrn_mask.h"

namespace kavelin::archive {

// One scanned entry.
struct TFileObject {
  TFileObject() = default;
  TFileObject(std::string file_name, std::string file_path, std::uint32_t size_low, std::uint32_t size_high,
              std::uint32_t attr, std::uint32_t file_date);

  std::string FileName;  // empty for a folder
  std::string FilePath;  // folder with a trailing '/'
  std::int64_t FileSize = 0;
  std::uint32_t Attr = 0;      // Windows attribute bits
  std::uint32_t FileDate = 0;  // local DOS date-time of the last write
};

class TBaseFilesList {
 public:
  virtual ~TBaseFilesList() = default;
  virtual int Add(std::unique_ptr<TFileObject> item) = 0;
  virtual void DeleteItem(int index) = 0;
  virtual void ClearList() = 0;
  virtual void Sort() = 0;
};

// Owns its items. Sorted by name, extension, path, size or date when `Sorted` says so.
class TFilesList : public TBaseFilesList {
 public:
  // At the end when unsorted, else at its place (before equal items).
  int Add(std::unique_ptr<TFileObject> item) override;
  void DeleteItem(int index) override;  // an index out of range does nothing
  void ClearList() override;
  void Sort() override;
  // -1, 0 or 1 by the sort order in force; sizes and dates compare as whole values.
  virtual int Compare(const TFileObject& a, const TFileObject& b) const;
  // The first position whose item is not less than `item`; true when an equal item was met.
  virtual bool Find(const TFileObject& item, int& index) const;

  void SetSortOptions(TqrnSortOptions value);  // a new order sorts at once
  TqrnSortOptions Sorted() const { return fSorted; }
  bool SortCaseSensitive = false;

  int Count() const { return static_cast<int>(fItems.size()); }
  const TFileObject& operator[](int index) const { return *fItems[static_cast<std::size_t>(index)]; }

 private:
  std::vector<std::unique_ptr<TFileObject>> fItems;
  TqrnSortOptions fSorted = soUnsort;
};

// What the system's directory listing gives for one entry.
struct TSearchRec {
  std::string Name;
  std::int64_t Size = 0;
  std::uint32_t Attr = 0;
  std::int64_t Time = 0;  // last write, Unix seconds
};

enum TfsScanOptions : std::uint8_t { soScanDir, soScanDrvs };

class TqrnFileScan;
using TOnScanFileEvent = std::function<void(TqrnFileScan& Sender, const std::string& FileName, std::int32_t FilesCount,
                                            std::int64_t FilesSize)>;
using TOnRecurseDir = std::function<void(TqrnFileScan& Sender, const std::string& Directory)>;
using TOnFinishedEvent = std::function<void(TqrnFileScan& Sender, std::int32_t FilesCount, std::int64_t FilesSize)>;
using TOnRootDirChange = std::function<void(TqrnFileScan& Sender, const std::string& Dir)>;
using TScanMaskCollection =
    std::function<void(const std::string& Dir, std::uint32_t aAttr, const std::vector<TInternalMask>& aMasks)>;
// pHeaderObj: the compressing side's header list, passed through unchanged.
using TUpdateFilesList =
    std::function<bool(TqrnFileScan& Sender, const std::string& aDir, const TSearchRec& aFile, void* pHeaderObj)>;

class TqrnFileScan {
 public:
  TqrnFileScan();
  virtual ~TqrnFileScan() = default;
  TqrnFileScan(const TqrnFileScan&) = delete;
  TqrnFileScan& operator=(const TqrnFileScan&) = delete;

  virtual void Scan();
  virtual void Stop() { *fStop = true; }
  virtual void DoScanMaskCollection(const std::string& Dir, std::uint32_t aAttr,
                                    const std::vector<TInternalMask>& Masks);
  virtual bool DoUpdateFilesList(TqrnFileScan& Sender, const std::string& aDir, const TSearchRec& aFile,
                                 void* pHeaderObj);

  void SetFileMask(const std::string& Value);  // empties FileSpec
  const std::string& FileMask() const { return fFileMask; }
  void SetFileSpec(const std::vector<std::string>& Value);  // empties FileMask
  const std::vector<std::string>& FileSpec() const { return fFileSpec; }
  void SetRootDir(const std::string& Value);  // adds a trailing '/'
  const std::string& RootDir() const { return fRootDir; }
  void SetAttribute(TqrnFileAttribute Attr, bool On);
  void SetAttributeEx(TqrnFileAttribute Attr, bool On);
  // Re-sorts the list; reports the totals through OnFinished when there are files.
  void SetSorted(TqrnSortOptions Value);
  TqrnSortOptions GetSorted() const { return fFiles.Sorted(); }
  // "A", "D", "H", "R", "S" for the archive, folder, hidden, read-only and system bits, "-" where
  // a bit is clear.
  static std::string GetFileAttrStr(std::uint32_t Attr);

  void ScanDir(const std::string& Dir, std::uint32_t aAttr, const std::vector<TInternalMask>& Masks);
  // Every mounted disk or network file system, each from its own mount point.
  void ScanDrvs(std::uint32_t aAttr, const std::vector<TInternalMask>& Masks);

  // Points the stop flag at a caller's flag (a component's cancel flag); null restores the own.
  void SetStopFlag(bool* flag) { fStop = flag != nullptr ? flag : &fOwnStop; }

  TFilesList& Files() { return fFiles; }
  std::int32_t FilesCount() const { return fFilesCount; }
  std::int64_t FilesSize() const { return fFilesSize; }

  TqrnFileAttributes Attributes = kDefaultScanAttributes;
  TqrnFileAttributes AttributesEx;
  bool IncludeHiddenDirs = false;
  bool RecurseDirs = true;
  bool UpdateList = true;
  TfsScanOptions ScanOptions = soScanDir;
  TOnScanFileEvent OnScanFile;
  TOnRecurseDir OnRecurseDir;
  TOnFinishedEvent OnFinished;
  TOnRootDirChange OnRootDirChange;
  TScanMaskCollection ScanMaskCollection;  // default: DoScanMaskCollection
  TUpdateFilesList UpdateFilesList;        // default: DoUpdateFilesList
  void* HeaderObj = nullptr;
  // Lets the host process pending events after each entry, so that Stop can come from a button.
  std::function<void()> ProcessMessages;

 private:
  bool Included(std::uint32_t attr) const;
  void Examine(const std::string& aDir, const TSearchRec& rec, const std::vector<TInternalMask>* masks);
  void ScanTree(const std::string& dir, const std::vector<TInternalMask>& masks, std::uint64_t device, bool one_fs);
  void ScanFlat();
  void ScanSpecGroups();

  std::string fFileMask = "*";
  std::vector<std::string> fFileSpec;
  std::string fRootDir = "/";
  TFilesList fFiles;
  std::int32_t fFilesCount = 0;
  std::int64_t fFilesSize = 0;
  bool fOwnStop = false;
  bool* fStop = &fOwnStop;
};

}  // namespace kavelin::archive
