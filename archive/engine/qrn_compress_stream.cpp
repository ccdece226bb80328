/*
 * Two write-through streams that feed an archive member into a target stream. One deflates: it
 * takes the CRC of the plain input, compresses into a work buffer, then enciphers each filled
 * buffer in place and writes it out. The other stores the bytes unchanged or enciphered, and can
 * pull a whole source through itself in chunks. Both take the cipher from the upper bits of the
 * options and keep a shared count of bytes left current. Compressed output is complete only after
 * Finish, which the destructor runs if the caller did not.
 */
#include "archive/engine/qrn_compress_stream.h"

#include <algorithm>
#include <vector>

#include "archive/engine/qrn_aes.h"
#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_crypt.h"
#include "archive/engine/qrn_gbls.h"

namespace kavelin::archive {
namespace {

bool IsAes(TEncryptionMethod m) { return m >= emAES2_128 && m <= emAES2_256; }

}  // namespace

TCompressStream::TCompressStream(TStream32& target, EngineContext& ctx, TDeflateType level, int window_bits)
    : target_(target), ctx_(ctx), work_(kWorkSize) {
  // Remembered so that FlushWork can return here if the target is moved between writes.
  target_pos_ = target.GetPosition();
  plus.crc = CRC_MASK;
  plus.cancel = &own_cancel_;
  rec_.next_out = work_.data();
  rec_.avail_out = kWorkSize;
  // A level beyond the table is clamped to its last entry.
  const int zlevel = ZLevels[std::min<std::size_t>(level, ZLevels.size() - 1)];
  init_ok_ = deflateInit2(&rec_, zlevel, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  failed_ = !init_ok_;
}

// Finish may still write, so the target and the context must outlive this object.
TCompressStream::~TCompressStream() {
  if (!finished_) Finish();
  if (init_ok_) deflateEnd(&rec_);
}

void TCompressStream::Encipher(std::uint8_t* data, std::size_t count) {
  const auto cipher = static_cast<TEncryptionMethod>(plus.options >> 8);
  if (IsAes(cipher))
    qrnEncryptBuf(ctx_, data, static_cast<std::uint32_t>(count));
  else if (cipher == emZIP_v2)
    qrnEncodeBuf(ctx_, false, data, count);
}

// Enciphers and writes the first `bytes` of the work buffer, then hands the whole buffer back to
// deflate. With 0 bytes it just resets the output pointers.
bool TCompressStream::FlushWork(std::size_t bytes) {
  if (bytes > 0) {
    Encipher(work_.data(), bytes);
    if (target_.GetPosition() != target_pos_) target_.SetPosition(target_pos_);
    if (target_.Write(work_.data(), static_cast<std::int32_t>(bytes)) != static_cast<std::int32_t>(bytes)) {
      failed_ = true;
      return false;
    }
    target_pos_ = target_.GetPosition();
  }
  rec_.next_out = work_.data();
  rec_.avail_out = kWorkSize;
  return true;
}

std::int32_t TCompressStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  if (!init_ok_ || failed_ || finished_ || (plus.cancel != nullptr && *plus.cancel)) return 0;
  Crc32_buf(buffer, static_cast<std::size_t>(count), plus.crc);
  rec_.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
  rec_.avail_in = static_cast<uInt>(count);
  while (rec_.avail_in > 0) {
    if (plus.cancel != nullptr && *plus.cancel) return 0;
    // Taking off all pending input and adding back what deflate left nets to the bytes consumed:
    // with 1000 pending and 200 left over, the count drops by 800.
    if (plus.bytes_left != nullptr) *plus.bytes_left -= rec_.avail_in;
    const int r = deflate(&rec_, Z_NO_FLUSH);
    if (plus.bytes_left != nullptr) *plus.bytes_left += rec_.avail_in;
    if (r != Z_OK && r != Z_BUF_ERROR) {
      failed_ = true;
      return 0;
    }
    // A partly filled buffer stays for the next call or for Finish.
    if (rec_.avail_out == 0 && !FlushWork(kWorkSize)) return 0;
    Progress(*this);
  }
  rec_.next_in = nullptr;
  return count;
}

bool TCompressStream::Finish() {
  if (finished_) return !failed_;
  // Set before any work, so later writes are refused and a second call just returns the recorded
  // outcome.
  finished_ = true;
  if (!init_ok_ || failed_) return false;
  rec_.next_in = nullptr;
  rec_.avail_in = 0;
  for (;;) {
    if (plus.cancel != nullptr && *plus.cancel) return true;  // a cancel stops quietly
    const int r = deflate(&rec_, Z_FINISH);
    if (r == Z_STREAM_END) return FlushWork(kWorkSize - rec_.avail_out) && !failed_;
    if (r != Z_OK && r != Z_BUF_ERROR) {
      failed_ = true;
      return false;
    }
    // Z_FINISH has to be repeated with fresh output space until Z_STREAM_END.
    if (!FlushWork(kWorkSize - rec_.avail_out)) return false;
  }
}

// Answers just the position query, with the count of uncompressed bytes taken in.
std::int64_t TCompressStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == soCurrent) return static_cast<std::int64_t>(rec_.total_in);
  return -1;
}

