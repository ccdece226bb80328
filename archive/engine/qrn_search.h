// Text search in files and memory blocks: one pattern with its first match (TSingleFindSearchObj),
// one pattern with every match (TTurboSearchObj), or up to 20 patterns combined by must, can and
// must-not rules with sorted results (TMultiTurboSearchObj).
//
// The scan skips by the byte after the window, as Sunday's variant of Boyer-Moore does, comparing
// through a fold table (Windows-1252 lower case when the search ignores case). Files are read in
// blocks that overlap by the longest pattern less one byte, so a match across a block boundary is
// seen; a match is reported by the first block that holds it whole, so each is reported once,
// whatever the block size, the one at the very end of the data included.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavelin::archive {

inline constexpr int kMaxSearchPatterns = 20;
inline constexpr std::size_t kMaxSearchPatternLength = 60;  // a longer text is searched as its first 60
inline constexpr std::size_t kSingleSearchBlockSize = 163840;
inline constexpr std::size_t kTurboSearchBlockSize = 655360;

// Charsets of a pattern: the text is searched as Windows-1252 bytes, or as code page 437 bytes.
enum TSearchCharset : std::uint8_t { scAnsi = 0, scOem = 1 };

enum TSearchCombinationType : std::uint8_t { TSCombi_MUST, TSCombi_CAN, TSCombi_NOT };
enum TSSortTyp : std::uint8_t { TSSort_None, TSSort_SString, TSSort_Position };

struct TListSaveRecTyp {
  std::int64_t Position = 0;
  std::uint8_t PatternNumber = 0;
};

// Progress of a file search: `Sorting` while the results are sorted; setting Cancel stops the
// search (or skips the sort).
using TSearchProgress = std::function<void(bool& Cancel, bool Sorting, std::int64_t FoundCount, int Percent)>;
// A match: whether the scan goes on.
using TSFoundCallback = std::function<bool(std::int64_t Position, int PatternNumber)>;

// Byte i of the Windows-1252 lower-case form of byte i.
std::uint8_t AnsiLowerByte(std::uint8_t b);

class TSPatternData {
 public:
  // Sets the pattern up. False for an empty text and for one the charset cannot hold (the text
  // is UTF-8; a text that is not UTF-8 is taken as the charset's bytes).
  bool INIT_SEARCHTABLE(std::string_view Text, TSearchCharset Charset, bool CaseSensitive);

  const std::string& Text() const { return fText; }      // as the caller passed it
  const std::string& Pattern() const { return fBytes; }  // the bytes searched, folded
  std::size_t Length() const { return fBytes.size(); }
  bool CaseSensitive() const { return fCaseSensitive; }
  bool Valid() const { return !fBytes.empty(); }

  // Every match of this pattern in Block[0, Count) whose start lies at or past MinStart (file
  // positions: Base is the block's). Found answers whether to go on. The position of the last
  // match reported, or -1.
  std::int64_t Scan(const std::uint8_t* Block, std::size_t Count, std::int64_t Base, std::int64_t MinStart,
                    int PatternNumber, const TSFoundCallback& Found, bool* Stopped = nullptr) const;

 private:
  std::string fText;
  std::string fBytes;
  std::array<std::int32_t, 256> fSkip{};
  std::array<std::uint8_t, 256> fFold{};
  bool fCaseSensitive = true;
};

// A read-only regular file read in overlapping blocks.
class TSFileObj {
 public:
  TSFileObj() = default;
  ~TSFileObj() { Close(); }
  TSFileObj(const TSFileObj&) = delete;
  TSFileObj& operator=(const TSFileObj&) = delete;

  // Regular files only (a FIFO or device would block or never end).
  bool Open(const std::string& FileName);
  void Close();
  bool IsOpen() const { return fFd >= 0; }
  std::int64_t Size() const { return fSize; }
  // Up to Count bytes at Position; -1 on a read error.
  std::int64_t ReadAt(std::int64_t Position, std::uint8_t* Buf, std::size_t Count) const;

 private:
  int fFd = -1;
  std::int64_t fSize = 0;
};

class TSearchObj {
 public:
  TSearchObj();
  virtual ~TSearchObj();
  TSearchObj(const TSearchObj&) = delete;
  TSearchObj& operator=(const TSearchObj&) = delete;

  void ASSIGN_CALLBACKPROC(TSearchProgress Proc) { fProgress = std::move(Proc); }
  // Re-initialises every pattern from its text.
  bool CHANGE_CHARSET(TSearchCharset Charset, bool CaseSensitive);
  // Re-initialises pattern 0.
  bool CHANGE_SEARCHFOR(std::string_view Text, TSearchCharset Charset, bool CaseSensitive);

  bool FoundAny() const { return fFoundAny; }
  const std::vector<TListSaveRecTyp>& Results() const { return fResults; }
  void SetCancel(bool Value) { fCancel = Value; }

