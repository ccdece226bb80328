// File routines shared by the viewer panels.
#pragma once

#include <QString>
#include <QStringList>

class QHBoxLayout;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace kavelin {

// The most a text pane is given: above it a load fails as if memory could not be had.
inline constexpr qint64 kMaxTextFileSize = 256ll << 20;

// A text file as the plain-text panel shows it: a file that starts with the UTF-16 little-endian
// byte-order mark is read as UTF-16 up to its first zero unit (an odd last byte is dropped); any
// other file is read byte for byte up to its first zero byte and decoded as Windows-1252. An empty
// file gives empty text. Only regular files are read (a FIFO or device would block); `ok` is
// false for a file that cannot be read, so that it is not shown as an empty one.
QString ReadTextFile(const QString& path, bool* ok = nullptr);

// A text file read as UTF-8 lines: the text ends at the first zero byte, lines end at CR LF, LF
// or CR, and each line is given back followed by a line break. Malformed bytes show as U+FFFD.
QString ReadUtf8TextLines(const QString& path, bool* ok = nullptr);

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

}  // namespace kavelin
