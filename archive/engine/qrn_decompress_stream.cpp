/*
 * Inflates, checksums and enciphers data pulled from source streams. TDecompressStream borrows an
 * inflater from the engine context, fills its work buffer from the source, deciphers the chunk in
 * place and feeds it to the decoder; its destructor steps the source back over unused input and
 * returns the inflater. The CRC and cipher classes do their whole job in their constructors. The
 * traditional cipher's keys live in the shared context, so two operations on the same key set must
 * not be interleaved.
 */
#include "archive/engine/qrn_decompress_stream.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "archive/engine/qrn_aes.h"
#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_crypt.h"

namespace kavelin::archive {

TInflater::TInflater(int bits, bool d64) : work(kWorkSize), window_bits(bits), deflate64(d64) {
  ok = inflateInit_(&rec, bits, sizeof(qrn_stream), d64) == QRN_Z_OK;
}

TInflater::~TInflater() {
  if (ok) inflateEnd(&rec);
}

namespace {

// The context's spare inflater when it fits, restarted; else a new one.
std::unique_ptr<TInflater> TakeInflater(EngineContext& ctx, int window_bits, bool deflate64) {
  // Moving the spare out empties the context's slot, so two streams alive at once cannot share an
  // inflater. One that does not fit is destroyed on return.
  std::unique_ptr<TInflater> spare = std::move(ctx.SpareInflater);
  if (spare && spare->ok && spare->window_bits == window_bits && spare->deflate64 == deflate64 &&
      inflateReset(&spare->rec) == QRN_Z_OK)
    return spare;
  return std::make_unique<TInflater>(window_bits, deflate64);
}

}  // namespace

// rec_ and work_ refer into the object inf_ owns, so inf_ must stay declared before them. The
// source and the context must outlive the stream, as the destructor uses both.
TDecompressStream::TDecompressStream(TStream32& source, EngineContext& ctx, TEncryptionMethod cipher,
                                     int window_bits, bool deflate64)
    : source_(&source),
      ctx_(ctx),
      cipher_(cipher),
      inf_(TakeInflater(ctx, window_bits, deflate64)),
      rec_(inf_->rec),
      work_(inf_->work) {
  source_pos_ = source.GetPosition();
  rec_.next_in = work_.data();
  // A reused inflater may still describe input left by its previous stream.
  rec_.avail_in = 0;
  init_ok_ = inf_->ok;
  plus.options = static_cast<std::uint16_t>(cipher) << 8;
}

TDecompressStream::~TDecompressStream() {
  // After a failed initialisation the source is left where it stands and the inflater is not
  // handed back.
  if (!init_ok_) return;
  // The source stands right after the deflate data taken.
  const std::int64_t unread = rec_.avail_in + inflateUnusedInput(&rec_);
  // If the source stands at 1000 and 40 bytes are unread, it goes back to 960.
  if (unread > 0 && source_) source_->Seek(source_->GetPosition() - unread, soBeginning);
  ctx_.SpareInflater = std::move(inf_);
}

// The requested output size also caps each refill, so a small read does not pull a full work
// buffer from the source; the loop refills as often as needed.
std::int32_t TDecompressStream::Read(void* buffer, std::int32_t count) {
  return ReadSome(buffer, count, INT64_MAX, count);
}

std::int32_t TDecompressStream::Read(void* buffer, std::int32_t in_count, std::int32_t out_count) {
  return ReadSome(buffer, in_count, std::max<std::int32_t>(in_count, 0), out_count);
}

// Alternates refills and decoder calls until the output is full, the deflate stream ends or the
// budget runs out. Those three outcomes all return out_count, so the true amount is the growth of
// TotalOut().
std::int32_t TDecompressStream::ReadSome(void* buffer, std::int32_t refill, std::int64_t budget,
                                         std::int32_t out_count) {
  if (!init_ok_) return QRN_Z_STREAM_ERROR;
  if (out_count <= 0) return 0;
  if (EndOfData()) return out_count;
  rec_.next_out = static_cast<std::uint8_t*>(buffer);
  rec_.avail_out = static_cast<std::uint32_t>(out_count);
  // Other code may have moved the shared source since the last refill.
  if (source_->GetPosition() != source_pos_) source_->SetPosition(source_pos_);
  bool moved = false;
  while (rec_.avail_out > 0) {
    if (rec_.avail_in == 0) {
      // With refill and budget both 200000, the first read asks for 131070 bytes; if it is filled,
      // the next asks for the remaining 68930.
      const auto want = static_cast<std::int32_t>(
          std::min<std::int64_t>({std::max<std::int32_t>(refill, 0), kWorkSize, budget}));
      // This call's share of the source is used up: what it made so far is the result.
      if (want == 0 && moved) break;
      // With nothing left to read, the decoder still gets a call, since it may hold output that
      // did not fit earlier.
      const std::int32_t got = want > 0 ? source_->Read(work_.data(), want) : 0;
      rec_.next_in = work_.data();
      source_pos_ = source_->GetPosition();
      if (got > 0) {
        budget -= got;
        rec_.avail_in = static_cast<std::uint32_t>(got);
        // A chunk is deciphered once, as it arrives, because the key stream moves on with it. The
        // range test relies on the AES values being consecutive in the enumeration.
        if (cipher_ >= emAES2_128 && cipher_ <= emAES2_256)
          qrnDecryptBuf(ctx_, work_.data(), rec_.avail_in);
        else if (cipher_ == emZIP_v2)
          qrnDecodeBuf(ctx_, false, work_.data(), rec_.avail_in);
        Progress(*this);
      }
    }
    const std::uint32_t before_in = rec_.avail_in, before_out = rec_.avail_out;
    const int r = _inflate(&rec_, 0);
    if (r == QRN_Z_STREAM_END) {
      plus.options |= 1;
      break;
    }
    if (r < 0) return r;
    // No input was available and no output came, so another round would change nothing and the
    // loop would not end.
    if (before_in == 0 && rec_.avail_in == 0 && before_out == rec_.avail_out) return QRN_Z_BUF_ERROR;
    if (before_in != rec_.avail_in || before_out != rec_.avail_out) moved = true;
  }
  return out_count;
}

std::int64_t TDecompressStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (offset < INT32_MIN || offset > INT32_MAX) throw ERangeError();
  if (origin == soBeginning && offset == 0) {
    inflateReset(&rec_);
    rec_.next_in = work_.data();
    rec_.avail_in = 0;
    // Clears the end-of-data flag but keeps the cipher in the high byte.
    plus.options &= 0xFF00;
    source_->SetPosition(0);
    source_pos_ = 0;
    return 0;
  }
  // A skip of -1 means no movement: backward targets other than 0 and seeks from the end just
  // report the current output position.
  std::int64_t skip = -1;
  if (origin == soCurrent && offset >= 0) skip = offset;
  if (origin == soBeginning && offset > static_cast<std::int64_t>(rec_.total_out))
    skip = offset - static_cast<std::int64_t>(rec_.total_out);
  if (skip > 0) {
    std::array<std::uint8_t, 4096> buf{};
    while (skip > 0 && !EndOfData()) {
      // Skipping 9000 bytes takes reads of 4096, 4096 and 808.
      const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(skip, buf.size()));
      // Read returns n even when the data ends early, so a different result is an error code; the
      // loop condition handles the end.
      if (Read(buf.data(), n) != n) throw EReadError();
      skip -= n;
    }
  }
  return static_cast<std::int64_t>(rec_.total_out);
}

