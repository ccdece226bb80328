#include "archive/extract/qrn_uudecode.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "archive/engine/qrn_gbls.h"

namespace kavelin::archive {

namespace fs = std::filesystem;

const char kUUAlphabet[65] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
const char kXXAlphabet[65] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsB64Char(char c) { return c != '\0' && std::strchr(kB64, c) != nullptr; }

// Where `part` first stands in `s`, letters of either case alike; npos when nowhere.
std::size_t FindNoCase(std::string_view s, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= s.size(); ++i)
    if (StartsNoCase(s.substr(i), part)) return i;
  return std::string_view::npos;
}

bool ContainsNoCase(std::string_view s, std::string_view part) { return FindNoCase(s, part) != std::string_view::npos; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A line of Base64 data: nothing but the alphabet and its padding.
bool IsBase64Line(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return IsB64Char(c) || c == '='; });
}

// Whether `line`, two characters or more, holds at most one that `of_alphabet` refuses.
template <class OfAlphabet>
bool OfAlphabetButOne(std::string_view line, OfAlphabet of_alphabet) {
  return line.size() >= 2 && std::count_if(line.begin(), line.end(), [&](char c) { return !of_alphabet(c); }) <= 1;
}

// Lines of the part being read: each without its CR and LF. A line longer than 4,096 bytes
// comes in pieces: Next gives its first piece and passes over the rest, More gives the rest
// piece by piece (Base64 data written as one long line). Lines can be given back.
class LineInput {
 public:
  explicit LineInput(TStream32& s) { Reset(s); }
  void Reset(TStream32& s) {
    s_ = &s;
    s_->SetPosition(0);
    pos_ = len_ = 0;
    consumed_ = 0;
    cut_ = false;
    back_.clear();
  }
  bool Next(std::string& line) {
    if (!back_.empty()) {
      line = std::move(back_.back());
      back_.pop_back();
      return true;
    }
    while (cut_) Read(line);
    return Read(line);
  }
  // The next piece of the line Next (or More) gave last; false when that line is complete.
  bool More(std::string& piece) { return back_.empty() && cut_ && Read(piece); }
  // Given back last, read first.
  void Unread(std::string line) { back_.push_back(std::move(line)); }
  // Whether the line read last ended with a line feed (a part cut inside a line ends without).
  bool Terminated() const { return terminated_; }
  std::int64_t Consumed() const { return consumed_; }
  std::int64_t Size() const { return s_->GetSize(); }

 private:
  static constexpr std::size_t kPiece = 4096;
  bool Read(std::string& line) {
    line.clear();
    cut_ = false;
    terminated_ = false;
    bool any = false;
    for (;;) {
      if (pos_ >= len_) {
        const std::int32_t got = s_->Read(buf_, sizeof buf_);
        if (got <= 0) break;
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
      }
      any = true;
      const char c = static_cast<char>(buf_[pos_]);
      if (line.size() >= kPiece && c != '\n' && c != '\r' && line.back() != '\r') {
        cut_ = true;
        return true;
      }
      ++pos_;
      ++consumed_;
      if (c == '\n') {
        terminated_ = true;
        break;
      }
      line.push_back(c);
    }
    // The line's end drops its CRs; a CR inside a line stays (it is no part of any data line).
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
  }

  TStream32* s_ = nullptr;
  std::uint8_t buf_[32768];
  std::size_t pos_ = 0, len_ = 0;
  std::int64_t consumed_ = 0;
  bool cut_ = false;  // the line read last goes on
  bool terminated_ = true;
  std::vector<std::string> back_;
};

// The digits of the mode at `at` of a "begin" line.
std::string BeginMode(std::string_view line, std::size_t at) {
  std::string mode;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) mode += line[at++];
  return mode;
}

// The name after the mode of a "begin" line: from `at`, cut before its first blank. (Blanks
// between the mode and the name are passed over: the catalogue lists the file all the same.)
std::string BeginName(std::string_view line, std::size_t at) {
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  while (at < line.size() && line[at] == ' ') ++at;
  std::string_view rest = at < line.size() ? line.substr(at) : std::string_view{};
  // (in a file name's room, as the catalogue lists it)
  return NameWithin(rest.substr(0, rest.find(' ')), 255);
}

// The value of the parameter `name` of a MIME header line ("total", "number", "id" of a
// Message/Partial header): after "name=" at the line's start or after a blank, tab or ';', quoted
// or up to a ';', blank or tab. Empty when the line has none.
std::string MimeParameter(std::string_view line, std::string_view name) {
  for (std::size_t i = 0; i + name.size() < line.size(); ++i) {
    if (i > 0 && line[i - 1] != ' ' && line[i - 1] != '\t' && line[i - 1] != ';') continue;
    if (line[i + name.size()] != '=' || !StartsNoCase(line.substr(i), name)) continue;
    std::string_view v = line.substr(i + name.size() + 1);
    if (!v.empty() && v.front() == '"') {
      v.remove_prefix(1);
      v = v.substr(0, v.find('"'));
    } else {
      v = v.substr(0, v.find_first_of("; \t"));
    }
    return std::string(v);
  }
  return {};
}

