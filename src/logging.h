#pragma once

// Structured logging for the whole back end. An event has a level, a target (the
// module path, such as "tarn2::commands::playback"), a message and named fields:
//
//   logging::warn("tarn2::database::schema", "読み取り失敗", {{"error_code", "rustError.db"}});
//
// `init_logging` installs two outputs once per process: the console (standard error,
// filter "info", no target) and "current.log" in the log directory (filter
// "warn,tarn2::logging=info", with the target). Until then, or when it failed, events
// go nowhere. Events may come from any thread.

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "logging/event.h"

namespace tarn2::logging {

inline constexpr std::string_view kLoggingTarget = "tarn2::logging";
inline constexpr std::string_view kConsoleFilter = "info";
inline constexpr std::string_view kFileFilter = "warn,tarn2::logging=info";

namespace detail {
// The most verbose level any installed output accepts for some target; above
// Level::Error while nothing is installed.
extern std::atomic<int> g_most_verbose;
void write_event(Level level, std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields) noexcept;
}  // namespace detail

// Whether an event at this level could reach an output at all; lets a caller skip
// building an expensive message.
inline bool may_log(Level level) noexcept {
  return static_cast<int>(level) >= detail::g_most_verbose.load(std::memory_order_relaxed);
}

// Events no output accepts cost only the level test. Events that cannot be written are dropped.
inline void log(Level level, std::string_view target, std::string_view message,
                std::initializer_list<Field> fields = {}) noexcept {
  if (may_log(level)) detail::write_event(level, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) noexcept {
  log(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) noexcept {
  log(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) noexcept {
  log(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) noexcept {
  log(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) noexcept {
  log(Level::Error, target, message, fields);
}

// Prepares the log directory (created 0700 with its parents), moves the logs left by
// earlier runs to time-stamped names, keeps the 10 newest of them, opens "current.log"
// (or a fallback "current_2.log" .. "current_5.log"), installs both outputs and the
// panic hook. Problems go to standard error as "[logging] ..." lines and never stop
// start-up. Returns whether the outputs were installed; a second call installs nothing.
// Records of spdlog's default logger reach the same outputs with the target "tarn2".
bool init_logging(const std::filesystem::path& log_dir);

// The same, with the console output written to `console` in place of standard error.
bool init_logging_with_console(const std::filesystem::path& log_dir, std::FILE* console);

// Colour on the console unless NO_COLOR holds non-empty, valid UTF-8 text (nullptr: unset).
bool console_colour_enabled(const char* no_color);

// A panic is an uncaught exception or std::terminate in any thread, or an exception
// escaping a task body. The hook that init_logging installs with std::set_terminate
// reports it and then runs the terminate handler installed before it.
inline constexpr std::string_view kUnknownPanic = "不明なpanic";
inline constexpr std::string_view kUnknownLocation = "不明";

// The text of a caught exception: what() of a std::exception, a thrown string, else
// "不明なpanic".
std::string panic_message(std::exception_ptr error);

// Logs the ERROR event "PANIC: {message}" (target "tarn2::logging") with the fields
// error_code="rustError.panic" and location ("file:line:column"; empty for "不明").
void report_panic(std::string_view message, std::string_view location) noexcept;

// For tests only, while no other thread logs: removes the installed outputs and the
// panic hook so that init_logging can run again.
void reset_logging_for_tests();

}  // namespace tarn2::logging
