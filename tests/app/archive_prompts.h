// Answers for the questions of the archive panel and its dialogs, recorded as they are asked.
#pragma once

#include <QDialog>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/prompts.h"
#include "tests/support/gui_support.h"

namespace kavelin::test {

class RecordedPrompts : public Prompts {
 public:
  struct Question {
    QString kind;  // "confirm", "retry", "input", "file", "modal"
    QString caption;
    QString text;
  };

  bool Confirm(QWidget*, const QString& caption, const QString& text, bool warning) override {
    asked.push_back({warning ? QStringLiteral("warning") : QStringLiteral("confirm"), caption, text});
    return Take(confirm_answers, false);
  }
  bool Retry(QWidget*, const QString& caption, const QString& text) override {
    asked.push_back({QStringLiteral("retry"), caption, text});
    return Take(retry_answers, false);
  }
  std::optional<QString> Input(QWidget*, const QString& caption, const QString& prompt, const QString& initial,
                               bool masked) override {
    asked.push_back({masked ? QStringLiteral("password") : QStringLiteral("input"), caption, prompt + '|' + initial});
    return Take(input_answers, std::optional<QString>());
  }
  QString OpenFile(QWidget*, const QString& caption, const QString& start) override {
    asked.push_back({QStringLiteral("file"), caption, start});
    if (while_file_asked) while_file_asked();
    return Take(file_answers, QString());
  }
  int Modal(QDialog& dialog) override {
    asked.push_back({QStringLiteral("modal"), dialog.windowTitle(), {}});
    // Shown as the real call shows it, so that its activation handlers run.
    dialog.show();
    const int result = modal_answers.empty() ? int(QDialog::Rejected) : Take(modal_answers, std::function<int(QDialog&)>())(dialog);
    dialog.hide();
    return result;
  }

  std::vector<Question> asked;
  std::deque<bool> confirm_answers;
  std::deque<bool> retry_answers;
  std::deque<std::optional<QString>> input_answers;
  std::deque<QString> file_answers;
  // Runs while the file question is open (as the user would take time to answer).
  std::function<void()> while_file_asked;
  // Each modal dialog gets the next function, which may fill it and gives the result code.
  std::deque<std::function<int(QDialog&)>> modal_answers;

 private:
  template <class T, class D>
  static T Take(std::deque<T>& queue, D fallback) {
    if (queue.empty()) return fallback;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
  }
};

// A GUI test whose questions are answered by a RecordedPrompts.
class PromptedTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    SetPrompts(&prompts);
  }
  void TearDown() override {
    SetPrompts(nullptr);
    GuiTest::TearDown();
  }
  RecordedPrompts prompts;
};

}  // namespace kavelin::test
