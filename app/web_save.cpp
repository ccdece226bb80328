#include "app/web_save.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QStringDecoder>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <string_view>
#include <utility>

#include "app/dispatch.h"

namespace kavelin {

QByteArray MimeHeaderValue(const QByteArray& headers, const char* field, const char* parameter) {
  const QByteArray name = QByteArray("\n") + field + ':';
  const qsizetype at = headers.toLower().indexOf(name.toLower());
  if (at < 0) return {};
  const qsizetype from = at + name.size();
  const qsizetype end = headers.indexOf('\n', from);
  QByteArray value = headers.mid(from, end < 0 ? -1 : end - from).trimmed();
  if (!parameter) return value;
  const qsizetype p = value.toLower().indexOf(QByteArray(parameter).toLower() + '=');
  if (p < 0) return {};
  value = value.mid(p + qstrlen(parameter) + 1).trimmed();
  if (value.startsWith('"')) return value.mid(1, value.indexOf('"', 1) - 1);
  const qsizetype stop = value.indexOf(';');
  return stop < 0 ? value : value.left(stop).trimmed();
}

namespace {

struct Part {
  QByteArray type;      // lower case, without parameters
  QByteArray id;        // Content-ID, without its angle brackets
  QByteArray location;  // Content-Location
  QByteArray encoding;  // Content-Transfer-Encoding, lower case
  QByteArray bytes;
  // Where its header lines (after the delimiter's line, up to their empty line) and its encoded
  // bytes stand in the archive.
  qsizetype headers_from = 0, headers_to = 0, body_from = 0, body_to = 0;
};

// A block of header lines as MimeHeaderValue reads it: after a line feed, each field on a line of
// its own (folded lines joined), line ends LF.
QByteArray HeaderBlock(QByteArrayView raw) {
  QByteArray block("\n");
  block.reserve(raw.size() + 1);
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') continue;
    if (c == '\n' && i + 1 < raw.size() && (raw[i + 1] == ' ' || raw[i + 1] == '\t')) {
      block += ' ';
      continue;
    }
    block += c;
  }
  return block + '\n';
}

// Where the headers that start at `from` end (their empty line), and where the body after them
// starts; -1 when they do not end.
std::pair<qsizetype, qsizetype> HeadersEnd(const QByteArray& text, qsizetype from) {
  for (qsizetype at = from; at < text.size(); ) {
    const qsizetype line_end = text.indexOf('\n', at);
    if (line_end < 0) return {-1, -1};
    const qsizetype length = line_end - at - (line_end > at && text[line_end - 1] == '\r' ? 1 : 0);
    if (length == 0) return {at, line_end + 1};
    at = line_end + 1;
  }
  return {-1, -1};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

QByteArray FromQuotedPrintable(QByteArrayView in) {
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out += in[i];
    } else if (i + 1 < in.size() && in[i + 1] == '\n') {
      i += 1;  // a soft line break
    } else if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
      i += 2;
    } else if (i + 2 < in.size() && HexDigit(in[i + 1]) >= 0 && HexDigit(in[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(in[i + 1]) * 16 + HexDigit(in[i + 2]));
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

// The boundary of a multipart archive's parts; empty when it is not one.
QByteArray BoundaryOf(const QByteArray& archive) {
  const qsizetype head_end = HeadersEnd(archive, 0).first;
  if (head_end < 0) return {};
  return MimeHeaderValue(HeaderBlock(QByteArrayView(archive).first(head_end)), "content-type", "boundary");
}

// The parts of a multipart archive, in order; none when it is not one.
std::vector<Part> PartsOf(const QByteArray& archive) {
  std::vector<Part> parts;
  const qsizetype body = HeadersEnd(archive, 0).second;
  const QByteArray boundary = BoundaryOf(archive);
  if (boundary.isEmpty()) return parts;
  const QByteArray delimiter = "--" + boundary;
  // A delimiter is a line of its own (blanks or "--" after it); the line end before it is its own.
  const auto next_delimiter = [&](qsizetype from) {
    for (qsizetype at = archive.indexOf(delimiter, from); at >= 0; at = archive.indexOf(delimiter, at + 1)) {
      if (at > 0 && archive[at - 1] != '\n') continue;
      const qsizetype line_end = archive.indexOf('\n', at);
      QByteArray rest = archive.mid(at + delimiter.size(), line_end < 0 ? -1 : line_end - at - delimiter.size()).trimmed();
      if (rest.isEmpty() || rest == "--") return at;
    }
    return qsizetype{-1};
  };
  for (qsizetype at = next_delimiter(body); at >= 0;) {
    const qsizetype after = at + delimiter.size();
    if (archive.mid(after, 2) == "--") break;  // the closing delimiter
    const qsizetype line_end = archive.indexOf('\n', after);
    if (line_end < 0) break;
    const auto [headers_end, content] = HeadersEnd(archive, line_end + 1);
    if (headers_end < 0) break;
    const qsizetype next = next_delimiter(content);
    qsizetype end = next < 0 ? archive.size() : next;
    if (next >= 0 && end > content && archive[end - 1] == '\n') --end;
    if (next >= 0 && end > content && archive[end - 1] == '\r') --end;
    const QByteArray headers = HeaderBlock(QByteArrayView(archive).sliced(line_end + 1, headers_end - line_end - 1));
    Part part;
    part.type = MimeHeaderValue(headers, "content-type").toLower();
    if (const qsizetype semicolon = part.type.indexOf(';'); semicolon >= 0) part.type = part.type.left(semicolon).trimmed();
    part.id = MimeHeaderValue(headers, "content-id");
    if (part.id.startsWith('<') && part.id.endsWith('>')) part.id = part.id.mid(1, part.id.size() - 2);
    part.location = MimeHeaderValue(headers, "content-location");
    part.encoding = MimeHeaderValue(headers, "content-transfer-encoding").toLower();
    part.headers_from = line_end + 1;
    part.headers_to = headers_end;
    part.body_from = content;
    part.body_to = std::max(end, content);
    const QByteArrayView data = QByteArrayView(archive).sliced(content, part.body_to - content);
    part.bytes = part.encoding == "base64"             ? QByteArray::fromBase64(data.toByteArray())
                 : part.encoding == "quoted-printable" ? FromQuotedPrintable(data)
                                                       : data.toByteArray();
    parts.push_back(std::move(part));
    at = next;
  }
  return parts;
}

struct UsedNames {
  QSet<QString> names;        // case-folded
  QHash<QString, int> tried;  // by name as first made (case-folded): the last number tried
};

// A name for the file of a part in the folder of the page's files: the last piece of its location
// (a frame's with ".html" when it has none of a page), else one after its kind; unique in the
// folder, whatever the case of its letters ("pic.png", "pic(1).png").
QString FileNameOf(const Part& part, UsedNames& used) {
  // (A location of no path, as the content IDs the engine gives its style blocks, names nothing.)
  const QUrl location(QString::fromUtf8(part.location));
  QString name = location.scheme() == QLatin1String("cid")
                     ? QString()
                     : QUrl::fromPercentEncoding(location.fileName(QUrl::FullyEncoded).toLatin1());
  for (QChar& c : name) {
    if (c.category() == QChar::Other_Control || c == u'/' || c == u'\\') c = u'_';  // ("%2F" is a slash)
  }
  const bool html = part.type == "text/html";
  if (name.isEmpty() || name.startsWith(u'.')) {
    const QByteArray subtype = part.type.mid(part.type.indexOf('/') + 1).split('+').front();  // ("svg+xml")
    name = html                      ? QStringLiteral("frame.html")
           : part.type == "text/css" ? QStringLiteral("style.css")
           : part.type.startsWith("image/") && !subtype.isEmpty() && subtype.size() <= 8
               ? QStringLiteral("image.") + QString::fromLatin1(subtype)
               : QStringLiteral("file");
  }
  // A page and a style sheet are read by their extension from a file.
  const QString own = LowerExtension(name);
  if (html && own != QLatin1String(".html") && own != QLatin1String(".htm")) name += QStringLiteral(".html");
  if (part.type == "text/css" && own != QLatin1String(".css")) name += QStringLiteral(".css");
  // (Cut to what every file system holds, 255 bytes of UTF-8 with the number added.)
  const qsizetype dot = name.lastIndexOf(u'.');
  QString stem = dot > 0 ? name.left(dot) : name;
  QString ext = dot > 0 ? name.mid(dot) : QString();
  if (ext.size() > 10) ext.clear();
  if (stem.size() > 50) stem.truncate(stem[49].isHighSurrogate() ? 49 : 50);
  name = stem + ext;
  int& n = used.tried[name.toCaseFolded()];
  while (used.names.contains(name.toCaseFolded())) name = QStringLiteral("%1(%2)%3").arg(stem).arg(++n).arg(ext);
  used.names.insert(name.toCaseFolded());
  return name;
}

// True for a character that may stand beside a link in the text of a page or a style sheet (a
// quote, a blank, a bracket...), not for one that would make it another link.
bool Delimits(char c) {
  const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return !alphanumeric && std::string_view("-._~:/?[]@!$&*+;=%").find(c) == std::string_view::npos;
}

using Links = QHash<QByteArray, QByteArray>;  // a link as the archive writes it, and what replaces it

// Replaces each link of `links` that stands on its own in `text` (a fragment after it stays), in
// one pass: a page may name thousands of files.
QByteArray WithLinksReplaced(const QByteArray& text, const Links& links) {
  QByteArray out;
  out.reserve(text.size());
  qsizetype copied = 0;
  for (qsizetype at = 0; at < text.size();) {
    if (Delimits(text[at]) || text[at] == '#') {
      ++at;
      continue;
    }
    qsizetype end = at;
    while (end < text.size() && !Delimits(text[end]) && text[end] != '#') ++end;
    if (const auto local = links.constFind(QByteArray::fromRawData(text.constData() + at, end - at)); local != links.cend()) {
      out.append(text.constData() + copied, at - copied).append(*local);
      copied = end;
    }
    at = end;
  }
  return copied == 0 ? text : out.append(text.constData() + copied, text.size() - copied);
}

QByteArray LinkTo(const QString& name) { return QUrl::toPercentEncoding(name); }

// ---- Links written relative to a part's place

// True for a character of a CSS name ("myurl(" is no url()).
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The text of an HTML attribute's value with the character references that a link may hold
// decoded ("&amp;", "&quot;", "&#233;").
QByteArray WithoutCharacterReferences(QByteArrayView text) {
  static const std::pair<QByteArrayView, char> kNamed[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''},
                                                          {"&lt;", '<'}, {"&gt;", '>'}};
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const QByteArrayView rest = text.sliced(i);
    const auto named = std::find_if(std::begin(kNamed), std::end(kNamed), [&](const auto& n) { return rest.startsWith(n.first); });
    if (named != std::end(kNamed)) {
      out += named->second;
      i += named->first.size() - 1;
      continue;
    }
    const qsizetype semicolon = rest.indexOf(';');
    if (rest.startsWith("&#") && semicolon > 2 && semicolon < 10) {
      const bool hex = rest[2] == 'x' || rest[2] == 'X';
      bool ok = false;
      const uint code = rest.sliced(hex ? 3 : 2, semicolon - (hex ? 3 : 2)).toUInt(&ok, hex ? 16 : 10);
      if (ok && code > 0 && code <= 0x10FFFF) {
        const char32_t c = code;
        out += QString::fromUcs4(&c, 1).toUtf8();
        i += semicolon;
        continue;
      }
    }
    out += '&';
  }
  return out;
}

// The text of a CSS url() with its escapes undone ("\.\.\/a", "\2F " as the engine writes a
// custom property's value).
QByteArray WithoutCssEscapes(const QByteArray& text) {
  if (!text.contains('\\')) return text;
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    qsizetype digits = 0;
    uint code = 0;
    while (digits < 6 && i + 1 + digits < text.size() && HexDigit(text[i + 1 + digits]) >= 0) {
      code = code * 16 + HexDigit(text[i + 1 + digits]);
      ++digits;
    }
    if (digits == 0) {
      out += text[++i];
      continue;
    }
    i += digits;
    if (i + 1 < text.size() && IsBlank(text[i + 1])) ++i;  // the blank that ends the escape
    const char32_t c = code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? 0xFFFD : code;
    out += QString::fromUcs4(&c, 1).toUtf8();
  }
  return out;
}

