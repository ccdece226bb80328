/*
 * Turns a text into a folded byte pattern with its skip table, slides it over blocks of memory or
 * of a file, and gathers the hits in a result list that the search classes then hand out one by
 * one. A pattern must be set up before a search; each search clears the previous results, runs
 * ScanFile or ScanBuffer over TSPatternData::Scan, and receives matches through Collect. Collect
 * also decides whether the scan goes on, while a cancel flag, polled between scans, ends a file
 * search early. The two TZipCommon methods at the end wrap this for a single position in a file.
 */
#include "archive/engine/qrn_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/codepage.h"

namespace kavelin::archive {

// The Windows-1252 capitals from 0xC0 to 0xDE lie 0x20 below their small letters, so 0xC4 becomes
// 0xE4. 0xD7 is left out because it is the multiplication sign, and the four capitals outside that
// range need their own cases.
std::uint8_t AnsiLowerByte(std::uint8_t b) {
  if (b >= 'A' && b <= 'Z') return static_cast<std::uint8_t>(b + 32);
  switch (b) {
    case 0x8A: return 0x9A;  // S caron
    case 0x8C: return 0x9C;  // OE
    case 0x8E: return 0x9E;  // Z caron
    case 0x9F: return 0xFF;  // Y diaeresis
    default: break;
  }
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<std::uint8_t>(b + 0x20);
  return b;
}

namespace {

// The text as the charset's bytes; nothing when a character has no byte there.
std::optional<std::string> PatternBytes(std::string_view text, TSearchCharset charset) {
  // Text that is not valid UTF-8 passes through unchanged, whatever the charset, which lets a
  // caller search for raw bytes.
  if (!codepage::IsValidUtf8(text)) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = codepage::NextUtf8(text, pos);
    const auto byte = charset == scOem ? codepage::UnicodeToOem(cp) : codepage::UnicodeToAnsi(cp);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
  }
  return out;
}

}  // namespace

// fBytes is emptied before the conversion, so a failure leaves the pattern invalid and Scan finds
// nothing with it. fText is kept even then, which lets CHANGE_CHARSET try the same text again in
// another charset.
bool TSPatternData::INIT_SEARCHTABLE(std::string_view Text, TSearchCharset Charset, bool CaseSensitive) {
  fText = std::string(Text);
  fCaseSensitive = CaseSensitive;
  fBytes.clear();
  auto bytes = PatternBytes(Text, Charset);
  // An empty pattern would match everywhere and never move the window.
  if (!bytes || bytes->empty()) return false;
  // The cut counts converted bytes, not characters of the text, and fText keeps the full length.
  if (bytes->size() > kMaxSearchPatternLength) bytes->resize(kMaxSearchPatternLength);
  for (int b = 0; b < 256; ++b)
    fFold[b] = CaseSensitive ? static_cast<std::uint8_t>(b) : AnsiLowerByte(static_cast<std::uint8_t>(b));
  const auto len = static_cast<std::int32_t>(bytes->size());
  fBytes.resize(bytes->size());
  // The pattern is stored folded because Scan folds each data byte before comparing; an unfolded
  // capital here could never match when case is ignored.
  for (std::size_t i = 0; i < bytes->size(); ++i) fBytes[i] = static_cast<char>(fFold[static_cast<std::uint8_t>((*bytes)[i])]);
  fSkip.fill(len);
  // Later positions overwrite earlier ones, so the rightmost occurrence decides and no possible
  // match is jumped over. For "abca" the skips are a = 1, b = 3, c = 2, and 4 for bytes not in the
  // pattern. No skip is below 1, so the window always advances.
  for (std::int32_t p = 0; p < len; ++p) fSkip[static_cast<std::uint8_t>(fBytes[p])] = len - p;
  return true;
}