// The number that `s` begins with, 0 when none.
int LeadingNumber(std::string_view s) {
  int n = 0;
  for (std::size_t i = 0; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && n < 100000; ++i)
    n = n * 10 + (s[i] - '0');
  return n;
}

// The number of parts a Message/Partial header line gives ("total="), 0 when none.
int PartialTotal(std::string_view line) { return LeadingNumber(MimeParameter(line, "total")); }

// The heading uuenview writes above each part of a file it splits, "_=_ Part 002 of 004 of file
// data.bin": the part's number, the number of parts and the file's name. False for any other line.
bool UuenviewPartLine(std::string_view line, int& number, int& count, std::string& name) {
  constexpr std::string_view kHead = "_=_ Part ";
  if (line.rfind(kHead, 0) != 0) return false;
  std::size_t at = kHead.size();
  auto digits = [&] {
    const std::size_t from = at;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    return line.substr(from, at - from);
  };
  const std::string_view part = digits();
  if (part.empty() || line.substr(at, 4) != " of ") return false;
  at += 4;
  const std::string_view parts = digits();
  if (parts.empty() || line.substr(at, 9) != " of file ") return false;
  number = LeadingNumber(part);
  count = LeadingNumber(parts);
  name = std::string(Trimmed(line.substr(at + 9)));
  return !name.empty();
}

// What the headings of a part say of the set it belongs to, read line by line: uuenview's
// "_=_ Part" heading, a Message/Partial header (its type line and the parameters folded onto the
// lines after it).
struct PartHeadings {
  bool partial = false;
  int number = 0;    // the part's number, 0 when none is given
  int total = 0;     // a Message/Partial message: its number of parts
  int count = 0;     // uuenview's heading: the set's number of parts
  std::string file;  // the file's name in uuenview's heading
  std::string id;    // the Message/Partial message's id
  void Read(std::string_view line) {
    // A part of a Message/Partial message is told by its type or by the parameters only that
    // type has.
    if (StartsNoCase(line, "Content-Type:") &&
        (ContainsNoCase(line, "message/partial") || ContainsNoCase(line, "number=")))
      partial = true;
    if (partial) {
      if (total == 0) total = PartialTotal(line);
      if (id.empty()) id = MimeParameter(line, "id");
      if (number == 0) number = LeadingNumber(MimeParameter(line, "number"));
    }
    int n = 0, of = 0;
    std::string name;
    if (file.empty() && UuenviewPartLine(line, n, of, name)) {
      number = n;
      count = of;
      file = std::move(name);
    }
  }
};

std::string SamePath(const std::string& name) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(name, ec);
  return ec ? name : p.string();
}

}  // namespace

TUULineDecoder::TUULineDecoder(std::string_view Alphabet) {
  std::fill(std::begin(table_), std::end(table_), -2);
  for (std::size_t j = 0; j < Alphabet.size() && j < 64; ++j)
    if (table_[static_cast<unsigned char>(Alphabet[j])] < 0) table_[static_cast<unsigned char>(Alphabet[j])] = static_cast<int>(j);
  // The blank is the zero of the oldest uuencoders, which wrote it where "`" stands now: in a
  // table whose zero is another character (xxencode's "+") a blank is no data.
  blank_is_data_ = table_[' '] >= 0 || (!Alphabet.empty() && Alphabet[0] == '`');
  if (table_[' '] < 0) table_[' '] = 0;
}

bool TUULineDecoder::DecodeLine(std::string_view Line, std::vector<std::uint8_t>& Out) const {
  if (Line.empty()) return true;
  const int n = Value(Line[0]);
  if (n < 0) return false;
  auto at = [&](std::size_t i) -> unsigned {
    if (i >= Line.size()) return 0;
    const int v = Value(Line[i]);
    return v < 0 ? 0u : static_cast<unsigned>(v);
  };
  int left = n;
  for (std::size_t i = 1; left > 0; i += 4) {
    const unsigned a = at(i), b = at(i + 1), c = at(i + 2), d = at(i + 3);
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(a << 2 | b >> 4), static_cast<std::uint8_t>(b << 4 | c >> 2),
                                   static_cast<std::uint8_t>(c << 6 | d)};
    for (int k = 0; k < 3 && left > 0; ++k, --left) Out.push_back(bytes[k]);
  }
  return true;
}

