/*
 * Walks real folders and passes the entries that fit the attribute sets and name masks to an
 * update callback, which by default fills a sortable list. Scan resets the totals, then runs a
 * flat pass over the FileSpec patterns, a recursive walk with the FileMask masks, or one walk for
 * each folder group of FileSpec. These go through the replaceable ScanMaskCollection, and Examine
 * decides on the single entry. The loops share one stop flag, which may belong to the caller. A
 * recursive run uses up FileSpec, so it must be set again before the next one.
 */
#include "archive/engine/qrn_file_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "archive/engine/qrn_gbls.h"
#include "platform/datetime.h"

namespace kavelin::archive {
namespace {

// The scanner's own join of real paths.
std::string SlashSep(const std::string& path, const std::string& s) {
  if (path.empty()) return {};
  return path.back() == '/' ? path + s : path + "/" + s;
}

// An empty folder stays empty: a slash added to it would turn the current folder into the root.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Keeps the trailing slash, so FolderPart and NamePart together give the line back: "/data/a*.txt"
// splits into "/data/" and "a*.txt", and a bare name has an empty folder.
std::string FolderPart(const std::string& line) {
  const std::size_t slash = line.rfind('/');
  return slash == std::string::npos ? std::string() : line.substr(0, slash + 1);
}

std::string NamePart(const std::string& line) {
  const std::size_t slash = line.rfind('/');
  return slash == std::string::npos ? line : line.substr(slash + 1);
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Changes only the bytes A to Z, so multi-byte UTF-8 characters pass through intact.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Gives 0 when the time has no local or DOS form.
std::uint32_t LocalDosTime(std::int64_t unix_seconds) {
  const auto local = UnixToLocalCivil(unix_seconds);
  return local ? CivilToDos(*local).value_or(0) : 0;
}

struct Listed {
  TSearchRec rec;
  bool is_dir = false;   // a real folder (not a link to one)
  bool is_link = false;  // a symbolic link (to a file or a folder)
  std::uint64_t device = 0;
};

// The entries of a folder in name order; false when it cannot be listed.
bool ListFolder(const std::string& dir, std::vector<Listed>& out) {
  // An empty `dir` lists the current folder. Any other must end in '/', because the entry paths
  // below are built by plain joining.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  // readdir returns entries in no fixed order; sorting by bytes makes repeated scans visit them in
  // the same order.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = dir + name;
    struct stat st {};
    // An entry deleted since the listing is passed over.
    if (::lstat(path.c_str(), &st) != 0) continue;
    Listed l;
    l.is_link = S_ISLNK(st.st_mode);
    // A link counts as what it points at, but a folder reached through a link is never entered.
    if (l.is_link && ::stat(path.c_str(), &st) != 0) continue;  // a dangling link is nothing
    l.is_dir = S_ISDIR(st.st_mode) && !l.is_link;
    l.device = st.st_dev;
    l.rec.Name = name;
    // For a link `st` now describes the target, so attributes, size, time and device are the
    // target's while the name stays the link's.
    l.rec.Attr = AttributesFromMode(st.st_mode, name);
    l.rec.Size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    l.rec.Time = st.st_mtime;
    out.push_back(std::move(l));
  }
  return true;
}

// The include test of one attribute set.
bool Passes(const TqrnFileAttributes& set, std::uint32_t attr, bool include_set) {
  // One matching bit is enough: a file with both the archive and hidden bits passes a set that
  // holds only fsArchive. Keeping hidden files out therefore takes fsHidden in the excluding set.
  return (include_set && (attr & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED) != 0) ||
         (set.Contains(fsEncrypted) && (attr & FILE_ATTRIBUTE_ENCRYPTED) != 0) ||
         (set.Contains(fsArchive) && (attr & FILE_ATTRIBUTE_ARCHIVE) != 0) ||
         (set.Contains(fsZeroAttr) && (attr == 0 || attr == FILE_ATTRIBUTE_NORMAL)) ||
         (set.Contains(fsDirectory) && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0) ||
         (set.Contains(fsReadOnly) && (attr & FILE_ATTRIBUTE_READONLY) != 0) ||
         (set.Contains(fsHidden) && (attr & FILE_ATTRIBUTE_HIDDEN) != 0) ||
         (set.Contains(fsSysFile) && (attr & FILE_ATTRIBUTE_SYSTEM) != 0) ||
         (set.Contains(fsCompressed) && (attr & FILE_ATTRIBUTE_COMPRESSED) != 0);
}

}  // namespace

// ----- TFileObject, TFilesList ----------------------------------------------------------------

TFileObject::TFileObject(std::string file_name, std::string file_path, std::uint32_t size_low,
                         std::uint32_t size_high, std::uint32_t attr, std::uint32_t file_date)
    : FileName(std::move(file_name)),
      FilePath(std::move(file_path)),
      FileSize(static_cast<std::int64_t>((std::uint64_t(size_high) << 32) | size_low)),
      Attr(attr),
      FileDate(file_date) {}

int TFilesList::Compare(const TFileObject& a, const TFileObject& b) const {
  const auto text = [&](const std::string& x, const std::string& y) {
    // strcoll orders by the locale in force, so the list must not be searched under another locale
    // than the one it was sorted in.
    const int c = SortCaseSensitive ? std::strcoll(x.c_str(), y.c_str())
                                    : std::strcoll(LowerAscii(x).c_str(), LowerAscii(y).c_str());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  // Takes the part from the last dot on: "a.tar.gz" gives ".gz" and ".profile" gives the whole
  // name. Names without a dot give an empty text and compare as equal to each other.
  const auto ext = [](const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
  };
  const auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  switch (fSorted) {
    case soByName: return text(a.FileName, b.FileName);
    case soByType: return text(ext(a.FileName), ext(b.FileName));
    case soByPath: return text(a.FilePath, b.FilePath);
    case soBySize: return order(a.FileSize, b.FileSize);
    case soByTime: return order(a.FileDate, b.FileDate);  // a DOS date-time orders as an unsigned word
    case soUnsort: break;
  }
  return 0;
}

// Binary search that keeps going left after a match, so it ends at the first equal item. With
// sizes 10, 20, 20, 30 and an item of 20, the middle at 1 matches and sets hi to 0, then 10 is
// less and lo becomes 1: index 1, true. The list must already be in the order that Compare
// applies.
bool TFilesList::Find(const TFileObject& item, int& index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = Compare(*fItems[static_cast<std::size_t>(mid)], item);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = lo;
  return found;
}

int TFilesList::Add(std::unique_ptr<TFileObject> item) {
  if (!item) return -1;
  int index = Count();
  // The result of Find is ignored because equal items are kept; only the position matters.
  if (fSorted != soUnsort) Find(*item, index);
  fItems.insert(fItems.begin() + index, std::move(item));
  return index;
}

void TFilesList::DeleteItem(int index) {
  if (index < 0 || index >= Count()) return;
  fItems.erase(fItems.begin() + index);
}

void TFilesList::ClearList() {
  fItems.clear();
  fItems.shrink_to_fit();
}

void TFilesList::Sort() {
  if (fSorted == soUnsort) return;
  // std::sort is not stable, so items that compare equal may change places.
  std::sort(fItems.begin(), fItems.end(), [&](const auto& a, const auto& b) { return Compare(*a, *b) < 0; });
}

void TFilesList::SetSortOptions(TqrnSortOptions value) {
  // The same order again does nothing, so after a change of SortCaseSensitive the items already
  // held need a call to Sort. Changing to soUnsort leaves them in their present order.
  if (value == fSorted) return;
  fSorted = value;
  Sort();
}

// ----- TqrnFileScan ---------------------------------------------------------------------------

TqrnFileScan::TqrnFileScan() {
  // The defaults call the virtual methods, so an override in a derived class takes effect without
  // replacing the slot. They capture `this`, which a copied scanner would leave pointing at the
  // old object.
  ScanMaskCollection = [this](const std::string& dir, std::uint32_t attr, const std::vector<TInternalMask>& masks) {
    DoScanMaskCollection(dir, attr, masks);
  };
  UpdateFilesList = [this](TqrnFileScan& sender, const std::string& dir, const TSearchRec& rec, void* header) {
    return DoUpdateFilesList(sender, dir, rec, header);
  };
}

// Mask and spec exclude each other: setting one empties the other, and a recursive Scan looks at
// the spec only when the mask is empty.
void TqrnFileScan::SetFileMask(const std::string& Value) {
  fFileMask = Value;
  fFileSpec.clear();
}

void TqrnFileScan::SetFileSpec(const std::vector<std::string>& Value) {
  fFileSpec = Value;
  fFileMask.clear();
}

void TqrnFileScan::SetRootDir(const std::string& Value) { fRootDir = WithSlash(Value); }

void TqrnFileScan::SetAttribute(TqrnFileAttribute Attr, bool On) {
  if (Attr > 15) return;
  On ? Attributes.Include(Attr) : Attributes.Exclude(Attr);
}

void TqrnFileScan::SetAttributeEx(TqrnFileAttribute Attr, bool On) {
  if (Attr > 15) return;
  On ? AttributesEx.Include(Attr) : AttributesEx.Exclude(Attr);
}

void TqrnFileScan::SetSorted(TqrnSortOptions Value) {
  fFiles.SetSortOptions(Value);
  if (OnFinished && fFiles.Count() > 0) OnFinished(*this, fFilesCount, fFilesSize);
}

std::string TqrnFileScan::GetFileAttrStr(std::uint32_t Attr) {
  std::string s = "-----";
  if (Attr & FILE_ATTRIBUTE_ARCHIVE) s[0] = 'A';
  if (Attr & FILE_ATTRIBUTE_DIRECTORY) s[1] = 'D';
  if (Attr & FILE_ATTRIBUTE_HIDDEN) s[2] = 'H';
  if (Attr & FILE_ATTRIBUTE_READONLY) s[3] = 'R';
  if (Attr & FILE_ATTRIBUTE_SYSTEM) s[4] = 'S';
  return s;
}

bool TqrnFileScan::DoUpdateFilesList(TqrnFileScan&, const std::string& aDir, const TSearchRec& aFile, void*) {
  const bool folder = (aFile.Attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const auto size = static_cast<std::uint64_t>(aFile.Size);
  // For a folder, Examine has already put the entry's own name into aDir, so the name stays empty.
  // The size travels in two halves that the constructor joins again: 0x100000005 goes as low 5 and
  // high 1.
  fFiles.Add(std::make_unique<TFileObject>(folder ? std::string() : aFile.Name, folder ? aDir : WithSlash(aDir),
                                           static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size >> 32),
                                           aFile.Attr, LocalDosTime(aFile.Time)));
  return true;
}

bool TqrnFileScan::Included(std::uint32_t attr) const {
  // Exclusion wins over inclusion. The not-content-indexed bit admits an entry by itself but never
  // excludes one.
  return Passes(Attributes, attr, true) && !Passes(AttributesEx, attr, false);
}

void TqrnFileScan::Examine(const std::string& aDir, const TSearchRec& rec, const std::vector<TInternalMask>* masks) {
  if (!Included(rec.Attr)) return;
  if ((rec.Attr & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // Folders are not held against the masks or added to the totals, and the callback's answer is
    // ignored for them.
    if (UpdateList && UpdateFilesList) UpdateFilesList(*this, WithSlash(SlashSep(aDir, rec.Name)), rec, HeaderObj);
    return;
  }
  // Null masks mean that ScanFlat has already matched the name. An empty list is different: it
  // lets no file through.
  if (masks != nullptr &&
      std::none_of(masks->begin(), masks->end(), [&](const TInternalMask& m) { return m.matches(rec.Name); }))
    return;
  if (UpdateList && UpdateFilesList) {
    // A callback that answers false keeps the file out of the totals and out of OnScanFile.
    if (!UpdateFilesList(*this, aDir, rec, HeaderObj)) return;
    ++fFilesCount;
    fFilesSize += rec.Size;
    if (OnScanFile) OnScanFile(*this, rec.Name, fFilesCount, fFilesSize);
  } else {
    // With the list update off the scan only counts, and OnScanFile stays silent.
    ++fFilesCount;
    fFilesSize += rec.Size;
  }
}

// Walks depth first and hands on a folder before its contents. `dir` must end in '/'; `device`
// matters only when `one_fs` is set.
void TqrnFileScan::ScanTree(const std::string& dir, const std::vector<TInternalMask>& masks, std::uint64_t device,
                            bool one_fs) {
  if (OnRecurseDir) OnRecurseDir(*this, dir);
  std::vector<Listed> entries;
  if (!ListFolder(dir, entries)) return;  // a folder that cannot be listed is passed over
  for (const Listed& l : entries) {
    // Read anew for each entry, since a callback or ProcessMessages may have set the flag in the
    // meantime.
    if (*fStop) return;
    // True for a link to a folder as well. Such a link is examined like a folder, but is_dir is
    // false for it and stops the descent below, so links cannot lead the walk in circles.
    const bool folder = (l.rec.Attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Hidden folders (a name beginning with '.') are passed over unless they are asked for.
    if (!(folder && l.rec.Name[0] == '.' && !IncludeHiddenDirs)) {
      Examine(dir, l.rec, &masks);
      const bool hidden = (l.rec.Attr & FILE_ATTRIBUTE_HIDDEN) != 0;
      // With one_fs, a folder on which another file system is mounted has a different device
      // number: it is examined but not entered.
      if (l.is_dir && (!hidden || IncludeHiddenDirs) && (!one_fs || l.device == device) && !*fStop)
        ScanTree(dir + l.rec.Name + "/", masks, device, one_fs);
    }
    if (ProcessMessages) ProcessMessages();
  }
}

void TqrnFileScan::ScanFlat() {
  for (const std::string& line : fFileSpec) {
    if (*fStop) return;
    // A pattern without a folder is matched in the current folder; the root folder plays no part
    // here.
    const std::string folder = FolderPart(line), pattern = NamePart(line);
    std::vector<Listed> entries;
    if (!ListFolder(folder, entries)) continue;
    std::vector<const Listed*> found;
    for (const Listed& l : entries)
      if (MatchesSearchPattern(l.rec.Name, pattern)) found.push_back(&l);
    // A folder without a match is not announced through OnRootDirChange.
    if (found.empty()) continue;
    if (OnRootDirChange) OnRootDirChange(*this, folder);
    for (const Listed* l : found) {
      if (*fStop) return;
      // Folders whose names begin with a dot are left out here whatever IncludeHiddenDirs says.
      if ((l->rec.Attr & FILE_ATTRIBUTE_DIRECTORY) != 0 && l->rec.Name[0] == '.') continue;
      Examine(folder, l->rec, nullptr);
    }
  }
}

// Gathers the lines that share a folder into one set of masks, so that each group costs a single
// walk and a file fitting several of its lines is handed on once.
void TqrnFileScan::ScanSpecGroups() {
  fFileSpec.erase(std::remove_if(fFileSpec.begin(), fFileSpec.end(), [](const std::string& l) { return Trim(l).empty(); }),
                  fFileSpec.end());
  const auto effective_folder = [&](const std::string& line) {
    std::string folder = FolderPart(line);
    if (folder.empty()) folder = fRootDir;
    if (folder.empty()) folder = WithSlash(_GetCurrentDir());
    return folder;
  };
  while (!fFileSpec.empty() && !*fStop) {
    const std::string folder = effective_folder(fFileSpec.front());
    std::vector<std::string> names{NamePart(fFileSpec.front())};
    // Linux folders differ by case, so lines join a group only with the very same folder.
    for (std::size_t i = 1; i < fFileSpec.size();) {
      if (effective_folder(fFileSpec[i]) != folder) {
        ++i;
        continue;
      }
      const std::string name = NamePart(fFileSpec[i]);
      // The index stays put, as the next line has moved into the freed place.
      fFileSpec.erase(fFileSpec.begin() + static_cast<std::ptrdiff_t>(i));
      // Drops a name that a kept mask covers, and lets a wider mask replace a narrower one. For
      // "a.txt", "*.txt", "b.txt" the second line replaces the first and the third is dropped,
      // which leaves "*.txt".
      if (std::any_of(names.begin(), names.end(), [&](const std::string& g) { return MatchesMask(name, g); })) continue;
      const auto wider = std::find_if(names.begin(), names.end(), [&](const std::string& g) { return MatchesMask(g, name); });
      if (wider != names.end())
        *wider = name;
      else
        names.push_back(name);
    }
    std::vector<TInternalMask> masks;
    // A line that ends in '/' has an empty name and stands for all files. "*.*" is treated the
    // same way, so names without a dot are taken too.
    for (const auto& n : names) masks.emplace_back(n.empty() || n == "*.*" ? std::string("*") : n);
    if (!fFileSpec.empty()) {
      fRootDir = folder;
      if (OnRootDirChange) OnRootDirChange(*this, folder);
      // The group's first line goes last, its other lines having been removed above; this
      // shrinking is what ends the outer loop.
      fFileSpec.erase(fFileSpec.begin());
    }
    if (ScanMaskCollection) ScanMaskCollection(folder, 0, masks);
  }
}

void TqrnFileScan::Scan() {
  fFiles.ClearList();
  fFilesCount = 0;
  fFilesSize = 0;
  *fStop = false;
  try {
    if (!RecurseDirs) {
      // The folder and masks can stay empty, because the flat scan reads its patterns from
      // FileSpec.
      if (ScanMaskCollection) ScanMaskCollection("", 0, {});
    } else if (!fFileMask.empty()) {
      // With a missing root folder nothing is scanned, yet OnFinished still reports zero totals.
      if (!fRootDir.empty() && _DirectoryExists(fRootDir)) {
        std::vector<TInternalMask> masks;
        std::stringstream pieces(fFileMask);
        for (std::string piece; std::getline(pieces, piece, ',');) {
          // Trims blanks around each piece: "*.txt, ,*.doc" gives two masks, as the blank piece is
          // emptied here and then skipped.
          piece.erase(0, piece.find_first_not_of(' '));
          piece.erase(piece.find_last_not_of(' ') + 1);
          if (!piece.empty()) masks.emplace_back(piece);
        }
        if (ScanMaskCollection) ScanMaskCollection(fRootDir, 0, masks);
      }
    } else {
      ScanSpecGroups();
    }
  } catch (...) {
    // Listeners get the totals reached so far even when a callback throws, and the exception then
    // goes on to the caller.
    if (OnFinished) OnFinished(*this, fFilesCount, fFilesSize);
    throw;
  }
  if (OnFinished) OnFinished(*this, fFilesCount, fFilesSize);
}

void TqrnFileScan::DoScanMaskCollection(const std::string& Dir, std::uint32_t aAttr,
                                        const std::vector<TInternalMask>& Masks) {
  // A drive scan ignores Dir and starts from the mount points instead.
  if (ScanOptions == soScanDrvs)
    ScanDrvs(aAttr, Masks);
  else
    ScanDir(Dir, aAttr, Masks);
}

void TqrnFileScan::ScanDir(const std::string& Dir, std::uint32_t, const std::vector<TInternalMask>& Masks) {
  if (RecurseDirs)
    ScanTree(WithSlash(Dir), Masks, 0, false);
  else
    ScanFlat();
}

void TqrnFileScan::ScanDrvs(std::uint32_t, const std::vector<TInternalMask>& Masks) {
  // Without recursion the scan is the flat one over FileSpec's own patterns, which name their
  // folders: run once, not once per file system.
  if (!RecurseDirs) {
    ScanFlat();
    return;
  }
  // Each line begins with the source, the mount point and the file-system type, separated by
  // blanks.
  std::ifstream mounts("/proc/self/mounts");
  std::set<std::string> seen;
  for (std::string line; std::getline(mounts, line) && !*fStop;) {
    std::istringstream fields(line);
    std::string source, point, type;
    fields >> source >> point >> type;
    // A source under /dev/ tells real disks from kernel file systems such as proc and tmpfs;
    // squashfs images are left out although they have such a source.
    const bool disk = source.rfind("/dev/", 0) == 0 && type != "squashfs";
    const bool network = type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3";
    if (!disk && !network) continue;
    // Mount points escape blanks and the like as octal.
    std::string path;
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        // Three octal digits follow the backslash: in "/mnt/My\040Disk" the 040 is 32, a blank,
        // which gives "/mnt/My Disk". The extra step of 3 passes over the digits.
        path += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        path += point[i];
      }
    }
    // Several mounts stacked on one point appear as separate lines; the point is walked once.
    if (!seen.insert(path).second) continue;
    struct stat st {};
    // Passes over a mount that cannot be reached or is a single file, and obtains the device
    // number that confines the walk.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Each file system from its own mount point: the walk does not cross into another one.
    ScanTree(WithSlash(path), Masks, st.st_dev, true);
  }
}

}  // namespace kavelin::archive
