#include "platform/qt/wmf_player.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/codepage.h"
#include "platform/imagekit/image_kit.h"
#include "platform/qt/dib.h"

namespace kavelin {

namespace {
constexpr double kPixelsPerInch = 96.0;

// A placeable file begins with 22 bytes:
//   +0 key 9AC6CDD7 | +4 handle (2) | +6 left | +8 top | +10 right | +12 bottom (2 each, signed,
//   in logical units) | +14 units per inch (2) | +16 reserved (4) | +20 checksum (2)
// then the header of every WMF (18 bytes):
//   +0 type (1 memory, 2 disk) | +2 header size in words (9) | +4 version | +6 file size in words
//   (4) | +10 objects | +12 largest record (4) | +16 unused
// then the records: +0 size in words, the 6 bytes of this head included (4) | +4 function (2) |
// +6 parameters, 16-bit words, most of them in the reverse order of the GDI call's arguments.
constexpr quint32 kPlaceableKey = 0x9AC6CDD7;
constexpr int kPlaceableSize = 22;
constexpr int kHeaderWords = 9;
constexpr int kRecordHeadWords = 3;

enum Function : quint16 {
  kEof = 0x0000,
  kSaveDc = 0x001E,
  kRealizePalette = 0x0035,
  kSetPalEntries = 0x0037,
  kCreatePalette = 0x00F7,
  kSetBkMode = 0x0102,
  kSetMapMode = 0x0103,
  kSetRop2 = 0x0104,
  kSetPolyFillMode = 0x0106,
  kSetTextCharExtra = 0x0108,
  kRestoreDc = 0x0127,
  kInvertRegion = 0x012A,
  kPaintRegion = 0x012B,
  kSelectClipRegion = 0x012C,
  kSelectObject = 0x012D,
  kSetTextAlign = 0x012E,
  kDibCreatePatternBrush = 0x0142,
  kDeleteObject = 0x01F0,
  kCreatePatternBrush = 0x01F9,
  kSetBkColor = 0x0201,
  kSetTextColor = 0x0209,
  kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C,
  kSetViewportOrg = 0x020D,
  kSetViewportExt = 0x020E,
  kOffsetWindowOrg = 0x020F,
  kOffsetViewportOrg = 0x0211,
  kLineTo = 0x0213,
  kMoveTo = 0x0214,
  kOffsetClipRgn = 0x0220,
  kFillRegion = 0x0228,
  kSelectPalette = 0x0234,
  kCreatePenIndirect = 0x02FA,
  kCreateFontIndirect = 0x02FB,
  kCreateBrushIndirect = 0x02FC,
  kPolygon = 0x0324,
  kPolyline = 0x0325,
  kScaleWindowExt = 0x0410,
  kScaleViewportExt = 0x0412,
  kExcludeClipRect = 0x0415,
  kIntersectClipRect = 0x0416,
  kEllipse = 0x0418,
  kRectangle = 0x041B,
  kSetPixel = 0x041F,
  kFrameRegion = 0x0429,
  kTextOut = 0x0521,
  kPolyPolygon = 0x0538,
  kRoundRect = 0x061C,
  kPatBlt = 0x061D,
  kEscape = 0x0626,
  kCreateRegion = 0x06FF,
  kArc = 0x0817,
  kPie = 0x081A,
  kChord = 0x0830,
  kBitBlt = 0x0922,
  kDibBitBlt = 0x0940,
  kExtTextOut = 0x0A32,
  kStretchBlt = 0x0B23,
  kDibStretchBlt = 0x0B41,
  kSetDibToDev = 0x0D33,
  kStretchDib = 0x0F43,
};

// GDI's values, as the records hold them.
constexpr int kTransparent = 1;
constexpr int kOpaque = 2;
constexpr int kAlternate = 1;
constexpr int kMmText = 1;
constexpr int kMmLoMetric = 2;
constexpr int kMmTwips = 6;
constexpr int kMmIsotropic = 7;
constexpr int kTaUpdateCp = 0x0001;
constexpr int kTaRight = 0x0002;
constexpr int kTaCenter = 0x0006;
constexpr int kTaBottom = 0x0008;
constexpr int kTaBaseline = 0x0018;
constexpr int kEtoOpaque = 0x0002;
constexpr int kEtoClipped = 0x0004;
constexpr int kEtoGlyphIndex = 0x0010;
constexpr int kEtoPdy = 0x2000;
constexpr int kDibPalColors = 1;

constexpr quint32 kSrcCopy = 0x00CC0020;
constexpr quint32 kSrcPaint = 0x00EE0086;
constexpr quint32 kSrcAnd = 0x008800C6;
constexpr quint32 kSrcInvert = 0x00660046;
constexpr quint32 kSrcErase = 0x00440328;
constexpr quint32 kNotSrcCopy = 0x00330008;
constexpr quint32 kNotSrcErase = 0x001100A6;
constexpr quint32 kMergePaint = 0x00BB0226;
constexpr quint32 kPatCopy = 0x00F00021;
constexpr quint32 kPatInvert = 0x005A0049;
constexpr quint32 kDstInvert = 0x00550009;
constexpr quint32 kBlackness = 0x00000042;
constexpr quint32 kWhiteness = 0x00FF0062;
constexpr quint32 kDstCopy = 0x00AA0029;

// A bitmap inside a metafile is decoded whole before it is scaled: this many pixels at most
// (128 MiB at 32 bits), whatever the frame it is drawn into.
constexpr qint64 kMaxDibPixels = qint64{1} << 25;
// A pattern brush is held as long as it is selected or in the object table: at most this many
// pixels (GDI's own are 8 x 8), and all those a file makes together (64 MiB of them) at most
// this many; past them a pattern brush paints black.
constexpr qint64 kMaxPatternPixels = qint64{1} << 16;
constexpr qint64 kMaxPatternPixelsHeld = qint64{1} << 24;
// SaveDC levels kept; past them a SaveDC keeps nothing (and its RestoreDC finds another level).
constexpr size_t kMaxSavedStates = 4096;

// What a shape costs QPainter: its outline (the horizontal and vertical runs of its edges in
// pixels, a curve's control points taken as corners), and for each row of pixels about the
// square of the edges that meet it. Both its rasterisers keep a row's crossings in order by
// putting each in its place from one end (the antialiasing one a crossing for each pixel an
// edge passes): a zigzag of 4,000 points over 1,000 rows takes 10 s, 4,096 points scattered
// over 960 rows 10 s antialiased. A shape within all three bounds is drawn whole as it comes;
// ordinary drawings stay far below them.
constexpr double kMaxWholeOutline = 1 << 21;
constexpr double kMaxWholeRowWork = 1 << 28;  // the rows' squares, summed; and the outline's square over the rows
// A shape past them is drawn without antialiasing, the clock looked at between its parts: its
// fill a band of rows at a time, whose squares sum to about this much, and its outline an
// edge at a time.
constexpr double kBandRowWork = 1 << 24;
constexpr size_t kEdgesPerClockLook = 256;
// A fill whose edges meet a row more often than this is not drawn: the row alone would cost
// more than a part may, and the play, which would not end in its time, ends.
constexpr int kMaxEdgesInARow = 4096;
// A region is made of at most this many rectangles; one of more (or cut into more in bands of
// rows) would take longer than a play is given, and ends it.
constexpr size_t kMaxRegionRects = size_t{1} << 20;
// Work between two looks at the clock: rectangles of a region, pieces of a text.
constexpr size_t kRectsPerClockLook = 4096;
constexpr size_t kTextPiecesPerClockLook = 256;

quint16 Le16(const uchar* p) { return qFromLittleEndian<quint16>(p); }
quint32 Le32(const uchar* p) { return qFromLittleEndian<quint32>(p); }

// The parameters of one record: every read past its end gives 0, as a short record is damaged
// but must not be read beyond.
class Params {
 public:
  Params(const uchar* data, qint64 words) : data_(data), words_(words) {}
  qint64 Words() const { return words_; }
  qint16 S(qint64 i) const { return static_cast<qint16>(U(i)); }
  quint16 U(qint64 i) const { return i >= 0 && i < words_ ? Le16(data_ + 2 * i) : 0; }
  quint32 U32(qint64 i) const { return U(i) | (quint32{U(i + 1)} << 16); }
  // The bytes from word `i` on.
  std::string_view Bytes(qint64 i) const {
    if (i < 0 || i >= words_) return {};
    return {reinterpret_cast<const char*>(data_ + 2 * i), static_cast<size_t>(2 * (words_ - i))};
  }

