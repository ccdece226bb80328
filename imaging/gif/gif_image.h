// The GIF object model: a GIF file in memory as a tree of items mirroring its blocks. A header
// (logical screen and global colour table), a list of frames (each with the extensions in front
// of it, its image descriptor, local colour table and decoded pixel indices), and the trailer.
//
// Problems go two ways: a warning (through the image's OnWarning) and the read goes on, or a
// GIFException that ends the read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/gif/gif_colormap.h"
#include "imaging/gif/gif_stream.h"
#include "platform/decode_stop.h"

namespace kavelin::gif {

enum TGIFVersion { gvUnknown, gv87a, gv89a };
enum TDisposalMethod : std::uint8_t { dmNone = 0, dmNoDisposal = 1, dmBackground = 2, dmPrevious = 3 };

// Draw options, bit n = value n.
enum TGIFDrawOption : unsigned {
  goAsync = 0,
  goTransparent,
  goAnimate,
  goLoop,
  goLoopContinously,
  goValidateCanvas,
  goDirectDraw,
  goClearOnLoop,
  goTile,
  goDither,
  goAutoDither,
};
using TGIFDrawOptions = unsigned;
constexpr TGIFDrawOptions Opt(TGIFDrawOption o) { return 1u << o; }
inline constexpr TGIFDrawOptions kDefaultDrawOptions =
    Opt(goAsync) | Opt(goTransparent) | Opt(goAnimate) | Opt(goLoop) | Opt(goDither) | Opt(goAutoDither);

enum TColorReduction {
  rmNone,
  rmWindows20,
  rmWindows256,
  rmWindowsGray,
  rmMonochrome,
  rmGrayScale,
  rmNetscape,
  rmQuantize,
  rmQuantizeWindows,
  rmPalette
};
enum TDitherMode { dmNearest, dmFloydSteinberg, dmStucki, dmSierra, dmJaJuNI, dmSteveArche, dmBurkes };
enum TGIFCompression { gcLZW, gcRLE };

// What a hostile file may make the reader hold. A frame or screen over max_frame_pixels is an
// error; a frame that would pass max_frames or max_total_pixels (counted by frame sizes) ends the
// load with a warning that the rest is left out. A frame's pixel buffer grows only with the data
// it decodes. A screen over max_canvas_pixels, and over the pixels the frames hold, is composed
// over the part the frames cover only (TGIFCompositor).
struct TGIFLimits {
  std::uint64_t max_frame_pixels = std::uint64_t{1} << 28;
  std::size_t max_frames = 65536;
  std::uint64_t max_total_pixels = std::uint64_t{1} << 30;
  std::uint64_t max_canvas_pixels = std::uint64_t{1} << 24;
};

class TGIFImageCore;
class TGIFSubImage;

class TGIFItem {
 public:
  explicit TGIFItem(TGIFImageCore* image) : image_(image) {}
  virtual ~TGIFItem() = default;
  TGIFItem(const TGIFItem&) = delete;
  TGIFItem& operator=(const TGIFItem&) = delete;

  virtual TGIFVersion GetVersion() const { return gv87a; }
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) const = 0;
  void Warning(TGIFSeverity severity, const std::string& message) const;
  TGIFImageCore* Image() const { return image_; }

 protected:
  TGIFImageCore* image_;
};

// ---- extensions ----

class TGIFExtension;
using TGIFExtensionFactory = std::unique_ptr<TGIFExtension> (*)(TGIFSubImage& frame);

class TGIFExtension : public TGIFItem {
 public:
  explicit TGIFExtension(TGIFSubImage& frame);
  TGIFVersion GetVersion() const override { return gv89a; }
  virtual std::uint8_t GetExtensionType() const = 0;
  // Reads the introducer and the label, checks them.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  TGIFSubImage& SubImage() const { return *frame_; }

  // The class that reads the block at the stream's position, or none (label not registered);
  // the position is unchanged afterwards.
  static TGIFExtensionFactory FindExtension(TStream& stream);
  // Later registrations for a label hide earlier ones.
  static void RegisterExtension(std::uint8_t label, TGIFExtensionFactory factory);

 private:
  TGIFSubImage* frame_;
};

// Data sub-blocks as strings (each ends at its first zero byte) and back.
std::vector<std::string> ReadStrings(TStream& stream);
void WriteStrings(TStream& stream, const std::vector<std::string>& strings);
// Skips data sub-blocks up to and including the 0 terminator (or the stream's end).
void SkipSubBlocks(TStream& stream);

