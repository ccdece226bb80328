/*
 * Unpacks deflate or Deflate64 data through a zlib-like stream record, with or without the zlib
 * header and checksum. inflateInit_ places the state in memory from the record's allocator;
 * _inflate then steps a mode machine from header through blocks to checksum, and may be called
 * again with more input or output room, since mode, running checksum and undelivered output live
 * in that state. inflateReset starts a new stream on the same state, and inflateEnd must come last
 * to release it.
 */
#include "archive/engine/qrn_inflate.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_inflate_core.h"
#include "archive/engine/qrn_streams.h"

namespace kavelin::archive {
namespace {

using inflate_core::Decoder;
using inflate_core::Status;

enum class Mode { kHead, kDictId, kNeedDict, kBlocks, kCheck, kDone, kBad };

struct InflateState {
  InflateState(const inflate_core::Rules& r, int wbits) : dec(r, wbits) {}
  Decoder dec;
  bool raw = false;
  // The caller's window size, without the extra Deflate64 bit, because the zlib header is checked
  // against it.
  int wbits = 15;
  Mode mode = Mode::kHead;
  std::uint32_t check = 1;
};

InflateState* StateOf(qrn_stream* s) { return s ? static_cast<InflateState*>(s->state) : nullptr; }

}  // namespace

// A negative window_bits selects raw data: -15 gives a 15-bit window and no header or checksum.
// Deflate64 adds one bit for the decoder only, so 15 becomes 16.
int inflateInit_(qrn_stream* strm, int window_bits, int record_size, bool deflate64) {
  if (record_size != static_cast<int>(sizeof(qrn_stream))) return QRN_Z_VERSION_ERROR;
  if (!strm) return QRN_Z_STREAM_ERROR;
  const bool raw = window_bits < 0;
  int bits = raw ? -window_bits : window_bits;
  if (bits < 8 || bits > 15) return QRN_Z_STREAM_ERROR;
  if (deflate64) ++bits;
  if (!strm->zalloc) {
    strm->zalloc = qrnAllocMem;
    strm->zfree = qrnFreeMem;
  }
  void* mem = strm->zalloc(strm->opaque, 1, sizeof(InflateState));
  if (!mem) return QRN_Z_MEM_ERROR;
  inflate_core::Rules rules;
  rules.deflate64 = deflate64;
  rules.strict_header_counts = true;
  rules.refuse_incomplete_distance = true;
  InflateState* st = nullptr;
  try {
    // Built in the allocator's memory, so a failing constructor must hand that memory back here,
    // and inflateEnd must call the destructor itself.
    st = new (mem) InflateState(rules, bits);
  } catch (const std::bad_alloc&) {
    strm->zfree(strm->opaque, mem);
    return QRN_Z_MEM_ERROR;
  }
  st->raw = raw;
  st->wbits = raw ? -window_bits : window_bits;
  strm->state = st;
  return inflateReset(strm);
}

int inflateReset(qrn_stream* strm) {
  InflateState* st = StateOf(strm);
  if (!st) return QRN_Z_STREAM_ERROR;
  strm->total_in = strm->total_out = 0;
  st->dec.Reset();
  st->mode = st->raw ? Mode::kBlocks : Mode::kHead;
  st->check = 1;
  strm->adler = 1;
  return QRN_Z_OK;
}

int inflateEnd(qrn_stream* strm) {
  InflateState* st = StateOf(strm);
  if (!st || !strm->zfree) return QRN_Z_STREAM_ERROR;
  st->~InflateState();
  strm->zfree(strm->opaque, st);
  // Cleared so that a second call returns an error instead of freeing twice.
  strm->state = nullptr;
  return QRN_Z_OK;
}

std::uint32_t inflateUnusedInput(const qrn_stream* strm) {
  const auto* st = strm ? static_cast<const InflateState*>(strm->state) : nullptr;
  return st ? static_cast<std::uint32_t>(st->dec.UnusedInputBytes()) : 0;
}

int _inflate(qrn_stream* strm, int flush) {
  InflateState* st = StateOf(strm);
  if (!st || (!strm->next_out && strm->avail_out) || (!strm->next_in && strm->avail_in)) return QRN_Z_STREAM_ERROR;
  const std::uint8_t* in = strm->next_in;
  std::size_t avail = strm->avail_in;
  const std::uint32_t in0 = strm->avail_in, out0 = strm->avail_out;
  int ret = QRN_Z_OK;
  // Moves what fits of the decoder's pending output to the caller. The checksum covers only
  // delivered bytes, so each byte counts once however the output is split.
  auto deliver = [&] {
    const std::size_t n = std::min<std::size_t>(st->dec.PendingSize(), strm->avail_out);
    if (n == 0) return;
    std::memcpy(strm->next_out, st->dec.Pending(), n);
    if (!st->raw) st->check = _adler(st->check, strm->next_out, n);
    st->dec.Deliver(n);
    strm->next_out += n;
    strm->avail_out -= static_cast<std::uint32_t>(n);
    strm->total_out += n;
  };
  bool stop = false;
  while (!stop) {
    switch (st->mode) {
      case Mode::kHead: {
        std::uint32_t h = 0;
        // Too little input leaves the mode unchanged, and the next call resumes here.
        if (!st->dec.TakeBytes(in, avail, 2, h, true)) {
          stop = true;
          break;
        }
        const unsigned cmf = h >> 8, flg = h & 0xFF;
        // For bytes 78 9C, h is 30876 = 31 * 996, the method is 8 and the window 7 + 8 = 15 bits,
        // so wbits must be 15.
        if ((cmf & 15) != 8 || (cmf >> 4) + 8 > static_cast<unsigned>(st->wbits) || h % 31 != 0) {
          st->mode = Mode::kBad;
          break;
        }
        st->mode = (flg & 0x20) ? Mode::kDictId : Mode::kBlocks;
        break;
      }
      case Mode::kDictId: {
        std::uint32_t id = 0;
        if (!st->dec.TakeBytes(in, avail, 4, id, true)) {
          stop = true;
          break;
        }
        strm->adler = id;
        st->mode = Mode::kNeedDict;
        ret = QRN_Z_NEED_DICT;
        stop = true;
        break;
      }
      case Mode::kNeedDict:
        // No dictionary can be given: the stream cannot go on.
        st->mode = Mode::kBad;
        ret = QRN_Z_STREAM_ERROR;
        stop = true;
        break;
      case Mode::kBlocks: {
        // Output left from an earlier call goes out before more is decoded.
        deliver();
        const Status s = st->dec.Decode(in, avail, std::max<std::uint32_t>(strm->avail_out, 1));
        deliver();
        if (s == Status::kDataError) {
          st->mode = Mode::kBad;
          break;
        }
        if (s == Status::kStreamEnd) {
          // The checksum can be compared only after all output is delivered, so the mode stays
          // until the caller brings more room.
          if (st->dec.PendingSize() > 0) {
            stop = true;
            break;
          }
          st->mode = st->raw ? Mode::kDone : Mode::kCheck;
          break;
        }
        if (s == Status::kOutputFull && strm->avail_out > 0) break;  // window room was made; go on
        stop = true;
        break;
      }
      case Mode::kCheck: {
        std::uint32_t sum = 0;
        if (!st->dec.TakeBytes(in, avail, 4, sum, true)) {
          stop = true;
          break;
        }
        if (sum != st->check) {
          st->mode = Mode::kBad;
          break;
        }
        st->mode = Mode::kDone;
        break;
      }
      case Mode::kDone:
        ret = QRN_Z_STREAM_END;
        stop = true;
        break;
      case Mode::kBad:
        ret = QRN_Z_DATA_ERROR;
        stop = true;
        break;
    }
  }
  strm->total_in += strm->avail_in - avail;
  strm->next_in = in;
  strm->avail_in = static_cast<std::uint32_t>(avail);
  // After a dictionary request adler keeps the wanted dictionary's id; otherwise it shows the
  // running checksum.
  if (!st->raw) strm->adler = st->mode == Mode::kNeedDict ? strm->adler : st->check;
  // With QRN_Z_FINISH, a call that neither consumed input nor wrote output reports the lack of
  // progress.
  if (ret == QRN_Z_OK && flush == QRN_Z_FINISH && in0 == strm->avail_in && out0 == strm->avail_out) ret = QRN_Z_BUF_ERROR;
  return ret;
}

}  // namespace kavelin::archive
