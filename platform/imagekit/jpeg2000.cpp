// JPEG 2000 through OpenJPEG: a JP2 file or a bare code stream (.j2k, .jpc), whichever the data
// holds. One or two components are grey (and alpha), three or more colour (and alpha); any sample
// precision, signed or not, subsampled components included.
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/imagekit/decoder.h"

namespace kavelin::imagekit {
namespace {

constexpr std::uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kCodeStreamSignature[] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC then SIZ
// OpenJPEG keeps every component whole as 32-bit samples while it decodes and offers no memory
// limit of its own, so the kit bounds the components it may ask for.
constexpr std::uint32_t kMaxComponents = 16;
constexpr std::uint64_t kMaxSamples = 4 * kMaxImagePixels;

// Small enough that a tiled picture is read about a tile at a time (OpenJPEG's own default is a
// megabyte), a copy from memory all the same.
constexpr OPJ_SIZE_T kReadPiece = OPJ_SIZE_T{64} << 10;

struct MemoryStream {
  Bytes data;
  std::size_t pos = 0;
  StopFlag stop = nullptr;
};

// OpenJPEG reads the file a piece (kReadPiece, or a tile's data whole) at a time and decodes a
// tile once it has read it: a read that fails here, once the decode is told to stop, ends the
// decode before the next tile.
OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T length, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (StopAsked(s->stop)) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(length, s->data.size() - s->pos);
  if (n == 0) return static_cast<OPJ_SIZE_T>(-1);
  std::memcpy(buffer, s->data.data() + s->pos, n);
  s->pos += n;
  return n;
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T length, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (length < 0) {
    const auto back = static_cast<std::size_t>(std::min<OPJ_OFF_T>(-length, static_cast<OPJ_OFF_T>(s->pos)));
    s->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(length), s->data.size() - s->pos));
  s->pos += n;
  return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL StreamSeek(OPJ_OFF_T offset, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (offset < 0 || static_cast<std::uint64_t>(offset) > s->data.size()) return OPJ_FALSE;
  s->pos = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

struct Messages {
  std::string error;
};
void OnError(const char* message, void* user) {
  auto* m = static_cast<Messages*>(user);
  if (m->error.empty()) {
    m->error = message;
    while (!m->error.empty() && (m->error.back() == '\n' || m->error.back() == ' ')) m->error.pop_back();
  }
}
void OnQuiet(const char*, void*) {}

// Owns what OpenJPEG hands out.
struct Session {
  opj_stream_t* stream = nullptr;
  opj_codec_t* codec = nullptr;
  opj_image_t* image = nullptr;
  ~Session() {
    if (image) opj_image_destroy(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
  }
};

// One component as read at picture position (x, y): nearest sample, scaled to 0..255.
class ComponentReader {
 public:
  ComponentReader(const opj_image_comp_t& c, const opj_image_t& image) : c_(c) {
    const std::uint64_t range = (std::uint64_t{1} << std::min<std::uint32_t>(c.prec, 32)) - 1;
    range_ = std::max<std::uint64_t>(range, 1);
    offset_ = c.sgnd && c.prec > 0 ? std::int64_t{1} << (std::min<std::uint32_t>(c.prec, 32) - 1) : 0;
    image_x0_ = image.x0;
    image_y0_ = image.y0;
  }
  // Raw sample, made unsigned (0..range).
  std::int64_t Raw(std::uint32_t x, std::uint32_t y) const {
    const std::uint64_t gx = (std::uint64_t{image_x0_} + x) / c_.dx, gy = (std::uint64_t{image_y0_} + y) / c_.dy;
    const std::uint64_t cx = std::min<std::uint64_t>(gx > c_.x0 ? gx - c_.x0 : 0, c_.w - 1);
    const std::uint64_t cy = std::min<std::uint64_t>(gy > c_.y0 ? gy - c_.y0 : 0, c_.h - 1);
    return std::int64_t{c_.data[cy * c_.w + cx]} + offset_;
  }
  std::uint32_t Scale(std::int64_t v) const {
    const std::uint64_t clamped = v < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(v), range_);
    return static_cast<std::uint32_t>((clamped * 255 + range_ / 2) / range_);
  }
  std::uint32_t At(std::uint32_t x, std::uint32_t y) const { return Scale(Raw(x, y)); }
  double Half() const { return static_cast<double>(range_ + 1) / 2; }

 private:
  const opj_image_comp_t& c_;
  std::uint64_t range_ = 255;
  std::int64_t offset_ = 0;
  std::uint32_t image_x0_ = 0, image_y0_ = 0;
};

bool ToPicture(const opj_image_t& image, Picture& out, std::string& error, StopFlag stop) {
  if (image.numcomps == 0 || image.comps == nullptr) return Fail(error, "JPEG 2000: no components");
  const std::uint32_t used = std::min<std::uint32_t>(image.numcomps, 4);
  for (std::uint32_t i = 0; i < used; ++i) {
    const opj_image_comp_t& c = image.comps[i];
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec == 0 || c.prec > 32)
      return Fail(error, "JPEG 2000: a component was not decoded");
  }
  if (image.x1 <= image.x0 || image.y1 <= image.y0) return Fail(error, "JPEG 2000: empty picture");
  if (!AllocatePicture(out, image.x1 - image.x0, image.y1 - image.y0, kMaxImagePixels, error, Fill::WrittenByDecoder))
    return false;

  const bool colour = used >= 3;
  const bool has_alpha = (used == 2 || used == 4) && image.color_space != OPJ_CLRSPC_CMYK;
  const bool ycc = colour && image.color_space == OPJ_CLRSPC_SYCC;
  const bool cmyk = used == 4 && image.color_space == OPJ_CLRSPC_CMYK;
  ComponentReader c0(image.comps[0], image);
  ComponentReader c1(image.comps[used > 1 ? 1 : 0], image);
  ComponentReader c2(image.comps[used > 2 ? 2 : 0], image);
  ComponentReader c3(image.comps[used - 1], image);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    if (StopAsked(stop)) return Fail(error, kDecodeStopped);
    std::uint32_t* row = out.Row(y);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t a = has_alpha ? c3.At(x, y) : 0xFF;
      if (!colour) {
        row[x] = (Grey(c0.At(x, y)) & 0x00FFFFFF) | (a << 24);
      } else if (ycc) {
        const double luma = static_cast<double>(c0.Raw(x, y));
        const double cb = static_cast<double>(c1.Raw(x, y)) - c1.Half();
        const double cr = static_cast<double>(c2.Raw(x, y)) - c2.Half();
        auto channel = [&](double v) { return c0.Scale(static_cast<std::int64_t>(std::lround(v))); };
        row[x] = Argb(channel(luma + 1.402 * cr), channel(luma - 0.344136 * cb - 0.714136 * cr),
                      channel(luma + 1.772 * cb), a);
      } else if (cmyk) {
        const std::uint32_t k = 255 - c3.At(x, y);
        row[x] = Argb((255 - c0.At(x, y)) * k / 255, (255 - c1.At(x, y)) * k / 255, (255 - c2.At(x, y)) * k / 255);
      } else {
        row[x] = Argb(c0.At(x, y), c1.At(x, y), c2.At(x, y), a);
      }
    }
  }
  return true;
}

}  // namespace