  // Pumps the host's events after each block, so that a Cancel button works.
  std::function<void()> ProcessMessages;
  // The size of the blocks a file is read in (the object's own size by default; at least the
  // longest pattern's length plus one).
  std::size_t BlockSize = 0;

 protected:
  bool OPEN_LOCFILE(const std::string& FileName);
  void CLOSE_LOCFILE();
  // Every pattern in [First, Last] over the whole file, block by block; false when cancelled.
  bool ScanFile(int First, int Last, bool StopAtFirst, bool ReportProgress);
  void ScanBuffer(const std::uint8_t* Buffer, std::size_t Length, int First, int Last);
  bool Collect(std::int64_t Position, int PatternNumber);
  void Report(bool Sorting, int Percent);
  void DONE();

  std::array<TSPatternData, kMaxSearchPatterns> fPatterns;
  int fPatternCount = 0;  // the patterns in use
  TSearchCharset fCharset = scAnsi;
  std::vector<TListSaveRecTyp> fResults;
  std::size_t fNextResult = 0;
  bool fFoundAny = false;
  bool fCancel = false;
  bool fStopAtFirst = false;
  std::size_t fDefaultBlockSize = kTurboSearchBlockSize;
  TSFileObj fFile;
  std::vector<std::uint8_t> fBlock;
  TSearchProgress fProgress;
  // Whether each pattern was found, and where first.
  std::array<bool, kMaxSearchPatterns> fFound{};
  std::array<std::int64_t, kMaxSearchPatterns> fFirstPosition{};
};

class TSingleFindSearchObj : public TSearchObj {
 public:
  TSingleFindSearchObj() { fDefaultBlockSize = kSingleSearchBlockSize; }
  bool INIT_BUFFER_SEARCH(std::string_view Text, TSearchCharset Charset, bool CaseSensitive);
  bool INIT_FILE_SEARCH(std::string_view Text, TSearchCharset Charset, bool CaseSensitive);
  // The first match, or -1.
  std::int64_t SEARCH_FILE_FIRSTMATCH(const std::string& FileName);
  std::int64_t SEARCH_BUFFER_FIRSTMATCH(const void* Buffer, std::size_t Length);
  // Count bytes of the file last searched from (match + Offset, at least 0) into Buffer, which
  // is zero-filled first; the bytes copied.
  std::int64_t DUMP_FILEFIRSTMATCH(std::int64_t Offset, std::size_t Count, void* Buffer);
  void DONE() { TSearchObj::DONE(); }

 private:
  std::string fMatchFile;
  std::int64_t fMatch = -1;
};

class TTurboSearchObj : public TSearchObj {
 public:
  bool INIT_BUFFER_SEARCH(std::string_view Text, TSearchCharset Charset, bool CaseSensitive);
  bool INIT_FILE_SEARCH(std::string_view Text, TSearchCharset Charset, bool CaseSensitive);
  // Every match; whether there was any.
  bool PERFORM_FILE_SEARCH(const std::string& FileName);
  bool PERFORM_BUFFER_SEARCH(const void* Buffer, std::size_t Length);
  std::int64_t SEARCH_FILE_FIRSTMATCH(const std::string& FileName);
  std::int64_t SEARCH_BUFFER_FIRSTMATCH(const void* Buffer, std::size_t Length);
  // The matches in order after the first; -1 after the last.
  std::int64_t SEARCH_NEXTMATCH();
  void DONE() { TSearchObj::DONE(); }
};

class TMultiTurboSearchObj : public TSearchObj {
 public:
  void INIT_MULTIBUFFER_SEARCH(TSSortTyp Sort, TSearchCharset Charset);
  void INIT_MULTIFILE_SEARCH(TSSortTyp Sort, TSearchCharset Charset);
  // At most 20 patterns; false for a 21st and for a text the charset cannot hold.
  bool ADD_SEARCHSTRING(std::string_view Text, TSearchCombinationType Combination, bool CaseSensitive);
  void CLEAR_ALL_SEARCHSTRINGS();
  bool GETSEARCHSTRING_BY_NUMBER(int Number, std::string& Text) const;
  // The first result after sorting, when the combination rule holds.
  bool SEARCH_FILE_FIRSTMATCH(const std::string& FileName, std::int64_t& Position, int& PatternNumber);
  bool SEARCH_BUFFER_FIRST(const void* Buffer, std::size_t Length, int& PatternNumber, std::int64_t& Position);
  bool SEARCH_NEXTMATCH(std::int64_t& Position, int& PatternNumber);
  bool PERFORM_FILE_SEARCH(const std::string& FileName);
  bool PERFORM_BUFFER_SEARCH(const void* Buffer, std::size_t Length);
  void SORT_RESULTS();
  void CLOSE_FILE() { CLOSE_LOCFILE(); }
  void DONE() { TSearchObj::DONE(); }

 private:
  bool CombinationHolds() const;
  std::size_t LongestPattern() const;

  std::array<TSearchCombinationType, kMaxSearchPatterns> fCombination{};
  TSSortTyp fSort = TSSort_None;
};

}  // namespace kavelin::archive
