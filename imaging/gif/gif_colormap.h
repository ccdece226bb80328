// A GIF colour table: the global table of the header or the local table of a frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/gif/gif_stream.h"

namespace kavelin::gif {

// A colour as the class library keeps it: red + green * 256 + blue * 65536.
using TColor = std::uint32_t;

enum TGIFSeverity { gsInfo, gsWarning, gsError };

// Reports a warning of the unit: sender, severity, message.
using TGIFWarningSink = std::function<void(const void* sender, TGIFSeverity severity, const std::string& message)>;

struct TGIFColor {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  bool operator==(const TGIFColor&) const = default;
};

class TGIFColorMap {
 public:
  TGIFColorMap() = default;
  virtual ~TGIFColorMap() = default;
  TGIFColorMap(const TGIFColorMap&) = delete;
  TGIFColorMap& operator=(const TGIFColorMap&) = delete;

  static TGIFColor Color2RGB(TColor color) {
    return {static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8), static_cast<std::uint8_t>(color >> 16)};
  }
  static TColor RGB2Color(TGIFColor c) { return c.Red + (c.Green << 8) + (static_cast<TColor>(c.Blue) << 16); }

  int Count() const { return static_cast<int>(entries_.size()); }
  int Capacity() const { return capacity_; }
  bool Empty() const { return entries_.empty(); }
  // Set when the table was reordered by use; cleared by every load, clear, add and delete.
  bool Optimized() const { return optimized_; }
  void SetOptimized(bool on) { optimized_ = on; }
  // 0 for an empty table, else the smallest b >= 1 with 2^b >= count.
  int BitsPerPixel() const;

  // An index outside the table warns "Invalid color index" and reads entry 0; an empty table
  // throws "Color table is empty".
  TColor GetColor(int index) const;
  void SetColor(int index, TColor color);
  // Exact match; a sorted table is searched forwards, an unsorted one backwards; -1 when absent.
  int IndexOf(TColor color) const;
  int Add(TColor color);
  int AddUnique(TColor color);
  void Delete(int index);
  void SetCapacity(int size);
  void Clear();
  void Assign(const TGIFColorMap& source);
  // Imports take at most 256 entries.
  void ImportColorMap(const TGIFColor* colors, int count);
  void ImportColorTable(const std::uint8_t* bgr_reserved, int count);  // 4 bytes an entry
  void ImportPalette(const std::vector<TColor>& palette);
  std::vector<TColor> ExportPalette() const;

  const TGIFColor* Data() const { return entries_.data(); }
  const TGIFColor& operator[](int i) const { return entries_[static_cast<std::size_t>(i)]; }

  void LoadFromStream(TStream& stream, int count);
  // The entries, then black up to 2^BitsPerPixel entries; nothing for an empty table.
  void SaveToStream(TStream& stream) const;

  // Where warnings go, and what to drop when the table changes (the owner's cached palette).
  TGIFWarningSink OnWarning;
  std::function<void()> OnChanged;

 protected:
  void Warning(TGIFSeverity severity, const std::string& message) const;
  void Changed() const {
    if (OnChanged) OnChanged();
  }

 private:
  std::vector<TGIFColor> entries_;
  int capacity_ = 0;
  bool optimized_ = false;
};

// The header's table and a frame's table: the same table, owned by different items.
class TGIFGlobalColorMap : public TGIFColorMap {};
class TGIFLocalColorMap : public TGIFColorMap {};

}  // namespace kavelin::gif
