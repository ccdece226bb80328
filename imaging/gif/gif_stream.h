// Byte streams for the GIF reader and writer, and the unit's exception.
//
// A stream reads fewer bytes than asked at its end and never fails a read; a seek may go past the
// end (the next read then gets nothing). ReadExact is the read that must get every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavelin::gif {

// Every error of the GIF unit. The message is one of the unit's texts (gif_messages.h).
class GIFException : public std::runtime_error {
 public:
  explicit GIFException(const std::string& message) : std::runtime_error(message) {}
};

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to `count` bytes; fewer (maybe 0) at the end.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  virtual void Write(const void* buffer, std::size_t count) = 0;
  virtual std::int64_t Position() const = 0;
  virtual void Seek(std::int64_t position) = 0;  // clamped at 0; past the end is allowed
  virtual std::int64_t Size() const = 0;

  void Skip(std::int64_t delta) { Seek(Position() + delta); }
  std::int64_t Remaining() const {
    const std::int64_t rest = Size() - Position();
    return rest > 0 ? rest : 0;
  }
};

// A stream over bytes held in memory; writing grows it.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  std::int64_t Position() const override { return position_; }
  void Seek(std::int64_t position) override { position_ = position < 0 ? 0 : position; }
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

// A read-only stream over an open file descriptor (not owned), read through a buffer of its own.
class TFileStream : public TStream {
 public:
  // Throws GIFException when the descriptor's size cannot be read.
  explicit TFileStream(int fd);

  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;  // throws: read-only
  std::int64_t Position() const override { return position_; }
  void Seek(std::int64_t position) override { position_ = position < 0 ? 0 : position; }
  std::int64_t Size() const override { return size_; }

 private:
  int fd_;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::int64_t buffer_start_ = 0;  // file offset of buffer_[0]
};

// Exact read: all `count` bytes, or GIFException "Premature end of data".
void ReadExact(TStream& stream, void* buffer, std::size_t count);
// One byte; false at the end of the stream.
bool ReadByte(TStream& stream, std::uint8_t& byte);
// One byte; 0 at the end of the stream.
std::uint8_t ReadByteOrZero(TStream& stream);
void WriteByte(TStream& stream, std::uint8_t byte);
void WriteU16(TStream& stream, std::uint16_t value);

inline std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace kavelin::gif