// A link as written in a part's text, as a URL (relative, or not): its bytes UTF-8 when they are,
// else a single-byte character set's (Latin-1 for its letters), as the engine writes a page that
// declares one; `css` for a url() of CSS, whose escapes stand for characters.
QUrl UrlOfLink(QByteArrayView raw, bool html, bool css) {
  QByteArray bytes = (html ? WithoutCharacterReferences(raw) : raw.toByteArray()).trimmed();
  if (css) bytes = WithoutCssEscapes(bytes);
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(bytes);
  if (utf8.hasError()) text = QString::fromLatin1(bytes);
  return QUrl(text, QUrl::TolerantMode);
}

// The form of a URL by which parts are found: without its fragment, every character encoded one way.
QString KeyOf(const QUrl& url) { return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded); }

// True for a URL that relative links resolve against (a path from a root), not for a content ID.
bool Hierarchical(const QUrl& url) {
  return url.isValid() && !url.scheme().isEmpty() && url.scheme() != QLatin1String("cid") &&
         (url.path().startsWith(u'/') || !url.host().isEmpty());
}

// A change to a text: the bytes from `from` to `to` become `with`.
struct Edit {
  qsizetype from, to;
  QByteArray with;
};

// The text with the edits made, given in order and apart.
QByteArray WithEdits(const QByteArray& text, const std::vector<Edit>& edits) {
  if (edits.empty()) return text;
  QByteArray out;
  out.reserve(text.size() + 64);
  qsizetype copied = 0;
  for (const Edit& e : edits) {
    out.append(text.constData() + copied, e.from - copied).append(e.with);
    copied = e.to;
  }
  return out.append(text.constData() + copied, text.size() - copied);
}

