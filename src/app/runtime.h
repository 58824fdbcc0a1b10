#pragma once
// The two worker pools behind the commands: the async pool runs task commands,
// the blocking pool runs their file, dialog and analysis work. An exception that
// escapes work on either pool never crosses a command boundary: it becomes a
// JoinError that the command reports as its failure.
//
// When the process is told to end, stop() answers every task whose blocking
// work has not started with a cancellation at once, refuses new blocking work,
// and raises the stop flag that long work (an analysis, an export) checks
// between its blocks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <tl/expected.hpp>

namespace tarn2::commands {

// How work on a pool failed; its text is the "detail" of the thread error keys.
struct JoinError {
  enum class Kind { Cancelled, PanickedWithMessage, Panicked };
  uint64_t task_id = 0;
  Kind kind = Kind::Panicked;
  std::string message;

  // "task 7 was cancelled", "task 7 panicked with message \"...\"", "task 7 panicked"
  std::string to_string() const;
};

// A fresh positive task number, unique within the process.
uint64_t next_task_id();

// The message of an exception, or nothing when it carries no text.
std::optional<std::string> exception_message(const std::exception_ptr& e);

// Reports an exception that escaped a task as a panic (logged, then the task fails).
void report_task_panic(const std::string& message);

class Runtime {
 public:
  Runtime(size_t async_threads, size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs fn on the async pool; nothing waits for it.
  void spawn(std::function<void()> fn);

  // Runs fn on the blocking pool and waits for its result (call from a task).
  // Once the process is stopping, work that has not started is answered with a
  // cancellation at once and never runs (fn may refer to the caller's stack, so
  // it either runs while the caller waits or not at all); work already running
  // is waited for, and ends early when it checks the stop flag.
  template <class F>
  auto run_blocking(F&& fn) -> tl::expected<std::invoke_result_t<F>, JoinError> {
    using T = std::invoke_result_t<F>;
    using Outcome = tl::expected<T, JoinError>;
    const uint64_t id = next_task_id();
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto phase = std::make_shared<std::atomic<int>>(kQueued);
    auto future = promise->get_future();
    auto cancel = [id, promise, phase] {
      int queued = kQueued;
      if (phase->compare_exchange_strong(queued, kCancelled))
        promise->set_value(tl::unexpected(JoinError{id, JoinError::Kind::Cancelled, {}}));
    };
    if (!await_stop(id, std::move(cancel))) return tl::unexpected(JoinError{id, JoinError::Kind::Cancelled, {}});
    asio::post(*blocking_, [id, promise, phase, fn = std::forward<F>(fn)]() mutable {
      int queued = kQueued;
      if (!phase->compare_exchange_strong(queued, kRunning)) return;
      try {
        if constexpr (std::is_void_v<T>) {
          fn();
          promise->set_value({});
        } else {
          promise->set_value(fn());
        }
      } catch (...) {
        promise->set_value(tl::unexpected(join_error(id, std::current_exception())));
      }
    });
    Outcome result = future.get();
    forget_stop(id);
    return result;
  }

  // The process is ending: see the class comment. Runs once; later calls do nothing.
  void stop();
  bool stopping() const { return stop_flag_.load(); }
  // Raised by stop(); long work checks it between blocks and ends early.
  const std::atomic<bool>& stop_flag() const { return stop_flag_; }

  // Lets queued and running work finish (the process is ending), but waits at
  // most `wait`: a worker stuck in a system call must not keep the process
  // alive. Past it, the pools are abandoned to the process's exit.
  // True when every worker ended in time.
  static constexpr std::chrono::milliseconds kShutdownWait{5000};
  bool shutdown(std::chrono::milliseconds wait = kShutdownWait);

  static JoinError join_error(uint64_t task_id, const std::exception_ptr& e);

 private:
  // Registers what cancels a waiting task's work when the process stops; false once it has.
  bool await_stop(uint64_t id, std::function<void()> cancel);
  void forget_stop(uint64_t id);

  static constexpr int kQueued = 0;
  static constexpr int kRunning = 1;
  static constexpr int kCancelled = 2;

  std::atomic<bool> stop_flag_{false};
  std::mutex waiting_mutex_;
  std::map<uint64_t, std::function<void()>> waiting_;  // by task id

  // Owned through pointers so that shutdown can let go of pools it gave up on.
  std::unique_ptr<asio::thread_pool> async_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

}  // namespace tarn2::commands