bool TUULineDecoder::IsDataLine(std::string_view Line) const {
  if (Line.empty()) return false;
  const int n = Value(Line[0]);
  if (n < 0) return false;
  for (char c : Line)
    if (Value(c) < 0 || (c == ' ' && !blank_is_data_)) return false;
  // A line whose trailing blanks a mailer took off is a group short at most, and ends in no
  // blank ("-- " is a signature, not the one-byte line of xxencode it would be).
  if (Line.size() < LineLength(n) && Line.back() == ' ') return false;
  return HasLineWidth(Line.size(), n);
}

bool TUULineDecoder::IsDamagedFullLine(std::string_view Line, int FullCount) const {
  if (Line.size() < 2 || FullCount <= 0) return false;
  const bool count = Value(Line[0]) == FullCount;
  const bool width = HasLineWidth(Line.size(), FullCount);
  if (count && width) return true;  // damaged inside
  if (!count && !width) return false;
  // Its count character damaged, or the line cut: the rest is of the alphabet still.
  for (char c : Line.substr(1))
    if (Value(c) < 0) return false;
  return true;
}

bool TUULineDecoder::IsOfAlphabetButOne(std::string_view Line) const {
  return OfAlphabetButOne(Line, [&](char c) { return Value(c) >= 0 && (c != ' ' || blank_is_data_); });
}

bool DecodeBase64Line(std::string_view Line, std::vector<std::uint8_t>& Out, std::string& Pending) {
  for (char c : Line) {
    if (c == '=') {
      // The group ends early: 2 characters give one byte, 3 give two.
      unsigned v[4] = {};
      for (std::size_t i = 0; i < Pending.size(); ++i) v[i] = static_cast<unsigned>(std::strchr(kB64, Pending[i]) - kB64);
      if (Pending.size() >= 2) Out.push_back(static_cast<std::uint8_t>(v[0] << 2 | v[1] >> 4));
      if (Pending.size() >= 3) Out.push_back(static_cast<std::uint8_t>(v[1] << 4 | v[2] >> 2));
      Pending.clear();
      return false;
    }
    if (!IsB64Char(c)) continue;
    Pending.push_back(c);
    if (Pending.size() == 4) {
      unsigned v[4];
      for (int i = 0; i < 4; ++i) v[i] = static_cast<unsigned>(std::strchr(kB64, Pending[i]) - kB64);
      Out.push_back(static_cast<std::uint8_t>(v[0] << 2 | v[1] >> 4));
      Out.push_back(static_cast<std::uint8_t>(v[1] << 4 | v[2] >> 2));
      Out.push_back(static_cast<std::uint8_t>(v[2] << 6 | v[3]));
      Pending.clear();
    }
  }
  return true;
}

bool DecodeBase64(const char* Chars, std::int32_t& Count, TStream32& Out) {
  std::vector<std::uint8_t> bytes;
  std::string pending;
  if (Chars && Count > 0 && DecodeBase64Line(std::string_view(Chars, static_cast<std::size_t>(Count)), bytes, pending) &&
      pending.size() >= 2)
    DecodeBase64Line("=", bytes, pending);
  const auto want = static_cast<std::int32_t>(bytes.size());
  const std::int32_t wrote = want > 0 ? Out.Write(bytes.data(), want) : 0;
  Count = std::max(wrote, 0);
  return wrote == want;
}

// The input of one decoding, across the parts of a file in parts.
struct TUUDecode::Session {
  explicit Session(TStream32& s) : in(s) {}
  LineInput in;
  std::unique_ptr<TFileStream32> part;  // the part being read, after the first
  TMemoryStream32 none;                 // read once the input is known to end
  bool follow_parts = true;
  std::int32_t number = 0;  // the part counter
  int parts_read = 1;
  std::set<std::string> seen;  // no part is read twice
  std::string missing;         // the name of the part that was looked for last
  bool multipart = false;      // a MIME message of several parts (a boundary was declared)
  std::vector<std::string> boundaries;  // the boundaries it declared, each with its "--"
};

// What the header lines of one encoded file said.
struct TUUDecode::Start {
  enum class Form : std::uint8_t { None, UU, Begin64, Mime } form = Form::None;
  std::string name;
  std::string alphabet;   // uu and xx: the 64 characters
  bool per_part = false;  // "begin 999": every part an output of its own
  int full_count = 45;    // the byte count of a full data line
  int refuse = 0;
  int partial_total = 0;  // a Message/Partial message: its number of parts
  PartHeadings heads;     // the first part's: a later part of another set is told by them
  int first_part = 1;     // the number of parts read when its start was found
};

