// The document of the hex control: the whole file in one block of memory, with positioned access
// that checks every range, and one change mark per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hexedit/translation.h"

namespace kavelin::hex {

// Positions stay signed 32-bit. The largest document leaves room below 2^31 for the row and cell
// arithmetic (size + a few rows at one byte per row, an undo record's header around all of it).
constexpr std::int64_t kMaxDataSize = 0x7FFF0000;

class THexMemoryStream {
 public:
  THexMemoryStream() = default;
  ~THexMemoryStream();
  THexMemoryStream(const THexMemoryStream&) = delete;
  THexMemoryStream& operator=(const THexMemoryStream&) = delete;

  std::int32_t Size() const { return size_; }
  // Grows (new bytes are `fill`) or shrinks the data; a size outside 0..kMaxDataSize raises.
  void SetSize(std::int64_t size, std::uint8_t fill = 0);
  // Memory for exactly `size` bytes, whose content is then written by the caller (a load).
  void Allocate(std::int32_t size);
  void Clear();

  // Raises "Data position/length out of data bounds" unless 0 <= position, 0 <= count and
  // position + count <= size (computed in 64 bits).
  void CheckBounds(std::int64_t position, std::int64_t count) const;

  std::uint8_t* PointerAt(std::int64_t position);  // position in 0..size
  const std::uint8_t* PointerAt(std::int64_t position) const;
  std::uint8_t* Data() { return data_; }
  const std::uint8_t* Data() const { return data_; }

  void ReadBufferAt(void* buffer, std::int64_t position, std::int64_t count) const;
  void WriteBufferAt(const void* buffer, std::int64_t position, std::int64_t count);
  // Moves count bytes inside the data; the ranges may overlap.
  void Move(std::int64_t from, std::int64_t to, std::int64_t count);
  // Opens a gap of count bytes at position (the data grows) or closes one (the data shrinks).
  void InsertGap(std::int64_t position, std::int64_t count);
  void Remove(std::int64_t position, std::int64_t count);

  std::string GetAsHex(std::int64_t position, std::int64_t count, bool swap_nibbles) const;
  void TranslateFromAnsi(THexTranslationKind kind, std::int64_t position, std::int64_t count);
  void TranslateToAnsi(THexTranslationKind kind, std::int64_t position, std::int64_t count);

 private:
  void Reserve(std::int64_t capacity, bool exact);

  std::uint8_t* data_ = nullptr;
  std::int32_t size_ = 0;
  std::int64_t capacity_ = 0;
};

// One bit per byte: changed since loading or saving. The array grows only where marks are set.
class THexChangeMarks {
 public:
  bool Get(std::int64_t position) const;
  // Writes a mark; a false mark beyond the array changes nothing.
  void Set(std::int64_t position, bool value);
  void Clear() { bits_.clear(); }
  // Drops the marks from `position` on.
  void Truncate(std::int64_t position);
  std::int64_t Size() const { return static_cast<std::int64_t>(bits_.size()); }

 private:
  std::vector<bool> bits_;
};

}  // namespace kavelin::hex