std::int32_t TCompressStream::GetCompressionRate() const {
  return static_cast<std::int32_t>(
      CalcRatio(static_cast<std::int64_t>(rec_.total_out), static_cast<std::int64_t>(rec_.total_in)));
}

TStoreStream::TStoreStream(TStream32& target, EngineContext& ctx, int crc_kind, qrn_stream_plus& plus)
    : target_(target), ctx_(ctx), plus_(plus), kind_(crc_kind), cipher_(static_cast<TEncryptionMethod>(plus.options >> 8)) {
  // Write does not run the CRC over enciphered data, so the value is taken from the context here;
  // otherwise it starts from its seed.
  if (cipher_ != emNone)
    crc_ = kind_ == 16 ? ctx.Crc16Val : ctx.Crc32Val;
  else
    crc_ = kind_ == 16 ? 0 : CRC_MASK;
  CancelRef = plus.cancel;
}

std::int32_t TStoreStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  std::vector<std::uint8_t> copy;
  const void* out = buffer;
  if (cipher_ != emNone) {
    // Enciphering works in place, and the caller's buffer is const.
    copy.assign(static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + count);
    if (IsAes(cipher_))
      qrnEncryptBuf(ctx_, copy.data(), static_cast<std::uint32_t>(count));
    else
      qrnEncodeBuf(ctx_, false, copy.data(), static_cast<std::size_t>(count));
    out = copy.data();
  } else if (kind_ == 16) {
    Crc16_buf(buffer, static_cast<std::size_t>(count), crc_);
  } else {
    Crc32_buf(buffer, static_cast<std::size_t>(count), crc_);
  }
  if (plus_.bytes_left != nullptr) *plus_.bytes_left -= count;
  const std::int32_t put = target_.Write(out, count);
  if (put > 0) total_in_ += put;
  if (source_ != nullptr) source_->Progress(*source_);
  return put;
}

std::int64_t TStoreStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == soCurrent) return total_in_;
  return -1;
}

std::int64_t TStoreStream::CopyFrom(TStream32& source, std::int64_t count) {
  constexpr std::int32_t kChunk = 102400;
  const std::int64_t asked = count;
  // A count of 0 means the whole source, from its start.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  // While set, Write reports progress through the source.
  source_ = &source;
  std::vector<std::uint8_t> buf(kChunk);
  while (count > 0 && !(CancelRef != nullptr && *CancelRef)) {
    PumpMessages();
    // A source of 250000 bytes goes through as 102400, 102400 and 45200.
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(count, kChunk));
    const std::int32_t got = source.Read(buf.data(), want);
    if (got <= 0) break;
    if (Write(buf.data(), got) != got) break;
    count -= got;
  }
  source_ = nullptr;
  return asked;
}

std::int64_t TStoreStream::CopyStream(TStream32& source) {
  // The source's own cancel flag takes precedence over the one given at construction.
  CancelRef = source.CancelRef != nullptr ? source.CancelRef : plus_.cancel;
  ProcessMessages = source.ProcessMessages;
  return CopyFrom(source, 0);
}

}  // namespace kavelin::archive