bool TUUDecode::FindStart(Session& S, bool First, Start& St) {
  using Form = Start::Form;
  std::string line;
  std::string alphabet;
  TMailAttachmentName mime;
  // The first file is looked for as far as detection and the catalogue look (or further, when
  // MaxHeaderLines says so): a file they list is found. Begin lines are the ones they take.
  for (std::int32_t n = 0;
       (n < MaxHeaderLines || S.in.Consumed() < static_cast<std::int64_t>(kMailScan) || !First) &&
       St.form == Form::None && !GetCancel();
       ++n) {
    if (!S.in.Next(line)) break;
    if (IsUUBeginLine(line)) {
      if (line.rfind("begin-base64 ", 0) == 0) {
        St.form = Form::Begin64;
        St.name = BeginName(line, 13);
      } else {
        St.form = Form::UU;
        St.per_part = BeginMode(line, 6) == "999";
        St.name = BeginName(line, 6);
      }
    } else if (line.rfind("table", 0) == 0) {
      std::string a, b;
      if (S.in.Next(a) && S.in.Next(b)) alphabet = a.substr(0, 32) + b.substr(0, 32);
      ++n;
    } else if (line.rfind("charmap ", 0) == 0) {
      alphabet = line.substr(8, 64);
    } else if (IsBase64TransferLine(line)) {
      St.form = Form::Mime;
    } else {
      mime.HeaderBefore(line);
    }
    St.heads.Read(line);
    if (ContainsNoCase(line, "boundary=")) {
      S.multipart = true;
      const std::string boundary = MimeParameter(line, "boundary");
      if (!boundary.empty() && S.boundaries.size() < 16) S.boundaries.push_back("--" + boundary);
    }
  }
  // (its count of parts is needed to know a Message/Partial message whole)
  St.partial_total = St.heads.total;
  St.first_part = S.parts_read;
  if (St.form == Form::Mime) {
    // The rest of the part's headers, to the blank line; a name given there counts too.
    while (S.in.Next(line) && !Trimmed(line).empty()) mime.HeaderAfter(line);
    St.name = mime.Name();
    Algorithm = B64Decode;
  }
  if (St.form == Form::Begin64) Algorithm = B64Decode;
  if (St.form == Form::UU) {
    // The first data line tells the alphabet; it is decoded as data afterwards.
    std::string first;
    const bool have = S.in.Next(first);
    const char c = have && !first.empty() ? first[0] : '\0';
    if (have) S.in.Unread(first);
    if (alphabet.size() == 64) {
      St.alphabet = alphabet;
      St.full_count = TUULineDecoder(alphabet).Value(c);
      Algorithm = uudecode;
    } else if (c == 'M') {
      St.alphabet = kUUAlphabet;
      Algorithm = uudecode;
    } else if (c == 'h') {
      St.alphabet = kXXAlphabet;
      Algorithm = xxdecode;
    } else if (have && TUULineDecoder(kUUAlphabet).IsDataLine(first)) {
      // A file shorter than one full line: its only line tells the alphabet by its length.
      St.alphabet = kUUAlphabet;
      Algorithm = uudecode;
    } else if (have && TUULineDecoder(kXXAlphabet).IsDataLine(first)) {
      St.alphabet = kXXAlphabet;
      Algorithm = xxdecode;
    } else {
      St.refuse = msg::UnsupportedCompressionMethod;
      St.alphabet = kUUAlphabet;
    }
  }
  if (St.form != Form::None && St.name.empty() && St.refuse == 0) St.refuse = msg::BadFileHeader;
  return St.form != Form::None;
}