// Calls `found(from, to)` for the link of each url() of the CSS text `css` (offsets into `css`,
// without its quotes). `html` for CSS in an HTML attribute, where a quote may be written "&quot;".
// (A link whose last character is escaped is left as it is.)
template <class Found>
void ForEachCssUrl(QByteArrayView css, bool html, Found found) {
  const QByteArray lower = css.toByteArray().toLower();
  for (qsizetype at = lower.indexOf("url("); at >= 0; at = lower.indexOf("url(", at)) {
    if (at > 0 && IsNameChar(css[at - 1])) {
      at += 4;
      continue;
    }
    qsizetype from = at + 4;
    while (from < css.size() && IsBlank(css[from])) ++from;
    QByteArray quote;
    if (from < css.size() && (css[from] == '"' || css[from] == '\'')) {
      quote = QByteArray(1, css[from]);
    } else if (html && QByteArrayView(lower).sliced(from).startsWith("&quot;")) {
      quote = "&quot;";
    }
    qsizetype to;
    if (!quote.isEmpty()) {
      from += quote.size();
      to = lower.indexOf(quote, from);
      if (to < 0) return;
    } else {
      to = from;
      while (to < css.size() && css[to] != ')' && !IsBlank(css[to]) && css[to] != '"' && css[to] != '\'') ++to;
      if (to == css.size() || (css[to] != ')' && !IsBlank(css[to]))) {
        at = to;
        continue;
      }
    }
    if (to > from && css[to - 1] != '\\') found(from, to);
    at = to;
  }
}

// Where an attribute stands in a tag: the tag's "<", and the attribute from its name to the end
// of its value (its closing quote included).
struct AttributeSpan {
  qsizetype tag_at, from, to;
};

