// Our WMF player: plays the records of a Windows metafile (placeable or not) onto a QPainter, the
// way GDI draws them: the object table, the window mapping, pens, brushes, fonts, text with its
// alignment and character widths, clipping, regions, palettes and device-independent bitmaps.
// Colours are drawn as the records give them, and text with the fonts fontconfig finds for the
// named ones.
//
// A file is walked once for its frame and its record count before anything is drawn (a walk
// stops at the end record, at a record whose size does not fit, or at the end of the data), so
// that the caller can refuse a file over its bounds without drawing it; the frame found is what
// the play starts from.
//
// Both passes are bound by a deadline: the clock is looked at after every record, and inside a
// record whose work can be long (a shape of many points or far larger than the picture, a
// region of many rectangles, a text of many pieces) between its parts. Such a shape is drawn
// without antialiasing, whose cost grows with the square of the edges a row of pixels meets.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <cstdint>

namespace kavelin {

struct WmfFrame {
  QSize size;                 // at 96 pixels per inch
  std::uint64_t records = 0;  // up to the end record
  // The window the drawing starts in, in logical units, which a play maps onto its picture: a
  // placeable file's frame, or what the walk found.
  QPointF window_org;
  QSizeF window_ext;
};

// True for a placeable WMF or a plain one (memory or disk type, a header of 9 words).
bool IsWmfSignature(const QByteArray& data);

enum class WmfReadResult {
  Read,
  Refused,    // not a WMF, or it has no size: `error` says which
  OutOfTime,  // `deadline` passed before the walk ended
  TooCostly,  // a record would take longer than any walk is given
};

// The frame and record count of a WMF. The size of a placeable file comes from its header; a
// plain one (as RTF holds them) has its window extent, or the box its drawing covers, at the
// units per inch of its mapping mode.
WmfReadResult ReadWmfFrame(const QByteArray& data, WmfFrame* frame, QString* error,
                           QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

enum class WmfPlayResult {
  Drawn,
  // `deadline` passed: what is drawn is a part
  OutOfTime,
  // a record would take longer than any play is given (a region of too many rectangles, a fill
  // of too many edges in a row of pixels), whatever the time left: the play ended there at once
  TooCostly,
};

// Plays `data`, whose frame ReadWmfFrame read, into the whole of `image` (which the caller has
// filled with the background), stopping at `deadline`. The records are read with every size
// checked; a damaged one ends the play where it is.
WmfPlayResult PlayWmf(const QByteArray& data, const WmfFrame& frame, QImage& image, QDeadlineTimer deadline);

}  // namespace kavelin
