/*
 * Loads text files into pieces of UTF-16 and turns text back into bytes, guards saves against
 * changes made on disk, and holds small helpers for printing and list views. Loading reads the
 * whole file, chooses an encoding, passes the decoded parts through a piece writer and last scans
 * the finished pieces for their line ends. The save checks compare an earlier stamp of the file
 * with a fresh one and leave the question itself to the caller's function. No state is kept here
 * between calls.
 */
#include "app/commonfunc.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStringDecoder>
#include <QTreeWidget>
#include <QDir>
#include <QFileInfo>
#include <QPrinter>
#include <QTextDocument>
#include <QTextOption>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/codepage.h"
#include "platform/text_file.h"

namespace kavelin {

namespace {

// Appends decoded text to the pieces, starting a new piece once the last one is full. Pieces end
// after a line feed or at a character that is no CR (a CR LF split over two pieces would make two
// lines of one).
class PieceWriter {
 public:
  PieceWriter(std::deque<QString>& pieces, qsizetype size) : pieces_(pieces), size_(size) {}
  void Append(const QString& text) {
    // The text is appended whole, so a piece can outgrow the size: with size 10, a piece of 9
    // characters still takes 20 more, and the next call starts a new one. After a CR the old piece
    // goes on even when full, since the LF may come next.
    if (pieces_.empty() || (pieces_.back().size() >= size_ && !pieces_.back().endsWith(QChar('\r')))) {
      pieces_.emplace_back();
      pieces_.back().reserve(std::min(size_ + 1024, text.size() + 1024));
    }
    pieces_.back() += text;
  }

 private:
  std::deque<QString>& pieces_;
  qsizetype size_;
};

// The offsets at which `bytes` is cut into parts of about `size` bytes, each after a line feed
// when there is one nearby (any byte boundary between lines is a character boundary in UTF-8).
template <class Char, class F>
void ForEachPart(std::basic_string_view<Char> text, qsizetype size, Char line_feed, F each) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + static_cast<std::size_t>(size));
    if (end < text.size()) {
      // The search runs forward from the wanted size. With size 4, "ab\ncd\nef" is cut into
      // "ab\ncd\n" and "ef". Without a further line feed the rest stays one part, however long,
      // because a cut elsewhere could split a character.
      const std::size_t lf = text.find(line_feed, end);
      end = lf == std::basic_string_view<Char>::npos ? text.size() : lf + 1;
    }
    each(text.substr(start, end - start));
    start = end;
  }
}

// UTF-8 to UTF-16 with a byte-order mark kept as the character it is (QString::fromUtf8 drops
// one at the start, which a save would then lose).
QString DecodeUtf8(std::string_view bytes) {
  // Stateless, since each call decodes bytes that are complete in themselves: an unfinished
  // sequence at the end becomes a replacement character instead of waiting for more input.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  return decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// The line ends of the text in `pieces`: the one most lines have, and the lines that end
// otherwise.
LineEnds FindLineEnds(const std::deque<QString>& pieces) {
  LineEnds ends;
  // Calls `each(line, end)` for every line end, in order.
  const auto walk = [&](auto each) {
    qsizetype line = 0;
    // A CR is reported only once the next character shows whether it belongs to a CR LF. The flag
    // outlives the loop over one piece, so a pair split between two pieces still counts as one
    // end.
    bool after_cr = false;
    for (const QString& piece : pieces) {
      for (const QChar c : piece) {
        if (after_cr) {
          after_cr = false;
          if (c == u'\n') {
            each(line++, QStringLiteral("\r\n"));
            continue;
          }
          // No continue here: the current character has not been looked at yet and may itself be a
          // line end, as in "\r\r".
          each(line++, QStringLiteral("\r"));
        }
        const char16_t u = c.unicode();
        if (u == u'\r') {
          after_cr = true;
        } else if (u == u'\n') {
          each(line++, QStringLiteral("\n"));
        } else if (u == 0x2029 || u == 0xFDD0 || u == 0xFDD1) {
          each(line++, QString(c));
        } else if (u == 0x2028) {
          // Noted but not counted as a line end, so the line number does not advance.
          ends.line_separators = true;
        }
      }
    }
    if (after_cr) each(line++, QStringLiteral("\r"));
  };
  // The most frequent of CR LF, LF and CR; of equals, the one met first.
  std::vector<std::pair<QString, qsizetype>> counts;
  bool paragraph_ends = false;  // U+2029, U+FDD0, U+FDD1
  walk([&](qsizetype, const QString& end) {
    // These characters stay out of the counts and so can never become the usual end; the second
    // walk lists them among the others.
    if (end.size() == 1 && end != u"\r" && end != u"\n") {
      paragraph_ends = true;
      return;
    }
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == end; });
    if (it == counts.end()) {
      counts.emplace_back(end, 1);
    } else {
      ++it->second;
    }
  });
  if (!counts.empty()) {
    ends.usual = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                   return a.second < b.second;
                 })->first;
  }
  // The second walk needs the final usual end, and is skipped when all ends are alike.
  // "a\nb\r\nc\n" gives LF as usual and the single exception (1, CR LF), with lines counted from
  // 0.
  if (counts.size() > 1 || paragraph_ends) {
    walk([&](qsizetype line, const QString& end) {
      if (end != ends.usual) ends.others.emplace_back(line, end);
    });
  }
  return ends;
}

}  // namespace