// Calls `attribute(tag, name, from, to, span)` for the value of each attribute of each start tag
// of the HTML or SVG text `text` (names in lower case, offsets into `text`, quotes left out), and
// `contents(tag, from, to)` for the text of each script and style element. Comments and
// declarations are passed over.
template <class Attribute, class Contents>
void ForEachTag(const QByteArray& text, Attribute attribute, Contents contents) {
  const QByteArray lower = text.toLower();
  const qsizetype n = text.size();
  const auto blank = [&](qsizetype i) { return IsBlank(text[i]); };
  for (qsizetype at = text.indexOf('<'); at >= 0 && at + 1 < n; at = text.indexOf('<', at)) {
    if (QByteArrayView(lower).sliced(at).startsWith("<!--")) {
      const qsizetype end = text.indexOf("-->", at + 4);
      if (end < 0) return;
      at = end + 3;
      continue;
    }
    if (text[at + 1] == '!' || text[at + 1] == '?') {
      at = text.indexOf('>', at);
      if (at < 0) return;
      continue;
    }
    qsizetype i = at + 1;
    const bool closing = text[i] == '/';
    if (closing) ++i;
    if (i >= n || !((lower[i] >= 'a' && lower[i] <= 'z'))) {
      at = i;
      continue;
    }
    const qsizetype name_from = i;
    while (i < n && !blank(i) && text[i] != '>' && text[i] != '/') ++i;
    const QByteArray tag = lower.mid(name_from, i - name_from);
    bool self_closed = false;
    while (i < n) {
      while (i < n && (blank(i) || text[i] == '/')) self_closed = text[i++] == '/';
      if (i >= n || text[i] == '>') break;
      self_closed = false;
      const qsizetype attr_from = i;
      while (i < n && !blank(i) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
      if (i == attr_from) {
        ++i;  // a stray "="
        continue;
      }
      const QByteArray name = lower.mid(attr_from, i - attr_from);
      while (i < n && blank(i)) ++i;
      if (i >= n || text[i] != '=') continue;
      ++i;
      while (i < n && blank(i)) ++i;
      if (i >= n) break;
      qsizetype from = i, to;
      if (text[i] == '"' || text[i] == '\'') {
        from = i + 1;
        to = text.indexOf(text[i], from);
        if (to < 0) to = n;
        i = std::min(to + 1, n);
      } else {
        while (i < n && !blank(i) && text[i] != '>') ++i;
        to = i;
      }
      if (!closing) attribute(tag, name, from, to, AttributeSpan{at, attr_from, i});
    }
    at = std::min(i + 1, n);
    if (!closing && !self_closed && (tag == "script" || tag == "style")) {
      const qsizetype end = lower.indexOf("</" + tag, at);
      contents(tag, at, end < 0 ? n : end);
      if (end < 0) return;
      at = end;
    }
  }
}

// The attributes whose value is one link (not a list of them).
bool IsLinkAttribute(const QByteArray& name) {
  for (const char* link : {"src", "href", "xlink:href", "poster", "data", "background", "lowsrc"}) {
    if (name == link) return true;
  }
  return false;
}

// Calls `found(from, to)` for the URL of each image candidate of a srcset attribute's value
// ("a.png 1x, b%20c.png 2x"): a run without blanks, the commas that end one left out; the
// descriptors after it up to a comma out of brackets ("480w", "2x") are no part of it.
template <class Found>
void ForEachSrcsetUrl(QByteArrayView value, Found found) {
  const qsizetype n = value.size();
  for (qsizetype i = 0; i < n;) {
    while (i < n && (IsBlank(value[i]) || value[i] == ',')) ++i;
    if (i >= n) break;
    const qsizetype from = i;
    while (i < n && !IsBlank(value[i])) ++i;
    qsizetype to = i;
    if (value[to - 1] == ',') {
      while (to > from && value[to - 1] == ',') --to;
    } else {
      for (int brackets = 0; i < n && (value[i] != ',' || brackets > 0); ++i) {
        if (value[i] == '(') ++brackets;
        if (value[i] == ')' && brackets > 0) --brackets;
      }
    }
    if (to > from) found(from, to);
  }
}

// Where a link found in a part's text stands, and whether it is written in HTML (character
// references) and is a whole attribute's value (not a url() of CSS).
struct FoundLink {
  QByteArrayView raw;
  bool html, attribute;
};

// The text of a part (a page, a style sheet, an SVG picture) with each link of its tags' link
// attributes, style attributes, style elements, or of its CSS, replaced by what `replace` gives
// for it (nothing: it stays).
template <class Replace>
QByteArray WithLinksOfTextReplaced(const Part& part, Replace replace) {
  std::vector<Edit> edits;
  const QByteArray& text = part.bytes;
  const auto css = [&](qsizetype from, qsizetype to, bool html) {
    ForEachCssUrl(QByteArrayView(text).sliced(from, to - from), html, [&](qsizetype a, qsizetype b) {
      if (auto with = replace(FoundLink{QByteArrayView(text).sliced(from + a, b - a), html, false})) {
        edits.push_back({from + a, from + b, *std::move(with)});
      }
    });
  };
  if (part.type == "text/css") {
    css(0, text.size(), false);
  } else {
    ForEachTag(
        text,
        [&](const QByteArray&, const QByteArray& name, qsizetype from, qsizetype to, AttributeSpan) {
          if (name == "style") {
            css(from, to, true);
          } else if (IsLinkAttribute(name)) {
            if (auto with = replace(FoundLink{QByteArrayView(text).sliced(from, to - from), true, true})) {
              edits.push_back({from, to, *std::move(with)});
            }
          } else if (name == "srcset") {
            // (A <picture>'s <source> keeps its srcset in the engine's archive.)
            ForEachSrcsetUrl(QByteArrayView(text).sliced(from, to - from), [&](qsizetype a, qsizetype b) {
              if (auto with = replace(FoundLink{QByteArrayView(text).sliced(from + a, b - a), true, true})) {
                edits.push_back({from + a, from + b, *std::move(with)});
              }
            });
          }
        },
        [&](const QByteArray& tag, qsizetype from, qsizetype to) {
          if (tag == "style") css(from, to, false);
        });
  }
  return WithEdits(text, edits);
}

// The HTML text `page` with no base URL: the href of each <base> goes (its target stays). Every
// link of a saved page leads from where the copy stands.
QByteArray WithoutBaseUrl(const QByteArray& page) {
  std::vector<Edit> edits;
  ForEachTag(
      page,
      [&](const QByteArray& tag, const QByteArray& attribute, qsizetype, qsizetype, AttributeSpan span) {
        if (tag != "base" || attribute != "href") return;
        qsizetype from = span.from;
        while (from > span.tag_at && IsBlank(page[from - 1])) --from;
        edits.push_back({from, span.to, {}});
      },
      [](const QByteArray&, qsizetype, qsizetype) {});
  return edits.empty() ? page : WithEdits(page, edits);
}

bool HasLinks(const Part& part) {
  return part.type == "text/html" || part.type == "text/css" || part.type == "image/svg+xml";
}

// The URL against which each part's relative links resolve: its location; for a part named by a
// content ID only (a style block, which stood in its page), the location of the first page that
// names it; else the main page's.
std::vector<QUrl> BasesOf(const std::vector<Part>& parts) {
  std::vector<QUrl> bases(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const QUrl own(QString::fromUtf8(parts[i].location));
    if (Hierarchical(own)) bases[i] = own;
  }
  // The first page that names each content ID.
  QHash<QByteArray, std::size_t> named_by;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].type != "text/html") continue;
    const QByteArray& text = parts[i].bytes;
    for (qsizetype at = text.indexOf("cid:"); at >= 0; at = text.indexOf("cid:", at + 4)) {
      qsizetype end = at + 4;
      while (end < text.size() && !Delimits(text[end])) ++end;
      if (const QByteArray link = text.mid(at, end - at); !named_by.contains(link)) named_by.insert(link, i);
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!bases[i].isEmpty()) continue;
    const Part& part = parts[i];
    for (const QByteArray& link : {part.location, part.id.isEmpty() ? QByteArray() : "cid:" + part.id}) {
      const auto page = named_by.constFind(link);
      if (!link.isEmpty() && page != named_by.cend() && !bases[*page].isEmpty()) {
        bases[i] = bases[*page];
        break;
      }
    }
    if (bases[i].isEmpty()) bases[i] = bases[0];
  }
  return bases;
}

