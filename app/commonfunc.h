// File routines shared by the viewer panels.
#pragma once

#include <QString>
#include <QStringList>

class QHBoxLayout;
class QPushButton;
class QTreeWidget;
class QWidget;
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

class QPrinter;
class QTextDocument;

namespace kavelin {

// The most a text pane is given: above it a load fails as if memory could not be had.
inline constexpr qint64 kMaxTextFileSize = 256ll << 20;

// How a text file's bytes were read, and so how a save writes them back.
enum class TextEncoding {
  Ansi,     // Windows-1252: bytes that are not valid UTF-8
  Utf8,     // valid UTF-8 (plain ASCII and an empty file too), or "Encode With UTF-8" down
  Utf16Le,  // after the byte-order mark FF FE (written back with it)
};

// How the lines of a text end, kept so that a save writes them as they were.
struct LineEnds {
  QString usual = QStringLiteral("\n");  // the end most lines have: CR LF, LF or CR (LF when none)
  // The lines (by number, from 0) that end otherwise: with another of CR LF, LF and CR, or with
  // U+2029, U+FDD0 or U+FDD1, which the pane takes as the end of a paragraph too.
  std::vector<std::pair<qsizetype, QString>> others;
  bool line_separators = false;  // the text holds U+2028
};

// A text file as the plain-text panel shows it, in pieces that end at line breaks (so that a large
// file can be put into the pane a piece at a time).
struct TextFileContent {
  std::deque<QString> pieces;
  TextEncoding encoding = TextEncoding::Ansi;
  bool cut = false;  // the text ends before the file does (a zero byte or unit, an odd last byte)
  bool ok = false;   // false for a file that cannot be read (not the same as an empty one)
  LineEnds ends;
  // "Encode With UTF-8": the last line was given a line break the file does not end with.
  bool break_added = false;
  // "Encode With UTF-8": bytes that are not UTF-8 were read as U+FFFD.
  bool replaced = false;
  QString Joined() const;
};

// Reads a text file. A file that starts with the UTF-16 little-endian byte-order mark is read as
// UTF-16 up to its first zero unit (an odd last byte is dropped); any other file up to its first
// zero byte, as UTF-8 when those bytes are valid UTF-8 (plain ASCII is: what is typed into it is
// saved as UTF-8, as every other tool here reads it), else as Windows-1252. With `utf8_lines`
// ("Encode With UTF-8") the bytes up to the first zero byte are UTF-8 lines: they end at CR LF, LF
// or CR, each given back followed by its line break (a last line without one gets LF), malformed
// bytes as U+FFFD. Only regular files are read (a FIFO or device would block).
TextFileContent ReadTextContent(const QString& path, bool utf8_lines, qsizetype piece_size = 1 << 20);

// The text of ReadTextContent without "Encode With UTF-8"; `ok` as there.
QString ReadTextFile(const QString& path, bool* ok = nullptr);
// The text of ReadTextContent with "Encode With UTF-8".
QString ReadUtf8TextLines(const QString& path, bool* ok = nullptr);

// What a file was on the disk when a panel read it, so that a save can tell whether another
// program has changed, replaced or deleted it since.
struct DiskStamp {
  bool exists = false;
  std::uint64_t device = 0, inode = 0;
  qint64 size = 0;
  qint64 modified_ns = 0;  // the modification time, in nanoseconds since 1970
  // The file `path` names (through symbolic links, as a save writes through them).
  static DiskStamp Of(const QString& path);
};

// Whether two paths name one file: the same path (the file there or not), or, where both name a
// file, the same device and inode (a symbolic or a hard link to it). QFileInfo's own comparison
// takes any two missing files for one, and two names of one file for two.
bool SameFile(const QString& a, const QString& b);

// The question to ask before a save writes `path`, when `path` is the file that was read from
// `loaded_path` with `loaded` its stamp then (by that path, or as the same file under another
// name) and that file has changed, been replaced or been deleted since; empty when nothing need
// be asked (another file, or the file as it was read).
QString ChangedOnDiskQuestion(const QString& path, const QString& loaded_path, const DiskStamp& loaded);

// Whether a save may write `path`, which was `seen` when the save began (before its questions):
// a file another program changed, replaced, made or deleted there while a question was open is
// asked about through `ask` (as often as it changes again meanwhile); false when the user says No.
bool MayWriteOverChanges(const QString& path, DiskStamp seen, const std::function<bool(const QString&)>& ask);

// The dialogs' row of buttons at their bottom right; the first is the default one.
QHBoxLayout* DialogButtonRow(QPushButton* default_button, QPushButton* other);

// A read-only list view in report style with row selection (the dialogs' `ListView1`).
QTreeWidget* NewReportView(QWidget* parent, const QStringList& columns, bool extended_selection);

// The row routines of the list views in the dialogs (report style: a caption and sub-items).
// Adds a row whose caption is strings[0] and whose sub-items are the rest, in order.
void AddListRow(QTreeWidget* view, const QStringList& strings);
// Moves the selected row one place up (down 0) or down (down 1), by exchanging its texts with
// its neighbour's; the neighbour becomes the selected row. The first row up or the last row down
// stays where it is.
void MoveListRow(QTreeWidget* view, int down);
// Deletes every selected row.
void DeleteSelectedRows(QTreeWidget* view);
// Text in an encoding; false when a character cannot be written in it (Windows-1252 only).
bool EncodeText(const QString& text, TextEncoding encoding, std::string& bytes);

// Prints a text document with `title`, its lines wrapped at the page's edge (a pane that does not
// wrap would cut them off). `ask` runs the print dialog on the printer; false cancels.
void PrintTextDocument(const QTextDocument& document, const QString& title,
                       const std::function<bool(QPrinter&)>& ask);

}  // namespace kavelin
