/*
 * Puts a 14-byte file header before a bitmap held in memory, working out from the bitmap's own
 * header where its pixels start, and separately caps what QImageReader may allocate.
 */
#include "platform/qt/dib.h"

#include <QImageReader>
#include <QtEndian>

#include "platform/imagekit/image_kit.h"

namespace kavelin {

void LimitImageReaderAllocation() {
  static const bool done = [] {
    // 32-bit pixels: the cap in bytes, in the megabytes QImageReader counts in.
    QImageReader::setAllocationLimit(static_cast<int>(kMaxImagePixels * 4 / (1024 * 1024)));
    return true;
  }();
  (void)done;
}

QByteArray DibAsBmp(std::string_view dib) {
  if (dib.size() < 16) return {};
  const auto le16 = [&](std::size_t at) { return qFromLittleEndian<quint16>(dib.data() + at); };
  const auto le32 = [&](std::size_t at) { return qFromLittleEndian<quint32>(dib.data() + at); };
  const quint64 header = le32(0);
  quint64 colours = 0, entry = 4, masks = 0;
  if (header == 12) {  // a core header: 3-byte palette entries
    const int bits = le16(10);
    colours = bits <= 8 ? 1u << bits : 0;
    entry = 3;
  } else if (header >= 40 && dib.size() >= 36) {
    const int bits = le16(14);
    const quint32 compression = le32(16);
    colours = le32(32) ? le32(32) : (bits <= 8 ? 1u << bits : 0);
    // Longer headers hold the masks within themselves, so only the 40-byte one has them as extra
    // bytes ahead of the palette.
    if (header == 40) masks = compression == 3 ? 12 : compression == 6 ? 16 : 0;  // bit-field masks
  } else {
    return {};
  }
  // Summed in 64 bits so that a huge colour count cannot wrap past the check below. An 8-bit
  // bitmap with a 40-byte header and a zero colour count gives 14 + 40 + 0 + 256 * 4 = 1078.
  const quint64 offset = 14 + header + masks + colours * entry;
  if (offset > dib.size() + 14) return {};
  QByteArray bmp(14, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  qToLittleEndian<quint32>(static_cast<quint32>(14 + dib.size()), bmp.data() + 2);
  qToLittleEndian<quint32>(static_cast<quint32>(offset), bmp.data() + 10);
  bmp.append(dib.data(), static_cast<qsizetype>(dib.size()));
  return bmp;
}

}  // namespace kavelin
