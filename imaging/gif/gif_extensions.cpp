// The extension blocks in front of a frame and the two registries that map a label, and an
// application identifier, to the class that reads the block.
//
// Extension block:  0x21 | label | body
//   0xF9 graphic control: size (4) | packed | delay u16 | transparent index | 0
//   0x01 plain text:      size (12) | left u16 | top u16 | width u16 | height u16 | cell w | cell h |
//                         fg index | bg index | text sub-blocks
//   0xFE comment:         text sub-blocks
//   0xFF application:     size (11) | identifier (8) | authentication (3) | data sub-blocks
// A data sub-block is a count byte (1-255) and that many bytes; a count of 0 ends the sequence.
#include <algorithm>
#include <cstring>

#include "imaging/gif/gif_image.h"
#include "imaging/gif/gif_messages.h"

namespace kavelin::gif {

namespace {

constexpr std::uint8_t kExtensionIntroducer = 0x21;

template <class T>
std::unique_ptr<TGIFExtension> Make(TGIFSubImage& frame) {
  return std::make_unique<T>(frame);
}

struct ExtensionEntry {
  std::uint8_t label;
  TGIFExtensionFactory factory;
};

std::vector<ExtensionEntry>& ExtensionRegistry() {
  static std::vector<ExtensionEntry> registry = {
      {TGIFTextExtension::kLabel, Make<TGIFTextExtension>},
      {TGIFGraphicControlExtension::kLabel, Make<TGIFGraphicControlExtension>},
      {TGIFCommentExtension::kLabel, Make<TGIFCommentExtension>},
      // The application label's class is chosen by identifier (FindSubExtension).
      {TGIFApplicationExtension::kLabel, Make<TGIFUnknownAppExtension>},
  };
  return registry;
}

struct AppEntry {
  std::uint8_t ident[11];
  TGIFExtensionFactory factory;
};

std::vector<AppEntry>& AppRegistry() {
  static std::vector<AppEntry> registry = {
      {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, Make<TGIFAppExtNSLoop>},
      {{'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0'}, Make<TGIFAppExtNSLoop>},
  };
  return registry;
}

}  // namespace

// ---- sub-blocks ----

std::vector<std::string> ReadStrings(TStream& stream) {
  std::vector<std::string> strings;
  std::uint8_t count = 0;
  if (!ReadByte(stream, count)) return strings;
  std::uint8_t buffer[255];
  while (count != 0) {
    ReadExact(stream, buffer, count);
    const auto* end = std::find(buffer, buffer + count, 0);
    strings.emplace_back(reinterpret_cast<const char*>(buffer), reinterpret_cast<const char*>(end));
    if (!ReadByte(stream, count)) break;
  }
  return strings;
}

void WriteStrings(TStream& stream, const std::vector<std::string>& strings) {
  for (const std::string& s : strings) {
    std::size_t at = 0;
    while (at < s.size()) {
      const std::size_t n = std::min<std::size_t>(255, s.size() - at);
      WriteByte(stream, static_cast<std::uint8_t>(n));
      stream.Write(s.data() + at, n);
      at += n;
    }
  }
  WriteByte(stream, 0);
}

void SkipSubBlocks(TStream& stream) {
  std::uint8_t count = 0;
  while (ReadByte(stream, count) && count != 0) {
    if (stream.Remaining() < count) {
      stream.Seek(stream.Size());
      return;
    }
    stream.Skip(count);
  }
}

// ---- the base ----

TGIFExtension::TGIFExtension(TGIFSubImage& frame) : TGIFItem(frame.Image()), frame_(&frame) {}

void TGIFExtension::LoadFromStream(TStream& stream) {
  std::uint8_t head[2];
  ReadExact(stream, head, 2);
  if (head[0] != kExtensionIntroducer) throw GIFException(sBadExtensionLabel);
  if (head[1] != GetExtensionType()) throw GIFException(sBadExtensionInstance);
}

void TGIFExtension::SaveToStream(TStream& stream) const {
  WriteByte(stream, kExtensionIntroducer);
  WriteByte(stream, GetExtensionType());
}

TGIFExtensionFactory TGIFExtension::FindExtension(TStream& stream) {
  const std::int64_t at = stream.Position();
  std::uint8_t label = 0;
  TGIFExtensionFactory found = nullptr;
  if (ReadByte(stream, label)) {
    const auto& registry = ExtensionRegistry();
    for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
      if (it->label == label) {
        found = it->factory;
        break;
      }
    }
    // The application label: the identifier picks the class, unless the label was registered anew.
    if (found == registry[3].factory && label == TGIFApplicationExtension::kLabel) {
      found = TGIFApplicationExtension::FindSubExtension(stream);
    }
  }
  stream.Seek(at);
  return found;
}

