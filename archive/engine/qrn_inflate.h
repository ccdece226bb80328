// The stream decoder: a pull decoder for deflate data, raw or in the zlib wrapper (RFC 1950),
// over the zlib-style record qrn_stream. The caller fills the input buffer and gives output
// space; each call decodes as much as both allow.
#pragma once

#include <cstdint>

namespace kavelin::archive {

using alloc_func = void* (*)(void* opaque, unsigned items, unsigned size);
using free_func = void (*)(void* opaque, void* block);

struct qrn_stream {
  const std::uint8_t* next_in = nullptr;
  std::uint32_t avail_in = 0;
  std::uint64_t total_in = 0;
  std::uint8_t* next_out = nullptr;
  std::uint32_t avail_out = 0;
  std::uint64_t total_out = 0;
  void* state = nullptr;
  alloc_func zalloc = nullptr;
  free_func zfree = nullptr;
  void* opaque = nullptr;
  std::int32_t data_type = 0;
  std::uint32_t adler = 0;
  std::uint32_t reserved = 0;
};

// Results.
inline constexpr int QRN_Z_OK = 0;
inline constexpr int QRN_Z_STREAM_END = 1;
inline constexpr int QRN_Z_NEED_DICT = 2;
inline constexpr int QRN_Z_STREAM_ERROR = -2;
inline constexpr int QRN_Z_DATA_ERROR = -3;
inline constexpr int QRN_Z_MEM_ERROR = -4;
inline constexpr int QRN_Z_BUF_ERROR = -5;
inline constexpr int QRN_Z_VERSION_ERROR = -6;
inline constexpr int QRN_Z_FINISH = 4;

// Window bits: negative for raw deflate; 8 to 15 (Deflate64: the window is twice as large, so
// 15 gives 64 KB). `record_size` must be sizeof(qrn_stream).
int inflateInit_(qrn_stream* strm, int window_bits, int record_size, bool deflate64 = false);
int _inflate(qrn_stream* strm, int flush);
int inflateReset(qrn_stream* strm);
int inflateEnd(qrn_stream* strm);
// The input bytes that the decoder took into its bit buffer but did not use, after the end of
// the stream: a caller moves its source back by them.
std::uint32_t inflateUnusedInput(const qrn_stream* strm);

}  // namespace kavelin::archive
