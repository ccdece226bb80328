/*
 * Holds up to 256 colours and converts them between TColor values, palettes, four-byte tables and
 * the three bytes an entry takes in a GIF stream. Imports and loads share one path: clear the
 * table, clamp the count, reserve, fill, then call Changed so that an owner can drop what it
 * derived from the old colours. The optimized flag steers the direction of IndexOf, and through it
 * which index AddUnique returns.
 */
#include "imaging/gif/gif_colormap.h"

#include <algorithm>

#include "imaging/gif/gif_messages.h"

namespace kavelin::gif {

namespace {
constexpr int kMaxColors = 256;
static_assert(sizeof(TGIFColor) == 3, "entries are read and written as the file holds them");
}

int TGIFColorMap::BitsPerPixel() const {
  const int count = Count();
  if (count == 0) return 0;
  // Starts at 1, so a single entry still takes one bit. For 5 entries the loop passes 2 and 4 and
  // stops at 8, giving 3.
  int bits = 1;
  while ((1 << bits) < count) ++bits;
  return bits;
}

void TGIFColorMap::Warning(TGIFSeverity severity, const std::string& message) const {
  if (OnWarning) OnWarning(this, severity, message);
}

TColor TGIFColorMap::GetColor(int index) const {
  if (index < 0 || index >= Count()) {
    // An empty table makes every index out of range, so testing for it here is enough; entry 0
    // exists below this line.
    if (entries_.empty()) throw GIFException(sEmptyColorMap);
    Warning(gsWarning, sBadColorIndex);
    index = 0;
  }
  return RGB2Color(entries_[static_cast<std::size_t>(index)]);
}

void TGIFColorMap::SetColor(int index, TColor color) {
  if (index < 0 || index >= Count()) throw GIFException(sBadColorIndex);
  entries_[static_cast<std::size_t>(index)] = Color2RGB(color);
  Changed();
}

int TGIFColorMap::IndexOf(TColor color) const {
  const TGIFColor c = Color2RGB(color);
  // The direction matters only when a colour occurs twice: an optimized table yields the first
  // index, another one the last.
  if (optimized_) {
    for (int i = 0; i < Count(); ++i) {
      if (entries_[static_cast<std::size_t>(i)] == c) return i;
    }
  } else {
    for (int i = Count() - 1; i >= 0; --i) {
      if (entries_[static_cast<std::size_t>(i)] == c) return i;
    }
  }
  return -1;
}

int TGIFColorMap::Add(TColor color) {
  // Checked before anything changes, so a full table throws and stays as it was. AddUnique still
  // succeeds on a full table when the colour is already there.
  if (Count() >= kMaxColors) throw GIFException(sTooManyColors);
  SetCapacity(Count() + 1);
  entries_.push_back(Color2RGB(color));
  optimized_ = false;
  Changed();
  return Count() - 1;
}

int TGIFColorMap::AddUnique(TColor color) {
  const int i = IndexOf(color);
  return i >= 0 ? i : Add(color);
}

void TGIFColorMap::Delete(int index) {
  if (index < 0 || index >= Count()) throw GIFException(sBadColorIndex);
  // Later entries move down by one, so an index held elsewhere that lies above the deleted one now
  // names another colour.
  entries_.erase(entries_.begin() + index);
  optimized_ = false;
  Changed();
}

void TGIFColorMap::SetCapacity(int size) {
  if (size < capacity_) return;
  // Grows in steps, 16 first and then multiples of 32 up to 256: 17 asks for 32, 33 for 64. A
  // smaller size returns above and never shrinks the table.
  capacity_ = size <= 16 ? 16 : std::min(kMaxColors, (size + 31) / 32 * 32);
  entries_.reserve(static_cast<std::size_t>(capacity_));
}

void TGIFColorMap::Clear() {
  entries_.clear();
  entries_.shrink_to_fit();
  capacity_ = 0;
  optimized_ = false;
}

void TGIFColorMap::Assign(const TGIFColorMap& source) {
  if (&source == this) return;
  entries_ = source.entries_;
  capacity_ = source.capacity_;
  optimized_ = source.optimized_;
  Changed();
}

void TGIFColorMap::ImportColorMap(const TGIFColor* colors, int count) {
  Clear();
  count = std::clamp(count, 0, kMaxColors);
  SetCapacity(count);
  entries_.assign(colors, colors + count);
  Changed();
}

void TGIFColorMap::ImportColorTable(const std::uint8_t* bgr_reserved, int count) {
  Clear();
  count = std::clamp(count, 0, kMaxColors);
  SetCapacity(count);
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* e = bgr_reserved + 4 * i;
    // The source bytes are blue, green, red and a reserved one, so the order is turned round and
    // the fourth byte dropped.
    entries_.push_back({e[2], e[1], e[0]});
  }
  Changed();
}

void TGIFColorMap::ImportPalette(const std::vector<TColor>& palette) {
  Clear();
  const int count = std::min<int>(static_cast<int>(palette.size()), kMaxColors);
  SetCapacity(count);
  for (int i = 0; i < count; ++i) entries_.push_back(Color2RGB(palette[static_cast<std::size_t>(i)]));
  Changed();
}

std::vector<TColor> TGIFColorMap::ExportPalette() const {
  std::vector<TColor> palette;
  palette.reserve(entries_.size());
  for (const TGIFColor& c : entries_) palette.push_back(RGB2Color(c));
  return palette;
}

void TGIFColorMap::LoadFromStream(TStream& stream, int count) {
  Clear();
  count = std::clamp(count, 0, kMaxColors);
  SetCapacity(count);
  // Read into a separate buffer, so that if the read throws, the table is left empty and not half
  // filled.
  std::vector<TGIFColor> read(static_cast<std::size_t>(count));
  ReadExact(stream, read.data(), read.size() * 3);
  entries_ = std::move(read);
  Changed();
}

void TGIFColorMap::SaveToStream(TStream& stream) const {
  if (entries_.empty()) return;
  const std::size_t full = std::size_t{1} << BitsPerPixel();
  std::vector<TGIFColor> out = entries_;
  // New entries are default TGIFColor values, which are black. A table of 5 has 3 bits and is
  // written as 8 entries, 24 bytes.
  out.resize(full);
  stream.Write(out.data(), out.size() * 3);
}

}  // namespace kavelin::gif