TCalcStreamCRC::TCalcStreamCRC(TStream32& source, const Notify& progress, qrn_stream_plus& plus, int crc_kind,
                               std::int64_t count)
    : plus_(plus), kind_(crc_kind), crc_(crc_kind == 16 ? 0 : CRC_MASK) {
  // The cancel flag and progress method must be set before CopyFrom, which does the copying inside
  // this constructor and delivers the data to Write below.
  CancelRef = plus.cancel;
  ProgressEvent = progress;
  CopyFrom(source, count);
}

std::int32_t TCalcStreamCRC::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  if (kind_ == 16)
    Crc16_buf(buffer, static_cast<std::size_t>(count), crc_);
  else
    Crc32_buf(buffer, static_cast<std::size_t>(count), crc_);
  if (ActiveProgress) {
    // The counter is lowered first so that the progress method sees the piece as done.
    if (plus_.bytes_left) *plus_.bytes_left -= count;
    Progress(*this);
  }
  return count;
}

std::uint32_t CalcStreamCRC32(TStream32& stream, qrn_stream_plus& plus, const TStream32::Notify& progress,
                              std::int64_t count) {
  TCalcStreamCRC calc(stream, progress, plus, 32, count);
  stream.SetPosition(0);
  return calc.Crc();
}

std::uint32_t CalcStreamCRC16(TStream32& stream, qrn_stream_plus& plus, std::int64_t count) {
  TCalcStreamCRC calc(stream, {}, plus, 16, count);
  stream.SetPosition(0);
  return calc.Crc();
}

