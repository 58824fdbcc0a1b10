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
      release_.get_future().wait();
      while (g_main_context_iteration(g_main_context_default(), FALSE)) {
      }
      g_main_context_release(g_main_context_default());
    });
    owned.wait();
  }
  ~BusyWindowThread() {
    if (thread_.joinable()) release();
  }
  void release() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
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
  std::this_thread::sleep_for(100ms);
  window_thread.release();
  const auto title = answer.get();
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error(), "window not found: " + std::string(64, 'w'));
}

}  // namespace
}  // namespace tarn2
