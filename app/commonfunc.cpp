#include "app/commonfunc.h"

#include <QFile>

#include "platform/codepage.h"

namespace kavelin {

QString ReadTextFile(const QString& path, bool* ok) {
  if (ok) *ok = false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = file.readAll();
  if (ok) *ok = true;
  if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xFE) {
    std::u16string units = codepage::Utf16LeBytesToUnits(std::string_view(data.constData() + 2, data.size() - 2));
    units.resize(std::min(units.size(), units.find(u'\0')));
    return QString::fromStdU16String(units);
  }
  const qsizetype end = data.indexOf('\0');
  const std::string_view bytes(data.constData(), end < 0 ? data.size() : end);
  return QString::fromStdString(codepage::AnsiToUtf8(bytes));
}

}  // namespace kavelin
