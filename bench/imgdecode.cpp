// imgdecode IN OUT.png: decodes IN the way the image panel does (the viewer chosen by IN's
// extension: the picture registry, the image kit or the PSD reader; the first page of a TIFF) and
// writes the picture as PNG. Exit 0 when written; 1 with a message when the panel would show
// nothing; 2 when IN's extension selects no picture viewer; 3 when OUT cannot be written.
#include <QGuiApplication>
#include <QImageWriter>
#include <cstdio>
#include <cstdlib>

#include "app/dispatch.h"
#include "app/picture_load.h"
#include "imaging/gif/qt/gif_graphic.h"
#include "platform/qt/save_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: imgdecode IN OUT.png\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  kavelin::RegisterGIFImage();
  const QString in = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  const auto target = kavelin::TargetForExtension(kavelin::LowerExtension(in));
  if (!target || target->slot != kavelin::ViewerSlot::Image) {
    std::fprintf(stderr, "imgdecode: %s: the extension selects no picture viewer\n", argv[1]);
    return 2;
  }
  kavelin::LoadedPicture loaded;
  try {
    loaded = kavelin::LoadPicture(in, target->image.kind, target->image.page, target->image.code);
  } catch (const kavelin::EInvalidGraphic& e) {
    std::fprintf(stderr, "imgdecode: %s: %s\n", argv[1], e.what());
    return 1;
  }
  const QImage image = loaded.graphic ? loaded.graphic->ToImage() : loaded.image;
  if (loaded.outcome != kavelin::LoadedPicture::Outcome::Shown || image.isNull()) {
    std::fprintf(stderr, "imgdecode: %s: nothing to show: %s\n", argv[1],
                 loaded.error.isEmpty() ? "no picture" : loaded.error.toLocal8Bit().constData());
    return 1;
  }
  kavelin::SaveFile file(out);
  QImageWriter writer(&file, "png");
  if (!file.open(QIODevice::WriteOnly) || !writer.write(image) || !file.commit()) {
    std::fprintf(stderr, "imgdecode: cannot write %s\n", argv[2]);
    return 3;
  }
  return 0;
}
