// Reading a GIF into the object model: header, the block sequence of frames, the trailer.
//
// Header (13 bytes, then the global colour table):
//   +0 "GIF" | +3 version (3) | +6 screen width u16 | +8 screen height u16 | +10 packed |
//   +11 background index | +12 aspect ratio | +13 table: 3 * 2^(n+1) bytes when packed bit 7
//   packed: bit 7 table present, bits 4-6 colour resolution, bit 3 sorted, bits 0-2 size n
// Image block:
//   +0 0x2C | +1 left u16 | +3 top u16 | +5 width u16 | +7 height u16 | +9 packed |
//   +10 local table (packed bit 7) | LZW minimum code size | data sub-blocks
//   packed: bit 7 table present, bit 6 interlaced, bit 5 sorted, bits 0-2 size n
// Trailer: 0x3B.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>

#include "imaging/gif/gif_image.h"
#include "imaging/gif/gif_messages.h"

namespace kavelin::gif {

namespace {
constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kExtension = 0x21;
constexpr int kHeaderSignature = 6;
constexpr int kScreenDescriptor = 7;
// Counts the separator byte too, so the fields in the buffer start at offset 1.
constexpr int kImageDescriptor = 10;

// A frame that would take the image past its frame or pixel limit: the load ends with a warning.
struct LimitReached {};

// A row of 65535 pixels of one index, made when first asked for: the rows of frames whose data
// ended early (one row per fill index, for every frame).
const std::uint8_t* FillRow(std::uint8_t index) {
  // Each index has its own once_flag, so threads asking for the same row build it once. The rows
  // live until the program ends, which keeps the returned pointers valid, and 65535 pixels cover
  // the widest frame a 16-bit field can give.
  static std::array<std::once_flag, 256> made;
  static std::array<std::unique_ptr<std::uint8_t[]>, 256> rows;
  std::call_once(made[index], [index] {
    rows[index] = std::make_unique<std::uint8_t[]>(65535);
    std::fill_n(rows[index].get(), 65535, index);
  });
  return rows[index].get();
}

// Where row y of an interlaced frame of `height` rows comes in its data.
int InterlacedPosition(int y, int height) {
  // The row counts of the first three passes: every 8th row from 0, every 8th from 4, every 4th
  // from 2; the odd rows follow. With height 10 they are 2, 1 and 2, and the data order is 0, 8,
  // 4, 2, 6, 1, 3, 5, 7, 9. Row 6 thus comes at 2 + 1 + 6 / 4 = 4.
  const int pass0 = (height + 7) / 8, pass1 = (height + 3) / 8, pass2 = (height + 1) / 4;
  if (y % 8 == 0) return y / 8;
  if (y % 8 == 4) return pass0 + y / 8;
  if (y % 4 == 2) return pass0 + pass1 + y / 4;
  return pass0 + pass1 + pass2 + y / 2;
}

// Compares the three letters in either case; the version bytes after them are not checked.
bool IsSignature(const std::uint8_t* b) {
  return std::toupper(b[0]) == 'G' && std::toupper(b[1]) == 'I' && std::toupper(b[2]) == 'F';
}
}  // namespace

void TGIFItem::Warning(TGIFSeverity severity, const std::string& message) const {
  if (image_) image_->Warning(this, severity, message);
}

// ---- header ----

TGIFHeader::TGIFHeader(TGIFImageCore* image) : TGIFItem(image) {
  // The handler captures this, so the header must stay at its address while the table can warn. It
  // reads image_ at the time of the warning, and a header without an image drops the message.
  ColorMap.OnWarning = [this](const void* sender, TGIFSeverity s, const std::string& m) {
    if (image_) image_->Warning(sender, s, m);
  };
}

// A table ordered by use and a pixel aspect ratio are the header's two reasons to need the later
// version.
TGIFVersion TGIFHeader::GetVersion() const { return ColorMap.Optimized() || AspectRatio != 0 ? gv89a : gv87a; }

void TGIFHeader::Clear() {
  ColorMap.Clear();
  Width = Height = 0;
  Packed = BackgroundIndex = AspectRatio = 0;
}

void TGIFHeader::SetBackgroundColorIndex(int index) {
  // With an empty table, any index from 0 to 255 passes. With 16 colours, index 16 is already out
  // and becomes 0.
  if (index < 0 || index > 255 || (!ColorMap.Empty() && index >= ColorMap.Count())) {
    Warning(gsWarning, sBadColorIndex);
    index = 0;
  }
  BackgroundIndex = static_cast<std::uint8_t>(index);
}

void TGIFHeader::LoadFromStream(TStream& stream) {
  const std::int64_t at = stream.Position();
  std::uint8_t sig[kHeaderSignature];
  ReadExact(stream, sig, sizeof sig);
  if (!IsSignature(sig)) {
    // A GIF may stand 4 bytes into the stream.
    stream.Seek(at + 4);
    ReadExact(stream, sig, sizeof sig);
    if (!IsSignature(sig)) throw GIFException(sBadSignature);
  }
  std::uint8_t lsd[kScreenDescriptor];
  ReadExact(stream, lsd, sizeof lsd);
  Width = GetU16(lsd);
  Height = GetU16(lsd + 2);
  Packed = lsd[4];
  BackgroundIndex = lsd[5];
  AspectRatio = lsd[6];
  // Checked before the table is read. The 64-bit product matters: two 16-bit values multiply as
  // int, and 65535 * 65535 does not fit a 32-bit one.
  if (image_ && std::uint64_t{Width} * Height > image_->Limits.max_frame_pixels) throw GIFException(sBadDimension);
  // The low three bits n give 2 << n colours: 0 means 2, and 7 means 256.
  if (Packed & 0x80) {
    // The sort flag is not taken over: a table is sorted when this unit has ordered it by use.
    ColorMap.LoadFromStream(stream, 2 << (Packed & 7));
  } else {
    ColorMap.Clear();
  }
}

// ---- frames ----

TGIFSubImage::TGIFSubImage(TGIFImageCore* image) : TGIFItem(image) {
  ColorMap.OnWarning = [this](const void* sender, TGIFSeverity s, const std::string& m) {
    if (image_) image_->Warning(sender, s, m);
  };
}

// Runs Clear while the members still exist, because the extensions call back into the frame as
// they are destroyed.
TGIFSubImage::~TGIFSubImage() { Clear(); }

// Leaves left_, top_ and Packed as they are; ImportBitmap counts on the position surviving.
void TGIFSubImage::Clear() {
  // Set to null before the extensions go, so that DetachControl returns at once for each of them
  // and does not look for a successor.
  gce_ = nullptr;
  {
    // Extensions detach themselves from the frame as they go; the list is out of their reach by then.
    auto gone = std::move(Extensions);
    Extensions.clear();
  }
  ColorMap.Clear();
  Data.clear();
  Data.shrink_to_fit();
  width_ = height_ = 0;
  transparent_ = false;
  gce_ = nullptr;
  has_descriptor_ = false;
  rows_from_data_ = false;
  pass_rows_ = -1;
  fill_ = 0;
}

// Hands control to the first other control extension in the list, if there is one. The one leaving
// may still be in the list, so it is passed over by address.
void TGIFSubImage::DetachControl(TGIFGraphicControlExtension* gce) {
  if (gce_ != gce) return;
  gce_ = nullptr;
  for (const auto& e : Extensions) {
    if (auto* other = dynamic_cast<TGIFGraphicControlExtension*>(e.get()); other && other != gce) {
      gce_ = other;
      break;
    }
  }
}

TGIFVersion TGIFSubImage::GetVersion() const {
  if (ColorMap.Optimized()) return gv89a;
  for (const auto& e : Extensions) {
    if (e->GetVersion() == gv89a) return gv89a;
  }
  return gv87a;
}

// The local table wins over the global one. When both are empty the result is the frame's own
// empty table, so callers must test for that before using an index.
const TGIFColorMap& TGIFSubImage::ActiveColorMap() const {
  if (ColorMap.Empty() && image_ && !image_->Header.ColorMap.Empty()) return image_->Header.ColorMap;
  return ColorMap;
}

// For a frame without a local table, changes made through this reference reach the header's table,
// which other frames may share.
TGIFColorMap& TGIFSubImage::ActiveColorMap() {
  if (ColorMap.Empty() && image_ && !image_->Header.ColorMap.Empty()) return image_->Header.ColorMap;
  return ColorMap;
}

void TGIFSubImage::SetBounds(int left, int top, int width, int height) {
  left = std::clamp(left, 0, 65535);
  top = std::clamp(top, 0, 65535);
  width = std::clamp(width, 0, 65535);
  height = std::clamp(height, 0, 65535);
  // A frame that only moves keeps its pixels; any change of size discards them and starts again
  // from index 0. The limit is tested before a member is changed, so a refused size leaves the
  // frame as it was.
  if (width != width_ || height != height_) {
    if (image_ && std::uint64_t(width) * std::uint64_t(height) > image_->Limits.max_frame_pixels) {
      throw GIFException(sBadDimension);
    }
    width_ = width;
    height_ = height;
    Data.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    rows_from_data_ = false;
    pass_rows_ = -1;
    fill_ = 0;
  }
  has_descriptor_ = width > 0 && height > 0;
  left_ = left;
  top_ = top;
  if (!image_) return;
  TGIFHeader& screen = image_->Header;
  bool widened = false;
  // The screen grows to hold the frame, but never past what its 16-bit fields hold.
  const int right = std::min(left + width, 65535);
  const int bottom = std::min(top + height, 65535);
  // A screen side still at 0 has not been set, so it takes the frame's extent without a warning. A
  // screen 100 wide given a frame at left 80, width 50, warns and becomes 130.
  if (right > screen.Width) {
    if (screen.Width >= 1) {
      Warning(gsWarning, sBadWidth);
      widened = true;
    }
    screen.Width = static_cast<std::uint16_t>(right);
  }
  if (bottom > screen.Height) {
    if (screen.Height >= 1) {
      Warning(gsWarning, sBadHeight);
      widened = true;
    }
    screen.Height = static_cast<std::uint16_t>(bottom);
  }
  if (widened) Warning(gsWarning, sScreenSizeExceeded);
}

// The part is cut to the frame's bounds: x and y are clamped first, so that the room left for
// width and height cannot be negative. A part without area empties the frame's pixels but not its
// extensions.
void TGIFSubImage::KeepPart(int x, int y, int width, int height) {
  x = std::clamp(x, 0, width_);
  y = std::clamp(y, 0, height_);
  width = std::clamp(width, 0, width_ - x);
  height = std::clamp(height, 0, height_ - y);
  // The copy below finds rows by y * width_, which holds only once they are in display order and
  // all present.
  CompleteRows();
  if (x == 0 && y == 0 && width == width_ && height == height_) return;
  std::vector<std::uint8_t> kept;
  kept.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = y; row < y + height; ++row) {
    const auto* from = Data.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) + x;
    kept.insert(kept.end(), from, from + width);
  }
  Data = std::move(kept);
  // The position moves with the cut, so the kept pixels stay where they were on the screen: a
  // frame at left 10 cut at x 3 now starts at 13.
  left_ += x;
  top_ += y;
  width_ = width;
  height_ = height;
  has_descriptor_ = width > 0 && height > 0;
  rows_from_data_ = false;
}

