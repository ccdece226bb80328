#include "archive/engine/qrn_gbls.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>

#include "archive/engine/qrn_mask.h"
#include "archive/engine/qrn_streams.h"
#include "platform/codepage.h"

namespace kavelin::archive {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Where the name part begins: after the last separator, or after a leading drive "X:".
std::size_t NameStart(std::string_view s) {
  for (std::size_t i = s.size(); i > 0; --i)
    if (IsSep(s[i - 1])) return i;
  if (s.size() >= 2 && s[1] == ':' && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z')) return 2;
  return 0;
}

std::string Replace(std::string_view s, char from, char to) {
  std::string out(s);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

}  // namespace

// ----- entry names and separators -------------------------------------------------------------

std::string SlashSep(std::string_view Path, std::string_view S) {
  if (Path.empty()) return {};
  std::string out(Path);
  if (out.back() != '\\') out += '\\';
  out += S;
  return out;
}

std::string _AppendDirTail(std::string_view S) {
  std::string out(S);
  if (!out.empty() && out.back() != '\\') out += '\\';
  return out;
}

std::string RemoveDirTail(std::string_view S) {
  if (!S.empty() && S.back() == '\\') S.remove_suffix(1);
  return std::string(S);
}

bool IsDrivePath(std::string_view P) { return P.size() >= 4 && P.substr(0, 2) != "\\\\" && P[2] == '\\'; }

bool IsUncPath(std::string_view S) { return S.size() >= 3 && S.substr(0, 2) == "\\\\"; }

std::string UnixToDosFilename(std::string_view S) { return Replace(S, '/', '\\'); }
std::string DOSToUnixFilename(std::string_view S) { return Replace(S, '\\', '/'); }

std::string _OemToCharFilter(std::string_view S, bool Translate) {
  std::string out;
  if (codepage::IsNonAsciiUtf8(S) || (!Translate && codepage::IsValidUtf8(S)))
    out = S;
  else if (Translate)
    out = codepage::OemToUtf8(S);
  else
    out = codepage::AnsiToUtf8(S);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string CharToUnixOemFilter(std::string_view S, bool Translate) {
  const std::string unix_name = Replace(S, '\\', '/');
  return Translate ? codepage::Utf8ToOem(unix_name) : unix_name;
}

std::string CharToOemFilter(std::string_view S, bool Translate) {
  return Translate ? codepage::Utf8ToOem(S) : std::string(S);
}

std::string DecodeDir(std::string_view S) {
  std::string out(S);
  // A folder written in UTF-8 has no double-byte characters to pass over: its 0xFF bytes, never
  // part of UTF-8, are separators wherever they stand.
  std::string separated(S);
  std::replace(separated.begin(), separated.end(), '\xFF', '/');
  const bool utf8 = codepage::IsValidUtf8(separated);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(out[i]);
    if (!utf8 && ((b >= 0x80 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFD))) {
      ++i;  // the second byte of a double-byte character; none when the text ends here
    } else if (b == '/' || b == 0xFF) {
      out[i] = '\\';
    }
  }
  const auto blank = [](char c) { return static_cast<std::uint8_t>(c) <= ' '; };
  const auto first = std::find_if_not(out.begin(), out.end(), blank);
  const auto last = std::find_if_not(out.rbegin(), out.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

std::string _ExtractFileName(std::string_view S) { return std::string(S.substr(NameStart(S))); }

std::string _ExtractFilePath(std::string_view S) { return std::string(S.substr(0, NameStart(S))); }

std::string _ExtractFileDir(std::string_view S) {
  std::size_t n = NameStart(S);
  // Keep the separator of a root ("\" or "X:\") so that the folder stays a folder.
  if (n > 0 && IsSep(S[n - 1]) && n != 1 && !(n == 3 && S[1] == ':')) --n;
  return std::string(S.substr(0, n));
}

std::string _ExtractFileDrive(std::string_view S) {
  if (S.size() >= 2 && S[1] == ':') return std::string(S.substr(0, 2));
  if (S.size() >= 2 && IsSep(S[0]) && IsSep(S[1])) {
    // "\\server\share": up to the separator after the share.
    int seps = 0;
    for (std::size_t i = 2; i < S.size(); ++i)
      if (IsSep(S[i]) && ++seps == 2) return std::string(S.substr(0, i));
    return std::string(S);
  }
  return {};
}

std::string _ExtractFileExt(std::string_view S) {
  const std::size_t start = NameStart(S);
  const std::size_t dot = S.rfind('.');
  if (dot == std::string_view::npos || dot < start) return {};
  return std::string(S.substr(dot));
}

std::string _ChangeFileExt(std::string_view S, std::string_view Ext) {
  const std::size_t start = NameStart(S);
  std::size_t dot = S.rfind('.');
  if (dot == std::string_view::npos || dot < start) dot = S.size();
  return std::string(S.substr(0, dot)) + std::string(Ext);
}

std::string ExtractFilenameOnly(std::string_view S) {
  const std::string name = _ExtractFileName(S);
  return name.substr(0, name.find('.'));
}

std::string ChangeFileExtTmp(std::string_view Name) {
  const std::string ext = _ExtractFileExt(Name);
  if (ext.size() >= 4) return _ChangeFileExt(Name, ".~" + ext.substr(1, ext.size() - 2));
  if (ext.size() >= 2) return _ChangeFileExt(Name, ".~" + ext.substr(1));
  // No extension, or a lone dot.
  return std::string(Name.substr(0, Name.size() - ext.size())) + ".~";
}

std::string GetToken(std::string& S, std::string_view Sep) {
  const std::size_t at = Sep.empty() ? std::string::npos : S.find(Sep);
  if (at == std::string::npos) {
    std::string all = std::move(S);
    S.clear();
    return all;
  }
  std::string token = S.substr(0, at);
  S.erase(0, at + Sep.size());
  return token;
}

// ----- names inside archive data --------------------------------------------------------------

void GetFilenameFromBuffer(std::string_view Buf, std::size_t& Pos, std::string& Name) {
  constexpr std::size_t kMax = 255;
  Name.clear();
  if (Pos >= Buf.size()) {
    Pos = Buf.size();
    return;
  }
  const auto stops = [](char c) { return c == '\r' || c == '\n' || c == '\0' || c == '"'; };
  std::size_t end = Pos + 1;
  while (end - Pos < kMax && end < Buf.size() && !stops(Buf[end])) ++end;
  Name.assign(Buf.substr(Pos, end - Pos));
  Pos = Name.size() == kMax ? end : Buf.size();
}

bool IsUUBeginLine(std::string_view Line) {
  const auto starts = [&](std::string_view prefix) {
    if (Line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(Line[i])) != prefix[i]) return false;
    return true;
  };
  if (starts("begin 6") || starts("begin 7")) return true;
  // "begin-base64 644 name" (uuencode -m) as "begin 644 name".
  const std::size_t at = Line.substr(0, 13) == "begin-base64 " ? 13 : Line.substr(0, 6) == "begin " ? 6 : 0;
  if (at == 0) return false;
  std::size_t digits = 0;
  while (at + digits < Line.size() && digits < 5 && std::isdigit(static_cast<unsigned char>(Line[at + digits]))) ++digits;
  return (digits == 3 || digits == 4) && at + digits < Line.size() && Line[at + digits] == ' ';
}

bool StartsNoCase(std::string_view S, std::string_view Prefix) {
  if (S.size() < Prefix.size()) return false;
  for (std::size_t i = 0; i < Prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(S[i])) != std::tolower(static_cast<unsigned char>(Prefix[i])))
      return false;
  return true;
}

std::string NameWithin(std::string_view Name, std::size_t Limit, std::string_view Insert) {
  // The extension: from the last '.' of the last path part, not its first character, when it is
  // short enough to be one (a name of dots or one long word past a '.' has none to keep).
  constexpr std::size_t kLongestExtension = 32;
  const std::size_t slash = Name.find_last_of("/\\");
  const std::size_t part = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t dot = Name.rfind('.');
  if (dot == std::string_view::npos || dot <= part || Name.size() - dot > kLongestExtension) dot = Name.size();
  const std::string_view ext = Name.substr(dot);
  std::string_view stem = Name.substr(0, dot);
  if (stem.size() + Insert.size() + ext.size() > Limit) {
    const std::size_t room = Limit > Insert.size() + ext.size() ? Limit - Insert.size() - ext.size() : 0;
    std::size_t cut = std::min(room, stem.size());
    // (not inside a UTF-8 character)
    while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
  }
  std::string out = std::string(stem) + std::string(Insert) + std::string(ext);
  if (out.size() > Limit) {
    // An insert and extension that leave no room: the end cut, not inside a character.
    std::size_t cut = Limit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

namespace {

// The name from `at` to the line end, a double quote or a NUL, in at most 255 bytes (NameWithin).
std::string MailNameAt(std::string_view buf, std::size_t at) {
  std::string name;
  while (at < buf.size()) {
    const char c = buf[at++];
    if (c == '\r' || c == '\n' || c == '"' || c == '\0') break;
    name += c;
  }
  return NameWithin(name, 255);
}

}  // namespace

bool IsBase64TransferLine(std::string_view Line) {
  constexpr std::string_view kField = "Content-Transfer-Encoding:";
  if (!StartsNoCase(Line, kField)) return false;
  const std::size_t value = Line.find_first_not_of(" \t", kField.size());
  return value != std::string_view::npos && StartsNoCase(Line.substr(value), "base64");
}

namespace {

// ----- parameters of mail headers ---------------------------------------------------------------

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Text in a charset a header names, as UTF-8. A charset iconv does not know leaves the bytes as a
// stored name is read: UTF-8 when they are, else Windows-1252.
std::string CharsetText(std::string_view charset, std::string_view bytes) {
  // ("utf-8*en": a language after the charset)
  if (auto text = codepage::CharsetToUtf8(charset.substr(0, charset.find('*')), bytes)) return *std::move(text);
  return codepage::IsValidUtf8(bytes) ? std::string(bytes) : codepage::AnsiToUtf8(bytes);
}

// "%XX" escapes as the bytes they stand for; a '%' without two hex digits stays as it is.
std::string PercentDecoded(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const int hi = v[i] == '%' && i + 2 < v.size() ? HexValue(v[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(v[i + 2]) : -1;
    if (lo < 0) {
      out += v[i];
      continue;
    }
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

// The bytes of an encoded word's text: "B" is Base64, "Q" quoted-printable with '_' for a blank.
std::optional<std::string> EncodedWordBytes(char encoding, std::string_view text) {
  std::string out;
  if (encoding == 'Q' || encoding == 'q') {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int hi = text[i] == '=' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
      const int lo = hi >= 0 ? HexValue(text[i + 2]) : -1;
      if (text[i] == '=' && lo < 0) return std::nullopt;
      if (lo >= 0) {
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
      } else {
        out += text[i] == '_' ? ' ' : text[i];
      }
    }
    return out;
  }
  if (encoding != 'B' && encoding != 'b') return std::nullopt;
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      // Padding ends the text.
      if (text.find_first_not_of('=', i) != std::string_view::npos) return std::nullopt;
      break;
    }
    const std::size_t v = kAlphabet.find(text[i]);
    if (v == std::string_view::npos) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

// Whether two charset names of encoded words name one charset ("UTF-8", "utf-8*en").
bool SameCharset(std::string_view a, std::string_view b) {
  a = a.substr(0, a.find('*'));
  b = b.substr(0, b.find('*'));
  return a.size() == b.size() && StartsNoCase(a, b);
}

// A value with encoded words ("=?utf-8?B?...?=", "=?iso-8859-1?Q?...?=") in it: each decoded, the
// blanks between two of them dropped; the text around them stays. One that does not decode stays
// as it stands. The bytes of adjacent words of one charset are joined before they are read in it:
// a mail program may cut a word inside a character, whose bytes then stand in two words (Python's
// mail package joins them so too).
std::string EncodedWordsDecoded(std::string_view v) {
  std::string out;
  std::string blanks;  // after an encoded word, held until it is known what follows them
  bool after_word = false;
  std::string_view charset;  // of the words met last, whose bytes are held
  std::string held;
  const auto put_held = [&] {
    if (after_word) out += CharsetText(charset, held);
    held.clear();
  };
  for (std::size_t i = 0; i < v.size();) {
    // "=?", the charset, '?', the encoding, '?', the text, "?=".
    const std::size_t q1 = v.substr(i, 2) == "=?" ? v.find('?', i + 2) : std::string_view::npos;
    const bool shaped = q1 != std::string_view::npos && q1 + 2 < v.size() && v[q1 + 2] == '?';
    const std::size_t end = shaped ? v.find("?=", q1 + 3) : std::string_view::npos;
    if (end != std::string_view::npos) {
      if (const auto bytes = EncodedWordBytes(v[q1 + 1], v.substr(q1 + 3, end - q1 - 3))) {
        const std::string_view word_charset = v.substr(i + 2, q1 - i - 2);
        if (!after_word || !SameCharset(word_charset, charset)) {
          put_held();
          if (!after_word) out += blanks;
        }
        blanks.clear();
        charset = word_charset;
        held += *bytes;
        after_word = true;
        i = end + 2;
        continue;
      }
    }
    if (v[i] == ' ' || v[i] == '\t') {
      blanks += v[i++];
      continue;
    }
    put_held();
    out += blanks;
    blanks.clear();
    out += v[i++];
    after_word = false;
  }
  put_held();
  return out + blanks;
}

// The value of the parameter `attribute` of an unfolded header ("Content-Disposition:
// attachment; filename=..."), in UTF-8: in its extended form ("filename*=utf-8''na%C3%AFve.bin")
// decoded in its charset, its sections ("filename*0=", "filename*1*=", ...) joined in order, or
// as it is written, quoted or not, with the encoded words in it decoded. The extended form and
// the sections come before the plain value, as mail programs write that one for readers that know
// no other. Empty when the header gives none.
std::string HeaderParameter(std::string_view header, std::string_view attribute) {
  std::string plain, extended;
  bool has_plain = false, has_extended = false;
  std::map<int, std::pair<std::string, bool>> sections;  // number: value, percent-encoded
  // The parameters follow the header's value, each after a ';' outside quotes.
  const auto next_param = [&](std::size_t from) {
    for (bool quoted = false; from < header.size(); ++from) {
      if (header[from] == '"') quoted = !quoted;
      if (header[from] == '\\' && quoted) ++from;
      else if (header[from] == ';' && !quoted) return from + 1;
    }
    return header.size();
  };
  for (std::size_t at = next_param(header.find(':') == std::string_view::npos ? header.size() : header.find(':'));
       at < header.size(); at = next_param(at)) {
    at = header.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    const std::size_t eq = header.find_first_of("=;", at);
    if (eq == std::string_view::npos || header[eq] != '=') continue;
    std::string_view name = header.substr(at, eq - at);
    name = name.substr(0, name.find_last_not_of(" \t") + 1);
    if (!StartsNoCase(name, attribute)) continue;
    name.remove_prefix(attribute.size());
    // The value: a quoted string (a backslash quotes a '"' or a '\'; before another character it
    // is a character of the name, as in a Windows path) or a token to a ';' or a blank.
    std::size_t v = std::min(header.find_first_not_of(" \t", eq + 1), header.size());
    std::string value;
    if (v < header.size() && header[v] == '"') {
      for (++v; v < header.size() && header[v] != '"'; ++v) {
        if (header[v] == '\\' && v + 1 < header.size() && (header[v + 1] == '"' || header[v + 1] == '\\')) ++v;
        value += header[v];
      }
      at = v + 1;  // past the closing quote
    } else {
      value = header.substr(v, header.find_first_of("; \t", v) - v);
      at = v + value.size();
    }
    if (name.empty()) {
      plain = std::move(value);
      has_plain = true;
    } else if (name == "*") {
      extended = std::move(value);
      has_extended = true;
    } else if (name[0] == '*' && name.size() <= 5) {
      // "*N" or "*N*": section N, percent-encoded with the trailing '*'.
      const bool encoded = name.back() == '*' && name.size() > 2;
      const std::string_view digits = name.substr(1, name.size() - (encoded ? 2 : 1));
      if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        sections.try_emplace(std::atoi(std::string(digits).c_str()), std::move(value), encoded);
    }
  }
  // An extended value: charset, a quote, a language, a quote, then the text.
  std::string charset;
  const auto text_of = [&](const std::string& v) {
    const std::size_t q1 = v.find('\'');
    const std::size_t q2 = q1 == std::string::npos ? q1 : v.find('\'', q1 + 1);
    if (q2 == std::string::npos) return v;
    charset = v.substr(0, q1);
    return v.substr(q2 + 1);
  };
  std::string bytes;
  if (has_extended) {
    bytes = PercentDecoded(text_of(extended));
  } else if (sections.count(0)) {
    // The sections from 0 on as far as they run without a gap; only the first names a charset.
    for (int n = 0; sections.count(n); ++n) {
      const auto& [v, encoded] = sections.at(n);
      bytes += !encoded ? v : PercentDecoded(n == 0 ? text_of(v) : v);
    }
  } else {
    return has_plain ? EncodedWordsDecoded(plain) : std::string();
  }
  return CharsetText(charset, bytes);
}

// `name` in at most 255 bytes (NameWithin); the name ends at a line end or a NUL, as a name
// written in a header line does.
std::string MailName(std::string name) {
  name.resize(std::min(name.find_first_of(std::string_view("\r\n\0", 3)), name.size()));
  return NameWithin(name, 255);
}

// How far one header is read, continuation lines and all (a name takes a few hundred bytes).
constexpr std::size_t kMaxMailHeader = 16384;

}  // namespace

std::string MailHeaderFilename(std::string_view Line) {
  std::string name = HeaderParameter(Line, "filename");
  if (name.empty()) name = HeaderParameter(Line, "name");
  return MailName(std::move(name));
}

void TMailAttachmentName::HeaderBefore(std::string_view Line) { Add(Line, false); }

void TMailAttachmentName::HeaderAfter(std::string_view Line) { Add(Line, true); }

void TMailAttachmentName::Add(std::string_view Line, bool After) {
  // A line that begins with a blank or a tab goes on with the header before it.
  const bool blank = Line.find_first_not_of(" \t") == std::string_view::npos;
  if (!blank && (Line[0] == ' ' || Line[0] == '\t') && open_) {
    header_.append(Line.substr(0, kMaxMailHeader - std::min(header_.size(), kMaxMailHeader)));
    return;
  }
  name_ = Taken(name_, header_, after_);
  header_.clear();
  // (a blank line ends the headers: what follows it continues none of them)
  open_ = !blank;
  if (open_) header_.assign(Line.substr(0, kMaxMailHeader));
  after_ = After;
}

std::string TMailAttachmentName::Name() const {
  const std::string name = Taken(name_, header_, after_);
  return name.empty() ? std::string("attachment") : name;
}

std::string TMailAttachmentName::Taken(const std::string& Name, std::string_view Header, bool After) {
  const bool disposition = StartsNoCase(Header, "Content-Disposition:");
  const bool type = StartsNoCase(Header, "Content-Type:");
  if (!disposition && !type && (!After || Header.find("filename=") == std::string_view::npos)) return Name;
  std::string name = MailHeaderFilename(Header);
  return !name.empty() && (After || Name.empty() || disposition) ? name : Name;
}

std::string MailEncodedName(std::string_view Head) {
  const std::string_view buf = Head.substr(0, kMailScan);
  // The line at `at` without its line end; `at` moves to the next line.
  const auto next_line = [&](std::size_t& at) {
    const std::size_t eol = buf.find('\n', at);
    std::string_view line = buf.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at);
    at = eol == std::string_view::npos ? buf.size() : eol + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  TMailAttachmentName mime;
  for (std::size_t at = 0; at + 3 <= buf.size();) {
    const std::size_t start = at;
    const std::string_view line = next_line(at);
    if (IsBase64TransferLine(line)) {
      // The rest of the part's headers, to the blank line.
      while (at < buf.size()) {
        const std::string_view header = next_line(at);
        if (header.find_first_not_of(" \t") == std::string_view::npos) break;
        mime.HeaderAfter(header);
      }
      return mime.Name();
    }
    if (IsUUBeginLine(line)) {
      // "begin", the mode, a blank, the name.
      std::size_t name = line.substr(0, 13) == "begin-base64 " ? 13 : 6;
      while (name < line.size() && line[name] != ' ') ++name;
      if (name < line.size()) {
        std::string found = MailNameAt(buf, start + name + 1);
        if (!found.empty()) return found;
      }
      continue;
    }
    mime.HeaderBefore(line);
  }
  return {};
}

std::string ReadFilename_NullTerminate(TStream32& Stream, std::int64_t& Pos) {
  char buf[256];
  Stream.Seek(Pos, soBeginning);
  const std::int32_t got = std::max(Stream.Read(buf, sizeof buf), 0);
  std::size_t len = 0;
  while (len < static_cast<std::size_t>(got) && buf[len] != '\0') ++len;
  Pos += static_cast<std::int64_t>(len) + 1;
  return std::string(buf, len);
}

std::string ReadFilename_DefinedLen(TStream32& Stream, std::uint8_t Len) {
  std::string name(Len, '\0');
  const std::int32_t got = std::max(Stream.Read(name.data(), Len), 0);
  name.resize(static_cast<std::size_t>(got));
  return name;
}

std::string ReadFilename_DefinedLen(TStream32& Stream, std::int64_t& Pos, std::uint8_t Len) {
  Stream.Seek(Pos, soBeginning);
  Pos += Len;
  return ReadFilename_DefinedLen(Stream, Len);
}

// ----- strings --------------------------------------------------------------------------------

std::string UnformatNumber(std::string_view S) {
  std::string out;
  for (char c : S)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string TStringsToStr(const std::vector<std::string>& Strings, char Separator) {
  if (Separator != '\0' && Separator != ' ' && Separator != ',' && Separator != ';') return {};
  std::string out;
  for (std::size_t i = 0; i < Strings.size(); ++i) {
    if (i > 0) out += Separator;
    out += Strings[i];
  }
  return out;
}

void StrToTStrings(std::string& S, std::vector<std::string>& Strings) {
  const std::size_t end = std::min(S.find('\0'), S.size());
  std::size_t piece = 0;
  for (std::size_t i = 0; i <= end; ++i) {
    if (i == end || S[i] == ',' || S[i] == ';') {
      if (i > piece) Strings.push_back(S.substr(piece, i - piece));
      if (i < end) S[i] = '\0';
      piece = i + 1;
    }
  }
}

// ----- dates ----------------------------------------------------------------------------------

namespace {

constexpr double kSecondsPerDay = 86400.0;

bool Representable(TDateTime x) { return std::isfinite(x) && std::fabs(x) < 3.0e6; }

}  // namespace

bool IsDaylightTime(TDateTime X) { return Representable(X) && IsLocalDaylightTime(DecodeDateTime(X)); }

TDateTime LocalTimeToUniversal(TDateTime X) {
  if (!Representable(X)) return X;
  const auto unix = LocalDateTimeToUnix(X);
  if (!unix) return X;
  CivilTime utc = UnixToUtcCivil(*unix);
  utc.millisecond = DecodeDateTime(X).millisecond;  // the C library counts whole seconds
  return EncodeDateTime(utc).value_or(X);
}

TDateTime UniversalTimeToLocal(TDateTime X) {
  if (!Representable(X)) return X;
  const CivilTime utc = DecodeDateTime(X);
  const auto local = UnixToLocalCivil(UtcCivilToUnix(utc));
  if (!local) return X;
  CivilTime with_ms = *local;
  with_ms.millisecond = utc.millisecond;
  return EncodeDateTime(with_ms).value_or(X);
}

std::uint32_t DosDateToUnix(TDateTime X, bool local) {
  if (!Representable(X)) return 0;
  std::int64_t t = 0;
  if (local) {
    const auto unix = LocalDateTimeToUnix(X);
    if (!unix) return 0;
    t = *unix;
  } else {
    t = UtcCivilToUnix(DecodeDateTime(X));
  }
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(t, 0, 0xFFFFFFFF));
}

TDateTime UnixDateToDos(std::int64_t T) {
  constexpr TDateTime k1980 = 29221.0 + 1.0 / 1440.0;  // 1980-01-01 00:01:00, no zone applied
  if (T == 0) return k1980;
  const auto local = UnixToLocalDateTime(T);
  return local ? *local : k1980;
}

TDateTime qrnConvertDate(std::uint32_t D) {
  if (D == 0) D = 0x00210020;
  const int year = static_cast<int>(D >> 25) + 1980;
  const int month = static_cast<int>((D >> 21) & 15);
  const int day = static_cast<int>((D >> 16) & 31);
  const int hour = static_cast<int>((D >> 11) & 31);
  const int minute = static_cast<int>((D >> 5) & 63);
  const int second = static_cast<int>(D & 31) * 2;
  if (hour > 23 || minute > 59 || second > 59) return kNoDateTime;
  const double time = ((hour * 60.0 + minute) * 60.0 + second) / kSecondsPerDay;
  const auto date = EncodeDateTime({year, month, day, 0, 0, 0, 0});
  return (date ? *date : kNoDateTime) + time;
}

std::uint32_t FileTimeToInt(std::int64_t FileTime) {
  const auto local = UnixToLocalCivil(FileTimeToUnix(FileTime));
  if (!local) return 0;
  return CivilToDos(*local).value_or(0);
}

// ----- ratios and progress --------------------------------------------------------------------

namespace {

// num / den rounded to the nearest integer, a half to the even one (num, den > 0).
std::int64_t RoundedQuotient(unsigned __int128 num, unsigned __int128 den) {
  const auto q = num / den, r = num % den;
  auto result = q;
  if (2 * r > den || (2 * r == den && (q & 1) != 0)) ++result;
  return static_cast<std::int64_t>(result);
}

std::int64_t Percent(std::int64_t part, std::int64_t total) {
  if (total <= 0 || part <= 0) return 0;
  if (part >= total) return 100;
  return RoundedQuotient(static_cast<unsigned __int128>(part) * 100, static_cast<unsigned __int128>(total));
}

std::int64_t RatioOf(std::int64_t packed, std::int64_t unpacked) {
  if (unpacked <= 0 || packed >= unpacked) return 0;
  if (packed < 0) packed = 0;  // a packed size below zero cannot save more than everything
  return RoundedQuotient(static_cast<unsigned __int128>(unpacked - packed) * 100,
                         static_cast<unsigned __int128>(unpacked));
}

std::int64_t RoundHalfEven(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

}  // namespace

std::int32_t CalcRatio(std::int32_t Packed, std::int32_t Unpacked) {
  return static_cast<std::int32_t>(RatioOf(Packed, Unpacked));
}

std::int64_t CalcRatio(std::int64_t Packed, std::int64_t Unpacked) { return RatioOf(Packed, Unpacked); }

std::int64_t CalcRatio(double Packed, double Unpacked) {
  if (!(Unpacked > 0) || !(Packed < Unpacked) || !std::isfinite(Unpacked)) return 0;
  return RoundHalfEven(std::min(100.0, (Unpacked - Packed) * 100.0 / Unpacked));
}

std::uint8_t CalcProgress64(std::int64_t Done, std::int64_t Total) {
  return static_cast<std::uint8_t>(Percent(Done, Total));
}

std::uint8_t CalcProgress32(std::uint32_t Done, std::uint32_t Total) {
  return static_cast<std::uint8_t>(Percent(Done, Total));
}

std::uint8_t CalcProgressDbl(double Done, double Total) {
  if (!(Total > 0) || !(Done > 0) || !std::isfinite(Total)) return 0;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(RoundHalfEven(Done * 100.0 / Total), 0, 100));
}

std::string GetDeflateMethodStr(int Value) {
  const std::size_t i = (Value == 2 || Value == 4 || Value == 6) ? static_cast<std::size_t>(Value / 2) : 0;
  const std::string_view name = method_names::kDeflate[i];
  return name.empty() ? std::string(kMethodDeflate) : std::string(name);
}

std::string GetDeflateMethodStr64(int Value) {
  const std::size_t i = (Value == 2 || Value == 4 || Value == 6) ? static_cast<std::size_t>(Value / 2) : 0;
  const std::string_view name = method_names::kDeflate64[i];
  return name.empty() ? std::string(kMethodDeflate) : std::string(name);
}

// ----- octal text -----------------------------------------------------------------------------

std::uint32_t OctStrToInt(std::string_view S) { return static_cast<std::uint32_t>(OctStrToInt64(S)); }

std::uint64_t OctStrToInt64(std::string_view S) {
  std::uint64_t v = 0;
  for (char c : S)
    if (c >= '0' && c <= '7') v = v * 8 + static_cast<std::uint64_t>(c - '0');
  return v;
}

void IntToOctStr(std::uint32_t Value, int Width, bool Terminate, char* Buf) {
  if (Width <= 0 || Buf == nullptr) return;
  std::fill(Buf, Buf + Width, '0');
  Buf[Width - 1] = Terminate ? '\0' : ' ';
  for (int i = Width - 2; i >= 0 && Value != 0; --i) {
    Buf[i] = static_cast<char>('0' + (Value & 7));
    Value >>= 3;
  }
}

// ----- RAR Unicode names ----------------------------------------------------------------------

std::size_t DecodeRarFN(std::string_view ansi_name, const std::uint8_t* encoded, std::size_t count, char16_t* out,
                        std::size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  std::size_t in = 0, pos = 0;
  if (encoded == nullptr) count = 0;
  const std::uint8_t high = count > 0 ? encoded[in++] : 0;
  std::uint8_t flags = 0;
  int flag_bits = 0;
  while (in < count && pos < capacity) {
    if (flag_bits == 0) {
      flags = encoded[in++];
      flag_bits = 8;
      if (in >= count) break;  // a flag byte with nothing after it
    }
    switch (flags >> 6) {
      case 0:
        out[pos++] = encoded[in++];
        break;
      case 1:
        out[pos++] = static_cast<char16_t>(encoded[in++] | (high << 8));
        break;
      case 2:
        if (in + 2 > count) {
          in = count;
          break;
        }
        out[pos++] = static_cast<char16_t>(encoded[in] | (encoded[in + 1] << 8));
        in += 2;
        break;
      case 3: {
        const std::uint8_t len = encoded[in++];
        if (len & 0x80) {
          if (in >= count) break;
          const std::uint8_t correction = encoded[in++];
          for (int n = (len & 0x7F) + 2; n > 0 && pos < capacity && pos < ansi_name.size(); --n, ++pos)
            out[pos] = static_cast<char16_t>(((static_cast<std::uint8_t>(ansi_name[pos]) + correction) & 0xFF) |
                                             (high << 8));
        } else {
          for (int n = len + 2; n > 0 && pos < capacity && pos < ansi_name.size(); --n, ++pos)
            out[pos] = static_cast<std::uint8_t>(ansi_name[pos]);
        }
        break;
      }
    }
    flags = static_cast<std::uint8_t>(flags << 2);
    flag_bits -= 2;
  }
  if (pos == capacity) --pos;  // full: the NUL takes the last place
  out[pos] = u'\0';
  return pos;
}

// ----- files and folders ----------------------------------------------------------------------

std::uint32_t AttributesFromMode(unsigned mode, std::string_view file_name) {
  std::uint32_t attr = 0;
  if (S_ISDIR(mode))
    attr |= FILE_ATTRIBUTE_DIRECTORY;
  else if (!S_ISREG(mode))
    attr |= FILE_ATTRIBUTE_SYSTEM;
  if ((mode & 0222) == 0) attr |= FILE_ATTRIBUTE_READONLY;
  if (file_name.size() > 1 && file_name[0] == '.' && file_name != "..") attr |= FILE_ATTRIBUTE_HIDDEN;
  return attr;
}

std::optional<std::uint32_t> FileAttributesOf(const std::string& Name) {
  struct stat st {};
  if (Name.empty() || ::stat(Name.c_str(), &st) != 0) return std::nullopt;
  std::string trimmed = Name;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return AttributesFromMode(st.st_mode, trimmed.substr(trimmed.rfind('/') + 1));
}

bool _FileExists(const std::string& Name) {
  std::uint32_t attr = 0;
  return _FileExists(Name, attr);
}

bool _FileExists(const std::string& Name, std::uint32_t& Attr) {
  const std::size_t slash = Name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : Name.substr(0, slash == 0 ? 1 : slash);
  const std::string pattern = slash == std::string::npos ? Name : Name.substr(slash + 1);
  if (pattern.find_first_of("*?") == std::string::npos) {
    const auto attr = FileAttributesOf(Name);
    if (!attr) return false;
    Attr = *attr;
    return true;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == ".." || !MatchesSearchPattern(entry, pattern)) continue;
    if (const auto attr = FileAttributesOf(folder + "/" + entry)) {
      Attr = *attr;
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool _DirectoryExists(const std::string& Name) {
  const auto attr = FileAttributesOf(Name);
  return attr && (*attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string _GetCurrentDir() {
  std::error_code ec;
  const auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

bool _SetCurrentDir(const std::string& Path) {
  const std::string dir = _ExtractFileDir(Path);
  return !dir.empty() && ::chdir(dir.c_str()) == 0;
}

bool _SetFileAttributes(const std::string& Name, std::uint32_t Attr) {
  struct stat st {};
  // A symbolic link is not followed: what it points at is not the file being given attributes.
  if (::lstat(Name.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  if (Attr & FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(0222);
  else if ((mode & 0222) == 0)
    mode |= S_IWUSR;
  return mode == (st.st_mode & 07777) || ::chmod(Name.c_str(), mode) == 0;
}

bool _DeleteFile(const std::string& Name) { return ::unlink(Name.c_str()) == 0; }

bool _EraseFile(const std::string& Name, TDeleteOptions Option,
                const std::function<bool(const std::string&)>& move_to_trash) {
  struct stat st {};
  if (::lstat(Name.c_str(), &st) != 0) return false;
  if (Option == doAllowUndo) return move_to_trash ? move_to_trash(Name) : false;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) _SetFileAttributes(Name, 0);
  return _DeleteFile(Name);
}

bool CreateDirEx(const std::string& Dir) {
  if (Dir.empty()) return false;
  if (_DirectoryExists(Dir)) return true;
  std::error_code ec;
  std::filesystem::create_directories(Dir, ec);
  return _DirectoryExists(Dir);
}

bool isDirEmpty(const std::string& Dir) {
  std::string base = Dir;
  if (base.empty() || base.back() != '/') base += '/';
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (empty) {
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::string path = base + name;
    // lstat: a link to a folder is content, and a link loop cannot recurse.
    if (::lstat(path.c_str(), &st) != 0 || AttributesFromMode(st.st_mode, name) != FILE_ATTRIBUTE_DIRECTORY ||
        S_ISLNK(st.st_mode))
      empty = false;
    else
      empty = isDirEmpty(path + "/");
  }
  ::closedir(dir);
  return empty;
}

std::string GetTempPathStr() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool IsWriteable(const std::string& Name) {
  const auto attr = FileAttributesOf(Name);
  constexpr std::uint32_t kBlocking =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN;
  return attr && (*attr & kBlocking) == 0;
}

}  // namespace kavelin::archive