// The parts by the URLs that name them (locations and content IDs), the first of a name.
QHash<QString, std::size_t> PartsByUrl(const std::vector<Part>& parts) {
  QHash<QString, std::size_t> index;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (const QByteArray& link : {parts[i].location, parts[i].id.isEmpty() ? QByteArray() : "cid:" + parts[i].id}) {
      if (link.isEmpty()) continue;
      if (const QString key = KeyOf(QUrl(QString::fromUtf8(link))); !index.contains(key)) index.insert(key, i);
    }
  }
  return index;
}

// The fragment of a link as written ("#top"), empty when it has none.
QByteArray FragmentOf(QByteArrayView raw) {
  const qsizetype hash = raw.indexOf('#');
  return hash < 0 ? QByteArray() : raw.sliced(hash).toByteArray();
}

// The link from the local file `from` to the local file `to`, as an author writes one
// ("../img/pic.png"); in HTML its ampersands as character references.
QByteArray RelativeLink(const QUrl& from, const QUrl& to, bool html) {
  QList<QByteArray> here = from.path(QUrl::FullyEncoded).toLatin1().split('/');
  here.removeLast();
  const QList<QByteArray> there = to.path(QUrl::FullyEncoded).toLatin1().split('/');
  qsizetype common = 0;
  while (common < here.size() && common + 1 < there.size() && here[common] == there[common]) ++common;
  QByteArray link;
  for (qsizetype k = common; k < here.size(); ++k) link += "../";
  link += there.mid(common).join('/');
  if (link.isEmpty() || link.split('/').front().contains(':')) link = "./" + link;  // ("a:b.png" is no scheme)
  if (to.hasQuery()) link += '?' + to.query(QUrl::FullyEncoded).toLatin1();
  if (to.hasFragment()) link += '#' + to.fragment(QUrl::FullyEncoded).toLatin1();
  return html ? link.replace("&", "&amp;") : link;
}

QByteArray ToQuotedPrintable(QByteArrayView in) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  QByteArray out;
  out.reserve(in.size() + in.size() / 8);
  qsizetype column = 0;
  const auto put = [&](QByteArrayView piece) {
    if (column + piece.size() > 75) {  // 76 with the soft line break's "="
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (qsizetype i = 0; i < in.size(); ++i) {
    const unsigned char c = in[i];
    if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    const bool line_ends = i + 1 == in.size() || (in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n');
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_ends)) {
      const char plain = static_cast<char>(c);
      put(QByteArrayView(&plain, 1));
    } else {
      const char escaped[] = {'=', kHex[c >> 4], kHex[c & 15]};
      put(QByteArrayView(escaped, 3));
    }
  }
  return out;
}

// The bytes of a part encoded as its transfer encoding says.
QByteArray Encoded(const QByteArray& bytes, const QByteArray& encoding) {
  if (encoding == "quoted-printable") return ToQuotedPrintable(bytes);
  if (encoding != "base64") return bytes;
  const QByteArray base64 = bytes.toBase64();
  QByteArray out;
  for (qsizetype at = 0; at < base64.size(); at += 76) out += base64.mid(at, 76) + "\r\n";
  return out;
}

// A block of header lines as it stands in the archive with the value of the field `field`
// replaced by `value(old)` when that differs (a field folded on several lines becomes one line).
template <class Value>
QByteArray WithFieldValue(QByteArrayView raw, const char* field, Value value) {
  const QByteArray name = QByteArray(field).toLower() + ':';
  QByteArray out;
  for (qsizetype at = 0; at < raw.size();) {
    qsizetype end = raw.indexOf('\n', at);
    end = end < 0 ? raw.size() : end + 1;
    // The field's continuation lines are its own.
    qsizetype field_end = end;
    while (field_end < raw.size() && (raw[field_end] == ' ' || raw[field_end] == '\t')) {
      const qsizetype next = raw.indexOf('\n', field_end);
      field_end = next < 0 ? raw.size() : next + 1;
    }
    const QByteArrayView line = raw.sliced(at, end - at);
    if (line.toByteArray().toLower().startsWith(name)) {
      const QByteArray old = MimeHeaderValue(HeaderBlock(raw.sliced(at, field_end - at)), field);
      const QByteArray now = value(old);
      if (now != old) {
        out += line.first(name.size()).toByteArray() + ' ' + now + "\r\n";
        at = field_end;
        continue;
      }
    }
    out += line;
    at = end;
  }
  return out;
}

}  // namespace

std::optional<PageWithFiles> PageWithFilesOf(const QByteArray& archive, const QString& page_name) {
  std::vector<Part> parts = PartsOf(archive);
  const auto main = std::find_if(parts.begin(), parts.end(), [](const Part& p) { return p.type == "text/html"; });
  if (main == parts.end()) return std::nullopt;
  std::rotate(parts.begin(), main, main + 1);
  PageWithFiles whole;
  const QString base = QFileInfo(page_name).completeBaseName();
  whole.folder = (base.isEmpty() ? page_name : base) + QStringLiteral("_files");
  // Each part's links (its location and content ID) and its name from the page and from the
  // folder beside it.
  UsedNames used;
  Links from_page, from_folder;
  std::vector<QByteArray> in_page(parts.size()), in_folder(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    if (i == 0) {
      in_page[i] = LinkTo(page_name);
      in_folder[i] = "../" + in_page[i];
    } else {
      const QString name = FileNameOf(part, used);
      whole.files.push_back({name, {}});
      in_page[i] = LinkTo(whole.folder) + '/' + LinkTo(name);
      in_folder[i] = LinkTo(name);
    }
    for (const QByteArray& link : {part.location, part.id.isEmpty() ? QByteArray() : "cid:" + part.id}) {
      if (link.isEmpty() || from_page.contains(link)) continue;
      // (In HTML an ampersand in an attribute is written as a character reference.)
      for (const QByteArray& written : {link, QByteArray(link).replace("&", "&amp;")}) {
        from_page.insert(written, in_page[i]);
        from_folder.insert(written, in_folder[i]);
      }
    }
  }
  const std::vector<QUrl> bases = BasesOf(parts);
  const QHash<QString, std::size_t> by_url = PartsByUrl(parts);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Part& part = parts[i];
    if (HasLinks(part)) {
      // Links relative to where the part was (a style sheet's, a style attribute's) lead to its
      // file; so do links to it that the engine left as the page wrote them.
      part.bytes = WithLinksOfTextReplaced(part, [&](const FoundLink& link) -> std::optional<QByteArray> {
        if (link.raw.trimmed().isEmpty() || link.raw.startsWith('#')) return std::nullopt;
        const QUrl url = UrlOfLink(link.raw, link.html, !link.attribute);
        const QUrl resolved = bases[i].resolved(url);
        if (const auto target = by_url.constFind(KeyOf(resolved)); target != by_url.cend()) {
          return (i == 0 ? in_page : in_folder)[*target] + FragmentOf(link.raw);
        }
        // A tag's link to a local file that was not saved (the panel refused it, or it is another
        // page) as the page's author would write it, relative to where the page was: the
        // engine's absolute path would name that folder from wherever the copy goes.
        if (link.attribute && url.scheme() == QLatin1String("file") && resolved.isLocalFile() &&
            bases[i].isLocalFile() && bases[i].host().isEmpty() && resolved.host().isEmpty()) {
          return RelativeLink(bases[i], resolved, link.html);
        }
        return std::nullopt;
      });
      part.bytes = WithLinksReplaced(part.bytes, i == 0 ? from_page : from_folder);
      // (The engine's archive names the base of a page resolved once more: "assets/" as
      // ".../assets/assets/". Its links are whole without it, and relative to the part's place now.)
      if (part.type == "text/html") part.bytes = WithoutBaseUrl(part.bytes);
    }
    (i == 0 ? whole.page : whole.files[i - 1].bytes) = std::move(part.bytes);
  }
  return whole;
}

