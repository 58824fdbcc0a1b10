// Work handed to the window thread from another thread. Built with
// AddressSanitizer: a job that ran after its caller gave up waiting would read
// the caller's freed text and stop this test with a report.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "shell/gtk/gtk_shell.h"

namespace tarn2 {
namespace {

using namespace std::chrono_literals;

// Stands in for the window thread: owns the default main context, stays busy
// until released, then runs what was queued meanwhile.
class BusyWindowThread {
 public:
  BusyWindowThread() {
    std::promise<void> owning;
    auto owned = owning.get_future();
    thread_ = std::thread([this, &owning] {
      g_main_context_acquire(g_main_context_default());
      owning.set_value();
      if (release_.get_future().get()) g_main_context_iteration(g_main_context_default(), TRUE);
      while (g_main_context_iteration(g_main_context_default(), FALSE)) {
      }
      g_main_context_release(g_main_context_default());
    });
    owned.wait();
  }
  ~BusyWindowThread() {
    if (thread_.joinable()) release();
  }
  void release() { go(false); }
  // Lets the thread go once a job has been queued, and runs it: a caller that a busy
  // machine starts late is served all the same.
  void release_when_work_arrives() { go(true); }

 private:
  void go(bool wait_for_work) {
    release_.set_value(wait_for_work);
    thread_.join();
  }

  std::promise<bool> release_;
  std::thread thread_;
};

TEST(GtkMainThread, WorkNotTakenInTimeIsCancelledBeforeItsCallerReturns) {
  commands::AppContext ctx(1, 1);
  shell::gtk::GtkShell shell(ctx, {}, 300ms);
  BusyWindowThread window_thread;
  // The label and title live on the heap of a call that has ended when the window thread wakes up.
  auto answer = std::async(std::launch::async, [&shell] {
                  const std::string label(64, 'w');
                  return shell.set_window_title(label, std::string(64, 't'));
                }).get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the window system did not answer");
  window_thread.release();
}

TEST(GtkMainThread, WorkTakenInTimeAnswersItsCaller) {
  commands::AppContext ctx(1, 1);
  shell::gtk::GtkShell shell(ctx, {}, 30s);
  BusyWindowThread window_thread;
  auto answer = std::async(std::launch::async, [&shell] { return shell.window_title(std::string(64, 'w')); });
  window_thread.release_when_work_arrives();
  const auto title = answer.get();
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error(), "window not found: " + std::string(64, 'w'));
}

}  // namespace
}  // namespace tarn2