class TGIFGraphicControlExtension : public TGIFExtension {
 public:
  static constexpr std::uint8_t kLabel = 0xF9;
  explicit TGIFGraphicControlExtension(TGIFSubImage& frame);
  ~TGIFGraphicControlExtension() override;
  std::uint8_t GetExtensionType() const override { return kLabel; }
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  bool Transparent() const { return (Packed & 0x01) != 0; }
  void SetTransparent(bool on);
  bool UserInput() const { return (Packed & 0x02) != 0; }
  void SetUserInput(bool on) { Packed = on ? (Packed | 0x02) : (Packed & ~0x02); }
  std::uint8_t Disposal() const { return (Packed >> 2) & 7; }
  void SetDisposal(std::uint8_t d) { Packed = static_cast<std::uint8_t>((Packed & ~0x1C) | ((d & 7) << 2)); }
  std::uint8_t TransparentColorIndex() const { return TransparentIndex; }
  // An index past the frame's active table (when it has entries) warns and stores 0.
  void SetTransparentColorIndex(int index);
  // The colour of the transparent index in the frame's active table; setting one makes it the
  // index (added to the table when it is not there).
  TColor TransparentColor() const;
  void SetTransparentColor(TColor color);
  std::uint16_t Delay = 0;  // hundredths of a second

  std::uint8_t BlockSize = 4;
  std::uint8_t Packed = 0;
  std::uint8_t TransparentIndex = 0;
};

class TGIFTextExtension : public TGIFExtension {
 public:
  static constexpr std::uint8_t kLabel = 0x01;
  using TGIFExtension::TGIFExtension;
  std::uint8_t GetExtensionType() const override { return kLabel; }
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  std::uint16_t Left = 0, Top = 0, GridWidth = 0, GridHeight = 0;
  std::uint8_t CellWidth = 0, CellHeight = 0, ForegroundColorIndex = 0, BackgroundColorIndex = 0;
  std::vector<std::string> Text;
  // The text's colours, in the frame's active table; setting one makes it the index (added to the
  // table when it is not there).
  TColor ForegroundColor() const;
  void SetForegroundColor(TColor color);
  TColor BackgroundColor() const;
  void SetBackgroundColor(TColor color);
};

class TGIFCommentExtension : public TGIFExtension {
 public:
  static constexpr std::uint8_t kLabel = 0xFE;
  using TGIFExtension::TGIFExtension;
  std::uint8_t GetExtensionType() const override { return kLabel; }
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  std::vector<std::string> Text;
};

// Application extension: the 11-byte identification (8-character identifier, 3-byte code).
class TGIFApplicationExtension : public TGIFExtension {
 public:
  static constexpr std::uint8_t kLabel = 0xFF;
  using TGIFExtension::TGIFExtension;
  std::uint8_t GetExtensionType() const override { return kLabel; }
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  virtual void LoadData(TStream& stream) = 0;
  virtual void SaveData(TStream& stream) const = 0;

  std::string Identifier() const { return std::string(Ident, Ident + 8); }
  std::string Authentication() const { return std::string(Ident + 8, Ident + 11); }
  void SetIdentifier(const std::string& text);
  void SetAuthentication(const std::string& text);

  // The class for the application block at the stream's position (position unchanged).
  static TGIFExtensionFactory FindSubExtension(TStream& stream);
  static void RegisterExtension(const std::uint8_t (&ident)[11], TGIFExtensionFactory factory);

  std::uint8_t Ident[11] = {};
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
 public:
  using TGIFApplicationExtension::TGIFApplicationExtension;
  void LoadData(TStream& stream) override;
  void SaveData(TStream& stream) const override;
  std::vector<std::vector<std::uint8_t>> Blocks;  // the data sub-blocks as read
};

// "NETSCAPE2.0" / "ANIMEXTS1.0": how often the animation plays.
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
 public:
  explicit TGIFAppExtNSLoop(TGIFSubImage& frame);
  void LoadData(TStream& stream) override;
  void SaveData(TStream& stream) const override;
  std::uint16_t Loops = 0;       // 0: for ever
  std::uint32_t BufferSize = 0;  // 0: absent
};

// ---- frames, header, trailer ----