// Gives write access, so the rows are put in display order first. The pointer holds until Data is
// next resized or replaced.
std::uint8_t* TGIFSubImage::GetScanline(int y) {
  if (y < 0 || y >= height_) throw GIFException(sBadPixelCoordinates);
  CompleteRows();
  if (Data.empty()) throw GIFException(sEmptyImage);
  return Data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
}

std::uint8_t TGIFSubImage::GetPixel(int x, int y) const {
  if (x < 0 || x >= width_ || y < 0 || y >= height_) throw GIFException(sBadPixelCoordinates);
  return Row(y)[x];
}

// Reads a row without changing the storage: a pass_rows_ of 0 or more means Data is still in
// interlaced order, so the row's place is computed. A row not held in full comes from the shared
// fill row, which callers must not write to.
const std::uint8_t* TGIFSubImage::Row(int y) const {
  const auto w = static_cast<std::size_t>(width_);
  const std::size_t at = static_cast<std::size_t>(pass_rows_ >= 0 ? InterlacedPosition(y, height_) : y) * w;
  if (at + w <= Data.size()) return Data.data() + at;
  return FillRow(fill_);
}

void TGIFSubImage::CompleteRows() {
  const auto w = static_cast<std::size_t>(width_);
  const std::size_t pixels = w * static_cast<std::size_t>(height_);
  // Row reads Data and pass_rows_, so the rows are gathered in a second buffer and both members
  // change only after the loop. Rows that never arrived are filled by Row.
  if (pass_rows_ >= 0) {
    std::vector<std::uint8_t> rows(pixels);
    for (int y = 0; y < height_; ++y) std::copy_n(Row(y), w, rows.data() + static_cast<std::size_t>(y) * w);
    Data.swap(rows);
    pass_rows_ = -1;
  }
  if (Data.size() < pixels) Data.resize(pixels, fill_);
}