void TGIFExtension::RegisterExtension(std::uint8_t label, TGIFExtensionFactory factory) {
  ExtensionRegistry().push_back({label, factory});
}

// ---- graphic control ----

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage& frame) : TGIFExtension(frame) {
  frame.AttachControl(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
  if (Transparent()) SubImage().SetTransparentFlag(false);
  SubImage().DetachControl(this);
}

void TGIFGraphicControlExtension::SetTransparent(bool on) {
  Packed = on ? (Packed | 0x01) : (Packed & ~0x01);
  SubImage().SetTransparentFlag(on);
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(int index) {
  const TGIFColorMap& map = SubImage().ActiveColorMap();
  if (index < 0 || index > 255 || (!map.Empty() && index >= map.Count())) {
    Warning(gsWarning, sBadColorIndex);
    index = 0;
  }
  TransparentIndex = static_cast<std::uint8_t>(index);
}

TColor TGIFGraphicControlExtension::TransparentColor() const {
  return SubImage().ActiveColorMap().GetColor(TransparentIndex);
}

void TGIFGraphicControlExtension::SetTransparentColor(TColor color) {
  TransparentIndex = static_cast<std::uint8_t>(SubImage().ActiveColorMap().AddUnique(color));
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  // The block is read by its declared size: fields that a short block lacks stay 0, bytes past
  // the four known ones are skipped, and the sub-blocks up to the terminator are skipped too.
  std::uint8_t size = 0;
  if (!ReadByte(stream, size)) {
    Warning(gsWarning, sOutOfData);
    return;
  }
  BlockSize = size;
  if (size == 0) return;  // the size byte was the terminator
  std::uint8_t fields[255] = {};
  const std::size_t got = stream.Read(fields, size);
  Packed = fields[0];
  Delay = GetU16(fields + 1);
  TransparentIndex = fields[3];
  if (got < size) {
    Warning(gsWarning, sOutOfData);  // the fields keep what was read
  } else {
    SkipSubBlocks(stream);
  }
  BlockSize = 4;
  if (Transparent()) {
    // Of several in front of one frame, a transparent one gives the frame its transparent index
    // (as convert and gifsicle read it), not a first one without transparency.
    SubImage().SetTransparentFlag(true);
    SubImage().TakeControl(this);
  }
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream) const {
  TGIFExtension::SaveToStream(stream);
  std::uint8_t rec[6] = {4, Packed, 0, 0, TransparentIndex, 0};
  PutU16(rec + 2, Delay);
  stream.Write(rec, 6);
}

// ---- plain text ----

// Both colours read and write the frame's active table, so a colour set reads back as set.
TColor TGIFTextExtension::ForegroundColor() const { return SubImage().ActiveColorMap().GetColor(ForegroundColorIndex); }

void TGIFTextExtension::SetForegroundColor(TColor color) {
  ForegroundColorIndex = static_cast<std::uint8_t>(SubImage().ActiveColorMap().AddUnique(color));
}

TColor TGIFTextExtension::BackgroundColor() const { return SubImage().ActiveColorMap().GetColor(BackgroundColorIndex); }

void TGIFTextExtension::SetBackgroundColor(TColor color) {
  BackgroundColorIndex = static_cast<std::uint8_t>(SubImage().ActiveColorMap().AddUnique(color));
}

void TGIFTextExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  std::uint8_t size = 0;
  ReadExact(stream, &size, 1);
  std::uint8_t rec[255] = {};
  ReadExact(stream, rec, size);  // by its declared size; missing fields stay 0
  Left = GetU16(rec);
  Top = GetU16(rec + 2);
  GridWidth = GetU16(rec + 4);
  GridHeight = GetU16(rec + 6);
  CellWidth = rec[8];
  CellHeight = rec[9];
  ForegroundColorIndex = rec[10];
  BackgroundColorIndex = rec[11];
  Text = ReadStrings(stream);
}

void TGIFTextExtension::SaveToStream(TStream& stream) const {
  TGIFExtension::SaveToStream(stream);
  std::uint8_t rec[13] = {12};
  PutU16(rec + 1, Left);
  PutU16(rec + 3, Top);
  PutU16(rec + 5, GridWidth);
  PutU16(rec + 7, GridHeight);
  rec[9] = CellWidth;
  rec[10] = CellHeight;
  rec[11] = ForegroundColorIndex;
  rec[12] = BackgroundColorIndex;
  stream.Write(rec, 13);
  WriteStrings(stream, Text);
}

// ---- comment ----

void TGIFCommentExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  Text = ReadStrings(stream);
}