 private:
  const uchar* data_;
  qint64 words_;
};

// Calls `each(function, params)` for every record until the end record, a record whose size
// does not fit, or the end of the data; `each` returns false to stop. Returns the records seen.
template <class Each>
std::uint64_t ForEachRecord(const QByteArray& data, Each&& each) {
  const auto* d = reinterpret_cast<const uchar*>(data.constData());
  const qint64 size = data.size();
  qint64 at = size >= 4 && Le32(d) == kPlaceableKey ? kPlaceableSize : 0;
  if (size - at < 2 * kHeaderWords) return 0;
  at += 2 * std::max<qint64>(kHeaderWords, Le16(d + at + 2));
  std::uint64_t records = 0;
  while (size - at >= 2 * kRecordHeadWords) {
    const qint64 words = Le32(d + at);
    const quint16 function = Le16(d + at + 4);
    if (words < kRecordHeadWords || words > (size - at) / 2 || function == kEof) break;
    ++records;
    if (!each(function, Params(d + at + 6, words - kRecordHeadWords))) break;
    at += 2 * words;
  }
  return records;
}

// A palette's colours: shared by every copy of the state that holds it (a SaveDC copies it).
using Colours = QList<QRgb>;

// A COLORREF: red, green, blue and a kind byte (1: an index into the selected palette).
struct ColorRef {
  quint32 value = 0;
  QColor Resolve(const Colours& palette) const {
    if (((value >> 24) & 0xFF) == 1) {
      const quint32 index = value & 0xFFFF;
      return index < static_cast<quint32>(palette.size()) ? QColor(palette[index]) : QColor(Qt::black);
    }
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
  }
};

struct Pen {
  int style = 0;  // PS_SOLID
  double width = 0;
  ColorRef color;
};

struct Brush {
  int style = 0;  // BS_SOLID, BS_NULL 1, BS_HATCHED 2, BS_PATTERN 3, BS_DIBPATTERNPT 5...
  ColorRef color{0xFFFFFF};
  int hatch = 0;
  QImage pattern;
};

struct Font {
  int height = 0, width = 0, escapement = 0, weight = 0;
  bool italic = false, underline = false, strike_out = false;
  int charset = 0, pitch_and_family = 0;
  QString face;
};

struct Palette {
  Colours entries;
};

struct Region {
  std::vector<std::array<qint16, 4>> rects;  // left, top, right, bottom in logical units
  // The region in device pixels as the mapping in `mapped_for` (scales, window origin) made it:
  // a file selects one region over and over.
  mutable std::optional<std::array<double, 4>> mapped_for;
  mutable QRegion mapped;
};

using Object = std::variant<std::monostate, Pen, Brush, Font, Palette, Region>;

// What SaveDC keeps.
struct Dc {
  Pen pen;
  Brush brush;
  std::optional<Font> font;
  Colours palette;
  ColorRef text_color{0x000000};
  ColorRef bk_color{0xFFFFFF};
  int bk_mode = kOpaque;
  int rop2 = 13;  // R2_COPYPEN
  int fill_mode = kAlternate;
  int text_align = 0;
  int char_extra = 0;
  int map_mode = kMmText;
  QPointF window_org;
  QSizeF window_ext{1, 1};
  QPointF position;
  std::optional<QRegion> clip;  // in device pixels; none: the whole picture
};

// A device-independent bitmap (a BITMAPINFO and its bits, as StretchDIBits takes them) as a
// picture: QImageReader reads it as a BMP file (DibAsBmp). With
// DIB_PAL_COLORS its colour table holds indexes into the selected palette, made colours here.
QImage DecodeDib(std::string_view dib, int usage, const Colours& palette, qint64 max_pixels) {
  if (dib.size() < 12) return {};
  const auto* p = reinterpret_cast<const uchar*>(dib.data());
  const quint32 header = Le32(p);
  qint64 width = 0, height = 0;
  int bits = 0;
  quint32 compression = 0, used = 0;
  int mask_bytes = 0;
  if (header == 12) {
    width = Le16(p + 4);
    height = static_cast<qint16>(Le16(p + 6));
    bits = Le16(p + 10);
  } else if (header >= 40 && header <= dib.size()) {
    width = static_cast<qint32>(Le32(p + 4));
    height = static_cast<qint32>(Le32(p + 8));
    bits = Le16(p + 14);
    compression = Le32(p + 16);
    used = Le32(p + 32);
    if (header == 40 && compression == 3) mask_bytes = 12;
    if (header == 40 && compression == 6) mask_bytes = 16;
  } else {
    return {};
  }
  if (width <= 0 || height == 0 || width * std::abs(height) > max_pixels) return {};
  qint64 colours = bits <= 8 ? (qint64{1} << bits) : 0;
  if (header >= 40 && used > 0) colours = used;
  const qint64 entry = usage == kDibPalColors ? 2 : (header == 12 ? 3 : 4);
  const qint64 table_at = header + mask_bytes;
  if (table_at + colours * entry > static_cast<qint64>(dib.size())) return {};

  QByteArray body;  // the bitmap with a table of colours, where it held palette indexes
  if (usage == kDibPalColors && colours > 0) {
    // The same bitmap with its indexes made RGB quads (of an info header: a core header's
    // table of triples would not fit them).
    if (header == 12) return {};
    body.append(dib.data(), table_at);
    for (qint64 i = 0; i < colours; ++i) {
      const quint16 index = Le16(p + table_at + 2 * i);
      const QRgb c = index < palette.size() ? palette[index] : qRgb(0, 0, 0);
      const char quad[4] = {static_cast<char>(qBlue(c)), static_cast<char>(qGreen(c)), static_cast<char>(qRed(c)), 0};
      body.append(quad, 4);
    }
    body.append(dib.data() + table_at + colours * 2, static_cast<qsizetype>(dib.size() - table_at - colours * 2));
    dib = std::string_view(body.constData(), static_cast<std::size_t>(body.size()));
  }
  QByteArray file = DibAsBmp(dib);
  if (file.isEmpty()) return {};
  LimitImageReaderAllocation();
  QBuffer buffer(&file);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "BMP");
  reader.setDecideFormatFromContent(false);
  reader.setAutoDetectImageFormat(false);
  QImage image = reader.read();
  // GDI draws a DIB's pixels as they are: a fourth byte is no transparency.
  return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

QPainter::CompositionMode BlitMode(quint32 rop) {
  switch (rop) {
    case kSrcPaint: return QPainter::RasterOp_SourceOrDestination;
    case kSrcAnd: return QPainter::RasterOp_SourceAndDestination;
    case kSrcInvert: return QPainter::RasterOp_SourceXorDestination;
    case kSrcErase: return QPainter::RasterOp_SourceAndNotDestination;
    case kNotSrcCopy: return QPainter::RasterOp_NotSource;
    case kNotSrcErase: return QPainter::RasterOp_NotSourceAndNotDestination;
    case kMergePaint: return QPainter::RasterOp_NotSourceOrDestination;
    default: return QPainter::CompositionMode_SourceOver;  // SRCCOPY and what is drawn like it
  }
}

class Player {
 public:
  // Draws into `painter` over `device` pixels; without a painter it only measures: the window
  // the file sets first and the box its drawing covers, in logical units.
  Player(QPainter* painter, QSizeF device) : painter_(painter), device_(device) {}

  // The window the drawing starts in (a placeable file's frame, or what a measure found).
  void StartWindow(QPointF org, QSizeF ext) {
    dc_.window_org = org;
    dc_.window_ext = ext;
    UpdateScale();
  }

  WmfPlayResult Play(const QByteArray& data, QDeadlineTimer deadline) {
    if (painter_) {
      painter_->setRenderHint(QPainter::Antialiasing);
      painter_->setRenderHint(QPainter::TextAntialiasing);
      painter_->setRenderHint(QPainter::SmoothPixmapTransform);
    }
    deadline_ = deadline;
    records = ForEachRecord(data, [&](quint16 function, const Params& p) {
      Record(function, p);
      if (!DrawsShape(function)) set_up_ = -1;
      return !OutOfTime();
    });
    if (too_costly_) return WmfPlayResult::TooCostly;
    return stopped_ ? WmfPlayResult::OutOfTime : WmfPlayResult::Drawn;
  }

