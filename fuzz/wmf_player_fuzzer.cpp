// The WMF player on arbitrary bytes: the frame read, then a play into a picture of the frame's
// size (bounded) or of a small size of its own, each pass with a deadline of its own. Every
// input is read or refused and played to its end or its deadline, and the picture keeps its
// size.
#include <QGuiApplication>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/qt/wmf_player.h"

// Fontconfig keeps what it reads of the fonts where the leak checker does not see it held.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Text is drawn with the fonts fontconfig finds, which needs an application.
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  new QGuiApplication(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavelin;
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  WmfFrame frame;
  QString error;
  if (ReadWmfFrame(bytes, &frame, &error, QDeadlineTimer(1000)) != WmfReadResult::Read) return 0;
  if (frame.size.isEmpty()) __builtin_trap();
  QSize shown = frame.size.boundedTo(QSize(256, 256)) == frame.size ? frame.size : frame.size.scaled(256, 256, Qt::KeepAspectRatio);
  if (size > 0 && (data[size - 1] & 1)) shown = QSize(1 + data[size - 1] % 37, 1 + data[0] % 23);
  QImage image(shown.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  image.fill(Qt::white);
  const QSize before = image.size();
  PlayWmf(bytes, frame, image, QDeadlineTimer(1000));
  if (image.size() != before || image.format() != QImage::Format_RGB32) __builtin_trap();
  return 0;
}
