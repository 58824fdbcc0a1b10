#pragma once

// The text of one log line:
//   2026-03-09T14:25:01.007Z  INFO tarn2::logging: message key=value
// The file output writes the target, the console leaves it out and may colour the level.

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "logging/event.h"

namespace tarn2::logging {

struct UtcTime {
  int year;
  unsigned month;
  unsigned day;
  unsigned hour;
  unsigned minute;
  unsigned second;
  unsigned millisecond;  // truncated, never rounded
};

UtcTime to_utc(std::chrono::system_clock::time_point time);

struct LineStyle {
  bool with_target;
  bool colour;
};

// "message name=value name=value"
void append_payload(fmt::memory_buffer& out, std::string_view message, std::span<const Field> fields);

// The whole line with its line break.
void append_line(fmt::memory_buffer& out, std::chrono::system_clock::time_point time, Level level,
                 std::string_view target, std::string_view payload, LineStyle style);
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view payload, LineStyle style);

}  // namespace tarn2::logging
