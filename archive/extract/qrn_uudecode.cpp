#include "archive/extract/qrn_uudecode.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "archive/engine/qrn_gbls.h"

namespace kavelin::archive {

const char kUUAlphabet[65] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
const char kXXAlphabet[65] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Lines of the input: each without its CR and LF; a line longer than 4,096 bytes is cut there
// (the rest of it is passed over).
class LineInput {
 public:
  explicit LineInput(TStream32& s) : s_(s) { s_.SetPosition(0); }
  bool Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (pos_ >= len_) {
        const std::int32_t got = s_.Read(buf_, sizeof buf_);
        if (got <= 0) return any;
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
      }
      any = true;
      const char c = static_cast<char>(buf_[pos_++]);
      if (c == '\n') break;
      if (c != '\r' && line.size() < 4096) line.push_back(c);
    }
    return true;
  }

 private:
  TStream32& s_;
  std::uint8_t buf_[32768];
  std::size_t pos_ = 0, len_ = 0;
};

// The name after the mode of a "begin" line: from `at`, cut before its first blank.
std::string BeginName(std::string_view line, std::size_t at) {
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  if (at < line.size() && line[at] == ' ') ++at;
  std::string_view rest = at < line.size() ? line.substr(at) : std::string_view{};
  return std::string(rest.substr(0, rest.find(' ')));
}

// filename="x" or filename=x anywhere in a header line.
std::string HeaderFilename(std::string_view line) {
  std::string lower(line);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t at = lower.find("filename=");
  std::size_t skip = 9;
  if (at == std::string::npos) {
    at = lower.find("name=");
    skip = 5;
  }
  if (at == std::string::npos) return {};
  std::string_view v = line.substr(at + skip);
  if (!v.empty() && v.front() == '"') {
    v.remove_prefix(1);
    v = v.substr(0, v.find('"'));
  } else {
    v = v.substr(0, v.find_first_of("; \t"));
  }
  return std::string(v.substr(0, 255));
}

}  // namespace