class TGIFSubImage : public TGIFItem {
 public:
  explicit TGIFSubImage(TGIFImageCore* image);
  ~TGIFSubImage() override;

  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  TGIFVersion GetVersion() const override;
  // Fills the pixel buffer from the LZW code stream at the stream's position.
  void Decompress(TStream& stream);
  void Compress(TStream& stream) const;
  void Clear();
  // Becomes a copy of `source`: descriptor, pixels, local table, and extensions of its own.
  void Assign(const TGIFSubImage& source);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Every change of position or size goes here: a new size drops the pixels for a zeroed buffer;
  // a frame past the screen widens the screen (never past 65535) with the warnings.
  void SetBounds(int left, int top, int width, int height);
  // Keeps only the part of the frame at (x, y) of its own pixels, `width` by `height` (0 by 0:
  // the frame becomes empty); the screen stays as it is, since the part lies within the frame.
  void KeepPart(int x, int y, int width, int height);
  bool Interlaced() const { return (Packed & 0x40) != 0; }
  void SetInterlaced(bool on) { Packed = on ? (Packed | 0x40) : (Packed & ~0x40); }
  bool Empty() const { return width_ == 0 || height_ == 0 || (Data.empty() && !rows_from_data_); }
  bool HasImageData() const { return has_descriptor_; }

  // The local table unless it is empty and the global table is not.
  const TGIFColorMap& ActiveColorMap() const;
  TGIFColorMap& ActiveColorMap();
  int BitsPerPixel() const { return ColorMap.BitsPerPixel(); }
  int ColorResolution() const { return ColorMap.BitsPerPixel() - 1; }

  // A row to change: the frame is given every row first (CompleteRows).
  std::uint8_t* GetScanline(int y);
  std::uint8_t GetPixel(int x, int y) const;
  // Row y (0 <= y < Height()) to read: from Data, or the fill's row past the rows decoded.
  const std::uint8_t* Row(int y) const;
  // What the pixels the data did not reach show: the transparent index of a frame that was
  // transparent when it was read, else 0.
  std::uint8_t FillIndex() const { return fill_; }
  // Gives Data every row (the missing ones hold the fill), before pixels are changed in place.
  void CompleteRows();
  // The rows from the top down to the last one the frame's data reached.
  int RowsReached() const;

  bool Transparent() const { return transparent_; }
  // The frame's control extension: the first in front of it, or the last transparent one.
  TGIFGraphicControlExtension* GraphicControlExtension() const { return gce_; }
  // The extension list: the extensions in front of this frame, in file order.
  std::vector<std::unique_ptr<TGIFExtension>> Extensions;
  TGIFLocalColorMap ColorMap;
  // The indices, rows top-down, width * height of them; a frame read from a file holds only the
  // rows its data reached (whole rows, maybe none), and Row() answers the fill for the others.
  // An interlaced frame whose data ended early holds its rows in the order they came (the passes
  // of rows 0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...), until CompleteRows.
  std::vector<std::uint8_t> Data;
  std::uint8_t Packed = 0;         // the descriptor's packed byte

  // Used by the extensions.
  void SetTransparentFlag(bool on) { transparent_ = on; }
  void AttachControl(TGIFGraphicControlExtension* gce) {
    if (!gce_) gce_ = gce;
  }
  void TakeControl(TGIFGraphicControlExtension* gce) { gce_ = gce; }
  void DetachControl(TGIFGraphicControlExtension* gce);

 private:
  void ReadExtensions(TStream& stream);
  // A control extension in front of a stray byte (in a frame without image data) belongs to the
  // next image, as other readers take it: a frame read without one of its own takes the last one
  // of the frames without image data right before it.
  void TakeControlOfFramesWithoutData();

  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool transparent_ = false;
  bool has_descriptor_ = false;
  bool rows_from_data_ = false;  // read from a file: rows past Data are the fill
  int pass_rows_ = -1;           // >= 0: Data holds that many rows in interlaced order
  std::uint8_t fill_ = 0;
  TGIFGraphicControlExtension* gce_ = nullptr;
};

class TGIFHeader : public TGIFItem {
 public:
  explicit TGIFHeader(TGIFImageCore* image);
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  TGIFVersion GetVersion() const override;
  void Clear();

  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::uint8_t Packed = 0;
  std::uint8_t BackgroundIndex = 0;
  std::uint8_t AspectRatio = 0;
  TGIFGlobalColorMap ColorMap;

