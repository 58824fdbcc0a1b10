/*
 * Turns spdlog records into finished lines for two outputs. The shared log step maps the level,
 * asks the sink's own filter before any formatting is done, builds the line in a local buffer and
 * passes it to the derived sink's write_line. Because that buffer belongs to the call, only the
 * write itself needs a lock.
 */
#include "logging/sinks.h"

#include <unistd.h>

#include <cerrno>

namespace tarn2::logging {
namespace {

std::optional<Level> from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::err:
    case spdlog::level::critical: return Level::Error;
    default: return std::nullopt;
  }
}

}  // namespace

void OutputSink::log(const spdlog::details::log_msg& msg) {
  const std::optional<Level> level = from_spdlog(msg.level);
  if (!level) return;
  const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
  if (!filter_.enabled(*level, target)) return;

  fmt::memory_buffer line;
  append_line(line, msg.time, *level, target, std::string_view(msg.payload.data(), msg.payload.size()), style_);
  write_line(std::string_view(line.data(), line.size()));
}

void ConsoleSink::write_line(std::string_view line) {
  ::flockfile(stream_);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
  ::funlockfile(stream_);
}

void FileSink::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  // A short write only advances the view, and the mutex stays held until the rest has followed.
  while (!line.empty()) {
    const ssize_t written = ::write(file_.get(), line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a line that cannot be written is dropped
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace tarn2::logging