TUUDecode::PartFound TUUDecode::NextPart(Session& S, const Start& St, const TUULineDecoder& Dec, bool Needed,
                                         std::size_t Width, std::string& Line, std::string& BeginName_) {
  using Form = Start::Form;
  S.missing.clear();
  if (!S.follow_parts) return PartFound::None;
  // One part at a time: a part that holds no data lost them (a part cut in its headers).
  if (!GetCancel()) {
    ++S.number;
    // (named from the archive's file name: the short form cuts a name, not its folder)
    const fs::path archive(GetArchiveFile());
    const std::string next =
        GetNextVolName(archive.filename().string(), S.number, NextVolumeName, !VolumeLongFilenames);
    if (next.empty()) return PartFound::None;
    std::string name = (archive.parent_path() / next).string();
    name = FindVolumeFile(name);
    S.missing = name;
    std::error_code ec;
    const bool exists = fs::is_regular_file(name, ec);
    // A MIME message that may be whole asks for nobody; a missing part is asked for when there
    // is someone to ask.
    if (!exists && (!Needed || !OnNextVolume)) return PartFound::None;
    if (!GetNextVolume(name, S.number)) return PartFound::None;
    S.missing = name;
    const std::string same = SamePath(name);
    if (S.seen.count(same)) return PartFound::None;
    auto f = std::make_unique<TFileStream32>(name, fmOpenRead | fmShareDenyWrite);
    if (f->Handle() < 0) {
      RaiseErrorStr(FileName, "", name, msg::ErrorOpeningFile);
      return PartFound::None;
    }
    S.seen.insert(same);
    S.in.Reset(*f);
    S.part = std::move(f);
    S.missing.clear();
    const std::string previous = VolumeName;
    VolumeName = name;
    ++S.parts_read;
    // A line straight before the data (no blank line between, as there is after headers and
    // uuenview's headings) that a data line became by damage is the part's first data line: it is
    // not passed over as a header line. So is one of the data's alphabet but for a character,
    // whatever its width: no header text stands there.
    auto shaped = [&](std::string_view before) {
      if (St.form != Form::UU)
        return (Width > 0 && Trimmed(before).size() == Width) ||
               OfAlphabetButOne(Trimmed(before), [](char c) { return IsB64Char(c) || c == '='; });
      return Dec.IsDamagedFullLine(before, St.full_count) || Dec.IsOfAlphabetButOne(before);
    };
    // A part that is not read: the input ends where the part before it did.
    auto not_read = [&] {
      S.in.Reset(S.none);
      VolumeName = previous;
      --S.parts_read;
      return PartFound::None;
    };
    if (!Needed) {
      // A file of the next number is another message unless the data go on at its first line.
      std::string first;
      while (S.in.Next(Line)) {
        const std::string_view t = Trimmed(Line);
        if (t.empty() && first.empty()) continue;
        if (IsBase64Line(t) && t.size() <= Width && t.size() % 4 == 0) {
          if (first.empty()) return PartFound::Data;
          // (a line of the alphabet before the data is one of them cut, as no message begins so)
          if (shaped(first) || IsBase64Line(Trimmed(first))) return PartFound::Damaged;
          break;
        }
        if (!first.empty()) break;
        first = Line;
      }
      // Nothing of it is read: it is no part of this file.
      return not_read();
    }
    // The part's own headers ("_=_ Part 002 of 003", mail headers) stand before its data. A part
    // that they give to another file (another name, message or count of parts, the first part of a
    // set, another part than the next one) is not read: this file's next part is missing, and so
    // is one with a begin line, which opens a file (of this name too: a set of another file of the
    // name, as "uuencode | split" writes it, whose parts no heading tells apart). (Sets split into
    // files named alike, data.001, data.002, ..., meet so in one folder.)
    PartHeadings heads;
    // The headers of a MIME part of its own: a Base64 attachment's, or for an attachment's file
    // a type other than Message/Partial's (a mail that begins there).
    bool attachment = false;
    bool headers = false;  // a line that is neither blank nor data was read
    const auto this_file = [&](const std::string& named) {
      // (the begin line's name ends at its first blank; the heading's runs to the line end)
      if (!St.heads.file.empty()) return named == St.heads.file;
      return named == St.name || NameWithin(named.substr(0, named.find(' ')), 255) == St.name;
    };
    const auto foreign = [&] {
      // (a Message/Partial message's later parts go on with its body; only its first has the
      // attachment's headers)
      if (attachment) return true;
      if (!heads.file.empty() && !this_file(heads.file)) return true;
      if (!heads.id.empty() && heads.id != St.heads.id) return true;
      if (heads.count > 0 && St.heads.count > 0 && heads.count != St.heads.count) return true;
      if (heads.total > 0 && St.heads.total > 0 && heads.total != St.heads.total) return true;
      const int next = St.heads.number > 0 ? St.heads.number + S.parts_read - St.first_part : 0;
      return heads.number == 1 || (heads.number > 0 && next > 0 && heads.number != next);
    };
    const auto missing = [&] {
      S.missing = name;
      return not_read();
    };
    std::string before;  // the line read last, when it was neither blank nor data
    while (S.in.Next(Line) && !GetCancel()) {
      const std::string_view t = Trimmed(Line);
      if (IsUUBeginLine(Line)) {
        if (!St.per_part) return missing();
        BeginName_ = BeginName(Line, Line.rfind("begin-base64 ", 0) == 0 ? 13 : 6);
        return PartFound::Begin;
      }
      bool data = false;
      if (St.form == Form::UU) {
        data = t == "end" || Dec.IsDataLine(Line);
      } else {
        data = IsBase64Line(t) || (St.form == Form::Begin64 && t == "====");
      }
      if (data) {
        if (foreign()) return missing();
        return shaped(before) ? PartFound::Damaged : PartFound::Data;
      }
      // A multipart message cut where an attachment's data end: its boundary is the next part's
      // first line, and ends the data (what follows it is read as the message's next part).
      if (St.form == Form::Mime && S.multipart && !headers && t.size() > 2 && t.rfind("--", 0) == 0 &&
          (S.boundaries.empty() || std::any_of(S.boundaries.begin(), S.boundaries.end(), [&](const std::string& b) {
             return t == b || t == b + "--";
           })))
        return PartFound::Data;
      heads.Read(Line);
      if (IsBase64TransferLine(Line) ||
          (St.form == Form::Mime && StartsNoCase(Line, "Content-Type:") && !heads.partial))
        attachment = true;
      headers = headers || !t.empty();
      before = t.empty() ? std::string() : Line;
    }
  }
  return PartFound::None;
}