  std::uint8_t BackgroundColorIndex() const { return BackgroundIndex; }
  void SetBackgroundColorIndex(int index);
  // The background index's colour in the global table; setting one makes it the index (added to
  // the table when it is not there).
  TColor BackgroundColor() const { return ColorMap.GetColor(BackgroundIndex); }
  void SetBackgroundColor(TColor color) { BackgroundIndex = static_cast<std::uint8_t>(ColorMap.AddUnique(color)); }
  int BitsPerPixel() const { return ColorMap.BitsPerPixel(); }
  int ColorResolution() const { return ColorMap.BitsPerPixel() - 1; }
};

class TGIFTrailer : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
};

enum TProgressStage { psStarting, psRunning, psEnding };

// The Qt-free half of the graphic class: the tree, its settings, reading and writing.
class TGIFImageCore {
 public:
  TGIFImageCore();
  virtual ~TGIFImageCore();
  TGIFImageCore(const TGIFImageCore&) = delete;
  TGIFImageCore& operator=(const TGIFImageCore&) = delete;

  // Reads a whole GIF; on an exception the stream goes back to where it stood and the frames read
  // before the failure stay.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);
  virtual void Clear();
  // Becomes a copy of `source`: header, frames, draw options, colour reduction and dither mode
  // (reduction bits, compression and animation speed stay).
  void Assign(const TGIFImageCore& source);

  int Width() const { return Header.Width; }
  int Height() const { return Header.Height; }
  // A screen narrower (lower) than a frame reaches throws "Image width (height) too small for
  // contained frames".
  void SetWidth(int width);
  void SetHeight(int height);
  bool Empty() const { return Images.empty(); }
  TGIFVersion GetVersion() const;
  int BitsPerPixel() const;
  int ColorResolution() const;
  bool IsTransparent() const;
  // The header's.
  std::uint8_t BackgroundColorIndex() const { return Header.BackgroundColorIndex(); }
  void SetBackgroundColorIndex(int index) { Header.SetBackgroundColorIndex(index); }
  TColor BackgroundColor() const { return Header.BackgroundColor(); }
  void SetBackgroundColor(TColor color) { Header.SetBackgroundColor(color); }
  std::uint8_t AspectRatio() const { return Header.AspectRatio; }
  void SetAspectRatio(std::uint8_t ratio) { Header.AspectRatio = ratio; }
  // Dithering through the web palette: goDither, and goAutoDither off or a palette screen.
  bool DoDither() const;
  void SetReductionBits(int bits);

  void Warning(const void* sender, TGIFSeverity severity, const std::string& message) const {
    if (OnWarning) OnWarning(sender, severity, message);
  }
  void Progress(TProgressStage stage, int percent, const std::string& message) const {
    if (OnProgress) OnProgress(stage, percent, message);
  }
  // The frame list changed (a frame added, removed, resized).
  virtual void Changed() {}

  TGIFHeader Header;
  std::vector<std::unique_ptr<TGIFSubImage>> Images;
  TGIFLimits Limits;

  TGIFDrawOptions DrawOptions = kDefaultDrawOptions;
  TColorReduction ColorReduction = rmNetscape;
  int ReductionBits = 8;
  TDitherMode DitherMode = dmNearest;
  TGIFCompression Compression = gcLZW;
  int AnimationSpeed = 100;  // percent, 0..1000
  // The screen shows 256 colours or fewer (set by the Qt side at start-up), and whether frames
  // are then dithered (the same, unless a test sets it).
  static inline bool PaletteDevice = false;
  static inline bool DoAutoDither = false;

  TGIFWarningSink OnWarning;
  std::function<void(TProgressStage stage, int percent, const std::string& message)> OnProgress;

  // The pixels of all frames read so far, by their sizes (the reader's running total against
  // max_total_pixels).
  std::uint64_t decoded_pixels = 0;

  // Set by the holder for the length of a load (null: none): asked before each frame, at each
  // row the LZW decoder makes and at each row of a frame the compositor paints meanwhile. Once it
  // says yes (nobody wants the picture any more), the load throws GIFException(sDecodeStopped).
  const DecodeStop* LoadStop = nullptr;
  // Throws that exception when LoadStop says so.
  void AskLoadStop() const;

 private:
  void ReadFrames(TStream& stream);
};

}  // namespace kavelin::gif