TUULineDecoder::TUULineDecoder(std::string_view Alphabet) {
  std::fill(std::begin(table_), std::end(table_), -2);
  for (std::size_t j = 0; j < Alphabet.size() && j < 64; ++j)
    if (table_[static_cast<unsigned char>(Alphabet[j])] < 0) table_[static_cast<unsigned char>(Alphabet[j])] = static_cast<int>(j);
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
    if (c == '\0' || !std::strchr(kB64, c)) continue;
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

void TUUDecode::_Extract(TStream32& s) {
  HeaderList.Init();
  LineInput in(s);
  std::string line;
  // Every encoded file the input holds, one after the other (the first within MaxHeaderLines).
  auto one = [&](bool first) -> bool {
    Timer.Suspend();
    enum class Form { None, UU, Begin64, Mime } form = Form::None;
    std::string name;
    std::string alphabet;
    std::string first_data;  // the first data line, read while finding the table
    bool have_first = false;
    for (std::int32_t n = 0; (n < MaxHeaderLines || !first) && form == Form::None && !GetCancel(); ++n) {
      if (!in.Next(line)) break;
      if (line.rfind("begin-base64", 0) == 0 && line.size() > 12 && line[12] == ' ') {
        form = Form::Begin64;
        name = BeginName(line, 13);
      } else if (line.rfind("begin ", 0) == 0) {
        form = Form::UU;
        name = BeginName(line, 6);
      } else if (line.rfind("table", 0) == 0) {
        std::string a, b;
        if (in.Next(a) && in.Next(b)) alphabet = a.substr(0, 32) + b.substr(0, 32);
        ++n;
      } else if (StartsNoCase(line, "Content-Transfer-Encoding:") &&
                 StartsNoCase(Trimmed(std::string_view(line).substr(std::min(line.size(), line.find_first_not_of(" \t", 26)))),
                              "base64")) {
        form = Form::Mime;
      } else if (StartsNoCase(line, "Content-Disposition:") || StartsNoCase(line, "Content-Type:")) {
        const std::string fn = HeaderFilename(line);
        if (!fn.empty() && (name.empty() || StartsNoCase(line, "Content-Disposition:"))) name = fn;
      }
    }
    if (form == Form::Mime) {
      // The rest of the part's headers, to the blank line; a name given there counts too.
      while (in.Next(line) && !Trimmed(line).empty()) {
        if (StartsNoCase(line, "Content-Disposition:") || StartsNoCase(line, "Content-Type:") ||
            line.find("filename=") != std::string::npos) {
          const std::string fn = HeaderFilename(line);
          if (!fn.empty()) name = fn;
        }
      }
      if (name.empty()) name = "attachment";
      Algorithm = B64Decode;
    }
    if (form == Form::Begin64) Algorithm = B64Decode;
    int refuse = 0;
    if (form == Form::UU) {
      have_first = in.Next(first_data);
      const char c = have_first && !first_data.empty() ? first_data[0] : '\0';
      if (alphabet.size() == 64) {
        Algorithm = uudecode;
      } else if (c == 'M') {
        alphabet = kUUAlphabet;
        Algorithm = uudecode;
      } else if (c == 'h') {
        alphabet = kXXAlphabet;
        Algorithm = xxdecode;
      } else {
        refuse = msg::UnsupportedCompressionMethod;
        alphabet = kUUAlphabet;
      }
    }
    Timer.Resume();
    if (form == Form::None || name.empty()) return false;
    TNativeEntry e;
    e.name = _OemToCharFilter(name, false);
    e.crc_kind = 0;
    e.dos = ArchiveDosDate();
    e.packed = e.unpacked = s.GetSize();
    e.refuse_code = refuse;
    VolumeName = GetArchiveFile();
    TotalPackedSize = TotalUnpackedSize = ArchiveBytesLeft = e.packed;
    ExtractEntry(e, [&](TStream32* out) {
      std::vector<std::uint8_t> bytes;
      bytes.reserve(32768);
      bool ended = false, bad = false;
      std::int64_t done = 0;
      auto flush = [&](bool last) {
        if (bytes.empty() || (!last && bytes.size() < 32000)) return true;
        const auto n = static_cast<std::uint32_t>(bytes.size());
        if (WriteBlock(out, bytes.data(), false, 32, n, dtData) != n) return false;
        bytes.clear();
        return true;
      };
      if (form == Form::UU) {
        const TUULineDecoder dec(alphabet);
        std::string l = have_first ? first_data : std::string{};
        bool have = have_first;
        while (have && !GetCancel()) {
          done += static_cast<std::int64_t>(l.size()) + 1;
          if (l.rfind("end", 0) == 0 && Trimmed(l).size() == 3) {
            ended = true;
            break;
          }
          if (!dec.DecodeLine(Trimmed(l).empty() ? std::string_view{} : std::string_view(l), bytes)) {
            bad = true;
            break;
          }
          if (!flush(false)) return false;
          doBranchProgress(done, e.packed, e.packed);
          have = in.Next(l);
        }
      } else {
        std::string pending;
        bool any = false;
        while (!GetCancel() && in.Next(line)) {
          done += static_cast<std::int64_t>(line.size()) + 1;
          const std::string_view t = Trimmed(line);
          if (form == Form::Begin64 && t == "====") {
            ended = true;
            break;
          }
          if (form == Form::Mime && (t.rfind("--", 0) == 0 || (t.empty() && any))) {
            ended = true;
            break;
          }
          if (t.empty()) continue;
          any = true;
          if (!DecodeBase64Line(t, bytes, pending) && form == Form::Mime) {
            ended = true;
            break;
          }
          if (!flush(false)) return false;
          doBranchProgress(done, e.packed, e.packed);
        }
      }
      if (!flush(true)) return false;
      if (bad) {
        RaiseErrorStr(FileName, "", VolumeName, msg::BadBlock);
        return false;
      }
      if (!ended && !GetCancel()) {
        RaiseErrorStr(FileName, "", VolumeName, msg::EolNotFound);
        return false;
      }
      return ended;
    });
    return true;
  };
  for (bool first = true; one(first) && !GetCancel(); first = false) {
  }
  HeaderList.DONE();
}

}  // namespace kavelin::archive