int TGIFSubImage::RowsReached() const {
  if (width_ == 0) return 0;
  const int held = static_cast<int>(Data.size() / static_cast<std::size_t>(width_));
  if (pass_rows_ < 0) return held;
  // Walks up from the bottom to the lowest row already held and returns the row count down to it,
  // gaps included. With height 10 and 3 rows held (0, 8 and 4), the result is 9.
  int y = height_;
  while (y > 0 && InterlacedPosition(y - 1, height_) >= held) --y;
  return y;
}

// Reads extensions up to an image separator, a trailer or an unexpected byte, and puts that byte
// back for the caller. At the end of the data there is nothing to put back.
void TGIFSubImage::ReadExtensions(TStream& stream) {
  std::uint8_t b = 0;
  if (!ReadByte(stream, b)) return;
  while (b != kImageSeparator && b != kTrailer) {
    if (b != kExtension) {
      Warning(gsWarning, sBadExtensionLabel);
      break;
    }
    TGIFExtensionFactory factory = TGIFExtension::FindExtension(stream);
    if (!factory) {
      // A label nobody registered: its sub-blocks are skipped and the frame reads on.
      Warning(gsWarning, sUnknownExtension);
      ReadByteOrZero(stream);  // the label
      SkipSubBlocks(stream);
    } else {
      // Steps back over the introducer, since an extension reads its block from that byte on.
      stream.Skip(-1);
      std::unique_ptr<TGIFExtension> extension = factory(*this);
      extension->LoadFromStream(stream);
      Extensions.push_back(std::move(extension));
    }
    if (!ReadByte(stream, b)) return;
  }
  stream.Skip(-1);
}

