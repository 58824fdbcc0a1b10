#pragma once

// The two outputs as spdlog sinks. Each has its own target filter and writes our own
// line layout; a line is formatted first and then written whole, so lines from
// different threads never interleave within one output.

#include <cstdio>
#include <mutex>
#include <string_view>

#include <spdlog/sinks/sink.h>

#include "logging/line_format.h"
#include "logging/log_files.h"
#include "logging/target_filter.h"

namespace tarn2::logging {

class OutputSink : public spdlog::sinks::sink {
 public:
  OutputSink(TargetFilter filter, LineStyle style) : filter_(std::move(filter)), style_(style) {}

  // The target travels in the logger-name slot of spdlog's record.
  void log(const spdlog::details::log_msg& msg) final;
  void flush() override {}
  // The layout is fixed; spdlog patterns do not apply.
  void set_pattern(const std::string&) final {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) final {}

  const TargetFilter& filter() const { return filter_; }

 protected:
  virtual void write_line(std::string_view line) = 0;

 private:
  TargetFilter filter_;
  LineStyle style_;
};

// Writes to a stdio stream (standard error) under the stream's own lock.
class ConsoleSink final : public OutputSink {
 public:
  ConsoleSink(std::FILE* stream, TargetFilter filter, bool colour)
      : OutputSink(std::move(filter), LineStyle{.with_target = false, .colour = colour}), stream_(stream) {}

 private:
  void write_line(std::string_view line) override;
  std::FILE* stream_;
};

// Writes each line to the open log file at once, under a mutex.
class FileSink final : public OutputSink {
 public:
  FileSink(FileHandle file, TargetFilter filter)
      : OutputSink(std::move(filter), LineStyle{.with_target = true, .colour = false}), file_(std::move(file)) {}

 private:
  void write_line(std::string_view line) override;
  std::mutex mutex_;
  FileHandle file_;
};

}  // namespace tarn2::logging