QByteArray ArchiveShownWhole(const QByteArray& archive) {
  const std::vector<Part> parts = PartsOf(archive);
  const auto renamed = [](const QByteArray& location) {
    return location.startsWith("file:///") ? kArchivePartsPrefix + location.mid(8) : location;
  };
  Links links;
  for (const Part& part : parts) {
    const QByteArray now = renamed(part.location);
    if (now == part.location) continue;
    links.insert(part.location, now);
    links.insert(QByteArray(part.location).replace("&", "&amp;"), QByteArray(now).replace("&", "&amp;"));
  }
  if (links.isEmpty()) return archive;
  const std::vector<QUrl> bases = BasesOf(parts);
  const QHash<QString, std::size_t> by_url = PartsByUrl(parts);
  const auto rename = [&](const QByteArray& old) { return renamed(old); };
  QByteArray out;
  out.reserve(archive.size() + archive.size() / 16);
  const qsizetype head_end = HeadersEnd(archive, 0).first;
  out += WithFieldValue(QByteArrayView(archive).first(head_end), "snapshot-content-location", rename);
  qsizetype copied = head_end;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    out.append(archive.constData() + copied, part.headers_from - copied);
    out += WithFieldValue(QByteArrayView(archive).sliced(part.headers_from, part.headers_to - part.headers_from),
                          "content-location", rename);
    out.append(archive.constData() + part.headers_to, part.body_from - part.headers_to);
    QByteArray bytes;
    if (HasLinks(part)) {
      // A link to a local part by its file: URL names it as the archive does now; so does a
      // relative one of a part named by a content ID only (a style block), which would resolve
      // against that ID.
      const bool own_place = Hierarchical(QUrl(QString::fromUtf8(part.location)));
      bytes = WithLinksOfTextReplaced(part, [&](const FoundLink& link) -> std::optional<QByteArray> {
        const QUrl url = UrlOfLink(link.raw, link.html, !link.attribute);
        if (url.scheme() != QLatin1String("file") && !(url.isRelative() && !own_place)) return std::nullopt;
        if (link.raw.trimmed().isEmpty() || link.raw.startsWith('#')) return std::nullopt;
        const auto target = by_url.constFind(KeyOf(bases[i].resolved(url)));
        if (target == by_url.cend()) return std::nullopt;
        const QByteArray now = renamed(parts[*target].location);
        return (link.html ? QByteArray(now).replace("&", "&amp;") : now) + FragmentOf(link.raw);
      });
      bytes = WithLinksReplaced(bytes, links);
    }
    if (HasLinks(part) && bytes != part.bytes) {
      out += Encoded(bytes, part.encoding);
    } else {
      out.append(archive.constData() + part.body_from, part.body_to - part.body_from);
    }
    copied = part.body_to;
  }
  return out.append(archive.constData() + copied, archive.size() - copied);
}

namespace {

// An attribute's value as HTML writes it between double quotes.
QByteArray HtmlAttributeValue(QByteArray value) {
  return value.replace("&", "&amp;").replace("\"", "&quot;");
}

// The text of the page `page` with each <img> that the save marked (kShownMarker, `token`-N)
// naming the picture images[N] showed, its mark gone: by src, and by a srcset of that one
// candidate with its descriptor (and its sizes) when it is not 1x, so that it shows as large as it
// did.
QByteArray WithShownImagesNamed(const QByteArray& page, const QByteArray& token, const std::vector<ShownImage>& images) {
  struct Tag {
    qsizetype at = -1;
    std::optional<AttributeSpan> mark;
    std::optional<std::pair<qsizetype, qsizetype>> src;  // its value
    bool srcset = false, sizes = false;
    std::size_t image = 0;
    bool ours = false;
  };
  std::vector<Edit> edits;
  Tag tag;
  const auto finish = [&] {
    if (!tag.mark) return;
    QByteArray in_place;  // what stands where the mark stood
    if (tag.ours) {
      const ShownImage& image = images[tag.image];
      const QByteArray link = HtmlAttributeValue(QUrl(image.url).toEncoded());
      if (tag.src) {
        edits.push_back({tag.src->first, tag.src->second, link});
      } else {
        in_place = "src=\"" + link + '"';
      }
      const QByteArray descriptor = image.descriptor.trimmed().toLower();
      if (!descriptor.isEmpty() && descriptor != "1x" && !tag.srcset) {
        in_place += QByteArray(in_place.isEmpty() ? "" : " ") + "srcset=\"" + link + ' ' + HtmlAttributeValue(image.descriptor.trimmed()) + '"';
        if (descriptor.endsWith('w') && !image.sizes.isEmpty() && !tag.sizes) {
          in_place += " sizes=\"" + HtmlAttributeValue(image.sizes) + '"';
        }
      }
    }
    // (Without a blank before it when it goes.)
    qsizetype from = tag.mark->from;
    if (in_place.isEmpty()) {
      while (from > tag.at && IsBlank(page[from - 1])) --from;
    }
    edits.push_back({from, tag.mark->to, in_place});
  };
  const QByteArray prefix = token + '-';
  ForEachTag(
      page,
      [&](const QByteArray& name, const QByteArray& attribute, qsizetype from, qsizetype to, AttributeSpan span) {
        if (span.tag_at != tag.at) {
          finish();
          tag = Tag{};
          tag.at = span.tag_at;
        }
        if (name != "img") return;
        const QByteArrayView value = QByteArrayView(page).sliced(from, to - from);
        if (attribute == kShownMarker && value.startsWith(prefix) && !tag.mark) {
          bool number = false;
          tag.image = value.sliced(prefix.size()).toByteArray().toULongLong(&number);
          tag.ours = number && tag.image < images.size();
          tag.mark = span;
        } else if (attribute == "src" && !tag.src) {
          tag.src = std::pair{from, to};
        } else if (attribute == "srcset") {
          tag.srcset = true;
        } else if (attribute == "sizes") {
          tag.sizes = true;
        }
      },
      [](const QByteArray&, qsizetype, qsizetype) {});
  finish();
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from < b.from; });
  return WithEdits(page, edits);
}

}  // namespace

