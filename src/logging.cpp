/*
 * Sets up the two process-wide log outputs and carries events to them. Start-up creates the
 * directory, rotates and prunes old logs, opens the current one, then publishes an Outputs object
 * through an atomic pointer and a level threshold through another atomic. An event passes the
 * threshold, then each output's own filter, and is formatted once for both. Installing, hooking
 * and resetting share one mutex, while the event path takes none of it here. Uncaught exceptions
 * enter through the terminate handler and leave as ordinary error events.
 */
#include "logging.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include "logging/line_format.h"
#include "logging/log_files.h"
#include "logging/sinks.h"
#include "logging/target_filter.h"

namespace tarn2::logging {
namespace {

// One above Error, that is 5, so the test `level >= threshold` in may_log fails for each level.
constexpr int kNothingPasses = static_cast<int>(Level::Error) + 1;

// The sinks are shared with spdlog's default logger, which holds its own references. The earlier
// default logger is kept so that the reset can put it back.
struct Outputs {
  std::shared_ptr<ConsoleSink> console;
  std::shared_ptr<FileSink> file;
  std::shared_ptr<spdlog::logger> previous_default_logger;
};

// Installed once and never torn down outside tests, so readers need no lock.
std::atomic<Outputs*> g_outputs{nullptr};
// Serialises installing, hooking and resetting; write_event does not take it.
std::mutex g_install_mutex;
std::terminate_handler g_previous_terminate = nullptr;
bool g_hook_installed = false;

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

// Writes straight to standard error because the outputs may not exist when these lines are needed.
// The length is passed along, as a string_view need not end in a null byte.
void report(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    // The range allowed for the second byte; some lead bytes narrow it below, later bytes use 0x80
    // to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 could only start overlong forms, so two-byte leads begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // After 0xE0 a second byte under 0xA0 would encode a value below U+0800, and after 0xED one
      // above 0x9F would be a surrogate.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Rejects a sequence cut off by the end of the text: a three-byte lead with two bytes left
    // fails here, before the loop could read past the end.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      if (byte < min || byte > max) return false;
    }
    i += length;
  }
  return true;
}

// Levels 2 and 3 give 2. A filter without a level does not count, and when neither has one the
// result stays kNothingPasses.
int most_verbose_of(const TargetFilter& a, const TargetFilter& b) {
  int lowest = kNothingPasses;
  for (const TargetFilter* filter : {&a, &b}) {
    if (const std::optional<Level> level = filter->most_verbose()) lowest = std::min(lowest, static_cast<int>(*level));
  }
  return lowest;
}

// Steps in only when the outputs are installed and hands over to the handler that
// was there before (by default it prints the exception and aborts).
[[noreturn]] void on_terminate() noexcept {
  try {
    std::string message(kUnknownPanic);
    if (const std::exception_ptr current = std::current_exception()) message = panic_message(current);
    report_panic(message, kUnknownLocation);
  } catch (...) {
  }
  // Outside the try block, so a failure while reporting cannot keep the earlier handler from
  // running. The abort covers a null handler or one that returns.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void report_already_installed() {
  report("[logging] ログ出力のインストール失敗: 別のログ出力が既にインストールされています");
}

// Takes ownership; when it refuses, the unique_ptr destroys the new outputs. The pointer is tested
// again here because init_logging_with_console tests it without the lock, and two callers could
// both get past that.
bool install_outputs(std::unique_ptr<Outputs> outputs) {
  std::lock_guard lock(g_install_mutex);
  if (g_outputs.load() != nullptr) {
    report_already_installed();
    return false;
  }
  const int most_verbose = most_verbose_of(outputs->console->filter(), outputs->file->filter());

  // Code that logs through spdlog's default logger reaches the same outputs.
  auto default_logger = std::make_shared<spdlog::logger>("tarn2",
                                                         spdlog::sinks_init_list{outputs->console, outputs->file});
  // The lower of the two thresholds, so the logger holds back nothing that either output wants.
  // The value 5 has no Level and becomes off.
  default_logger->set_level(most_verbose < kNothingPasses ? to_spdlog(static_cast<Level>(most_verbose))
                                                          : spdlog::level::off);
  outputs->previous_default_logger = spdlog::default_logger();
  spdlog::set_default_logger(std::move(default_logger));

  // Stored before the threshold. The release pairs with the acquire load in write_event, which
  // therefore sees a complete Outputs object.
  g_outputs.store(outputs.release(), std::memory_order_release);
  detail::g_most_verbose.store(most_verbose, std::memory_order_release);
  return true;
}