bool TUUDecode::DecodeData(Session& S, const Start& St, TStream32* Out, std::string* NextOutput) {
  using Form = Start::Form;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(32768);
  auto flush = [&](bool last) {
    if (bytes.empty() || (!last && bytes.size() < 32000)) return true;
    const auto n = static_cast<std::uint32_t>(bytes.size());
    if (WriteBlock(Out, bytes.data(), false, 32, n, dtData) != n) return false;
    bytes.clear();
    return true;
  };
  const bool uu = St.form == Form::UU;
  const TUULineDecoder dec(uu ? std::string_view(St.alphabet) : std::string_view(kUUAlphabet));
  std::string line, pending;
  bool any = false;          // data met
  bool long_line = false;    // 25177 reported
  // The encoders write every data line but the last one whole: once a shorter line (or Base64's
  // padding) was met, the data have ended, and a data line after it is damage.
  bool ended = false;
  std::size_t width = 0;     // Base64: the length of the first data line
  bool after_data = false;   // uu and xx: the line before was a data line
  bool text = false;         // uu and xx: text (a signature) came after this part's data
  // uu and xx: uuenview's heading of this file's next part was read in this input (parts saved
  // one after the other into one file); the heading's lines stand before that part's data.
  bool heading = false;
  std::string heading_before;  // its line read last, when it was not blank
  // Whether `line` is uuenview's heading of this file's next part, counted from its first.
  auto next_heading = [&](std::string_view line) {
    int number = 0, count = 0;
    std::string file;
    if (St.heads.number <= 0 || St.heads.file.empty() || !UuenviewPartLine(line, number, count, file)) return false;
    return file == St.heads.file && count == St.heads.count &&
           number == St.heads.number + S.parts_read - St.first_part + 1;
  };
  bool cut_line = false;     // Base64: the data end in a line cut short
  // The end of Base64 data: whole only when no group of four is left open.
  auto base64_end = [&] {
    if (!flush(true)) return false;
    if (pending.empty() && !cut_line) return true;
    RaiseErrorStr(FileName, "", VolumeName, msg::EolNotFound);
    return false;
  };
  auto damaged = [&] {
    flush(true);
    RaiseErrorStr(FileName, "", VolumeName, msg::BadBlock);
    return false;
  };
  // A line of Base64 data and the rest of it when it is long; false at damage: a character outside
  // the alphabet, data after their end, a line longer than the first, padding inside a line.
  auto base64_line = [&](std::string_view t) {
    if (ended) return false;
    std::string piece;
    std::size_t length = 0;
    bool padded = false;
    for (;;) {
      if (!t.empty() && !IsBase64Line(t)) return false;
      if (padded && t.find_first_not_of('=') != std::string_view::npos) return false;
      length += t.size();
      if (!padded && !DecodeBase64Line(t, bytes, pending)) {
        padded = true;
        if (t.substr(t.find('=')).find_first_not_of('=') != std::string_view::npos) return false;
      }
      if (!S.in.More(piece)) break;
      if (!flush(false)) return false;
      t = Trimmed(piece);
    }
    if (length == 0) return true;
    const bool first = width == 0;
    if (first) width = length;
    if (length > width) return false;
    if (length < width || padded) ended = true;
    // The encoders end every line (but a lone one, "base64 -w0"): a line without its line end
    // is where the file was cut, unless it ends the data with their padding.
    if (!first && !padded && !S.in.Terminated()) cut_line = true;
    any = true;
    return true;
  };
  // Reads the rest of a part whose data have ended: its next part holds more.
  auto skip_part = [&] {
    std::string rest;
    while (S.in.Next(rest)) {
    }
  };
  // A MIME boundary ("--" and its text) ends an attachment; "-- " alone opens a signature.
  auto boundary = [](std::string_view t) { return t.size() > 2 && t.rfind("--", 0) == 0; };
  // A multipart message ends its attachments with a boundary line: data that run out before it
  // were cut.
  const bool bounded = St.form == Form::Mime && S.multipart;
  for (;;) {
    if (GetCancel()) return false;
    if (!S.in.Next(line)) {
      // This part's data ran out.
      if (!flush(true)) return false;
      if (cut_line) {
        RaiseErrorStr(FileName, "", VolumeName, msg::EolNotFound);
        return false;
      }
      if (St.form == Form::Mime && St.partial_total > 0 && S.parts_read >= St.partial_total && !bounded)
        return base64_end();
      const bool more_parts = S.parts_read < St.partial_total;
      // A message whose data have ended takes nothing from a file of the next number, unless its
      // header says more parts follow or its boundary is still to come.
      if (St.form == Form::Mime && (ended || !any) && !more_parts && !bounded) return base64_end();
      const bool needed = St.form != Form::Mime || more_parts || bounded;
      std::string begin_name;
      const PartFound found = NextPart(S, St, dec, needed, width, line, begin_name);
      if (found == PartFound::None) {
        if (GetCancel()) return false;
        if (!needed) return base64_end();  // the attachment ends with its message
        if (S.follow_parts)
          RaiseErrorStr(FileName, "", S.missing.empty() ? VolumeName : S.missing, msg::EolNotFound);
        return false;
      }
      if (found == PartFound::Damaged) return damaged();
      if (found == PartFound::Begin) {
        *NextOutput = begin_name;
        return true;
      }
      if (St.per_part && !line.empty())
        RaiseErrorStr(FileName,
                      "line starting with " + std::to_string(static_cast<unsigned char>(line[0])) +
                          " found before \"begin\"",
                      VolumeName, msg::LineBeforeBegin);
      after_data = text = heading = false;
    }
    doBranchProgress(S.in.Consumed(), S.in.Size(), S.in.Size());
    const std::string_view t = Trimmed(line);
    if (uu) {
      if (t == "end") return flush(true);
      if (t.empty()) {
        after_data = false;
        heading_before.clear();
        continue;
      }
      const bool cut = !S.in.Terminated();
      if (!dec.IsDataLine(line) && !ended && !cut && next_heading(line)) {
        ++S.parts_read;
        heading = true;
        heading_before.clear();
        after_data = text = false;
        continue;
      }
      if (heading) {
        // The heading's lines, up to its part's first data line: as where a part begins in a file
        // of its own, a line straight before it that a data line became by damage is damage.
        if (!dec.IsDataLine(line)) {
          heading_before = line;
          continue;
        }
        heading = false;
        if (!heading_before.empty() &&
            (dec.IsDamagedFullLine(heading_before, St.full_count) || dec.IsOfAlphabetButOne(heading_before)))
          return damaged();
      }
      if (!dec.IsDataLine(line)) {
        // Not a data line of this table: text after the part's data, which the output never
        // takes. Before the data, or straight after them as long as a whole data line or what one
        // became by damage, it is a damaged one, and so is one that a cut part ends with. So is
        // one straight after them of the table but for one character, no longer than a data
        // line, whatever its width (its count character damaged and the line cut besides): as
        // where a part's data begin, no text stands there but a signature or a MIME boundary.
        const bool shaped = line.size() <= TUULineDecoder::LineLength(St.full_count) + 2 &&
                            t.rfind("--", 0) != 0 && dec.IsOfAlphabetButOne(line);
        if (!any || (after_data && (TUULineDecoder::HasLineWidth(line.size(), St.full_count) ||
                                    dec.IsDamagedFullLine(line, St.full_count) || cut || shaped)))
          return damaged();
        text = true;
        after_data = false;
        continue;
      }
      const int n = dec.Value(line[0]);
      // The encoders end every line: one without its line end is where the part was cut.
      if (cut) return damaged();
      // Data among the text, or after the data's last line: lines lost or damaged.
      if (text || (ended && n > 0)) return damaged();
      dec.DecodeLine(line, bytes);
      any = after_data = true;
      if (n < St.full_count) ended = true;
      // Code characters past those of the line's count: the line is longer than it says.
      const std::size_t used = TUULineDecoder::LineLength(n);
      if (!long_line && n == St.full_count && t.size() > used + 1) {
        long_line = true;
        RaiseErrorStr(FileName, "", VolumeName, msg::UnexpectedEndOfLine);
      }
    } else if (St.form == Form::Begin64) {
      if (t == "====") return base64_end();
      if (!base64_line(t)) return damaged();
    } else {
      const bool more_parts = St.partial_total > S.parts_read;
      if (t.empty()) {
        if (!any) continue;
        // Blank lines that end the part are no end: the next part may go on. Text after them is
        // the end of the data, or of this part's data when its header says more parts follow.
        std::string after;
        bool more = false;
        while (!more && S.in.Next(after)) more = !Trimmed(after).empty();
        if (!more) continue;
        const std::string_view a = Trimmed(after);
        // A line of the data's width after a blank line: the data were broken, not ended.
        if (!ended && IsBase64Line(a) && a.size() + 4 > width && a.size() <= width) return damaged();
        if (boundary(a) || !more_parts) {
          S.in.Unread(after);
          return base64_end();
        }
        skip_part();
        continue;
      }
      if (!IsBase64Line(t)) {
        // A boundary ends the data; so does a signature ("-- "), or only this part's data when
        // more parts follow. Another line straight after data is a damaged one.
        if (boundary(t) || (t == "--" && !more_parts)) {
          S.in.Unread(line);
          return base64_end();
        }
        if (any) {
          if (t != "--") return damaged();
          skip_part();
          continue;
        }
        // Text before any data: the attachment is empty, unless data follow it (a damaged line).
        std::string after;
        const bool more = S.in.Next(after);
        if (more && IsBase64Line(Trimmed(after))) return damaged();
        if (more) S.in.Unread(after);
        S.in.Unread(line);
        return base64_end();
      }
      if (!base64_line(t)) return damaged();
    }
    if (!flush(false)) return false;
  }
}

