// The program's small list files (recent files, favourites, filters) and its settings file, as
// the main window and the dialogs read and write them. Line files are read with CR LF, LF or CR
// and written with LF; every write replaces the file whole or leaves it as it was.
#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>

class QWidget;

namespace kavelin {

class IniFile;

// The file's lines; none for a missing file. A file that is there but cannot be read gives none,
// with `error` saying why.
QStringList LoadLines(const QString& path, QString* error = nullptr);

// Writes the lines; on failure shows why (owned by `owner`) and returns false, the file untouched.
// A file that is there but cannot be read is not written over: what it holds is not known.
bool SaveLines(QWidget* owner, const QString& path, const QStringList& lines);

// Puts the settings on disk; on failure shows why and returns false, the file untouched (also when
// the file could not be read).
bool SaveSettings(QWidget* owner, const IniFile& ini);

// Shows one message naming the files that could not be read (nothing when there are none).
void ReportUnreadFiles(QWidget* owner, const QStringList& errors);

// The number of complete entries of a line-pair list.
inline int PairCount(const QStringList& lines) { return static_cast<int>(lines.size() / 2); }

// Adds an entry after the last complete one: a lone last line stays the last line.
void AppendPair(QStringList& lines, const QString& first, const QString& second);

bool HasLineBreak(const QString& text);

// True when none of the texts holds a line break; else shows a message naming `what` and
// returns false. A line break would split a line-pair entry or cut a settings value.
bool OneLine(QWidget* owner, const QString& what, std::initializer_list<QString> texts);

}  // namespace kavelin