// A control extension may have been read into a frame that turned out to have no image. Going back
// over the run of such frames just before this one, the last control found is moved here; a frame
// with its own control takes none.
void TGIFSubImage::TakeControlOfFramesWithoutData() {
  if (gce_ || !image_) return;
  auto& frames = image_->Images;
  for (auto it = frames.rbegin(); it != frames.rend() && !(*it)->HasImageData(); ++it) {
    auto& list = (*it)->Extensions;
    for (auto e = list.rbegin(); e != list.rend(); ++e) {
      const auto* gce = dynamic_cast<const TGIFGraphicControlExtension*>(e->get());
      if (!gce) continue;
      // Made anew instead of moved, because an extension is tied to the frame it was constructed
      // with.
      auto taken = std::make_unique<TGIFGraphicControlExtension>(*this);  // this frame's control now
      taken->BlockSize = gce->BlockSize;
      taken->Packed = gce->Packed;
      taken->Delay = gce->Delay;
      taken->TransparentIndex = gce->TransparentIndex;
      if (taken->Transparent()) transparent_ = true;
      Extensions.insert(Extensions.begin(), std::move(taken));
      // Turns the reverse iterator into a forward one at the same element, as erase needs. The
      // return follows at once, because the erase invalidates the iterators.
      list.erase(std::next(e).base());
      return;
    }
  }
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
  Clear();
  ReadExtensions(stream);
  std::uint8_t b = 0;
  if (!ReadByte(stream, b)) return;
  stream.Skip(-1);
  // What was read so far stays as a frame of extensions alone, which ReadFrames still adds to the
  // list; a later frame may take its control.
  if (b == kTrailer || b == 0 || b != kImageSeparator) return;  // a frame without image data
  TakeControlOfFramesWithoutData();
  std::uint8_t desc[kImageDescriptor];
  ReadExact(stream, desc, sizeof desc);
  left_ = GetU16(desc + 1);
  top_ = GetU16(desc + 3);
  int width = GetU16(desc + 5);
  int height = GetU16(desc + 7);
  Packed = desc[9];
  // A zero side makes both sides come from the screen, not just the missing one.
  if (width == 0 || height == 0) {
    width = image_ ? image_->Header.Width : 0;
    height = image_ ? image_->Header.Height : 0;
    Warning(gsWarning, sScreenSizeExceeded);
  }
  if (image_ && std::uint64_t(width) * std::uint64_t(height) > image_->Limits.max_frame_pixels) {
    throw GIFException(sBadDimension);
  }
  // Unlike the limit on a single frame, which fails the load, this one ends it and keeps the
  // earlier frames. With a limit of 1000000 and 900000 pixels counted, a frame of 400 x 300 goes
  // past it.
  if (image_ && image_->decoded_pixels + std::uint64_t(width) * std::uint64_t(height) > image_->Limits.max_total_pixels) {
    throw LimitReached{};
  }
  width_ = width;
  height_ = height;
  has_descriptor_ = true;
  if (Packed & 0x80) {
    ColorMap.LoadFromStream(stream, 2 << (Packed & 7));
  }
  Decompress(stream);
}