void TUUDecode::_Extract(TStream32& s) {
  HeaderList.Init();
  Session ss(s);
  ss.number = VolumeStartNum_;
  ss.seen.insert(SamePath(GetArchiveFile()));
  VolumeName = GetArchiveFile();
  // The name the catalogue lists, for a start that names no file (or is not found at all).
  auto listed = [&] {
    // (the decoding reads on from where the stream stands)
    const std::int64_t at = s.GetPosition();
    std::string head(kMailScan, '\0');
    s.SetPosition(0);
    head.resize(static_cast<std::size_t>(std::max(s.Read(head.data(), static_cast<std::int32_t>(kMailScan)), 0)));
    s.SetPosition(at);
    return MailEncodedName(head);
  };
  // The names given so far: a later file of a name already given (pictures a phone sends under
  // one name, attachments that none names) is written as mail programs save it, numbered before
  // its extension ("same-2.bin", "attachment-2"), and so is not written over the one before.
  std::set<std::string> given;
  std::map<std::string, int> numbered;  // the next number to try for a name
  const auto unused = [&](const std::string& wanted) {
    std::string n = wanted;
    int& k = numbered.try_emplace(wanted, 2).first->second;
    while (!given.insert(n).second) n = NameWithin(wanted, 255, "-" + std::to_string(k++));
    return n;
  };
  // Every encoded file the input holds, one after the other (the first in the first 32 KB, or
  // within MaxHeaderLines lines when they reach further).
  for (bool first = true; !GetCancel(); first = false) {
    Timer.Suspend();
    Start st;
    const bool found = FindStart(ss, first, st);
    Timer.Resume();
    if (!found) {
      // A file the listing shows but no start could be read from fails; it is not passed over.
      if (first && !GetCancel()) {
        st.name = listed();
        st.refuse = msg::BadFileHeader;
      }
      if (st.name.empty()) break;
    }
    if (st.name.empty()) st.name = first ? listed() : "";
    if (st.name.empty()) st.name = fs::path(GetArchiveFile()).filename().string();
    std::string name = st.name;
    int refuse = st.refuse;
    // In per-part mode each part's "begin" line names the next output.
    while (!name.empty() && !GetCancel()) {
      TNativeEntry e;
      e.name = unused(_OemToCharFilter(name, false));
      e.crc_kind = 0;
      e.dos = ArchiveDosDate();
      e.packed = e.unpacked = ss.in.Size();
      e.refuse_code = refuse;
      TotalPackedSize = TotalUnpackedSize = ArchiveBytesLeft = e.packed;
      std::string next;
      ExtractEntry(e, [&](TStream32* out) { return DecodeData(ss, st, out, &next); });
      name = next;
      refuse = 0;
    }
    if (!found) break;
  }
  HeaderList.DONE();
}