bool DecodeJpeg2000(Bytes data, Picture& out, std::string& error, StopFlag stop) {
  OPJ_CODEC_FORMAT format;
  if (data.size() >= sizeof kJp2Signature && std::memcmp(data.data(), kJp2Signature, sizeof kJp2Signature) == 0) {
    format = OPJ_CODEC_JP2;
  } else if (data.size() >= sizeof kCodeStreamSignature &&
             std::memcmp(data.data(), kCodeStreamSignature, sizeof kCodeStreamSignature) == 0) {
    format = OPJ_CODEC_J2K;
  } else {
    return Fail(error, "JPEG 2000: not a JPEG 2000 file");
  }
  MemoryStream memory{data, 0, stop};
  Messages messages;
  Session s;
  s.stream = opj_stream_create(kReadPiece, OPJ_TRUE);
  s.codec = opj_create_decompress(format);
  if (!s.stream || !s.codec) return Fail(error, "JPEG 2000: cannot set up the decoder");
  opj_stream_set_user_data(s.stream, &memory, nullptr);
  opj_stream_set_user_data_length(s.stream, data.size());
  opj_stream_set_read_function(s.stream, StreamRead);
  opj_stream_set_skip_function(s.stream, StreamSkip);
  opj_stream_set_seek_function(s.stream, StreamSeek);
  opj_set_error_handler(s.codec, OnError, &messages);
  opj_set_warning_handler(s.codec, OnQuiet, nullptr);
  opj_set_info_handler(s.codec, OnQuiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  auto failed = [&](const char* what) {
    return Fail(error, std::string("JPEG 2000: ") + (messages.error.empty() ? what : messages.error));
  };
  if (!opj_setup_decoder(s.codec, &parameters)) return failed("cannot set up the decoder");
  // A large picture decodes several times faster on the machine's cores (OpenJPEG uses one
  // otherwise); should the threads not start, it decodes on this one.
  if (const unsigned cores = std::thread::hardware_concurrency(); cores > 1)
    opj_codec_set_threads(s.codec, static_cast<int>(std::min(cores, 8u)));
  if (!opj_read_header(s.stream, s.codec, &s.image) || !s.image) return failed("bad header");

  // Everything OpenJPEG will allocate follows from the header: check it before decoding.
  const opj_image_t& header = *s.image;
  if (header.x1 <= header.x0 || header.y1 <= header.y0) return Fail(error, "JPEG 2000: empty picture");
  const std::uint64_t width = header.x1 - header.x0, height = header.y1 - header.y0;
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels)
    return Fail(error, "JPEG 2000: the picture is larger than the pixel limit");
  if (header.numcomps == 0 || header.numcomps > kMaxComponents) return Fail(error, "JPEG 2000: unsupported component count");
  std::uint64_t samples = 0;
  for (std::uint32_t i = 0; i < header.numcomps; ++i) {
    const opj_image_comp_t& c = header.comps[i];
    if (c.dx == 0 || c.dy == 0) return Fail(error, "JPEG 2000: bad component sampling");
    samples += (width + c.dx - 1) / c.dx * ((height + c.dy - 1) / c.dy);
  }
  if (samples > kMaxSamples) return Fail(error, "JPEG 2000: the picture is larger than the pixel limit");

  // OpenJPEG decodes a tile whole once it has read its data, and a picture in one tile (its
  // encoder's default, and ImageMagick's) is one such piece, seconds long for a large one: it
  // waits for its turn among the work that cannot stop (DecodeStop::WaitForTurn), holding what
  // OpenJPEG will (every sample as 32 bits, and the code stream read in).
  bool decoded = false;
  {
    const std::optional<UnstoppableRoom::Turn> turn =
        stop ? stop->WaitForTurn(samples * sizeof(OPJ_INT32) + data.size()) : UnstoppableRoom::Turn{};
    if (!turn) return Fail(error, kDecodeStopped);
    decoded = opj_decode(s.codec, s.stream, s.image) && opj_end_decompress(s.codec, s.stream);
  }
  // A decode cut short by a stop may even say it succeeded, with the tiles not read left blank.
  if (StopAsked(stop)) return Fail(error, kDecodeStopped);
  if (!decoded) return failed("bad picture data");
  return ToPicture(*s.image, out, error, stop);
}

}  // namespace kavelin::imagekit
