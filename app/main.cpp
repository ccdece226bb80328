#include <QApplication>

#include "app/unit1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kavelin Orvo"));
  kavelin::TForm1 form;
  form.showMaximized();
  return QApplication::exec();
}
