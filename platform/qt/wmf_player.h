// Our WMF player: plays the records of a Windows metafile (placeable or not) onto a QPainter, the
// way GDI draws them: the object table, the window mapping, pens, brushes, fonts, text with its
// alignment and character widths, clipping, regions, palettes and device-independent bitmaps.
// Colours are drawn as the records give them, and text with the fonts fontconfig finds for the
// named ones.
//
// A file is walked once for its frame and its record count before anything is drawn (a walk
// stops at the end record, at a record whose size does not fit, or at the end of the data), so
// that the caller can refuse a file over its bounds without drawing it.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>

namespace kavelin {

struct WmfFrame {
  QSize size;                 // at 96 pixels per inch
  std::uint64_t records = 0;  // up to the end record
};

// True for a placeable WMF or a plain one (memory or disk type, a header of 9 words).
bool IsWmfSignature(const QByteArray& data);

// The frame and record count of a WMF. The size of a placeable file comes from its header; a
// plain one (as RTF holds them) has its window extent, or the box its drawing covers, at the
// units per inch of its mapping mode. False with `error` set when it is not a WMF or has no size.
bool ReadWmfFrame(const QByteArray& data, WmfFrame* frame, QString* error);

enum class WmfPlayResult {
  Drawn,
  OutOfTime,  // `deadline` passed: what is drawn is a part
};

// Plays `data` into the whole of `image` (which the caller has filled with the background),
// stopping at `deadline`. The records are read with every size checked; a damaged one ends the
// play where it is.
WmfPlayResult PlayWmf(const QByteArray& data, QImage& image, QDeadlineTimer deadline);

}  // namespace kavelin