void TGIFSubImage::Assign(const TGIFSubImage& source) {
  // Without this test, Clear would wipe the source.
  if (&source == this) return;
  Clear();
  if (source.Empty() && source.Extensions.empty()) return;
  left_ = source.left_;
  top_ = source.top_;
  width_ = source.width_;
  height_ = source.height_;
  Packed = source.Packed;
  has_descriptor_ = source.has_descriptor_;
  // These fields say how to read Data (its row order and the fill for absent rows), so they must
  // travel with it. The rows are copied as stored, not completed.
  rows_from_data_ = source.rows_from_data_;
  pass_rows_ = source.pass_rows_;
  fill_ = source.fill_;
  Data = source.Data;
  ColorMap.Assign(source.ColorMap);
  if (!source.Extensions.empty()) {
    // Written and read back: the copy gets extensions of its own, and its control extension.
    TMemoryStream stream;
    for (const auto& e : source.Extensions) e->SaveToStream(stream);
    stream.Seek(0);
    ReadExtensions(stream);
  }
  // The flag needs a control extension behind it, so it is dropped if the copy ended up without
  // one.
  transparent_ = source.transparent_ && gce_ != nullptr;
}

// ---- trailer ----

void TGIFTrailer::LoadFromStream(TStream& stream) {
  // A stream that simply ends passes without a warning, and a wrong byte does not fail the load.
  std::uint8_t b = 0;
  if (ReadByte(stream, b) && b != kTrailer) Warning(gsWarning, sBadTrailer);
}

void TGIFTrailer::SaveToStream(TStream& stream) const { WriteByte(stream, kTrailer); }

// ---- the image ----

TGIFImageCore::TGIFImageCore() : Header(this) {}

TGIFImageCore::~TGIFImageCore() = default;

void TGIFImageCore::Assign(const TGIFImageCore& source) {
  if (&source == this) return;
  Clear();
  Progress(psStarting, 0, sProgressCopying);
  Header.Width = source.Header.Width;
  Header.Height = source.Header.Height;
  Header.Packed = source.Header.Packed;
  Header.BackgroundIndex = source.Header.BackgroundIndex;
  Header.AspectRatio = source.Header.AspectRatio;
  // A frame's Assign copies its local table only, so frames without one depend on this copy for
  // their colours.
  Header.ColorMap.Assign(source.Header.ColorMap);
  DrawOptions = source.DrawOptions;
  ColorReduction = source.ColorReduction;
  DitherMode = source.DitherMode;
  for (std::size_t i = 0; i < source.Images.size(); ++i) {
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->Assign(*source.Images[i]);
    Images.push_back(std::move(frame));
    Progress(psRunning, static_cast<int>((i + 1) * 100 / source.Images.size()), sProgressCopying);
  }
  Progress(psEnding, 100, sProgressCopying);
}

void TGIFImageCore::Clear() {
  Images.clear();
  Header.Clear();
  // Starts the pixel count afresh, so each load has the whole total limit to itself.
  decoded_pixels = 0;
}

// Refuses a width that would cut a frame, before anything is changed, and calls Changed only for a
// width that differs.
void TGIFImageCore::SetWidth(int width) {
  for (const auto& f : Images) {
    if (f->Left() + f->Width() > width) throw GIFException(sBadWidth);
  }
  if (width == Header.Width) return;
  Header.Width = static_cast<std::uint16_t>(std::clamp(width, 0, 65535));
  Changed();
}