std::int64_t TSPatternData::Scan(const std::uint8_t* Block, std::size_t Count, std::int64_t Base, std::int64_t MinStart,
                                 int PatternNumber, const TSFoundCallback& Found, bool* Stopped) const {
  const std::size_t len = fBytes.size();
  std::int64_t last = -1;
  if (len == 0 || Count < len) return last;
  const auto* pat = reinterpret_cast<const std::uint8_t*>(fBytes.data());
  const std::uint8_t tail = pat[len - 1];
  std::size_t e = len - 1;  // the window's last byte
  while (e < Count) {
    // The last byte is tested first, as a cheap filter before the full comparison. On a mismatch
    // the byte after the window must be part of any later window that starts at or before it, so
    // the table lines that byte up with its rightmost place in the pattern.
    if (fFold[Block[e]] != tail) {
      // Skip by the byte after the window; none left: the block is done.
      if (e + 1 >= Count) break;
      e += static_cast<std::size_t>(fSkip[fFold[Block[e + 1]]]);
      continue;
    }
    // The comparison runs backwards from the last byte but one, and i ends at 0 when all bytes
    // agree. Otherwise i - 1 is the index of the pattern byte that differed. A one-byte pattern
    // starts at 0 and matches at once.
    std::size_t i = len - 1;  // bytes of the pattern still to compare
    while (i > 0 && fFold[Block[e - (len - i)]] == pat[i - 1]) --i;
    if (i == 0) {
      const std::int64_t pos = Base + static_cast<std::int64_t>(e + 1 - len);
      // Matches before MinStart lie in the overlap with the preceding block and were reported from
      // there, so they are passed over without changing the return value.
      if (pos >= MinStart) {
        last = pos;
        if (!Found(pos, PatternNumber)) {
          if (Stopped != nullptr) *Stopped = true;
          return last;
        }
      }
      // Moving by one byte after a match keeps overlapping matches: "aa" in "aaa" is found at 0
      // and at 1.
      ++e;
    } else if (i - 1 < len / 2) {
      // A difference in the front half of the pattern moves the window by one, and one in the rear
      // half uses the table. With 6 bytes, index 2 gives a single step and index 3 a table skip.
      // Both moves are valid, so the choice affects the number of steps and not the matches.
      ++e;
    } else {
      if (e + 1 >= Count) break;
      e += static_cast<std::size_t>(fSkip[fFold[Block[e + 1]]]);
    }
  }
  return last;
}

bool TSFileObj::Open(const std::string& FileName) {
  Close();
  // O_NONBLOCK keeps the open itself from waiting on a FIFO without a writer, since the file type
  // can be checked only afterwards. That check uses the descriptor, so it applies to the very file
  // that will be read.
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fFd = fd;
  fSize = st.st_size;
  return true;
}

void TSFileObj::Close() {
  if (fFd >= 0) ::close(fFd);
  // Resetting the descriptor makes a second Close harmless; Open and the destructor both call it
  // without asking whether a file is open.
  fFd = -1;
  fSize = 0;
}