  std::uint64_t records = 0;  // the records walked
  // What a measure found.
  std::optional<QPointF> first_window_org;
  std::optional<QSizeF> first_window_ext;
  int first_map_mode = kMmText;
  QRectF drawn;

 private:
  bool Measuring() const { return painter_ == nullptr; }

  // True once the deadline has passed (or the play was stopped): the play ends after the
  // record it is in, which ends what it does as soon as it can.
  bool OutOfTime() {
    if (!stopped_ && deadline_.hasExpired()) stopped_ = true;
    return stopped_;
  }

  void UpdateScale() {
    const QSizeF ext = dc_.window_ext;
    if (Measuring()) {
      sx_ = sy_ = 1;
      return;
    }
    if (ext.width() != 0) sx_ = device_.width() / ext.width();
    if (ext.height() != 0) sy_ = device_.height() / ext.height();
    if (dc_.map_mode == kMmIsotropic) {
      const double s = std::min(std::abs(sx_), std::abs(sy_));
      sx_ = std::copysign(s, sx_);
      sy_ = std::copysign(s, sy_);
    }
  }

  QPointF Map(double x, double y) const {
    if (Measuring()) return {x, y};
    return {(x - dc_.window_org.x()) * sx_, (y - dc_.window_org.y()) * sy_};
  }
  QRectF MapRect(double left, double top, double right, double bottom) const {
    return QRectF(Map(left, top), Map(right, bottom)).normalized();
  }
  QPolygonF Points(const Params& p, qint64 at, qint64 count) const {
    QPolygonF polygon;
    count = std::clamp<qint64>(count, 0, (p.Words() - at) / 2);
    polygon.reserve(static_cast<qsizetype>(count));
    for (qint64 i = 0; i < count; ++i) polygon.append(Map(p.S(at + 2 * i), p.S(at + 2 * i + 1)));
    return polygon;
  }

  // --- objects ---------------------------------------------------------------------------------

  void Create(Object object) {
    // The lowest free slot, as GDI fills its table.
    for (auto& slot : objects_) {
      if (!slot) {
        slot = std::move(object);
        return;
      }
    }
    if (objects_.size() < 0xFFFF) objects_.emplace_back(std::move(object));
  }
  const Object* Find(qint64 index) const {
    if (index < 0 || index >= static_cast<qint64>(objects_.size()) || !objects_[static_cast<size_t>(index)]) return nullptr;
    return &*objects_[static_cast<size_t>(index)];
  }

  // A measure needs no bitmap.
  QImage Dib(std::string_view dib, int usage, qint64 max_pixels = kMaxDibPixels) const {
    return Measuring() ? QImage() : DecodeDib(dib, usage, dc_.palette, max_pixels);
  }

  Brush PatternBrush(const Params& p) {
    Brush brush;
    brush.style = 3;
    if (pattern_pixels_ < kMaxPatternPixelsHeld) brush.pattern = Dib(p.Bytes(2), p.U(1), kMaxPatternPixels);
    pattern_pixels_ += static_cast<qint64>(brush.pattern.width()) * brush.pattern.height();
    return brush;
  }

  Font ReadFont(const Params& p) const {
    Font f;
    f.height = p.S(0);
    f.width = p.S(1);
    f.escapement = p.S(2);
    f.weight = p.S(4);
    const std::string_view bytes = p.Bytes(5);
    auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<uchar>(bytes[i]) : 0; };
    f.italic = byte(0) != 0;
    f.underline = byte(1) != 0;
    f.strike_out = byte(2) != 0;
    f.charset = byte(3);
    f.pitch_and_family = byte(7);
    const std::string_view name = bytes.size() > 8 ? bytes.substr(8, 32) : std::string_view();
    f.face = QString::fromStdString(codepage::AnsiToUtf8(name.substr(0, name.find('\0'))));
    return f;
  }

  Region ReadRegion(const Params& p) const {
    // nextInChain, type, count (4), size, scans, largest scan, bounds (left, top, right,
    // bottom), then each scan: count of edges, top, bottom, (left, right) pairs, count again.
    Region region;
    const int scans = p.U(5);
    qint64 at = 11;
    // (One rectangle past the bound is kept, so that its use stops the play.)
    for (int s = 0; s < scans && at + 3 <= p.Words() && region.rects.size() <= kMaxRegionRects; ++s) {
      const int edges = p.U(at);
      const int top = p.S(at + 1);
      const int bottom = p.S(at + 2);
      for (int e = 0; e + 1 < edges && at + 3 + e + 1 < p.Words(); e += 2) {
        const int left = p.S(at + 3 + e);
        const int right = p.S(at + 4 + e);
        region.rects.push_back({static_cast<qint16>(left), static_cast<qint16>(top), static_cast<qint16>(right), static_cast<qint16>(bottom)});
      }
      at += 3 + edges + 1;
    }
    if (scans == 0) region.rects.push_back({p.S(7), p.S(8), p.S(9), p.S(10)});
    return region;
  }

  // The region in device pixels; none when the play is to stop (out of time, or past the bound
  // of rectangles).
  std::optional<QRegion> MapRegion(const Region& region) {
    const std::array<double, 4> mapping{sx_, sy_, dc_.window_org.x(), dc_.window_org.y()};
    if (region.mapped_for != mapping) {
      std::optional<QRegion> made = MakeRegion(region);
      if (!made) return std::nullopt;
      region.mapped = std::move(*made);
      region.mapped_for = mapping;
    }
    return region.mapped;
  }