namespace {

// Copies the whole source (from its current position) through `f` in chunks.
template <class F>
void ForEachChunk(TStream32& source, F&& f) {
  std::vector<std::uint8_t> buf(65536);
  for (;;) {
    const std::int32_t got = source.Read(buf.data(), static_cast<std::int32_t>(buf.size()));
    // A negative result from the source ends the copy just as an empty read does, without an
    // error.
    if (got <= 0) break;
    f(buf.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

// No cipher header is expected here: the first source byte is deciphered as data.
TDecryptStream::TDecryptStream(EngineContext& ctx, TStream32& source, const std::string& password,
                               TStream32& target) {
  if (!password.empty()) {
    seed_keys(ctx, password);
    ForEachChunk(source, [&](std::uint8_t* p, std::size_t n) {
      qrnDecodeBuf(ctx, false, p, n);
      target.WriteBuffer(p, static_cast<std::int32_t>(n));
    });
  }
  target.SetPosition(0);
}

TDecryptStreamCRC::TDecryptStreamCRC(EngineContext& ctx, TStream32& source, std::uint32_t crc,
                                     const std::string& password, TStream32& target) {
  std::array<std::uint8_t, 24> header{};
  // The header goes to positions 12 to 23, where decrypt_pw looks for it. Flags of 0 select the
  // CRC's high byte for the check, so the time is passed as 0. A short header fails before the
  // keys are touched.
  if (source.Read(header.data() + 12, 12) == 12 && decrypt_pw(ctx, header, 0, crc, 0, password)) {
    verified_ = true;
    ForEachChunk(source, [&](std::uint8_t* p, std::size_t n) {
      qrnDecodeBuf(ctx, false, p, n);
      target.WriteBuffer(p, static_cast<std::int32_t>(n));
    });
  }
  target.SetPosition(0);
}

TEncryptStream::TEncryptStream(EngineContext& ctx, TStream32& source, bool write_header, const std::string& password,
                               std::int64_t size, TStream32& target) {
  // The header contains the CRC, so the source is read twice: once to compute it, then again from
  // this position to encipher.
  const std::int64_t start = source.GetPosition();
  qrn_stream_plus plus;
  TCalcStreamCRC calc(source, {}, plus, 32, size);
  const std::uint32_t crc = ~calc.Crc();
  source.SetPosition(start);
  // Built even when it is not written, because this call seeds the keys and advances them past the
  // 12 header bytes.
  const std::string head = qrnEncryptHead(ctx, password, crc);
  if (write_header) target.WriteBuffer(head.data(), static_cast<std::int32_t>(head.size()));
  std::int64_t left = size;
  ForEachChunk(source, [&](std::uint8_t* p, std::size_t n) {
    // A size of 100000 takes 65536 bytes, then 34464, then nothing from later chunks. A size of 0
    // sets no limit.
    if (size > 0) n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), left));
    if (n == 0) return;
    qrnEncodeBuf(ctx, false, p, n);
    target.WriteBuffer(p, static_cast<std::int32_t>(n));
    left -= static_cast<std::int64_t>(n);
  });
  target.SetPosition(0);
}

}  // namespace kavelin::archive