// Repeats pread until Count bytes are there, so a result shorter than Count means the end of the
// file; ScanFile relies on this to recognise the last block. An interrupted call is retried, and
// any other error gives -1 even if some bytes had already arrived.
std::int64_t TSFileObj::ReadAt(std::int64_t Position, std::uint8_t* Buf, std::size_t Count) const {
  std::size_t done = 0;
  while (done < Count) {
    const ssize_t n = ::pread(fFd, Buf + done, Count - done, static_cast<off_t>(Position + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

TSearchObj::TSearchObj() = default;
TSearchObj::~TSearchObj() = default;

bool TSearchObj::CHANGE_CHARSET(TSearchCharset Charset, bool CaseSensitive) {
  fCharset = Charset;
  bool ok = true;
  for (int i = 0; i < fPatternCount; ++i) {
    // The copy is needed: INIT_SEARCHTABLE replaces fText first and reads its argument afterwards,
    // so a view of the pattern's own text would point at storage already replaced.
    const std::string text = fPatterns[i].Text();
    // The call stands before "&& ok" so that the remaining patterns are still set up after one has
    // failed. A failed pattern keeps its number but matches nothing.
    ok = fPatterns[i].INIT_SEARCHTABLE(text, Charset, CaseSensitive) && ok;
  }
  return ok;
}

bool TSearchObj::CHANGE_SEARCHFOR(std::string_view Text, TSearchCharset Charset, bool CaseSensitive) {
  fCharset = Charset;
  // The count becomes 1 even when the set-up fails, which is why the one-pattern searches also
  // test Valid().
  fPatternCount = 1;
  return fPatterns[0].INIT_SEARCHTABLE(Text, Charset, CaseSensitive);
}

bool TSearchObj::OPEN_LOCFILE(const std::string& FileName) {
  if (!fFile.Open(FileName)) return false;
  // A file shorter than pattern 0 is closed again and refused just like one that cannot be opened.
  if (fPatternCount > 0 && fFile.Size() < static_cast<std::int64_t>(fPatterns[0].Length())) {
    fFile.Close();
    return false;
  }
  return true;
}

void TSearchObj::CLOSE_LOCFILE() { fFile.Close(); }

// Scans report ascending positions for each pattern, so the first one stored is the lowest.
// fFirstPosition is not reset between searches and has meaning only where fFound is true.
bool TSearchObj::Collect(std::int64_t Position, int PatternNumber) {
  fFoundAny = true;
  if (!fFound[PatternNumber]) {
    fFound[PatternNumber] = true;
    fFirstPosition[PatternNumber] = Position;
  }
  fResults.push_back({Position, static_cast<std::uint8_t>(PatternNumber)});
  return !fStopAtFirst;
}

void TSearchObj::Report(bool Sorting, int Percent) {
  if (!fProgress) return;
  bool cancel = false;
  fProgress(cancel, Sorting, static_cast<std::int64_t>(fResults.size()), std::clamp(Percent, 0, 100));
  // The callback can only raise the flag; an answer of false does not withdraw a cancel set
  // through SetCancel.
  if (cancel) fCancel = true;
}

// Patterns are run one after another over the whole buffer, so unsorted results are grouped by
// pattern. A stop requested by Collect also ends the patterns not yet run.
void TSearchObj::ScanBuffer(const std::uint8_t* Buffer, std::size_t Length, int First, int Last) {
  const TSFoundCallback found = [this](std::int64_t pos, int n) { return Collect(pos, n); };
  for (int p = First; p <= Last; ++p) {
    bool stopped = false;
    fPatterns[p].Scan(Buffer, Length, 0, 0, p, found, &stopped);
    if (stopped) return;
  }
}

bool TSearchObj::ScanFile(int First, int Last, bool StopAtFirst, bool ReportProgress) {
  fStopAtFirst = StopAtFirst;
  std::size_t longest = 1;
  for (int p = First; p <= Last; ++p) longest = std::max(longest, fPatterns[p].Length());
  // One byte more than the longest pattern guarantees progress: consecutive blocks share longest -
  // 1 bytes, so even the smallest block moves the base by 2.
  const std::size_t block = std::max(BlockSize != 0 ? BlockSize : fDefaultBlockSize, longest + 1);
  fBlock.resize(block);
  const TSFoundCallback found = [this](std::int64_t pos, int n) { return Collect(pos, n); };
  std::array<std::int64_t, kMaxSearchPatterns> min_start{};
  const std::int64_t size = fFile.Size();
  std::int64_t base = 0;
  while (base < size) {
    const std::int64_t n = fFile.ReadAt(base, fBlock.data(), block);
    if (n <= 0) break;
    for (int p = First; p <= Last; ++p) {
      if (ReportProgress) {
        // The share is taken from the start of the block, so all patterns of one block report the
        // same percentage: base 500 of 2,000 bytes gives 25.
        const double share = size > 0 ? static_cast<double>(base) * 100.0 / static_cast<double>(size) : 100.0;
        Report(false, static_cast<int>(std::lround(share)));
      }
      // Tested before each scan, this catches a cancel from the progress callback just above as
      // well as one set while ProcessMessages ran.
      if (fCancel) return false;
      bool stopped = false;
      fPatterns[p].Scan(fBlock.data(), static_cast<std::size_t>(n), base, min_start[p], p, found, &stopped);
      if (stopped) return true;
      // Every start up to here was seen whole in this block.
      min_start[p] = base + n - static_cast<std::int64_t>(fPatterns[p].Length()) + 1;
    }
    // A short read is the file's end, wherever the size said it was (a file cut meanwhile).
    if (base + n >= size || static_cast<std::size_t>(n) < block) break;
    // The next block starts early enough to hold a match that this one cut.
    base += n - static_cast<std::int64_t>(longest - 1);
    // Reached only when another block follows, so a file that fits into one block never calls it.
    if (ProcessMessages) ProcessMessages();
  }
  return !fCancel;
}

// Releases the file, the block buffer and the results but keeps the patterns, so another search
// can follow without a new set-up. Positions must be fetched before this call.
void TSearchObj::DONE() {
  CLOSE_LOCFILE();
  fBlock.clear();
  fBlock.shrink_to_fit();
  fResults.clear();
  fNextResult = 0;
}

// --- one pattern, first match ------------------------------------------------------------------

bool TSingleFindSearchObj::INIT_BUFFER_SEARCH(std::string_view Text, TSearchCharset Charset, bool CaseSensitive) {
  fMatch = -1;
  fMatchFile.clear();
  return CHANGE_SEARCHFOR(Text, Charset, CaseSensitive);
}

bool TSingleFindSearchObj::INIT_FILE_SEARCH(std::string_view Text, TSearchCharset Charset, bool CaseSensitive) {
  return INIT_BUFFER_SEARCH(Text, Charset, CaseSensitive);
}

std::int64_t TSingleFindSearchObj::SEARCH_FILE_FIRSTMATCH(const std::string& FileName) {
  fMatch = -1;
  fMatchFile.clear();
  fResults.clear();
  fFoundAny = false;
  // Each file search withdraws an earlier cancel, so SetCancel has an effect only while the search
  // is running.
  fCancel = false;
  fFound.fill(false);
  if (fPatternCount == 0 || !fPatterns[0].Valid() || !OPEN_LOCFILE(FileName)) return -1;
  ScanFile(0, 0, true, false);
  CLOSE_LOCFILE();
  if (!fResults.empty()) {
    fMatch = fResults.front().Position;
    fMatchFile = FileName;
  }
  return fMatch;
}

// Leaves fMatch and fMatchFile alone, so DUMP_FILEFIRSTMATCH still refers to the last file search
// after a buffer search.
std::int64_t TSingleFindSearchObj::SEARCH_BUFFER_FIRSTMATCH(const void* Buffer, std::size_t Length) {
  fResults.clear();
  fFoundAny = false;
  fFound.fill(false);
  if (fPatternCount == 0 || !fPatterns[0].Valid() || Buffer == nullptr) return -1;
  fStopAtFirst = true;
  ScanBuffer(static_cast<const std::uint8_t*>(Buffer), Length, 0, 0);
  return fResults.empty() ? -1 : fResults.front().Position;
}

std::int64_t TSingleFindSearchObj::DUMP_FILEFIRSTMATCH(std::int64_t Offset, std::size_t Count, void* Buffer) {
  if (Buffer == nullptr) return 0;
  std::memset(Buffer, 0, Count);
  if (fMatch < 0 || fMatchFile.empty()) return 0;
  TSFileObj file;
  if (!file.Open(fMatchFile)) return 0;
  // A negative Offset fetches bytes in front of the match. Near the start of the file the position
  // is held at 0: a match at 5 with Offset -20 reads from 0, and the match then stands at index 5
  // of the buffer, not 20.
  const std::int64_t from = std::max<std::int64_t>(fMatch + Offset, 0);
  return std::max<std::int64_t>(file.ReadAt(from, static_cast<std::uint8_t*>(Buffer), Count), 0);
}

// --- one pattern, every match ------------------------------------------------------------------

bool TTurboSearchObj::INIT_BUFFER_SEARCH(std::string_view Text, TSearchCharset Charset, bool CaseSensitive) {
  fResults.clear();
  fNextResult = 0;
  return CHANGE_SEARCHFOR(Text, Charset, CaseSensitive);
}

bool TTurboSearchObj::INIT_FILE_SEARCH(std::string_view Text, TSearchCharset Charset, bool CaseSensitive) {
  return INIT_BUFFER_SEARCH(Text, Charset, CaseSensitive);
}

bool TTurboSearchObj::PERFORM_FILE_SEARCH(const std::string& FileName) {
  fResults.clear();
  fNextResult = 0;
  fFoundAny = false;
  fCancel = false;
  fFound.fill(false);
  if (fPatternCount == 0 || !fPatterns[0].Valid() || !OPEN_LOCFILE(FileName)) return false;
  // Reporting 0 before the first read gives the callback a chance to cancel before anything is
  // scanned.
  Report(false, 0);
  const bool complete = !fCancel && ScanFile(0, 0, false, true);
  CLOSE_LOCFILE();
  if (complete) Report(false, 100);
  // A cancelled search still answers true if it had found something, and those matches stay
  // available. The search for several patterns answers false in that case.
  return fFoundAny;
}

bool TTurboSearchObj::PERFORM_BUFFER_SEARCH(const void* Buffer, std::size_t Length) {
  fResults.clear();
  fNextResult = 0;
  fFoundAny = false;
  fFound.fill(false);
  if (fPatternCount == 0 || !fPatterns[0].Valid() || Buffer == nullptr) return false;
  fStopAtFirst = false;
  ScanBuffer(static_cast<const std::uint8_t*>(Buffer), Length, 0, 0);
  return fFoundAny;
}

std::int64_t TTurboSearchObj::SEARCH_FILE_FIRSTMATCH(const std::string& FileName) {
  if (!PERFORM_FILE_SEARCH(FileName)) return -1;
  // The first result is handed out here, so SEARCH_NEXTMATCH continues with the second. The list
  // cannot be empty, because Collect sets fFoundAny and adds a result together.
  fNextResult = 1;
  return fResults.front().Position;
}

std::int64_t TTurboSearchObj::SEARCH_BUFFER_FIRSTMATCH(const void* Buffer, std::size_t Length) {
  if (!PERFORM_BUFFER_SEARCH(Buffer, Length)) return -1;
  fNextResult = 1;
  return fResults.front().Position;
}

std::int64_t TTurboSearchObj::SEARCH_NEXTMATCH() {
  if (fNextResult >= fResults.size()) return -1;
  return fResults[fNextResult++].Position;
}

// --- several patterns --------------------------------------------------------------------------

void TMultiTurboSearchObj::INIT_MULTIBUFFER_SEARCH(TSSortTyp Sort, TSearchCharset Charset) {
  fSort = Sort;
  fCharset = Charset;
  // Starting a search set drops all earlier patterns. The charset has to be set before strings are
  // added, since ADD_SEARCHSTRING converts each text with it.
  CLEAR_ALL_SEARCHSTRINGS();
}

void TMultiTurboSearchObj::INIT_MULTIFILE_SEARCH(TSSortTyp Sort, TSearchCharset Charset) {
  INIT_MULTIBUFFER_SEARCH(Sort, Charset);
}

bool TMultiTurboSearchObj::ADD_SEARCHSTRING(std::string_view Text, TSearchCombinationType Combination,
                                            bool CaseSensitive) {
  if (fPatternCount >= kMaxSearchPatterns) return false;
  // The count grows only after a successful set-up, so a refused text takes no number and its slot
  // is reused by the next one.
  if (!fPatterns[fPatternCount].INIT_SEARCHTABLE(Text, fCharset, CaseSensitive)) return false;
  fCombination[fPatternCount] = Combination;
  ++fPatternCount;
  return true;
}

void TMultiTurboSearchObj::CLEAR_ALL_SEARCHSTRINGS() {
  fPatternCount = 0;
  fResults.clear();
  fNextResult = 0;
  fFound.fill(false);
  fFoundAny = false;
}

bool TMultiTurboSearchObj::GETSEARCHSTRING_BY_NUMBER(int Number, std::string& Text) const {
  if (Number < 0 || Number >= fPatternCount) return false;
  Text = fPatterns[Number].Text();
  return true;
}

std::size_t TMultiTurboSearchObj::LongestPattern() const {
  std::size_t longest = 0;
  for (int p = 0; p < fPatternCount; ++p) longest = std::max(longest, fPatterns[p].Length());
  return longest;
}

// A must-not pattern that was found rejects at once. If there are must patterns, all of them have
// to be found and can patterns no longer matter; with can patterns alone, one is enough. A set
// made only of must-not patterns never holds, even when none was found.
bool TMultiTurboSearchObj::CombinationHolds() const {
  bool any_must = false, all_must = true, any_can = false, can_found = false;
  for (int p = 0; p < fPatternCount; ++p) {
    switch (fCombination[p]) {
      case TSCombi_NOT:
        if (fFound[p]) return false;
        break;
      case TSCombi_MUST:
        any_must = true;
        all_must = all_must && fFound[p];
        break;
      case TSCombi_CAN:
        any_can = true;
        can_found = can_found || fFound[p];
        break;
    }
  }
  if (any_must) return all_must;
  if (any_can) return can_found;
  return false;
}

bool TMultiTurboSearchObj::PERFORM_FILE_SEARCH(const std::string& FileName) {
  fResults.clear();
  fNextResult = 0;
  fFoundAny = false;
  fCancel = false;
  fFound.fill(false);
  if (fPatternCount == 0 || !OPEN_LOCFILE(FileName)) return false;
  const bool complete = ScanFile(0, fPatternCount - 1, false, true);
  CLOSE_LOCFILE();
  // When the rule fails, the matches stay unsorted in Results(), so the return value and not the
  // list tells whether the search succeeded.
  if (!complete || !CombinationHolds()) return false;
  SORT_RESULTS();
  return true;
}

bool TMultiTurboSearchObj::PERFORM_BUFFER_SEARCH(const void* Buffer, std::size_t Length) {
  fResults.clear();
  fNextResult = 0;
  fFoundAny = false;
  fFound.fill(false);
  // The buffer has to be able to hold the longest pattern, or nothing is searched, not even for
  // the shorter ones.
  if (fPatternCount == 0 || Buffer == nullptr || Length < LongestPattern()) return false;
  fStopAtFirst = false;
  ScanBuffer(static_cast<const std::uint8_t*>(Buffer), Length, 0, fPatternCount - 1);
  if (!CombinationHolds()) return false;
  SORT_RESULTS();
  return true;
}

bool TMultiTurboSearchObj::SEARCH_FILE_FIRSTMATCH(const std::string& FileName, std::int64_t& Position,
                                                  int& PatternNumber) {
  if (!PERFORM_FILE_SEARCH(FileName) || fResults.empty()) return false;
  fNextResult = 0;
  return SEARCH_NEXTMATCH(Position, PatternNumber);
}

bool TMultiTurboSearchObj::SEARCH_BUFFER_FIRST(const void* Buffer, std::size_t Length, int& PatternNumber,
                                               std::int64_t& Position) {
  if (!PERFORM_BUFFER_SEARCH(Buffer, Length) || fResults.empty()) return false;
  fNextResult = 0;
  return SEARCH_NEXTMATCH(Position, PatternNumber);
}

bool TMultiTurboSearchObj::SEARCH_NEXTMATCH(std::int64_t& Position, int& PatternNumber) {
  if (fNextResult >= fResults.size()) return false;
  Position = fResults[fNextResult].Position;
  PatternNumber = fResults[fNextResult].PatternNumber;
  ++fNextResult;
  return true;
}

void TMultiTurboSearchObj::SORT_RESULTS() {
  if (fSort == TSSort_None || fResults.empty()) return;
  bool cancel = false;
  if (fProgress) fProgress(cancel, true, static_cast<std::int64_t>(fResults.size()), 0);
  // This cancel is local: it skips the sort, but the search still succeeds and its results come in
  // scan order, block by block and by pattern within a block.
  if (cancel) return;
  if (fSort == TSSort_Position) {
    std::stable_sort(fResults.begin(), fResults.end(), [](const TListSaveRecTyp& a, const TListSaveRecTyp& b) {
      return a.Position != b.Position ? a.Position < b.Position : a.PatternNumber < b.PatternNumber;
    });
    return;
  }
  // The text key: the pattern number in decimal, then the position right-aligned in 13 places.
  auto key = [](const TListSaveRecTyp& r) {
    std::string pos = std::to_string(r.Position);
    // A space sorts before any digit, so padding puts position 9 before 10 in a text comparison.
    // The pattern number is not padded, so pattern 10 comes before pattern 2.
    if (pos.size() < 13) pos.insert(0, 13 - pos.size(), ' ');
    return std::to_string(r.PatternNumber) + pos;
  };
  std::stable_sort(fResults.begin(), fResults.end(),
                   [&key](const TListSaveRecTyp& a, const TListSaveRecTyp& b) { return key(a) < key(b); });
}

}  // namespace kavelin::archive

// The component base's searches of a file's own bytes.
#include "archive/engine/qrn_base.h"

namespace kavelin::archive {

// Searches case-sensitively and stops at the first match. The result is -1 alike for an unusable
// pattern, a file that cannot be opened and a pattern not found.
std::int64_t TZipCommon::SearchFile(const std::string& FileName, const std::string& Pattern) {
  TSingleFindSearchObj search;
  if (!search.INIT_FILE_SEARCH(Pattern, scAnsi, true)) return -1;
  search.ProcessMessages = [this] { Host().ProcessMessages(); };
  const std::int64_t pos = search.SEARCH_FILE_FIRSTMATCH(FileName);
  search.DONE();
  return pos;
}

std::int64_t TZipCommon::SearchFileEx(const std::string& FileName, const std::vector<std::string>& Patterns) {
  TMultiTurboSearchObj search;
  search.INIT_MULTIFILE_SEARCH(TSSort_Position, scAnsi);
  for (const std::string& line : Patterns)
    if (!line.empty()) search.ADD_SEARCHSTRING(line, TSCombi_CAN, true);
  search.ProcessMessages = [this] { Host().ProcessMessages(); };
  std::int64_t pos = -1;
  int pattern = 0;
  // All patterns are optional and the results are sorted by position, so the first one is the
  // lowest match of any pattern: with hits at 900 and 40 the answer is 40. The whole file is
  // scanned to get it.
  if (!search.SEARCH_FILE_FIRSTMATCH(FileName, pos, pattern)) pos = -1;
  search.DONE();
  return pos;
}

}  // namespace kavelin::archive