  // A region's rectangles made one region in a step. QRegion keeps a region in bands of rows,
  // each a row of rectangles apart from one another, and takes one so at once (setRects);
  // added a rectangle at a time, scattered ones cost the square of their number. GDI's regions
  // come in such bands, but a file's need not, and the mapping can round two bands into each
  // other: the mapped rectangles are cut into bands here, the rows between two of their edges,
  // with the spans of the rectangles over those rows joined.
  std::optional<QRegion> MakeRegion(const Region& region) {
    struct Box {
      qint64 left, top, right, bottom;  // the right and bottom edges outside
    };
    if (region.rects.size() > kMaxRegionRects) return Stop();
    std::vector<Box> boxes;
    std::vector<qint64> edges;
    boxes.reserve(region.rects.size());
    edges.reserve(2 * region.rects.size());
    for (const auto& [left, top, right, bottom] : region.rects) {
      const QRect r = MapRect(left, top, right, bottom).toAlignedRect();
      if (r.isEmpty()) continue;
      boxes.push_back({r.left(), r.top(), r.right() + qint64{1}, r.bottom() + qint64{1}});
      edges.push_back(boxes.back().top);
      edges.push_back(boxes.back().bottom);
    }
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.top < b.top; });
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    std::vector<QRect> bands;
    std::vector<const Box*> over;  // the boxes over the rows at hand
    std::vector<std::pair<qint64, qint64>> spans, above;
    size_t next = 0, above_at = 0, work = 0, next_look = kRectsPerClockLook;
    qint64 above_bottom = 0;
    for (size_t e = 0; e + 1 < edges.size(); ++e) {
      const qint64 top = edges[e], bottom = edges[e + 1];
      std::erase_if(over, [&](const Box* b) { return b->bottom <= top; });
      while (next < boxes.size() && boxes[next].top <= top) over.push_back(&boxes[next++]);
      if (over.empty()) continue;
      spans.clear();
      for (const Box* b : over) spans.emplace_back(b->left, b->right);
      std::sort(spans.begin(), spans.end());
      size_t joined = 0;
      for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first <= spans[joined].second) {
          spans[joined].second = std::max(spans[joined].second, spans[i].second);
        } else {
          spans[++joined] = spans[i];
        }
      }
      spans.resize(joined + 1);
      if (!bands.empty() && above_bottom == top && spans == above) {
        // The band above, as QRegion keeps it, taller.
        for (size_t i = above_at; i < bands.size(); ++i) bands[i].setBottom(static_cast<int>(bottom - 1));
      } else {
        above_at = bands.size();
        for (const auto& [left, right] : spans) {
          bands.emplace_back(QPoint(static_cast<int>(left), static_cast<int>(top)),
                             QPoint(static_cast<int>(right - 1), static_cast<int>(bottom - 1)));
        }
        std::swap(above, spans);
      }
      above_bottom = bottom;
      if (bands.size() > kMaxRegionRects) return Stop();
      if ((work += over.size()) >= next_look) {
        next_look = work + kRectsPerClockLook;
        if (OutOfTime()) return std::nullopt;
      }
    }
    QRegion made;
    made.setRects(bands.data(), static_cast<int>(bands.size()));
    return made;
  }

  // Ends the play at a record that would take longer than any play is given, whatever time is left.
  std::nullopt_t Stop() {
    stopped_ = too_costly_ = true;
    return std::nullopt;
  }

  // The box a region covers, from its rectangles as mapped (what a measure needs of it).
  QRect RegionBounds(const Region& region) const {
    QRect bounds;
    for (const auto& [left, top, right, bottom] : region.rects) {
      const QRect r = MapRect(left, top, right, bottom).toAlignedRect();
      if (!r.isEmpty()) bounds = bounds.isEmpty() ? r : bounds.united(r);
    }
    return bounds;
  }

  // --- painting --------------------------------------------------------------------------------

  double PenWidth() const { return std::max(1.0, dc_.pen.width * std::abs(sx_)); }

  QPen MakePen(const Pen& pen, std::optional<QColor> colour = {}) const {
    const int style = pen.style & 0x0F;
    if (style == 5) return Qt::NoPen;  // PS_NULL
    const double width = PenWidth();
    QPen q(colour.value_or(pen.color.Resolve(dc_.palette)), width);
    // Dashes are drawn only by pens a pixel wide: GDI draws wider ones solid.
    if (width <= 1.5) {
      switch (style) {
        case 1: q.setStyle(Qt::DashLine); break;
        case 2: q.setStyle(Qt::DotLine); break;
        case 3: q.setStyle(Qt::DashDotLine); break;
        case 4: q.setStyle(Qt::DashDotDotLine); break;
        default: break;
      }
    }
    switch (pen.style & 0x0F00) {
      case 0x0100: q.setCapStyle(Qt::SquareCap); break;
      case 0x0200: q.setCapStyle(Qt::FlatCap); break;
      default: q.setCapStyle(Qt::RoundCap); break;
    }
    switch (pen.style & 0xF000) {
      case 0x1000: q.setJoinStyle(Qt::BevelJoin); break;
      case 0x2000: q.setJoinStyle(Qt::MiterJoin); break;
      default: q.setJoinStyle(Qt::RoundJoin); break;
    }
    return q;
  }

  QBrush MakeBrush(const Brush& brush, std::optional<QColor> colour = {}) const {
    const QColor c = colour.value_or(brush.color.Resolve(dc_.palette));
    switch (brush.style) {
      case 1: return Qt::NoBrush;  // BS_NULL
      case 2: {
        static constexpr Qt::BrushStyle kHatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                      Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(c, brush.hatch >= 0 && brush.hatch < 6 ? kHatches[brush.hatch] : Qt::SolidPattern);
      }
      case 3:
      case 5:
        if (!brush.pattern.isNull() && !colour) return QBrush(brush.pattern);
        return QBrush(colour.value_or(Qt::black));
      default: return QBrush(c);
    }
  }

  // Sets the painter up for the binary raster operation in force; false when nothing is drawn.
  // The set-up stays while only shapes are drawn (a file of many shapes draws them with the
  // same pen and brush).
  bool Begin(bool with_pen, bool with_brush) {
    const int key = (with_pen ? 1 : 0) | (with_brush ? 2 : 0);
    if (set_up_ == key) return true;
    set_up_ = -1;
    std::optional<QColor> colour;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (dc_.rop2) {
      case 1: colour = QColor(Qt::black); break;      // R2_BLACK
      case 16: colour = QColor(Qt::white); break;     // R2_WHITE
      case 11: return false;                          // R2_NOP
      case 4: mode = QPainter::RasterOp_NotSource; break;  // R2_NOTCOPYPEN
      case 6: mode = QPainter::RasterOp_NotDestination; break;  // R2_NOT
      case 7: mode = QPainter::RasterOp_SourceXorDestination; break;  // R2_XORPEN
      case 9: mode = QPainter::RasterOp_SourceAndDestination; break;  // R2_MASKPEN
      case 15: mode = QPainter::RasterOp_SourceOrDestination; break;  // R2_MERGEPEN
      default: break;
    }
    painter_->setCompositionMode(mode);
    // Raster operations work on whole pixels: an edge drawn in part would come out as noise.
    painter_->setRenderHint(QPainter::Antialiasing, mode == QPainter::CompositionMode_SourceOver);
    painter_->setPen(with_pen ? MakePen(dc_.pen, colour) : QPen(Qt::NoPen));
    painter_->setBrush(with_brush ? MakeBrush(dc_.brush, colour) : QBrush(Qt::NoBrush));
    painter_->setBackgroundMode(dc_.bk_mode == kOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_->setBackground(dc_.bk_color.Resolve(dc_.palette));
    set_up_ = key;
    return true;
  }

  static bool DrawsShape(quint16 function) {
    switch (function) {
      case kMoveTo:
      case kLineTo:
      case kRectangle:
      case kRoundRect:
      case kEllipse:
      case kArc:
      case kPie:
      case kChord:
      case kPolygon:
      case kPolyline:
      case kPolyPolygon: return true;
      default: return false;
    }
  }

  void Include(const QRectF& r) { drawn = drawn.isNull() ? r : drawn.united(r); }

  // What drawing a shape costs (see kMaxWholeOutline): in pixels, its outline and the rows its
  // edges meet (a row met by ten counts ten); when those are many, the edges meeting each row
  // of the picture, the sum of their squares and the most that meet one.
  struct ShapeCost {
    double outline = 0;
    double rows = 0;
    std::vector<int> edges_in_row;
    double row_work = 0;
    int most_in_a_row = 0;
  };

  template <class Edge>
  static void EachEdge(const QPainterPath& path, Edge&& edge) {
    for (int i = 1; i < path.elementCount(); ++i) {
      if (!path.elementAt(i).isMoveTo()) edge(QPointF(path.elementAt(i - 1)), QPointF(path.elementAt(i)));
    }
  }

  // The edges meeting each row of the picture.
  std::vector<int> EdgesInRows(const QPainterPath& path) const {
    const double height = device_.height();
    std::vector<int> starts(static_cast<size_t>(height) + 1, 0);
    EachEdge(path, [&](QPointF a, QPointF b) {
      const auto top = static_cast<size_t>(std::floor(std::clamp(std::min(a.y(), b.y()), 0.0, height)));
      const auto bottom = static_cast<size_t>(std::ceil(std::clamp(std::max(a.y(), b.y()), 0.0, height)));
      if (top >= bottom) return;
      ++starts[top];
      --starts[bottom];
    });
    starts.pop_back();
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    return starts;
  }

  ShapeCost Cost(const QPainterPath& path) const {
    ShapeCost cost;
    const double height = device_.height();
    EachEdge(path, [&](QPointF a, QPointF b) {
      cost.outline += std::abs(b.x() - a.x()) + std::abs(b.y() - a.y());
      cost.rows += std::clamp(std::max(a.y(), b.y()), 0.0, height) - std::clamp(std::min(a.y(), b.y()), 0.0, height);
    });
    // The rows' squares sum to at most the square of their sum.
    cost.row_work = cost.rows * cost.rows;
    if (cost.row_work <= kMaxWholeRowWork) return cost;
    cost.row_work = 0;
    cost.edges_in_row = EdgesInRows(path);
    for (const int meeting : cost.edges_in_row) {
      cost.row_work += static_cast<double>(meeting) * meeting;
      cost.most_in_a_row = std::max(cost.most_in_a_row, meeting);
    }
    return cost;
  }

  bool DrawnWhole(const ShapeCost& cost) const {
    return cost.outline <= kMaxWholeOutline && cost.row_work <= kMaxWholeRowWork &&
           cost.outline * cost.outline / std::max(1.0, device_.height()) <= kMaxWholeRowWork;
  }

  void DrawPath(const QPainterPath& path, bool filled) {
    if (Measuring()) return Include(path.boundingRect());
    if (!Begin(true, filled)) return;
    const ShapeCost cost = Cost(path);
    if (DrawnWhole(cost)) {
      painter_->drawPath(path);
      return;
    }
    const bool fill = filled && painter_->brush().style() != Qt::NoBrush;
    if (fill && cost.most_in_a_row > kMaxEdgesInARow) {
      Stop();
      return;
    }
    painter_->save();
    painter_->setRenderHint(QPainter::Antialiasing, false);
    if (fill) FillInBands(path, cost.edges_in_row.empty() ? EdgesInRows(path) : cost.edges_in_row);
    if (painter_->pen().style() != Qt::NoPen && !OutOfTime()) StrokeEdgeByEdge(path);
    painter_->restore();
  }

  // A shape's fill, in bands of rows whose edges' squares sum to about kBandRowWork.
  void FillInBands(const QPainterPath& path, const std::vector<int>& edges_in_row) {
    const QRect box = (path.boundingRect() & QRectF(QPointF(0, 0), device_)).toAlignedRect() & QRect(QPoint(0, 0), device_.toSize());
    const QPen pen = painter_->pen();
    painter_->setPen(Qt::NoPen);
    for (int top = box.top(); top <= box.bottom();) {
      int end = top;  // past the band's last row
      for (double work = 0; end <= box.bottom(); ++end) {
        const double meeting = edges_in_row[static_cast<size_t>(end)];
        if (end > top && work + meeting * meeting > kBandRowWork) break;
        work += meeting * meeting;
      }
      painter_->save();
      SetClip([&] { painter_->setClipRect(QRect(QPoint(box.left(), top), QPoint(box.right(), end - 1)), Qt::IntersectClip); });
      painter_->drawPath(path);
      painter_->restore();
      if (OutOfTime()) break;
      top = end;
    }
    painter_->setPen(pen);
  }

  // A shape's outline, an edge at a time: drawn whole, its edges' outlines are one shape, whose
  // rows can be met by many of them. Edges meet with their pen's caps.
  void StrokeEdgeByEdge(const QPainterPath& path) {
    const QBrush brush = painter_->brush();
    painter_->setBrush(Qt::NoBrush);
    QPointF last;
    size_t drawn = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
      const QPainterPath::Element e = path.elementAt(i);
      if (e.isMoveTo()) {
        last = e;
        continue;
      }
      if (e.isCurveTo() && i + 2 < path.elementCount()) {
        QPainterPath curve(last);
        curve.cubicTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
        painter_->drawPath(curve);
        last = path.elementAt(i + 2);
        i += 2;
      } else {
        painter_->drawLine(QLineF(last, e));
        last = e;
      }
      if (++drawn % kEdgesPerClockLook == 0 && OutOfTime()) break;
    }
    painter_->setBrush(brush);
  }

  void DrawRect(const QRectF& rect, bool ellipse) {
    if (Measuring()) return Include(rect);
    ShapeCost outline;
    outline.outline = 2 * (rect.width() + rect.height());
    if (ellipse && !DrawnWhole(outline)) {
      // Far larger than the picture: its curves cost what they are long.
      QPainterPath path;
      path.addEllipse(rect);
      return DrawPath(path, true);
    }
    if (!Begin(true, true)) return;
    if (ellipse) {
      painter_->drawEllipse(rect);
    } else {
      painter_->drawRect(rect);
    }
  }

  void ApplyClip() {
    if (Measuring()) return;
    if (dc_.clip) {
      SetClip([&] { painter_->setClipRegion(*dc_.clip); });
    } else {
      painter_->setClipping(false);
    }
  }

  // Calls `set`, which sets the painter's clip. While its background is opaque, QPainter makes
  // a clip into a path first, which costs the square of a region's rectangles (a region of
  // 7,000 takes 25 ms): the clip is set with a transparent background, which it does not
  // depend on.
  template <class Set>
  void SetClip(Set&& set) {
    const Qt::BGMode mode = painter_->backgroundMode();
    painter_->setBackgroundMode(Qt::TransparentMode);
    set();
    painter_->setBackgroundMode(mode);
  }

  QRegion Whole() const { return QRegion(QRect(QPoint(0, 0), device_.toSize())); }

  void FillRegion(const QRegion& region, const QBrush& brush, QPainter::CompositionMode mode) {
    painter_->setCompositionMode(mode);
    painter_->setRenderHint(QPainter::Antialiasing, false);
    size_t filled = 0;
    for (const QRect& r : region) {
      painter_->fillRect(r, brush);
      if (++filled % kRectsPerClockLook == 0 && OutOfTime()) return;
    }
  }

  // PatBlt and the blits without a source: the brush, black, white or the inverse of the picture.
  void FillWithRop(const QRectF& target, quint32 rop) {
    if (Measuring()) return Include(target);
    const QRegion area(target.toAlignedRect());
    switch (rop) {
      case kPatCopy: FillRegion(area, MakeBrush(dc_.brush), QPainter::CompositionMode_SourceOver); break;
      case kPatInvert: FillRegion(area, MakeBrush(dc_.brush), QPainter::RasterOp_SourceXorDestination); break;
      case kDstInvert: FillRegion(area, Qt::white, QPainter::RasterOp_NotDestination); break;
      case kBlackness: FillRegion(area, Qt::black, QPainter::CompositionMode_SourceOver); break;
      case kWhiteness: FillRegion(area, Qt::white, QPainter::CompositionMode_SourceOver); break;
      default: break;  // the picture as it is (DSTCOPY) or what needs a source
    }
  }

  // A bitmap's `source` part (in its own pixels, from its top) into the logical rectangle at
  // (x, y) of w x h, flipped where that rectangle is.
  void DrawBitmap(const QImage& image, QRectF source, double x, double y, double w, double h, quint32 rop) {
    const QPointF a = Map(x, y);
    const QPointF b = Map(x + w, y + h);
    const QRectF target = QRectF(a, b).normalized();
    if (Measuring()) return Include(target);
    if (image.isNull() || target.isEmpty()) return;
    if (rop == kDstCopy) return;
    QImage shown = image;
    source = source.intersected(QRectF(image.rect()));
    if (source.isEmpty()) return;
    const bool flip_x = b.x() < a.x();
    const bool flip_y = b.y() < a.y();
    if (flip_x || flip_y) {
      shown = image.copy(source.toAlignedRect()).mirrored(flip_x, flip_y);
      source = QRectF(shown.rect());
    }
    painter_->setCompositionMode(BlitMode(rop));
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->drawImage(target, shown, source);
  }

  // TextOut and ExtTextOut: `bytes` in the font's code page at the logical point (x, y), with the
  // advance of each character in logical units where the record gives them.
  void DrawText(double x, double y, std::string_view bytes, const std::vector<int>& dx, int options,
                std::optional<QRectF> rect) {
    if (Measuring()) return Include(QRectF(Map(x, y), QSizeF(1, 1)));
    if (rect && (options & kEtoOpaque)) {
      painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
      painter_->fillRect(*rect, dc_.bk_color.Resolve(dc_.palette));
    }
    if (bytes.empty() || (options & kEtoGlyphIndex)) return;
    const bool update_cp = dc_.text_align & kTaUpdateCp;
    const QPointF at = update_cp ? Map(dc_.position.x(), dc_.position.y()) : Map(x, y);

    const Font font = dc_.font.value_or(Font{});
    QFont q = font.face.isEmpty() ? QFont() : QFont(font.face);
    switch (font.pitch_and_family >> 4) {
      case 1: q.setStyleHint(QFont::Serif); break;
      case 2: q.setStyleHint(QFont::SansSerif); break;
      case 3: q.setStyleHint(QFont::TypeWriter); break;
      case 4: q.setStyleHint(QFont::Cursive); break;
      case 5: q.setStyleHint(QFont::Decorative); break;
      default: break;
    }
    if ((font.pitch_and_family & 3) == 1) q.setFixedPitch(true);
    // A negative height is the characters' own (the em), a positive one the cell's; 0 asks for
    // the default size.
    const double limit = 4 * std::max(device_.width(), device_.height()) + 16;
    double pixels = font.height == 0 ? 16 : std::abs(font.height * sy_);
    if (pixels < 0.5) return;
    pixels = std::min(pixels, limit);
    QPaintDevice* device = painter_->device();
    q.setPointSizeF(pixels * 72.0 / device->logicalDpiY());
    if (font.height > 0) {
      const QFontMetricsF cell(q, device);
      if (cell.height() > 0) q.setPointSizeF(q.pointSizeF() * pixels / cell.height());
    }
    q.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight == 0 ? 400 : font.weight, 100, 900)));
    q.setItalic(font.italic);
    q.setUnderline(font.underline);
    q.setStrikeOut(font.strike_out);
    if (font.width != 0) {
      const QFontMetricsF natural(q, device);
      const double wanted = std::abs(font.width * sx_);
      if (natural.averageCharWidth() > 0) {
        q.setStretch(std::clamp(static_cast<int>(std::lround(100 * wanted / natural.averageCharWidth())), 1, 4000));
      }
    }
    const QFontMetricsF metrics(q, device);

    // The text in pieces, each with its advance: a character the widths give no room of its
    // own (0, as after "f" in an "fi" ligature) goes with the one before it.
    // A font of the ANSI, default or symbol charset draws Windows-1252.
    const int code_page = codepage::CharsetCodePage(font.charset) != 0 ? codepage::CharsetCodePage(font.charset) : 1252;
    const std::u32string text = codepage::DecodeCodePage(code_page, bytes);
    const bool by_byte = codepage::IsSingleByteCodePage(code_page) && text.size() == bytes.size();
    const double extra = dc_.char_extra * std::abs(sx_);
    std::vector<std::pair<QString, double>> pieces;
    if (!dx.empty() && by_byte) {
      for (size_t i = 0; i < text.size(); ++i) {
        const double advance = (i < dx.size() ? dx[i] : 0) * std::abs(sx_);
        const QString c = QString::fromUcs4(&text[i], 1);
        if (i > 0 && i < dx.size() && dx[i] == 0) {
          pieces.back().first += c;
        } else {
          pieces.emplace_back(c, advance);
        }
      }
    } else if (extra != 0 && by_byte) {
      for (char32_t c : text) {
        const QString s = QString::fromUcs4(&c, 1);
        pieces.emplace_back(s, metrics.horizontalAdvance(s) + extra);
      }
    } else {
      const QString s = QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
      double advance = metrics.horizontalAdvance(s);
      if (!dx.empty()) {
        advance = 0;
        for (int d : dx) advance += d * std::abs(sx_);
      }
      pieces.emplace_back(s, advance);
    }
    double width = 0;
    for (const auto& piece : pieces) width += piece.second;

    double start = 0;
    if ((dc_.text_align & kTaCenter) == kTaCenter) {
      start = -width / 2;
    } else if (dc_.text_align & kTaRight) {
      start = -width;
    }
    double baseline = metrics.ascent();  // TA_TOP
    if ((dc_.text_align & kTaBaseline) == kTaBaseline) {
      baseline = 0;
    } else if (dc_.text_align & kTaBottom) {
      baseline = -metrics.descent();
    }

    painter_->save();
    if (rect && (options & kEtoClipped)) painter_->setClipRect(*rect, Qt::IntersectClip);
    const std::optional<QColor> colour = dc_.rop2 == 1 ? std::optional(QColor(Qt::black)) : std::nullopt;
    painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_->setFont(q);
    painter_->setPen(colour.value_or(dc_.text_color.Resolve(dc_.palette)));
    painter_->setBackgroundMode(dc_.bk_mode == kOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_->setBackground(dc_.bk_color.Resolve(dc_.palette));
    painter_->translate(at);
    // The escapement turns the text counterclockwise, in tenths of a degree.
    if (font.escapement != 0) painter_->rotate(-font.escapement / 10.0);
    double pen_x = start;
    for (size_t i = 0; i < pieces.size(); ++i) {
      painter_->drawText(QPointF(pen_x, baseline), pieces[i].first);
      pen_x += pieces[i].second;
      if ((i + 1) % kTextPiecesPerClockLook == 0 && OutOfTime()) break;
    }
    painter_->restore();

    if (update_cp) {
      const double moved = (dc_.text_align & kTaCenter) == kTaCenter ? 0 : (dc_.text_align & kTaRight) ? -width : width;
      if (sx_ != 0) dc_.position.setX(dc_.position.x() + moved / sx_);
    }
  }

  // An arc, pie or chord: the part of the ellipse in the rectangle from the radial through the
  // start point counterclockwise to the radial through the end point.
  void DrawArc(const Params& p, quint16 function) {
    const QRectF box = MapRect(p.S(7), p.S(6), p.S(5), p.S(4));
    if (box.isEmpty()) return;
    const QPointF start = Map(p.S(3), p.S(2));
    const QPointF end = Map(p.S(1), p.S(0));
    const QPointF c = box.center();
    auto angle = [&](QPointF q) {
      return std::atan2(-(q.y() - c.y()) / box.height(), (q.x() - c.x()) / box.width()) * 180 / M_PI;
    };
    const double from = angle(start);
    double sweep = angle(end) - from;
    if (sweep <= 0) sweep += 360;
    QPainterPath path;
    if (function == kPie) {
      path.moveTo(c);
      path.arcTo(box, from, sweep);
      path.closeSubpath();
    } else {
      path.arcMoveTo(box, from);
      path.arcTo(box, from, sweep);
      if (function == kChord) path.closeSubpath();
    }
    DrawPath(path, function != kArc);
  }

  Qt::FillRule FillRule() const { return dc_.fill_mode == kAlternate ? Qt::OddEvenFill : Qt::WindingFill; }

  void SetWindowExt(double x, double y) {
    if (x == 0 || y == 0) return;
    dc_.window_ext = QSizeF(x, y);
    if (!first_window_ext) first_window_ext = dc_.window_ext;
    UpdateScale();
  }
  void SetWindowOrg(double x, double y) {
    dc_.window_org = QPointF(x, y);
    if (!first_window_org) first_window_org = dc_.window_org;
  }

  void Blit(const Params& p, quint16 function) {
    // The forms without a bitmap are as long as their fixed fields; the destination is in the
    // last four of them.
    const qint64 fixed = function >> 8;
    const quint32 rop = p.U32(0);
    const bool stretch = function == kDibStretchBlt || function == kStretchBlt;
    if (p.Words() <= fixed) {
      const qint64 d = p.Words() - 4;
      const QRectF target = MapRect(p.S(d + 3), p.S(d + 2), p.S(d + 3) + p.S(d + 1), p.S(d + 2) + p.S(d));
      FillWithRop(target, rop);
      return;
    }
    if (function == kBitBlt || function == kStretchBlt) {
      // A device-dependent bitmap of Windows 2: drawn as the patterns it most likely stands for.
      return;
    }
    // DibStretchBlt: rop, src h, src w, src y, src x, dst h, dst w, dst y, dst x, DIB.
    // DibBitBlt: rop, src y, src x, h, w, dst y, dst x, DIB.
    const QImage image = Dib(p.Bytes(stretch ? 10 : 8), 0);
    if (stretch) {
      DrawBitmap(image, QRectF(p.S(5), p.S(4), p.S(3), p.S(2)), p.S(9), p.S(8), p.S(7), p.S(6), rop);
    } else {
      DrawBitmap(image, QRectF(p.S(3), p.S(2), p.S(5), p.S(4)), p.S(7), p.S(6), p.S(5), p.S(4), rop);
    }
  }

  // StretchDIBits and SetDIBitsToDevice count the source's rows from the bitmap's bottom for a
  // bottom-up bitmap.
  static QRectF FromBottom(const QImage& image, double x, double y, double w, double h, bool bottom_up) {
    return QRectF(x, bottom_up ? image.height() - y - h : y, w, h);
  }
  static bool BottomUp(std::string_view dib) {
    if (dib.size() < 12) return true;
    const auto* p = reinterpret_cast<const uchar*>(dib.data());
    if (Le32(p) == 12) return static_cast<qint16>(Le16(p + 6)) > 0;
    return dib.size() < 12 || static_cast<qint32>(Le32(p + 8)) > 0;
  }

  void Record(quint16 function, const Params& p) {
    switch (function) {
      case kSaveDc:
        if (saved_.size() < kMaxSavedStates) saved_.push_back(dc_);
        break;
      case kRestoreDc: {
        // Negative: that many levels back; positive: the level of that number.
        const int n = p.S(0);
        const qint64 keep = n < 0 ? static_cast<qint64>(saved_.size()) + n : n - 1;
        if (keep < 0 || keep >= static_cast<qint64>(saved_.size())) break;
        dc_ = saved_[static_cast<size_t>(keep)];
        saved_.resize(static_cast<size_t>(keep));
        UpdateScale();
        ApplyClip();
        break;
      }
      case kSetBkMode: dc_.bk_mode = p.U(0) == kTransparent ? kTransparent : kOpaque; break;
      case kSetBkColor: dc_.bk_color.value = p.U32(0); break;
      case kSetTextColor: dc_.text_color.value = p.U32(0); break;
      case kSetRop2: dc_.rop2 = p.U(0); break;
      case kSetPolyFillMode: dc_.fill_mode = p.U(0); break;
      case kSetTextAlign: dc_.text_align = p.U(0); break;
      case kSetTextCharExtra: dc_.char_extra = p.S(0); break;
      case kSetMapMode:
        dc_.map_mode = p.U(0);
        if (!first_window_ext) first_map_mode = dc_.map_mode;
        UpdateScale();
        break;
      case kSetWindowOrg: SetWindowOrg(p.S(1), p.S(0)); break;
      case kSetWindowExt: SetWindowExt(p.S(1), p.S(0)); break;
      case kOffsetWindowOrg: SetWindowOrg(dc_.window_org.x() + p.S(1), dc_.window_org.y() + p.S(0)); break;
      case kScaleWindowExt:
        if (p.S(2) != 0 && p.S(0) != 0) {
          SetWindowExt(dc_.window_ext.width() * p.S(3) / p.S(2), dc_.window_ext.height() * p.S(1) / p.S(0));
        }
        break;
      // The viewport is the picture itself: what a file says of its own device's is not ours.
      case kSetViewportOrg:
      case kSetViewportExt:
      case kOffsetViewportOrg:
      case kScaleViewportExt: break;

      case kCreatePenIndirect: Create(Pen{p.U(0), static_cast<double>(p.S(1)), ColorRef{p.U32(3)}}); break;
      case kCreateBrushIndirect: Create(Brush{p.U(0), ColorRef{p.U32(1)}, p.U(3), {}}); break;
      case kDibCreatePatternBrush: Create(PatternBrush(p)); break;
      case kCreatePatternBrush: Create(Brush{0, ColorRef{0x808080}, 0, {}}); break;  // a Windows 2 bitmap: grey
      case kCreateFontIndirect: Create(ReadFont(p)); break;
      case kCreatePalette: {
        Palette palette;
        const int count = std::min<int>(p.U(1), static_cast<int>((p.Words() - 2) / 2));
        for (int i = 0; i < count; ++i) {
          const quint32 entry = p.U32(2 + 2 * i);
          palette.entries.push_back(qRgb(entry & 0xFF, (entry >> 8) & 0xFF, (entry >> 16) & 0xFF));
        }
        Create(std::move(palette));
        break;
      }
      case kCreateRegion: Create(ReadRegion(p)); break;
      case kSelectObject: {
        const Object* o = Find(p.U(0));
        if (!o) break;
        if (auto* pen = std::get_if<Pen>(o)) dc_.pen = *pen;
        if (auto* brush = std::get_if<Brush>(o)) dc_.brush = *brush;
        if (auto* font = std::get_if<Font>(o)) dc_.font = *font;
        // (A measure needs no clipping.)
        if (auto* region = std::get_if<Region>(o); region && !Measuring()) {
          if (std::optional<QRegion> clip = MapRegion(*region)) {
            dc_.clip = std::move(clip);
            ApplyClip();
          }
        }
        break;
      }
      case kSelectPalette:
        if (const Object* o = Find(p.U(0)); o && std::holds_alternative<Palette>(*o)) {
          dc_.palette = std::get<Palette>(*o).entries;
        }
        break;
      case kDeleteObject:
        if (p.U(0) < objects_.size()) objects_[p.U(0)].reset();
        break;

      case kSelectClipRegion: {
        if (Measuring()) break;
        const Object* o = Find(p.U(0));
        if (o && std::holds_alternative<Region>(*o)) {
          std::optional<QRegion> clip = MapRegion(std::get<Region>(*o));
          if (!clip) break;
          dc_.clip = std::move(clip);
        } else {
          dc_.clip.reset();
        }
        ApplyClip();
        break;
      }
      case kIntersectClipRect: {
        if (Measuring()) break;
        const QRegion r(MapRect(p.S(3), p.S(2), p.S(1), p.S(0)).toAlignedRect());
        dc_.clip = dc_.clip ? dc_.clip->intersected(r) : r;
        ApplyClip();
        break;
      }
      case kExcludeClipRect: {
        if (Measuring()) break;
        const QRegion r(MapRect(p.S(3), p.S(2), p.S(1), p.S(0)).toAlignedRect());
        dc_.clip = dc_.clip.value_or(Whole()).subtracted(r);
        ApplyClip();
        break;
      }
      case kOffsetClipRgn:
        if (dc_.clip && !Measuring()) {
          dc_.clip->translate(QPointF(p.S(1) * sx_, p.S(0) * sy_).toPoint());
          ApplyClip();
        }
        break;

      case kMoveTo: dc_.position = QPointF(p.S(1), p.S(0)); break;
      case kLineTo: {
        QPainterPath path(Map(dc_.position.x(), dc_.position.y()));
        dc_.position = QPointF(p.S(1), p.S(0));
        path.lineTo(Map(dc_.position.x(), dc_.position.y()));
        DrawPath(path, false);
        break;
      }
      case kRectangle: DrawRect(MapRect(p.S(3), p.S(2), p.S(1), p.S(0)), false); break;
      case kRoundRect: {
        QPainterPath path;
        path.addRoundedRect(MapRect(p.S(5), p.S(4), p.S(3), p.S(2)), std::abs(p.S(1) * sx_) / 2, std::abs(p.S(0) * sy_) / 2);
        DrawPath(path, true);
        break;
      }
      case kEllipse: DrawRect(MapRect(p.S(3), p.S(2), p.S(1), p.S(0)), true); break;
      case kArc:
      case kPie:
      case kChord: DrawArc(p, function); break;
      case kPolygon:
      case kPolyline: {
        const QPolygonF points = Points(p, 1, p.U(0));
        if (points.size() < 2) break;
        QPainterPath path;
        path.setFillRule(FillRule());
        path.addPolygon(points);
        if (function == kPolygon) path.closeSubpath();
        DrawPath(path, function == kPolygon);
        break;
      }
      case kPolyPolygon: {
        const int polygons = p.U(0);
        QPainterPath path;
        path.setFillRule(FillRule());
        qint64 at = 1 + polygons;
        for (int i = 0; i < polygons && at < p.Words(); ++i) {
          const int count = p.U(1 + i);
          const QPolygonF points = Points(p, at, count);
          at += 2 * count;
          if (points.isEmpty()) continue;
          path.addPolygon(points);
          path.closeSubpath();
        }
        DrawPath(path, true);
        break;
      }
      case kSetPixel: {
        const QRectF r = MapRect(p.S(3), p.S(2), p.S(3) + 1, p.S(2) + 1);
        if (Measuring()) {
          Include(r);
        } else {
          painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
          painter_->fillRect(r.toAlignedRect(), ColorRef{p.U32(0)}.Resolve(dc_.palette));
        }
        break;
      }

      case kTextOut: {
        const int length = p.S(0);
        if (length <= 0) break;
        const qint64 words = (length + 1) / 2;
        const std::string_view bytes = p.Bytes(1).substr(0, length);
        DrawText(p.S(2 + words), p.S(1 + words), bytes, {}, 0, std::nullopt);
        break;
      }
      case kExtTextOut: {
        // y, x, length, options, [left, top, right, bottom], the string, [the advances].
        const int length = p.S(2);
        const int options = p.U(3);
        qint64 at = 4;
        std::optional<QRectF> rect;
        if (options & (kEtoOpaque | kEtoClipped)) {
          rect = MapRect(p.S(4), p.S(5), p.S(6), p.S(7));
          at = 8;
        }
        if (length <= 0) {
          DrawText(p.S(1), p.S(0), {}, {}, options, rect);
          break;
        }
        const std::string_view bytes = p.Bytes(at).substr(0, length);
        at += (length + 1) / 2;
        std::vector<int> dx;
        const int step = options & kEtoPdy ? 2 : 1;
        if (p.Words() - at >= static_cast<qint64>(length) * step) {
          for (int i = 0; i < length; ++i) dx.push_back(p.S(at + i * step));
        }
        DrawText(p.S(1), p.S(0), bytes, dx, options, rect);
        break;
      }

      case kFillRegion:
      case kPaintRegion:
      case kInvertRegion:
      case kFrameRegion: {
        const Object* region = Find(p.U(0));
        if (!region || !std::holds_alternative<Region>(*region)) break;
        if (Measuring()) {
          Include(RegionBounds(std::get<Region>(*region)));
          break;
        }
        const std::optional<QRegion> mapped = MapRegion(std::get<Region>(*region));
        if (!mapped) break;
        const QRegion& area = *mapped;
        const Object* brush = function == kFillRegion || function == kFrameRegion ? Find(p.U(1)) : nullptr;
        const Brush fill = brush && std::holds_alternative<Brush>(*brush) ? std::get<Brush>(*brush) : dc_.brush;
        if (function == kInvertRegion) {
          FillRegion(area, Qt::white, QPainter::RasterOp_NotDestination);
        } else if (function == kFrameRegion) {
          // The border of the region, `width` x `height` logical units thick, inside it.
          const int w = std::max(1, static_cast<int>(std::lround(std::abs(p.S(3) * sx_))));
          const int h = std::max(1, static_cast<int>(std::lround(std::abs(p.S(2) * sy_))));
          const QRegion inner = area.translated(w, 0) & area.translated(-w, 0) & area.translated(0, h) & area.translated(0, -h);
          FillRegion(area - inner, MakeBrush(fill), QPainter::CompositionMode_SourceOver);
        } else {
          FillRegion(area, MakeBrush(fill), QPainter::CompositionMode_SourceOver);
        }
        break;
      }

      case kPatBlt: FillWithRop(MapRect(p.S(5), p.S(4), p.S(5) + p.S(3), p.S(4) + p.S(2)), p.U32(0)); break;
      case kBitBlt:
      case kStretchBlt:
      case kDibBitBlt:
      case kDibStretchBlt: Blit(p, function); break;
      case kStretchDib: {
        // rop, usage, src h, src w, src y, src x, dst h, dst w, dst y, dst x, DIB.
        const std::string_view dib = p.Bytes(11);
        const QImage image = Dib(dib, p.U(2));
        const QRectF source = FromBottom(image, p.S(6), p.S(5), p.S(4), p.S(3), BottomUp(dib));
        DrawBitmap(image, source, p.S(10), p.S(9), p.S(8), p.S(7), p.U32(0));
        break;
      }
      case kSetDibToDev: {
        // usage, scans, first scan, src y, src x, h, w, dst y, dst x, DIB.
        const std::string_view dib = p.Bytes(9);
        const QImage image = Dib(dib, p.U(0));
        const QRectF source = FromBottom(image, p.S(4), p.S(3), p.S(6), p.S(5), BottomUp(dib));
        DrawBitmap(image, source, p.S(8), p.S(7), p.S(6), p.S(5), kSrcCopy);
        break;
      }
      default: break;  // escapes, palette animation, flood fills: nothing to draw here
    }
  }

  QPainter* painter_;
  QSizeF device_;
  Dc dc_;
  std::vector<Dc> saved_;
  std::vector<std::optional<Object>> objects_;
  double sx_ = 1, sy_ = 1;
  int set_up_ = -1;  // what Begin set the painter up for: pen 1, brush 2; -1 for nothing
  qint64 pattern_pixels_ = 0;
  QDeadlineTimer deadline_{QDeadlineTimer::Forever};
  bool stopped_ = false;
  bool too_costly_ = false;  // stopped by Stop, not by the clock
};

}  // namespace

