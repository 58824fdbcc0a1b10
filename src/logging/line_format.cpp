/*
 * Turns an event's parts into the text of a log line. append_payload joins the message and its
 * fields, and append_line puts the UTC time, level and optional target in front. Both append to a
 * buffer the caller owns and keep what it already holds.
 */
#include "logging/line_format.h"

#include <iterator>
#include <type_traits>

namespace tarn2::logging {

void FieldValue::append_to(fmt::memory_buffer& out) const {
  std::visit(
      [&out](const auto& value) {
        // Text goes in as it is, without quotes or escapes, so spaces and line breaks in a value
        // reach the line. Numbers and flags use fmt's default form, such as 42 or true.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string_view>) {
          out.append(value);
        } else {
          fmt::format_to(std::back_inserter(out), "{}", value);
        }
      },
      value_);
}

UtcTime to_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps times before 1970 right: one millisecond before the
  // epoch falls on day -1 and gives 23:59:59.999.
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  return UtcTime{
      static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()),
      static_cast<unsigned>(clock.hours().count()),
      static_cast<unsigned>(clock.minutes().count()),
      static_cast<unsigned>(clock.seconds().count()),
      static_cast<unsigned>(clock.subseconds().count()),
  };
}

void append_payload(fmt::memory_buffer& out, std::string_view message, std::span<const Field> fields) {
  out.append(message);
  // Avoids a leading space when the message is empty: fields a=1 and b=2 then give "a=1 b=2".
  bool first = message.empty();
  for (const Field& field : fields) {
    if (!first) out.push_back(' ');
    first = false;
    out.append(field.name);
    out.push_back('=');
    field.value.append_to(out);
  }
}

namespace {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    // Padded to five characters, so the text after the level lines up.
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "ERROR";
}

// Terminal escape sequences; append_line must follow them with kColourReset, or the colour would
// run on into the rest of the line.
std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

constexpr std::string_view kColourReset = "\x1b[0m";

}  // namespace

void append_line(fmt::memory_buffer& out, std::chrono::system_clock::time_point time, Level level,
                 std::string_view target, std::string_view payload, LineStyle style) {
  const UtcTime t = to_utc(time);
  // Fixed widths with leading zeros: 7 milliseconds become "007".
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z ", t.year, t.month, t.day, t.hour,
                 t.minute, t.second, t.millisecond);
  if (style.colour) out.append(level_colour(level));
  out.append(level_name(level));
  if (style.colour) out.append(kColourReset);
  out.push_back(' ');
  if (style.with_target) {
    out.append(target);
    out.append(std::string_view(": "));
  }
  out.append(payload);
  out.push_back('\n');
}

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view payload, LineStyle style) {
  fmt::memory_buffer out;
  append_line(out, time, level, target, payload, style);
  return fmt::to_string(out);
}

}  // namespace tarn2::logging