void install_panic_hook() {
  std::lock_guard lock(g_install_mutex);
  // Hooking twice would save on_terminate as its own predecessor, and it would then call itself
  // without end.
  if (g_hook_installed) return;
  g_previous_terminate = std::set_terminate(on_terminate);
  g_hook_installed = true;
}

}  // namespace

namespace detail {

std::atomic<int> g_most_verbose{kNothingPasses};

void write_event(Level level, std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields) noexcept {
  try {
    const Outputs* outputs = g_outputs.load(std::memory_order_acquire);
    if (outputs == nullptr) return;
    // The threshold is the minimum over both outputs, so each filter must still decide for this
    // target. An Info event from "tarn2::database" passes the console filter but not the file's
    // "warn" default.
    const bool to_console = outputs->console->filter().enabled(level, target);
    const bool to_file = outputs->file->filter().enabled(level, target);
    if (!to_console && !to_file) return;

    fmt::memory_buffer payload;
    append_payload(payload, message, std::span<const Field>(fields.begin(), fields.size()));
    // The record only refers to the target and the payload buffer, so both must live until the
    // sinks return. The target travels in the logger name field.
    const spdlog::details::log_msg record(spdlog::log_clock::now(), spdlog::source_loc{},
                                          spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                          spdlog::string_view_t(payload.data(), payload.size()));
    // The sinks are called directly; going through the default logger would put its name, "tarn2",
    // in place of the target.
    if (to_console) outputs->console->log(record);
    if (to_file) outputs->file->log(record);
  } catch (...) {
    // An event that cannot be formatted or written is dropped.
  }
}

}  // namespace detail

bool console_colour_enabled(const char* no_color) {
  if (no_color == nullptr || *no_color == '\0') return true;
  return !is_valid_utf8(no_color);
}

bool init_logging(const std::filesystem::path& log_dir) { return init_logging_with_console(log_dir, stderr); }

bool init_logging_with_console(const std::filesystem::path& log_dir, std::FILE* console) {
  // A second call must not rotate the log the installed outputs are still writing to.
  if (g_outputs.load() != nullptr) {
    report_already_installed();
    return false;
  }
  if (const std::error_code error = create_log_dir(log_dir)) {
    report(fmt::format("[logging] ログディレクトリ作成失敗: {}", os_error_text(error)));
    return false;
  }
  // Rotation comes before opening, since the log is opened for appending and would otherwise
  // continue the old one. Pruning comes after it, so freshly rotated logs count: ten old ones plus
  // one just moved make eleven, and one goes.
  rotate_current_logs(log_dir, random_uuid_hex, stderr);
  prune_old_logs(log_dir, stderr);
  std::optional<OpenedLog> opened = open_current_log(log_dir, stderr);
  if (!opened) return false;

  const bool colour = console_colour_enabled(std::getenv("NO_COLOR"));
  auto outputs = std::make_unique<Outputs>();
  // The filter constants must stay parseable, as the parse results are dereferenced directly.
  outputs->console = std::make_shared<ConsoleSink>(console, *TargetFilter::parse(kConsoleFilter), colour);
  outputs->file = std::make_shared<FileSink>(std::move(opened->file), *TargetFilter::parse(kFileFilter));
  if (!install_outputs(std::move(outputs))) return false;

  // Runs after install_outputs has returned, because both lock the same non-recursive mutex.
  install_panic_hook();
  return true;
}

std::string panic_message(std::exception_ptr error) {
  if (!error) return std::string(kUnknownPanic);
  // Rethrowing is the way to learn the type behind an exception_ptr. Each string type needs its
  // own handler, since catch clauses apply no converting constructors.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (std::string_view text) {
    return std::string(text);
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string(kUnknownPanic);
  } catch (...) {
    return std::string(kUnknownPanic);
  }
}

void report_panic(std::string_view message, std::string_view location) noexcept {
  try {
    const std::string text = fmt::format("PANIC: {}", message);
    // Takes the normal event path, so a panic reported before the outputs are installed is
    // dropped.
    error(kLoggingTarget, text,
          {{"error_code", "rustError.panic"}, {"location", location.empty() ? kUnknownLocation : location}});
  } catch (...) {
  }
}

void reset_logging_for_tests() {
  std::lock_guard lock(g_install_mutex);
  detail::g_most_verbose.store(kNothingPasses);
  // Takes back the ownership that install_outputs released, so the Outputs object is deleted at
  // the end of this block, after the default logger is restored.
  if (std::unique_ptr<Outputs> outputs{g_outputs.exchange(nullptr)}) {
    spdlog::set_default_logger(outputs->previous_default_logger);
  }
  if (g_hook_installed) {
    std::set_terminate(g_previous_terminate);
    g_previous_terminate = nullptr;
    g_hook_installed = false;
  }
}

}  // namespace tarn2::logging