QByteArray ArchiveWithShownPictures(const QByteArray& archive, const QByteArray& token,
                                    const std::vector<ShownImage>& images, const std::vector<QUrl>& pictures,
                                    const ReadPicture& read, QList<QUrl>* unsaved) {
  const std::vector<Part> parts = PartsOf(archive);
  const QByteArray boundary = BoundaryOf(archive);
  const auto main = std::find_if(parts.begin(), parts.end(), [](const Part& p) { return p.type == "text/html"; });
  if (main == parts.end()) {
    for (const QUrl& url : pictures) {
      if (url.scheme() != QLatin1String("data")) unsaved->append(url);
    }
    return archive;
  }
  QHash<QString, std::size_t> by_url = PartsByUrl(parts);
  QSet<QString> not_read;
  // The pictures that no part holds, each read once as a part of its own named by its URL. (A
  // data: URL holds its picture itself.)
  QByteArray added;
  const auto add = [&](const QUrl& url) {
    const QString key = KeyOf(url);
    if (url.scheme() == QLatin1String("data") || by_url.contains(key) || not_read.contains(key)) return;
    const auto picture = read(url);
    if (!picture) {
      if (!not_read.contains(key)) unsaved->append(url);
      not_read.insert(key);
      return;
    }
    by_url.insert(key, parts.size());
    QByteArray encoded = Encoded(picture->first, "base64");
    if (encoded.endsWith("\r\n")) encoded.chop(2);
    added += "\r\n--" + boundary + "\r\nContent-Type: " + picture->second +
             "\r\nContent-Transfer-Encoding: base64\r\nContent-Location: " +
             url.adjusted(QUrl::RemoveFragment).toEncoded() + "\r\n\r\n" + encoded;
  };
  for (const ShownImage& image : images) add(QUrl(image.url));
  for (const QUrl& url : pictures) add(url);
  const QByteArray page = WithShownImagesNamed(main->bytes, token, images);
  if (page == main->bytes && added.isEmpty()) return archive;
  QByteArray out;
  out.reserve(archive.size() + added.size() + 256);
  out.append(archive.constData(), main->body_from);
  out += page == main->bytes ? QByteArrayView(archive).sliced(main->body_from, main->body_to - main->body_from).toByteArray()
                             : Encoded(page, main->encoding);
  const qsizetype last_end = parts.back().body_to;
  out.append(archive.constData() + main->body_to, last_end - main->body_to);
  out += added;
  return out.append(archive.constData() + last_end, archive.size() - last_end);
}

QByteArray ArchiveWithFonts(const QByteArray& archive, const ReadPicture& read) {
  const std::vector<Part> parts = PartsOf(archive);
  if (parts.empty()) return archive;
  const std::vector<QUrl> bases = BasesOf(parts);
  std::vector<QUrl> fonts;
  QSet<QString> named;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].type != "text/css") continue;
    const QByteArray& css = parts[i].bytes;
    const QByteArray lower = css.toLower();
    // (The engine writes each sheet again from its rules: a rule's block holds no brace of its own.)
    for (qsizetype at = lower.indexOf("@font-face"); at >= 0; at = lower.indexOf("@font-face", at)) {
      const qsizetype open = css.indexOf('{', at);
      const qsizetype close = open < 0 ? -1 : css.indexOf('}', open);
      if (close < 0) break;
      const QByteArrayView block = QByteArrayView(css).sliced(open, close - open);
      ForEachCssUrl(block, false, [&](qsizetype from, qsizetype to) {
        const QUrl url = bases[i].resolved(UrlOfLink(block.sliced(from, to - from), false, true));
        // (A data: URL holds its font itself; the panel loads nothing from the web.)
        if (!url.isLocalFile()) return;
        if (const QString key = KeyOf(url); !named.contains(key)) {
          named.insert(key);
          fonts.push_back(url);
        }
      });
      at = close;
    }
  }
  if (fonts.empty()) return archive;
  // (No <img> is marked for this: the page stays as it is.)
  QList<QUrl> not_read;
  return ArchiveWithShownPictures(archive, {}, {}, fonts, read, &not_read);
}

namespace {

// The archive with the bodies of the parts marked in `changed` written again from their bytes
// (in their own encoding); the rest as it stood.
QByteArray WithPartsChanged(const QByteArray& archive, const std::vector<Part>& parts, const std::vector<bool>& changed) {
  if (std::find(changed.begin(), changed.end(), true) == changed.end()) return archive;
  QByteArray out;
  out.reserve(archive.size() + 256);
  qsizetype copied = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!changed[i]) continue;
    out.append(archive.constData() + copied, parts[i].body_from - copied);
    out += Encoded(parts[i].bytes, parts[i].encoding);
    copied = parts[i].body_to;
  }
  return out.append(archive.constData() + copied, archive.size() - copied);
}