bool TUUDecode::DecodeStreamToStream(TStream32& In, TStream32& Out, TDecodeMethod Method) {
  using Form = Start::Form;
  Session ss(In);
  ss.follow_parts = false;
  Start st;
  st.name = "-";
  if (Method == B64Decode) {
    st.form = Form::Mime;
  } else {
    st.form = Form::UU;
    st.alphabet = Method == xxdecode ? kXXAlphabet : kUUAlphabet;
  }
  Algorithm = Method;
  const TUULineDecoder dec(st.alphabet.empty() ? std::string_view(kUUAlphabet) : std::string_view(st.alphabet));
  // The first data line within 150 lines (Base64 encoders write lines of whole groups).
  std::string line;
  bool found = false;
  for (int n = 0; n < 150 && !found && ss.in.Next(line); ++n) {
    const std::string_view t = Trimmed(line);
    found = st.form == Form::UU ? dec.IsDataLine(line) : IsBase64Line(t) && t.size() % 4 == 0;
  }
  if (!found) return false;
  ss.in.Unread(line);
  const TFileAccessMethod saved = FileAccessMethod;
  FileAccessMethod = faFile;
  bool ok = false;
  try {
    std::string next;
    ok = DecodeData(ss, st, &Out, &next);
  } catch (const E_RAISE&) {
    ok = false;
  }
  FileAccessMethod = saved;
  Out.SetPosition(0);
  return ok;
}

}  // namespace kavelin::archive
