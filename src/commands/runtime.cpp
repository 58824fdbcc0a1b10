/*
 * Owns two thread pools and turns an exception that ended a task into a JoinError. stop() raises a
 * flag once and runs the cancel callbacks registered through await_stop. shutdown() joins both
 * pools on a helper thread, so that its own wait has a limit.
 */
#include "commands/runtime.h"

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include "logging.h"
#include "support/json_reader.h"

namespace tarn2::commands {

std::string JoinError::to_string() const {
  const std::string task = "task " + std::to_string(task_id);
  switch (kind) {
    case Kind::Cancelled: return task + " was cancelled";
    case Kind::PanickedWithMessage: return task + " panicked with message " + support::debug_quote(message);
    case Kind::Panicked: break;
  }
  return task + " panicked";
}

uint64_t next_task_id() {
  static std::atomic<uint64_t> counter{0};
  // Counts before returning, so the first id is 1.
  return ++counter;
}

// Rethrows to find the type: std::exception, std::string and const char* give a message, other
// types give nullopt.
std::optional<std::string> exception_message(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string(ex.what());
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return std::string(s);
  } catch (...) {
    return std::nullopt;
  }
}

void report_task_panic(const std::string& message) { logging::report_panic(message, "不明"); }

JoinError Runtime::join_error(uint64_t task_id, const std::exception_ptr& e) {
  auto message = exception_message(e);
  report_task_panic(message ? *message : "不明なpanic");
  if (message) return JoinError{task_id, JoinError::Kind::PanickedWithMessage, *message};
  return JoinError{task_id, JoinError::Kind::Panicked, {}};
}

Runtime::Runtime(size_t async_threads, size_t blocking_threads)
    : async_(std::make_unique<asio::thread_pool>(async_threads)),
      blocking_(std::make_unique<asio::thread_pool>(blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> fn) { asio::post(*async_, std::move(fn)); }

bool Runtime::await_stop(uint64_t id, std::function<void()> cancel) {
  std::lock_guard lock(waiting_mutex_);
  // Read under the lock that stop() sets it under, so a callback is either stored for stop() to
  // run or refused with false and not kept.
  if (stop_flag_.load()) return false;
  waiting_.emplace(id, std::move(cancel));
  return true;
}

void Runtime::forget_stop(uint64_t id) {
  std::lock_guard lock(waiting_mutex_);
  waiting_.erase(id);
}

void Runtime::stop() {
  std::map<uint64_t, std::function<void()>> waiting;
  {
    std::lock_guard lock(waiting_mutex_);
    if (stop_flag_.exchange(true)) return;
    waiting.swap(waiting_);
  }
  // Runs outside the lock, so a callback may call forget_stop without blocking on waiting_mutex_.
  // Once swapped out, a callback can no longer be withdrawn.
  for (auto& [id, cancel] : waiting) cancel();
}

bool Runtime::shutdown(std::chrono::milliseconds wait) {
  if (!async_ || !blocking_) return true;
  auto joined = std::make_shared<std::promise<void>>();
  auto done = joined->get_future();
  // Pool joins have no time limit, hence the extra thread. The promise is shared because the
  // joiner may outlive this call.
  std::thread joiner([async = async_.get(), blocking = blocking_.get(), joined] {
    async->join();
    blocking->join();
    joined->set_value();
  });
  if (done.wait_for(wait) == std::future_status::ready) {
    joiner.join();
    async_.reset();
    blocking_.reset();
    return true;
  }
  logging::warn("tarn2::commands::runtime", "作業スレッドが終了しないため待たずに終了します");
  joiner.detach();
  // Still in use by the stuck workers and the joiner; the process exit ends them.
  (void)async_.release();
  (void)blocking_.release();
  return false;
}

}  // namespace tarn2::commands