// The number written in decimal digits at `at` in `text`, and where it ends; none when none is.
std::optional<std::pair<std::size_t, qsizetype>> NumberAt(const QByteArray& text, qsizetype at) {
  qsizetype end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == at || end - at > 9) return std::nullopt;
  return std::pair{static_cast<std::size_t>(text.mid(at, end - at).toULongLong()), end};
}

// Where the mark "@media MARKN {}" of a style block's sheet stands in the CSS text `css`, from the
// blanks before it to its "}", and its N; none when it is not there.
std::optional<std::pair<Edit, std::size_t>> SheetMark(const QByteArray& css, const QByteArray& mark) {
  const QByteArray rule = "@media " + mark;
  const qsizetype at = css.indexOf(rule);
  if (at < 0) return std::nullopt;
  const auto n = NumberAt(css, at + rule.size());
  if (!n) return std::nullopt;
  qsizetype end = n->second;
  for (const char expected : {'{', '}'}) {
    while (end < css.size() && IsBlank(css[end])) ++end;
    if (end == css.size() || css[end] != expected) return std::nullopt;
    ++end;
  }
  qsizetype from = at;
  while (from > 0 && IsBlank(css[from - 1])) --from;
  return std::pair{Edit{from, end, {}}, n->first};
}

}  // namespace

QByteArray ArchiveWithStyleBlocksInPlace(const QByteArray& archive, const QByteArray& token,
                                         const std::vector<StyleBlock>& blocks) {
  if (blocks.empty()) return archive;
  std::vector<Part> parts = PartsOf(archive);
  const auto main = std::find_if(parts.begin(), parts.end(), [](const Part& p) { return p.type == "text/html"; });
  if (main == parts.end()) return archive;
  const QByteArray mark = QByteArray(kStyleMarker) + '-' + token + '-';
  // Each marked block's sheet, its mark taken off, and the name by which the page links to it.
  std::vector<std::optional<QByteArray>> sheet_link(blocks.size());
  std::vector<bool> changed(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Part& part = parts[i];
    if (part.type != "text/css") continue;
    const auto found = SheetMark(part.bytes, mark);
    if (!found) continue;
    part.bytes = WithEdits(part.bytes, {found->first});
    changed[i] = true;
    if (part.location.isEmpty() && part.id.isEmpty()) continue;
    const QByteArray link = part.location.isEmpty() ? "cid:" + part.id : part.location;
    if (found->second < blocks.size() && !sheet_link[found->second]) sheet_link[found->second] = link;
  }
  // The engine's <link> to each of those sheets.
  QByteArray& page = main->bytes;
  QHash<QByteArray, Edit> engine_link;
  ForEachTag(
      page,
      [&](const QByteArray& tag, const QByteArray& attribute, qsizetype from, qsizetype to, AttributeSpan span) {
        if (tag != "link" || attribute != "href") return;
        const QByteArray href = page.mid(from, to - from);
        const qsizetype end = page.indexOf('>', span.to);
        if (end >= 0 && !engine_link.contains(href)) engine_link.insert(href, Edit{span.tag_at, end + 1, {}});
      },
      [](const QByteArray&, qsizetype, qsizetype) {});
  // Each block's comment becomes the link to its sheet, which leaves the place the engine gave it;
  // a comment with no sheet in the archive goes.
  std::vector<Edit> edits;
  std::vector<bool> placed(blocks.size());
  const QByteArray comment = "<!--" + mark;
  for (qsizetype at = page.indexOf(comment); at >= 0; at = page.indexOf(comment, at + 1)) {
    const auto n = NumberAt(page, at + comment.size());
    if (!n || page.mid(n->second, 3) != "-->") continue;
    Edit edit{at, n->second + 3, {}};
    const std::size_t block = n->first;
    if (block < blocks.size() && sheet_link[block] && !placed[block]) {
      if (const auto engine = engine_link.constFind(*sheet_link[block]); engine != engine_link.cend()) {
        placed[block] = true;
        edits.push_back(*engine);
        edit.with = "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + *sheet_link[block] + '"';
        if (!blocks[block].media.isEmpty()) edit.with += " media=\"" + HtmlAttributeValue(blocks[block].media) + '"';
        if (!blocks[block].title.isEmpty()) edit.with += " title=\"" + HtmlAttributeValue(blocks[block].title) + '"';
        edit.with += " />";
      }
    }
    edits.push_back(std::move(edit));
  }
  if (!edits.empty()) {
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from < b.from; });
    page = WithEdits(page, edits);
    changed[main - parts.begin()] = true;
  }
  return WithPartsChanged(archive, parts, changed);
}

QByteArray ArchiveWithLinksWhole(const QByteArray& archive, const QUrl& base) {
  if (!Hierarchical(base)) return archive;
  std::vector<Part> parts = PartsOf(archive);
  const auto main = std::find_if(parts.begin(), parts.end(), [](const Part& p) { return p.type == "text/html"; });
  if (main == parts.end()) return archive;
  const std::vector<QUrl> bases = BasesOf(parts);
  const QUrl& page = bases[main - parts.begin()];
  std::vector<bool> changed(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Part& part = parts[i];
    // (The page's style blocks are parts of their own, whose links resolve as the page's.)
    if (!HasLinks(part) || bases[i] != page) continue;
    QByteArray bytes = WithLinksOfTextReplaced(part, [&](const FoundLink& link) -> std::optional<QByteArray> {
      if (link.raw.trimmed().isEmpty() || link.raw.trimmed().startsWith('#')) return std::nullopt;
      const QUrl url = UrlOfLink(link.raw, link.html, !link.attribute);
      if (!url.isRelative()) return std::nullopt;
      QByteArray whole = base.resolved(url).toEncoded();
      return link.html ? whole.replace("&", "&amp;") : whole;
    });
    if (part.type == "text/html") bytes = WithoutBaseUrl(bytes);
    if (bytes == part.bytes) continue;
    part.bytes = std::move(bytes);
    changed[i] = true;
  }
  return WithPartsChanged(archive, parts, changed);
}

}  // namespace kavelin