void TGIFCommentExtension::SaveToStream(TStream& stream) const {
  TGIFExtension::SaveToStream(stream);
  WriteStrings(stream, Text);
}

// ---- application ----

void TGIFApplicationExtension::SetIdentifier(const std::string& text) {
  std::memset(Ident, ' ', 8);
  std::memcpy(Ident, text.data(), std::min<std::size_t>(8, text.size()));
}

void TGIFApplicationExtension::SetAuthentication(const std::string& text) {
  std::memset(Ident + 8, ' ', 3);
  std::memcpy(Ident + 8, text.data(), std::min<std::size_t>(3, text.size()));
}

TGIFExtensionFactory TGIFApplicationExtension::FindSubExtension(TStream& stream) {
  // Every application block reads: a size of 11 or more by its identifier (unknown ones keep
  // their data blocks), any other size through the unknown class, which refuses sizes below 10.
  const std::int64_t at = stream.Position();
  TGIFExtensionFactory found = Make<TGIFUnknownAppExtension>;
  std::uint8_t size = 0;
  std::uint8_t ident[11];
  if (ReadByte(stream, size) && size >= 11 && stream.Read(ident, 11) == 11) {
    const auto& registry = AppRegistry();
    for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
      if (std::memcmp(it->ident, ident, 11) == 0) {
        found = it->factory;
        break;
      }
    }
  }
  stream.Seek(at);
  return found;
}

void TGIFApplicationExtension::RegisterExtension(const std::uint8_t (&ident)[11], TGIFExtensionFactory factory) {
  AppEntry entry{};
  std::memcpy(entry.ident, ident, 11);
  entry.factory = factory;
  AppRegistry().push_back(entry);
}

void TGIFApplicationExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  std::uint8_t size = 0;
  ReadExact(stream, &size, 1);
  if (size < 10) throw GIFException(sBadBlockSize);
  std::memset(Ident, 0, sizeof Ident);
  ReadExact(stream, Ident, size == 10 ? 10 : 11);
  if (size > 11) stream.Skip(size - 11);
  LoadData(stream);
}

void TGIFApplicationExtension::SaveToStream(TStream& stream) const {
  TGIFExtension::SaveToStream(stream);
  WriteByte(stream, 11);
  stream.Write(Ident, 11);
  SaveData(stream);
}

void TGIFUnknownAppExtension::LoadData(TStream& stream) {
  Blocks.clear();
  std::uint8_t count = 0;
  while (ReadByte(stream, count) && count != 0) {
    std::vector<std::uint8_t> block(count);
    ReadExact(stream, block.data(), count);
    Blocks.push_back(std::move(block));
  }
}

void TGIFUnknownAppExtension::SaveData(TStream& stream) const {
  for (const auto& block : Blocks) {
    WriteByte(stream, static_cast<std::uint8_t>(block.size()));
    stream.Write(block.data(), block.size());
  }
  WriteByte(stream, 0);
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage& frame) : TGIFApplicationExtension(frame) {
  std::memcpy(Ident, "NETSCAPE2.0", 11);
}

void TGIFAppExtNSLoop::LoadData(TStream& stream) {
  for (;;) {
    const std::uint8_t count = ReadByteOrZero(stream);
    if (count == 0) break;
    const std::uint8_t id = ReadByteOrZero(stream);
    int rest = count - 1;
    if ((id & 7) == 1) {
      if (count < 3) throw GIFException(sInvalidData);
      std::uint8_t b[2];
      ReadExact(stream, b, 2);
      Loops = GetU16(b);
      rest = count - 3;
    } else if ((id & 7) == 2) {
      if (count < 5) throw GIFException(sInvalidData);
      std::uint8_t b[4];
      ReadExact(stream, b, 4);
      BufferSize = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
      rest = count - 5;
    }
    if (rest > 0) stream.Skip(rest);
  }
}

void TGIFAppExtNSLoop::SaveData(TStream& stream) const {
  const std::uint8_t loop[4] = {3, 1, static_cast<std::uint8_t>(Loops), static_cast<std::uint8_t>(Loops >> 8)};
  stream.Write(loop, 4);
  if (BufferSize != 0) {
    const std::uint8_t buf[6] = {5,
                                 2,
                                 static_cast<std::uint8_t>(BufferSize),
                                 static_cast<std::uint8_t>(BufferSize >> 8),
                                 static_cast<std::uint8_t>(BufferSize >> 16),
                                 static_cast<std::uint8_t>(BufferSize >> 24)};
    stream.Write(buf, 6);
  }
  WriteByte(stream, 0);
}

}  // namespace kavelin::gif
