// main() of the GUI tests: one QApplication for the whole run (offscreen unless a test is started
// under Xvfb), the C locale so that dates and numbers read the same on every machine, and a fresh
// program home.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <cstdlib>

#include "tests/support/test_support.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  kavelin::test::TempDir home;
  ::setenv("KAVELIN_HOME", home.path().c_str(), 1);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