QString TextFileContent::Joined() const {
  QString text;
  qsizetype total = 0;
  for (const QString& piece : pieces) total += piece.size();
  text.reserve(total);
  for (const QString& piece : pieces) text += piece;
  return text;
}

TextFileContent ReadTextContent(const QString& path, bool utf8_lines, qsizetype piece_size) {
  TextFileContent content;
  std::optional<std::string> data =
      ReadWholeFile(QFile::encodeName(path).toStdString(), static_cast<std::uint64_t>(kMaxTextFileSize));
  if (!data) return content;
  content.ok = true;
  PieceWriter out(content.pieces, piece_size);
  const std::string_view all(*data);
  // The mark is dropped from the text here and written again by EncodeText. A caller that asks for
  // UTF-8 lines never takes this branch, whatever the first bytes are.
  if (!utf8_lines && all.size() >= 2 && static_cast<unsigned char>(all[0]) == 0xFF &&
      static_cast<unsigned char>(all[1]) == 0xFE) {
    content.encoding = TextEncoding::Utf16Le;
    std::u16string units = codepage::Utf16LeBytesToUnits(all.substr(2));
    // Frees the raw bytes before the pieces are built, so that both need not be in memory. From
    // here on only the size of `all` may be used, not its characters.
    data.reset();
    const std::size_t zero = units.find(u'\0');
    // Text ends at the first zero unit, and an odd last byte makes no unit. In both cases the
    // pieces hold less than the file, which this flag records.
    content.cut = zero != std::u16string::npos || all.size() % 2 != 0;
    // Without a zero, find gives npos, the largest value, so min picks the full length.
    const std::u16string_view text = std::u16string_view(units).substr(0, std::min(zero, units.size()));
    ForEachPart<char16_t>(text, piece_size, u'\n', [&](std::u16string_view part) {
      out.Append(QString(reinterpret_cast<const QChar*>(part.data()), static_cast<qsizetype>(part.size())));
    });
    content.ends = FindLineEnds(content.pieces);
    return content;
  }
  const std::size_t zero = all.find('\0');
  content.cut = zero != std::string_view::npos;
  const std::string_view bytes = all.substr(0, std::min(zero, all.size()));
  if (utf8_lines) {
    content.encoding = TextEncoding::Utf8;
    // Checked before decoding, because invalid bytes become replacement characters and can't be
    // recovered from the text.
    content.replaced = !codepage::IsValidUtf8(bytes);
    std::size_t start = 0;
    QString part;
    // Takes one line a round and keeps its own end: CR, LF or CR LF. Lines gather in `part` until
    // it reaches the piece size, and it is handed over only after a complete line end, so no CR LF
    // is split.
    while (start < bytes.size()) {
      std::size_t end = bytes.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = bytes.size();
      part += DecodeUtf8(bytes.substr(start, end - start));
      std::size_t next = end + 1;
      // True only when no line end was found, so this is an unfinished last line. "a\r\nb" becomes
      // "a\r\nb\n" with break_added set; empty input never enters the loop and gets no line feed.
      if (end == bytes.size()) {
        part += QChar('\n');
        content.break_added = true;
      } else if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') {
        part += QStringLiteral("\r\n");
        ++next;
      } else {
        part += QChar(bytes[end]);
      }
      if (part.size() >= piece_size) out.Append(std::exchange(part, QString()));
      start = next;
    }
    if (!part.isEmpty()) out.Append(part);
    content.ends = FindLineEnds(content.pieces);
    return content;
  }
  // Tested before the single-byte reading, which would accept these bytes too and garble them.
  // Plain ASCII is valid UTF-8 and ends up here.
  if (codepage::IsValidUtf8(bytes)) {
    content.encoding = TextEncoding::Utf8;
    ForEachPart<char>(bytes, piece_size, '\n', [&](std::string_view part) {
      out.Append(DecodeUtf8(part));
    });
    content.ends = FindLineEnds(content.pieces);
    return content;
  }
  // Last resort for bytes that are not UTF-8, such as a lone 0xE9 before a space. The encoding
  // field keeps its initial value on this path.
  ForEachPart<char>(bytes, piece_size, '\n', [&](std::string_view part) {
    // The characters start out undefined; the loop below fills every one, as text and part have
    // the same length.
    QString text(static_cast<qsizetype>(part.size()), Qt::Uninitialized);
    QChar* to = text.data();
    // Every Windows-1252 character lies in the Basic Multilingual Plane: one unit a byte.
    for (std::size_t i = 0; i < part.size(); ++i) {
      to[i] = QChar(static_cast<char16_t>(codepage::AnsiToUnicode(static_cast<std::uint8_t>(part[i]))));
    }
    out.Append(text);
  });
  content.ends = FindLineEnds(content.pieces);
  return content;
}