bool IsWmfSignature(const QByteArray& d) {
  if (d.size() < 2 * kHeaderWords) return false;
  if (qFromLittleEndian<quint32>(d.constData()) == kPlaceableKey) return true;
  const quint16 type = qFromLittleEndian<quint16>(d.constData());
  const quint16 header_words = qFromLittleEndian<quint16>(d.constData() + 2);
  return (type == 1 || type == 2) && header_words == kHeaderWords;
}

WmfReadResult ReadWmfFrame(const QByteArray& data, WmfFrame* frame, QString* error, QDeadlineTimer deadline) {
  *frame = WmfFrame();
  const auto refuse = [&](const char* what) {
    if (error) *error = QString::fromLatin1(what);
    return WmfReadResult::Refused;
  };
  if (!IsWmfSignature(data)) return refuse("Not a valid metafile");
  const auto* d = reinterpret_cast<const uchar*>(data.constData());
  // Where the drawing starts: a placeable file's frame; else the window the file sets, or the
  // box its drawing covers, at the units of its mapping mode.
  double units_per_inch = 1440;
  if (Le32(d) == kPlaceableKey) {
    if (data.size() < kPlaceableSize + 2 * kHeaderWords) return refuse("Not a valid metafile");
    const int left = static_cast<qint16>(Le16(d + 6)), top = static_cast<qint16>(Le16(d + 8));
    const int right = static_cast<qint16>(Le16(d + 10)), bottom = static_cast<qint16>(Le16(d + 12));
    frame->window_org = QPointF(left, top);
    frame->window_ext = QSizeF(right - left, bottom - top);
    units_per_inch = Le16(d + 14) != 0 ? Le16(d + 14) : 1440;
    frame->records = ForEachRecord(data, [](quint16, const Params&) { return true; });
  } else {
    Player measure(nullptr, {});
    switch (measure.Play(data, deadline)) {
      case WmfPlayResult::Drawn: break;
      case WmfPlayResult::OutOfTime: return WmfReadResult::OutOfTime;
      case WmfPlayResult::TooCostly: return WmfReadResult::TooCostly;
    }
    frame->records = measure.records;
    // The fixed mapping modes have their units; a window is there to be mapped, in twips as
    // Windows programs write their metafile pictures; without one the units are pixels.
    static constexpr double kUnits[] = {96, 96, 254, 2540, 100, 1000, 1440, 1440, 1440};
    const int mode = measure.first_map_mode;
    const bool fixed = mode >= kMmLoMetric && mode <= kMmTwips;
    units_per_inch = fixed ? kUnits[mode] : measure.first_window_ext ? 1440 : kPixelsPerInch;
    if (measure.first_window_ext) {
      frame->window_org = measure.first_window_org.value_or(QPointF());
      frame->window_ext = *measure.first_window_ext;
    } else {
      // The fixed mapping modes count y upwards.
      const QRectF box = measure.drawn;
      const bool up = mode >= kMmLoMetric && mode <= kMmTwips;
      frame->window_org = up ? box.bottomLeft() : box.topLeft();
      frame->window_ext = QSizeF(box.width(), up ? -box.height() : box.height());
    }
  }
  if (frame->window_ext.width() == 0 || frame->window_ext.height() == 0) return refuse("The metafile has no size");
  const double w = std::round(std::abs(frame->window_ext.width()) / units_per_inch * kPixelsPerInch);
  const double h = std::round(std::abs(frame->window_ext.height()) / units_per_inch * kPixelsPerInch);
  if (!(w >= 1 && h >= 1) || w * h > static_cast<double>(kMaxImagePixels)) {
    return refuse("The metafile has no size, or is too large");
  }
  frame->size = QSize(static_cast<int>(w), static_cast<int>(h));
  return WmfReadResult::Read;
}

WmfPlayResult PlayWmf(const QByteArray& data, const WmfFrame& frame, QImage& image, QDeadlineTimer deadline) {
  if (image.isNull() || frame.window_ext.width() == 0 || frame.window_ext.height() == 0) return WmfPlayResult::Drawn;
  QPainter painter(&image);
  Player player(&painter, QSizeF(image.size()));
  player.StartWindow(frame.window_org, frame.window_ext);
  return player.Play(data, deadline);
}

}  // namespace kavelin
