#include "commands/runtime.h"

#include <atomic>
#include <cstdio>

#include "logging.h"

namespace tarn2::commands {

namespace {

// The panic message as the thread error shows it: in quotation marks, with
// quotation marks and backslashes escaped and control characters spelled out.
std::string quote_message(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out += "}";
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace

std::string JoinError::to_string() const {
  const std::string task = "task " + std::to_string(task_id);
  switch (kind) {
    case Kind::Cancelled: return task + " was cancelled";
    case Kind::PanickedWithMessage: return task + " panicked with message " + quote_message(message);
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
