// The extended hex control's clipboard formats as MIME types. This is the one place that names
// them: the control's own block travels under its registered name in the form Qt gives named
// clipboard formats on every platform (on Windows it is the registered format of that name), text
// is text/plain in UTF-8 and files are text/uri-list. Formats that only exist as Windows objects
// (bitmaps, palettes, metafiles, OEM text, locales, virtual files) are not offered or read.
#pragma once

#include <QMimeData>
#include <QString>
#include <QStringList>

#include "hexedit/hex_editor_ex.h"

namespace kavelin {

inline const QString kHexClipboardMimeType =
    QStringLiteral("application/x-qt-windows-mime;value=\"THexEditorEx Clipboard Format\"");
inline const QString kRegEditHexDataMimeType = QStringLiteral("application/x-qt-windows-mime;value=\"RegEdit_HexData\"");

// The MIME types that carry a format here (empty for formats this platform does not have).
QStringList MimeTypesOf(hex::THexClipFormat format);

// What a copy or a drag puts out: the control's block and the text.
QMimeData* MakeHexMimeData(const hex::HexCopyData& data);

// A MIME payload seen as the control's data source.
class MimeDataSource : public hex::HexDataSource {
 public:
  explicit MimeDataSource(const QMimeData* mime) : mime_(mime) {}
  bool Offers(hex::THexClipFormat format) const override;
  std::optional<std::string> Block(hex::THexClipFormat format) const override;
  std::vector<std::string> Files() const override;

 private:
  const QMimeData* mime_;
};

}  // namespace kavelin
