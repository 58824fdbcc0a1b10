#include "commands/runtime.h"

#include <atomic>
#include <cstdio>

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
  return ++counter;
}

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
    : async_(async_threads), blocking_(blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> fn) { asio::post(async_, std::move(fn)); }

void Runtime::shutdown() {
  async_.join();
  blocking_.join();
}

}  // namespace tarn2::commands
