// Ending the process never waits for ever on a worker that is stuck.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/runtime.h"

namespace {

using tarn2::commands::Runtime;

TEST(RuntimeShutdown, FinishesQueuedWorkWhenItEnds) {
  auto runtime = std::make_unique<Runtime>(1, 1);
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) runtime->spawn([&] { ran += runtime->run_blocking([] { return 1; }).value(); });
  runtime->shutdown(std::chrono::minutes(5));
  EXPECT_EQ(ran.load(), 4);
}

TEST(RuntimeShutdown, GivesUpOnAWorkerThatNeverReturns) {
  // Stands for a read that never comes back; released only after the test,
  // so the abandoned worker can end with the process.
  static std::promise<void> never;
  static std::shared_future<void> stuck = never.get_future().share();
  auto runtime = std::make_unique<Runtime>(1, 1);
  std::promise<void> started;
  Runtime* rt = runtime.get();
  runtime->spawn([rt, &started] {
    (void)rt->run_blocking([&started] {
      started.set_value();
      stuck.wait();
    });
  });
  started.get_future().wait();
  Runtime* raw = runtime.release();  // the stuck task refers to it
  auto returned = std::make_shared<std::promise<void>>();
  auto shutdown_returned = returned->get_future();
  std::thread([raw, returned] {
    raw->shutdown(std::chrono::milliseconds(50));
    returned->set_value();
  }).detach();
  EXPECT_EQ(shutdown_returned.wait_for(std::chrono::minutes(1)), std::future_status::ready);
}

}  // namespace
