#pragma once
// The two worker pools behind the commands: the async pool runs task commands,
// the blocking pool runs their file, dialog and analysis work. An exception that
// escapes work on either pool never crosses a command boundary: it becomes a
// JoinError that the command reports as its failure.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <future>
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
  template <class F>
  auto run_blocking(F&& fn) -> tl::expected<std::invoke_result_t<F>, JoinError> {
    using T = std::invoke_result_t<F>;
    const uint64_t id = next_task_id();
    auto promise = std::make_shared<std::promise<tl::expected<T, JoinError>>>();
    auto future = promise->get_future();
    asio::post(*blocking_, [id, promise, fn = std::forward<F>(fn)]() mutable {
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
    return future.get();
  }

  // Lets queued and running work finish (the process is ending), but waits at
  // most `wait`: a worker stuck in a system call must not keep the process
  // alive. Past it, the pools are abandoned to the process's exit.
  static constexpr std::chrono::milliseconds kShutdownWait{5000};
  void shutdown(std::chrono::milliseconds wait = kShutdownWait);

  static JoinError join_error(uint64_t task_id, const std::exception_ptr& e);

 private:
  // Owned through pointers so that shutdown can let go of pools it gave up on.
  std::unique_ptr<asio::thread_pool> async_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

}  // namespace tarn2::commands