// Drops the encoding, the line ends and the cut flag, so the result alone is not enough to save
// the file faithfully. A failed read gives an empty text, which only `ok` tells from an empty
// file; `ok` may be null.
QString ReadTextFile(const QString& path, bool* ok) {
  const TextFileContent content = ReadTextContent(path, false);
  if (ok) *ok = content.ok;
  return content.Joined();
}

QString ReadUtf8TextLines(const QString& path, bool* ok) {
  const TextFileContent content = ReadTextContent(path, true);
  if (ok) *ok = content.ok;
  return content.Joined();
}

// On false, `bytes` holds what was encoded before the failing character and must not be written
// out. UTF-8 gets no byte-order mark of its own; one kept in the text by the reader is encoded
// like any other character.
bool EncodeText(const QString& text, TextEncoding encoding, std::string& bytes) {
  bytes.clear();
  switch (encoding) {
    case TextEncoding::Utf8: {
      const QByteArray utf8 = text.toUtf8();
      bytes.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
      return true;
    }
    case TextEncoding::Utf16Le:
      bytes.reserve(2 + 2 * static_cast<std::size_t>(text.size()));
      bytes += "\xFF\xFE";
      // Low byte first: "A" becomes 41 00 after the mark. Surrogate pairs need no special care, as
      // their units are written in order.
      for (const QChar c : text) {
        bytes += static_cast<char>(c.unicode() & 0xFF);
        bytes += static_cast<char>(c.unicode() >> 8);
      }
      return true;
    case TextEncoding::Ansi:
      bytes.reserve(static_cast<std::size_t>(text.size()));
      // Goes by code points, so a surrogate pair is looked up as one character. The first one the
      // code page lacks ends the conversion; nothing is replaced silently.
      for (const char32_t cp : text.toUcs4()) {
        const std::optional<std::uint8_t> b = codepage::UnicodeToAnsi(cp);
        if (!b) return false;
        bytes += static_cast<char>(*b);
      }
      return true;
  }
  return false;
}

DiskStamp DiskStamp::Of(const QString& path) {
  DiskStamp stamp;
  struct stat st {};
  // stat follows symbolic links, so the stamp describes the target. Any failure, a denied folder
  // included, reads as a file that does not exist, and callers must test `exists` before the other
  // fields.
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<qint64>(st.st_size);
  stamp.modified_ns = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

bool SameFile(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  // Comparing the cleaned paths first also works for files that are not on disk: "/a/b/../c"
  // equals "/a/c". The device and inode below catch symbolic and hard links.
  if (QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath())) return true;
  const DiskStamp x = DiskStamp::Of(a), y = DiskStamp::Of(b);
  return x.exists && y.exists && x.device == y.device && x.inode == y.inode;
}

namespace {

QString MovedOrDeletedQuestion(const QString& path) {
  return QStringLiteral("%1 was moved or deleted since it was opened. Save it there again?").arg(path);
}
QString ChangedQuestion(const QString& path) {
  return QStringLiteral("%1 changed on disk since it was opened. Overwrite it?").arg(path);
}

}  // namespace

// An empty result means there is nothing to ask. That covers a text that was never loaded from
// disk and a save to a file other than the loaded one.
QString ChangedOnDiskQuestion(const QString& path, const QString& loaded_path, const DiskStamp& loaded) {
  if (path.isEmpty() || loaded_path.isEmpty() || !loaded.exists) return {};
  const DiskStamp now = DiskStamp::Of(path);
  // Compares with the stamp from loading rather than with the old path, so a loaded file that was
  // since renamed to `path` is still recognised.
  const bool same_file = now.exists && now.device == loaded.device && now.inode == loaded.inode;
  if (!same_file && !SameFile(path, loaded_path)) return {};
  // Must come before the next test: for a missing file same_file is false too, and the user would
  // be told that it changed.
  if (!now.exists) return MovedOrDeletedQuestion(path);
  // A file put in its place (a rename over it) is another file, whatever its size and time.
  if (!same_file || now.size != loaded.size || now.modified_ns != loaded.modified_ns) return ChangedQuestion(path);
  return {};
}

