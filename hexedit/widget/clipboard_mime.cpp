/*
 * Carries the hex control's data to and from Qt's QMimeData. Going out, MakeHexMimeData packs
 * copied bytes as the control's own block plus plain text. Coming in, MimeDataSource wraps a
 * payload it only points to, so that payload must outlive it. Offers and Block look formats up
 * through MimeTypesOf, except that text and files have paths of their own.
 */
#include "hexedit/widget/clipboard_mime.h"

#include <QUrl>

#include "hexedit/clipboard_formats.h"
#include "platform/codepage.h"

namespace kavelin {

using hex::THexClipFormat;

// Where several types are listed, order is preference: Block returns the data of the first one
// present. Both text formats share text/plain, and Block tells them apart by encoding.
QStringList MimeTypesOf(THexClipFormat format) {
  switch (format) {
    case THexClipFormat::Private: return {kHexClipboardMimeType};
    case THexClipFormat::RegEditHexData: return {kRegEditHexDataMimeType};
    case THexClipFormat::HDrop: return {QStringLiteral("text/uri-list")};
    case THexClipFormat::Text:
    case THexClipFormat::UnicodeText: return {QStringLiteral("text/plain")};
    case THexClipFormat::RichText:
      return {QStringLiteral("text/rtf"), QStringLiteral("application/rtf"),
              QStringLiteral("application/x-qt-windows-mime;value=\"Rich Text Format\"")};
    case THexClipFormat::Tiff: return {QStringLiteral("image/tiff")};
    case THexClipFormat::Wave: return {QStringLiteral("audio/wav"), QStringLiteral("audio/x-wav")};
    default: return {};
  }
}

// The result has no parent, so the caller must hand it to an owner such as the clipboard or a
// QDrag.
QMimeData* MakeHexMimeData(const hex::HexCopyData& data) {
  auto* mime = new QMimeData;
  const std::string block = hex::MakeHexClipboardBlock(data.Bytes);
  mime->setData(kHexClipboardMimeType, QByteArray(block.data(), static_cast<qsizetype>(block.size())));
  // The text is what the bytes say in the Windows code page (hex digits are plain ASCII).
  const std::string text = hex::CopyTextBytes(data.Bytes, data.HexText, data.SwapNibbles);
  mime->setText(QString::fromStdString(codepage::AnsiToUtf8(text)));
  return mime;
}

bool MimeDataSource::Offers(THexClipFormat format) const {
  if (!mime_) return false;
  // A URI list may hold web links alone, so files count as offered only when at least one local
  // path comes out of it.
  if (format == THexClipFormat::HDrop) return !Files().empty();
  for (const QString& type : MimeTypesOf(format)) {
    if (mime_->hasFormat(type)) return true;
  }
  return false;
}

std::optional<std::string> MimeDataSource::Block(THexClipFormat format) const {
  if (!mime_) return std::nullopt;
  if (format == THexClipFormat::Text || format == THexClipFormat::UnicodeText) {
    if (!mime_->hasText()) return std::nullopt;
    const QString text = mime_->text();
    if (format == THexClipFormat::Text) {
      // Text blocks end in a zero as Windows clipboard text does, so even an empty text gives one
      // byte here.
      return codepage::Utf8ToAnsi(text.toStdString()) + '\0';
    }
    std::string block;
    // Writes UTF-16 low byte first: "A" (0x0041) becomes 41 00, and two zero bytes then end the
    // block.
    for (QChar c : text) {
      block.push_back(static_cast<char>(c.unicode() & 0xFF));
      block.push_back(static_cast<char>(c.unicode() >> 8));
    }
    return block + std::string(2, '\0');
  }
  for (const QString& type : MimeTypesOf(format)) {
    if (mime_->hasFormat(type)) {
      const QByteArray bytes = mime_->data(type);
      return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
  }
  return std::nullopt;
}

std::vector<std::string> MimeDataSource::Files() const {
  std::vector<std::string> files;
  if (!mime_ || !mime_->hasUrls()) return files;
  for (const QUrl& url : mime_->urls()) {
    if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
  }
  return files;
}

}  // namespace kavelin
