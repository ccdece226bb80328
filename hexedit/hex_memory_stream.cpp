/*
 * Keeps a document in one block from realloc, with size_ bytes in use out of capacity_ reserved.
 * Positions are checked by CheckBounds before data_ is touched, and operations that grow the data
 * call Reserve first, so a pointer from PointerAt or Data may dangle after SetSize, InsertGap,
 * Allocate or Clear. The change marks are a separate bit vector with its own length, and inserting
 * or removing bytes here does not shift them.
 */
#include "hexedit/hex_memory_stream.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "hexedit/hex_error.h"

namespace kavelin::hex {

THexMemoryStream::~THexMemoryStream() { std::free(data_); }

void THexMemoryStream::Reserve(std::int64_t capacity, bool exact) {
  // Capacity never shrinks here; only Clear gives memory back.
  if (capacity <= capacity_) return;
  if (!exact) {
    // Room for a few more edits of the same kind without a copy of the whole document each time.
    const std::int64_t headroom = std::min<std::int64_t>(capacity / 8, 64 << 20);
    // A request for 100000 bytes gets 12500 of headroom, and 112500 is rounded up to 131072, two
    // steps of 64 KB.
    capacity = std::min<std::int64_t>(kMaxDataSize, ((capacity + headroom) + 0xFFFF) & ~std::int64_t(0xFFFF));
  }
  auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, static_cast<std::size_t>(capacity)));
  // A failed realloc leaves the old block valid, so data_ is replaced only after this test and the
  // document survives the exception.
  if (!grown) throw std::bad_alloc();
  data_ = grown;
  capacity_ = capacity;
}

void THexMemoryStream::SetSize(std::int64_t size, std::uint8_t fill) {
  if (size < 0 || size > kMaxDataSize) throw EHexEditor("Data position/length out of data bounds");
  if (size > size_) {
    Reserve(size, false);
    // Reserved bytes may still hold data from before an earlier shrink, so the whole new range is
    // filled.
    std::memset(data_ + size_, fill, static_cast<std::size_t>(size - size_));
  }
  size_ = static_cast<std::int32_t>(size);
}

void THexMemoryStream::Allocate(std::int32_t size) {
  // Freeing first means the old content is neither copied nor held beside the new block.
  Clear();
  if (size < 0 || size > kMaxDataSize) throw EHexEditor("Data position/length out of data bounds");
  Reserve(size, true);
  size_ = size;
}

void THexMemoryStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void THexMemoryStream::CheckBounds(std::int64_t position, std::int64_t count) const {
  // Comparing count with the space left avoids a sum: at size 100, position 90 admits 10 bytes and
  // refuses 11, while position 100 with count 0 passes.
  if (position < 0 || count < 0 || position > size_ || count > size_ - position) {
    throw EHexEditor("Data position/length out of data bounds");
  }
}

std::uint8_t* THexMemoryStream::PointerAt(std::int64_t position) {
  CheckBounds(position, 0);
  return data_ + position;
}

const std::uint8_t* THexMemoryStream::PointerAt(std::int64_t position) const {
  CheckBounds(position, 0);
  return data_ + position;
}

void THexMemoryStream::ReadBufferAt(void* buffer, std::int64_t position, std::int64_t count) const {
  CheckBounds(position, count);
  if (count > 0) std::memcpy(buffer, data_ + position, static_cast<std::size_t>(count));
}

void THexMemoryStream::WriteBufferAt(const void* buffer, std::int64_t position, std::int64_t count) {
  CheckBounds(position, count);
  // memmove allows the source buffer to lie inside this document.
  if (count > 0) std::memmove(data_ + position, buffer, static_cast<std::size_t>(count));
}

void THexMemoryStream::Move(std::int64_t from, std::int64_t to, std::int64_t count) {
  CheckBounds(from, count);
  CheckBounds(to, count);
  if (count > 0) std::memmove(data_ + to, data_ + from, static_cast<std::size_t>(count));
}

void THexMemoryStream::InsertGap(std::int64_t position, std::int64_t count) {
  CheckBounds(position, 0);
  if (count < 0 || count > kMaxDataSize - size_) throw EHexEditor("Data position/length out of data bounds");
  const std::int64_t tail = size_ - position;
  // Reserving before size_ changes leaves the document as it was if memory runs out.
  Reserve(size_ + count, false);
  size_ += static_cast<std::int32_t>(count);
  // With size 10, position 4 and count 3, six bytes move to offset 7; bytes 4 to 6 keep stale
  // content until the caller writes them.
  if (tail > 0) std::memmove(data_ + position + count, data_ + position, static_cast<std::size_t>(tail));
}

void THexMemoryStream::Remove(std::int64_t position, std::int64_t count) {
  CheckBounds(position, count);
  const std::int64_t tail = size_ - position - count;
  if (tail > 0) std::memmove(data_ + position, data_ + position + count, static_cast<std::size_t>(tail));
  size_ -= static_cast<std::int32_t>(count);
}

std::string THexMemoryStream::GetAsHex(std::int64_t position, std::int64_t count, bool swap_nibbles) const {
  CheckBounds(position, count);
  std::string out(static_cast<std::size_t>(2 * count + 1), '\0');
  ConvertBinToHex(data_ + position, out.data(), static_cast<std::size_t>(count), swap_nibbles);
  out.pop_back();
  return out;
}

void THexMemoryStream::TranslateFromAnsi(THexTranslationKind kind, std::int64_t position, std::int64_t count) {
  // This returns before the range check, so a bad range is not reported for tkAsIs.
  if (kind == tkAsIs) return;
  CheckBounds(position, count);
  TranslateBufferFromAnsi(kind, data_ + position, data_ + position, static_cast<std::size_t>(count));
}

void THexMemoryStream::TranslateToAnsi(THexTranslationKind kind, std::int64_t position, std::int64_t count) {
  if (kind == tkAsIs) return;
  CheckBounds(position, count);
  TranslateBufferToAnsi(kind, data_ + position, data_ + position, static_cast<std::size_t>(count));
}

bool THexChangeMarks::Get(std::int64_t position) const {
  // Positions outside the array read as unchanged.
  return position >= 0 && position < Size() && bits_[static_cast<std::size_t>(position)];
}

void THexChangeMarks::Set(std::int64_t position, bool value) {
  if (position < 0) return;
  if (position >= Size()) {
    if (!value) return;
    // Positions skipped by the growth start out unmarked.
    bits_.resize(static_cast<std::size_t>(position) + 1, false);
  }
  bits_[static_cast<std::size_t>(position)] = value;
}

void THexChangeMarks::Truncate(std::int64_t position) {
  if (position < 0) position = 0;
  if (position < Size()) bits_.resize(static_cast<std::size_t>(position));
}

}  // namespace kavelin::hex