// Returns true at once when the file still matches `seen`. Otherwise a yes covers just the state
// the question was about. If the size went from 100 to 120 and grows to 130 while the user is
// deciding, the next round asks again.
bool MayWriteOverChanges(const QString& path, DiskStamp seen, const std::function<bool(const QString&)>& ask) {
  for (;;) {
    const DiskStamp now = DiskStamp::Of(path);
    // Two missing files match without a look at their other fields.
    if (now.exists == seen.exists &&
        (!now.exists || (now.device == seen.device && now.inode == seen.inode && now.size == seen.size &&
                         now.modified_ns == seen.modified_ns))) {
      return true;
    }
    const QString question =
        !now.exists  ? MovedOrDeletedQuestion(path)
        : seen.exists ? ChangedQuestion(path)
                      : QStringLiteral("%1 was made by another program meanwhile. Overwrite it?").arg(path);
    if (!ask(question)) return false;
    // Takes the stamp from before the question, not a fresh one, which would hide a change made
    // while the question was open.
    seen = now;
  }
}

void PrintTextDocument(const QTextDocument& document, const QString& title,
                       const std::function<bool(QPrinter&)>& ask) {
  QPrinter printer(QPrinter::HighResolution);
  // Qt's dialog names its default PDF file after the document, in the home folder: a full path
  // there would make it "/home/u//dir/file.pdf", which cannot be written.
  printer.setDocName(QFileInfo(title).fileName());
  if (!ask(printer)) return;
  printer.setDocName(title);
  // The wrap mode is changed on a copy, so the document on screen keeps its layout. Breaking
  // anywhere when needed keeps long unbroken words from running off the page.
  const std::unique_ptr<QTextDocument> copy(document.clone());
  QTextOption option = copy->defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  copy->setDefaultTextOption(option);
  copy->print(&printer);
}

// The row has no parent yet: the caller must add it to a layout, which then takes ownership. The
// stretch pushes both buttons to the right.
QHBoxLayout* DialogButtonRow(QPushButton* default_button, QPushButton* other) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(default_button);
  row->addWidget(other);
  default_button->setDefault(true);
  return row;
}

QTreeWidget* NewReportView(QWidget* parent, const QStringList& columns, bool extended_selection) {
  auto* view = new QTreeWidget(parent);
  view->setObjectName(QStringLiteral("ListView1"));
  view->setColumnCount(static_cast<int>(columns.size()));
  view->setHeaderLabels(columns);
  view->setRootIsDecorated(false);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(extended_selection ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return view;
}

void AddListRow(QTreeWidget* view, const QStringList& strings) {
  if (strings.isEmpty()) return;
  // Constructing the item with the view appends it there and gives the view ownership.
  auto* row = new QTreeWidgetItem(view);
  for (qsizetype i = 0; i < strings.size(); ++i) row->setText(static_cast<int>(i), strings[i]);
}

// Any value of `down` but 0 moves the row down. Only the first selected row moves, and the focus
// goes to the view even when nothing can move.
void MoveListRow(QTreeWidget* view, int down) {
  view->setFocus();
  const QList<QTreeWidgetItem*> selected = view->selectedItems();
  if (selected.isEmpty()) return;
  const int index = view->indexOfTopLevelItem(selected.first());
  const int count = view->topLevelItemCount();
  const int neighbour = down ? index + 1 : index - 1;
  // With three rows, moving row 2 down gives neighbour 3 and moving row 0 up gives -1; both leave
  // the list as it is.
  if (index < 0 || neighbour < 0 || neighbour >= count) return;
  QTreeWidgetItem* a = view->topLevelItem(index);
  QTreeWidgetItem* b = view->topLevelItem(neighbour);
  // Swaps the texts and leaves the items in place, so anything else attached to an item, such as
  // an icon, does not move along.
  for (int column = 0; column < view->columnCount(); ++column) {
    const QString text = a->text(column);
    a->setText(column, b->text(column));
    b->setText(column, text);
  }
  view->clearSelection();
  // The moved text now sits in `b`, so the selection follows it and a repeated call moves the same
  // row further.
  view->setCurrentItem(b);
  b->setSelected(true);
  view->scrollToItem(b);
}

void DeleteSelectedRows(QTreeWidget* view) {
  for (int i = 0; i < view->topLevelItemCount();) {
    if (view->topLevelItem(i)->isSelected()) {
      // takeTopLevelItem gives up ownership, hence the delete. The next row slides into index i,
      // so i stays: with rows 1 and 2 selected, both are removed at i = 1.
      delete view->takeTopLevelItem(i);
    } else {
      ++i;
    }
  }
}

}  // namespace kavelin
