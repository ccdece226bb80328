// Helpers for the GUI tests: a fresh program home per test, recorded message boxes and desktop
// calls, and waiting on the event loop for the file system models.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/qt/desktop_services.h"
#include "platform/qt/message_box.h"
#include "tests/support/test_support.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace kavelin::test {

// Records what the program asks of the desktop.
class FakeDesktop : public DesktopServices {
 public:
  bool OpenUrl(const QUrl& url) override {
    opened.push_back(url);
    return open_result;
  }
  bool MoveToTrash(const QString& path, QString* error) override {
    trashed.push_back(path);
    if (!trash_result && error) *error = QStringLiteral("no trash here");
    return trash_result;
  }
  bool SetWallpaper(const QString& bitmap, WallpaperStyle, QString*) override {
    wallpapers.push_back(bitmap);
    return false;
  }

  std::vector<QUrl> opened;
  std::vector<QString> wallpapers;
  std::vector<QString> trashed;
  bool open_result = true;
  bool trash_result = true;
};

// A question box as the program would have shown it.
struct BoxRecord {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
  QMessageBox::StandardButton escape_button = QMessageBox::NoButton;
};

inline BoxRecord ReadBox(QMessageBox& box) {
  BoxRecord r;
  r.caption = box.windowTitle();
  r.text = box.text();
  r.icon = box.icon();
  r.buttons = box.standardButtons();
  r.default_button = box.standardButton(box.defaultButton());
  r.escape_button = box.standardButton(box.escapeButton());
  return r;
}

// A test with its own program home ($KAVELIN_HOME), its messages and question boxes recorded
// instead of shown, and the desktop replaced by a recorder.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* before = std::getenv("KAVELIN_HOME")) home_before_ = before;
    ::setenv("KAVELIN_HOME", home.path().c_str(), 1);
    SetMessageHandler([this](const MessageRecord& m) { messages.push_back(m); });
    SetMessageBoxHandler([this](QMessageBox& box) {
      boxes.push_back(ReadBox(box));
      return static_cast<int>(box_answer);
    });
    DesktopServices::SetInstance(&desktop);
  }
  // (The home goes with the test: a later test of another kind must not write its settings there,
  // which would make the folder again, left behind.)
  void TearDown() override {
    SetMessageHandler({});
    SetMessageBoxHandler({});
    DesktopServices::SetInstance(nullptr);
    if (home_before_) {
      ::setenv("KAVELIN_HOME", home_before_->c_str(), 1);
    } else {
      ::unsetenv("KAVELIN_HOME");
    }
  }

  // Runs the event loop until `done` holds (at most `ms`). The limit is generous because the file
  // system watcher and the thumbnail workers answer slowly on a loaded two-core CI machine; a
  // wait that succeeds returns at once.
  template <class F>
  static bool WaitFor(F done, int ms = 30000) {
    return QTest::qWaitFor(done, ms);
  }

  std::filesystem::path HomeFile(std::string_view relative) const { return home.path() / relative; }

  TempDir home;
  TempDir work;
  FakeDesktop desktop;
  std::vector<MessageRecord> messages;
  // The question boxes asked, each answered with `box_answer`.
  std::vector<BoxRecord> boxes;
  QMessageBox::StandardButton box_answer = QMessageBox::No;

 private:
  std::optional<std::string> home_before_;
};

}  // namespace kavelin::test