void TGIFImageCore::SetHeight(int height) {
  for (const auto& f : Images) {
    if (f->Top() + f->Height() > height) throw GIFException(sBadHeight);
  }
  if (height == Header.Height) return;
  Header.Height = static_cast<std::uint16_t>(std::clamp(height, 0, 65535));
  Changed();
}

TGIFVersion TGIFImageCore::GetVersion() const {
  // An image without frames has no version yet, whatever its header holds.
  if (Images.empty()) return gvUnknown;
  TGIFVersion v = gv87a;
  for (const auto& frame : Images) {
    if (frame->GetVersion() == gv89a) return gv89a;
  }
  if (Header.GetVersion() == gv89a) v = gv89a;
  return v;
}

int TGIFImageCore::BitsPerPixel() const {
  int bits = Header.BitsPerPixel();
  for (const auto& frame : Images) bits = std::max(bits, frame->BitsPerPixel());
  return bits;
}

int TGIFImageCore::ColorResolution() const {
  int bits = Header.ColorResolution();
  for (const auto& frame : Images) bits = std::max(bits, frame->ColorResolution());
  return bits;
}

bool TGIFImageCore::IsTransparent() const {
  for (const auto& frame : Images) {
    if (frame->GraphicControlExtension() && frame->GraphicControlExtension()->Transparent()) return true;
  }
  return false;
}

bool TGIFImageCore::DoDither() const {
  // With goAutoDither off, goDither alone decides; with it on, DoAutoDither must agree too.
  return (DrawOptions & Opt(goDither)) && (!(DrawOptions & Opt(goAutoDither)) || DoAutoDither);
}

void TGIFImageCore::SetReductionBits(int bits) {
  if (bits < 3 || bits > 8) throw GIFException(sInvalidBitSize);
  ReductionBits = bits;
}

void TGIFImageCore::ReadFrames(TStream& stream) {
  std::uint8_t b = 0;
  // Passes over zero bytes between blocks and leaves the next block's first byte in b; false means
  // the data ended.
  const auto skip_zeros = [&]() {
    do {
      if (!ReadByte(stream, b)) return false;
    } while (b == 0);
    return true;
  };
  if (!skip_zeros()) return;
  while (b != kTrailer) {
    // The byte was read only to choose the way on. Putting it back lets the frame, or the trailer
    // check after an unknown block, read it again.
    stream.Skip(-1);
    if (b != kExtension && b != kImageSeparator) {
      Warning(this, gsWarning, sBadBlock);
      return;
    }
    if (Images.size() >= Limits.max_frames) {
      Warning(this, gsWarning, sTooManyFrames);
      // Going to the end leaves the trailer check no byte to read, so no second warning follows.
      stream.Seek(stream.Size());
      return;
    }
    AskLoadStop();
    auto frame = std::make_unique<TGIFSubImage>(this);
    try {
      frame->LoadFromStream(stream);
    } catch (const LimitReached&) {
      Warning(this, gsWarning, sTooManyPixels);
      stream.Seek(stream.Size());
      return;
    }
    Images.push_back(std::move(frame));
    // At least 1, so that the division below cannot be by zero.
    const std::int64_t size = std::max<std::int64_t>(stream.Size(), 1);
    Progress(psRunning, static_cast<int>(std::lround(100.0 * static_cast<double>(stream.Position()) / size)),
             sProgressLoading);
    if (!skip_zeros()) return;
  }
  // Puts the trailer byte back for TGIFTrailer to read.
  stream.Skip(-1);
}

void TGIFImageCore::AskLoadStop() const {
  // Asked before each frame. The exception takes the same way out of LoadFromStream as a format
  // error.
  if (LoadStop && LoadStop->Asked()) throw GIFException(sDecodeStopped);
}

void TGIFImageCore::LoadFromStream(TStream& stream) {
  Progress(psStarting, 0, sProgressLoading);
  Clear();
  const std::int64_t at = stream.Position();
  try {
    Header.LoadFromStream(stream);
    ReadFrames(stream);
    TGIFTrailer trailer(this);
    trailer.LoadFromStream(stream);
  } catch (...) {
    // A failed load returns the stream to where it began, so the caller can try something else on
    // the same data. The previous contents of the image are gone by then, as Clear ran first.
    stream.Seek(at);
    Progress(psEnding, 0, sProgressLoading);
    throw;
  }
  Progress(psEnding, 100, sProgressLoading);
}

}  // namespace kavelin::gif
