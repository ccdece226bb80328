// The engine's host in the program: a worker's question is asked on the GUI thread while the
// worker waits, and cancelling the questions never leaves the GUI thread waiting for a worker.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <future>
#include <thread>

#include "app/qrn_qt_host.h"
#include "tests/app/archive_prompts.h"
#include "tests/support/gui_support.h"

namespace kavelin {
namespace {

class QtHostTest : public test::PromptedTest {
 protected:
  QtArchiveHost host{nullptr};
};

TEST_F(QtHostTest, AWorkersQuestionIsAnsweredOnTheGuiThread) {
  QThread* gui = QThread::currentThread();
  std::atomic<bool> asked_on_gui{false};
  auto answer = std::async(std::launch::async, [&] {
    return host.Ask<int>([&] {
      asked_on_gui = QThread::currentThread() == gui;
      return 7;
    }, -1);
  });
  ASSERT_TRUE(WaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), 7);
  EXPECT_TRUE(asked_on_gui);
  EXPECT_FALSE(host.QuestionPending());
}

TEST_F(QtHostTest, TheEnginesQuestionsGoToTheBoxesFromAWorker) {
  prompts.confirm_answers = {true};
  auto yes = std::async(std::launch::async, [&] { return host.AskYesNo("Quarn", "Overwrite?"); });
  ASSERT_TRUE(WaitFor([&] { return yes.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(yes.get());
  auto retry = std::async(std::launch::async, [&] { return host.AskRetry("Quarn", "Insert disk 2"); });
  ASSERT_TRUE(WaitFor([&] { return retry.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_FALSE(retry.get());
  ASSERT_EQ(prompts.asked.size(), 2u);
  EXPECT_EQ(prompts.asked[0].kind, "confirm");
  EXPECT_EQ(prompts.asked[0].text, "Overwrite?");
  EXPECT_EQ(prompts.asked[1].kind, "retry");
  EXPECT_EQ(prompts.asked[1].text, "Insert disk 2");
}

TEST_F(QtHostTest, CancellingAPendingQuestionReleasesTheWorkerWithoutAnEventLoop) {
  std::atomic<bool> ran{false};
  std::thread worker;
  std::atomic<int> answer{0};
  worker = std::thread([&] { answer = host.Ask<int>([&] { ran = true; return 1; }, -1); });
  // The GUI thread does not spin its loop: the question stays queued until it is cancelled.
  while (!host.QuestionPending()) std::this_thread::yield();
  host.CancelQuestions();
  worker.join();  // would hang if the worker still waited for the GUI thread
  EXPECT_EQ(answer, -1);
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran) << "a cancelled question is never shown";
  // Later questions are answered with their cancel value at once, until the host resumes.
  EXPECT_EQ(std::async(std::launch::async, [&] { return host.Ask<int>([] { return 1; }, -2); }).get(), -2);
  host.Resume();
  auto again = std::async(std::launch::async, [&] { return host.Ask<int>([] { return 3; }, -2); });
  ASSERT_TRUE(WaitFor([&] { return again.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(again.get(), 3);
}

TEST_F(QtHostTest, CancellingWhileTheQuestionIsShownReleasesTheWorkerAtOnce) {
  // The question runs a nested loop (as a modal box does) during which the window closes.
  std::atomic<bool> worker_done{false};
  int answer = 0;
  std::thread worker([&] {
    answer = host.Ask<int>([&] {
      QEventLoop loop;
      QTimer::singleShot(0, [&] { host.CancelQuestions(); });
      QTimer::singleShot(0, [&] {
        // The worker is already on its way while the box is still open.
        (void)QTest::qWaitFor([&] { return worker_done.load(); }, 10000);
        loop.quit();
      });
      loop.exec();
      return 5;
    }, -1);
    worker_done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return worker_done.load(); }));
  worker.join();
  EXPECT_EQ(answer, -1);
}

TEST_F(QtHostTest, OnTheGuiThreadQuestionsRunDirectly) {
  EXPECT_EQ(host.Ask<int>([] { return 4; }, -1), 4);
  int pumped = 0;
  host.SetWorkerHook([&] { ++pumped; });
  host.ProcessMessages();  // on the GUI thread: the event loop's turn, not the worker hook
  EXPECT_EQ(pumped, 0);
  std::thread([&] { host.ProcessMessages(); }).join();
  EXPECT_EQ(pumped, 1);
}

TEST_F(QtHostTest, FileTypeNamesComeFromTheNameAlone) {
  EXPECT_FALSE(host.FileTypeName("picture.png").empty());
  EXPECT_EQ(host.FileTypeName("picture.png"), host.FileTypeName("other.PNG"));
  EXPECT_EQ(host.FileTypeName("noextension"), "");
  EXPECT_EQ(host.FileTypeName("x.qqqzzz"), "");
}

}  // namespace
}  // namespace kavelin
