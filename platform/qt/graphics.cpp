/*
 * Finds a picture class by file extension and loads through it. The registry fills itself with the
 * standard formats on first use, even when that use is a caller's own registration, which
 * therefore lands after them and wins for the same extension. Loading builds a fresh graphic, lets
 * it read the file and adopts it only on success.
 */
#include "platform/qt/graphics.h"

#include <QFileInfo>
#include <QPainter>
#include <map>

#include "platform/qt/picture_classes.h"

namespace kavelin {

namespace {
struct Registration {
  QString description;
  GraphicFactory factory;
};

std::map<QString, Registration>& Registry() {
  static std::map<QString, Registration> registry;
  static bool standard = false;
  if (!standard) {
    standard = true;  // before registering: RegisterStandardGraphics comes back here
    RegisterStandardGraphics();
  }
  return registry;
}
}  // namespace

QString PixelFormatText(TPixelFormat format) {
  static const char* const kTexts[] = {"Device", "1bit", "4bit", "8bit", "15bit", "16bit", "24bit", "32bit", "Custom"};
  const int i = static_cast<int>(format);
  // The table follows the enum's numbers, so pf24bit (6) gives "24bit"; a number outside 0 to 8
  // gives a null string.
  return i >= 0 && i <= 8 ? QString::fromLatin1(kTexts[i]) : QString();
}

void TGraphic::Draw(QPainter& painter, const QRectF& target) const { painter.drawImage(target, ToImage()); }

void TPicture::RegisterFileFormat(const QString& extension, const QString& description, GraphicFactory factory) {
  Registry()[extension.toLower()] = {description, std::move(factory)};
}

// A standard format removed here stays removed, since the standard set is registered only once.
void TPicture::UnregisterFileFormat(const QString& extension) { Registry().erase(extension.toLower()); }

std::unique_ptr<TGraphic> TPicture::CreateGraphic(const QString& extension) {
  auto& registry = Registry();
  auto it = registry.find(extension.toLower());
  // An empty factory counts as an unknown extension; calling it would throw
  // std::bad_function_call.
  if (it == registry.end() || !it->second.factory) return nullptr;
  return it->second.factory();
}

std::vector<QString> TPicture::RegisteredFormats() {
  std::vector<QString> formats;
  for (const auto& [extension, registration] : Registry()) formats.push_back(extension + ": " + registration.description);
  return formats;
}

void TPicture::LoadFromFile(const QString& path, const DecodeStop& stop) {
  const QString extension = QFileInfo(path).suffix();
  std::unique_ptr<TGraphic> graphic = CreateGraphic(extension);
  if (!graphic) throw EInvalidGraphic(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
  graphic->Stop = stop;
  // A throw here destroys only the new graphic, so the picture held before survives.
  graphic->LoadFromFile(path);
  // The stop may refer to a flag that ends with the load.
  graphic->Stop = DecodeStop();
  graphic_ = std::move(graphic);
}

}  // namespace kavelin
