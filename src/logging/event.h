#pragma once

// The parts of one log event: its level and its named fields.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace tarn2::logging {

// Ordered from the most verbose to the most severe.
enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// The value of a named field. It only refers to text, so a field list is cheap to build
// at a call site; the text must outlive the call that logs it (a temporary does).
class FieldValue {
 public:
  FieldValue(std::string_view text) : value_(text) {}
  FieldValue(const char* text) : value_(std::string_view(text)) {}
  FieldValue(const std::string& text) : value_(std::string_view(text)) {}
  FieldValue(const std::filesystem::path& path) : value_(std::string_view(path.native())) {}
  FieldValue(bool flag) : value_(flag) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool>) FieldValue(T number) : value_(static_cast<std::int64_t>(number)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FieldValue(T number) : value_(static_cast<std::uint64_t>(number)) {}
  template <std::floating_point T>
  FieldValue(T number) : value_(static_cast<double>(number)) {}

  // Appends the value as it appears after "name=" in a log line.
  void append_to(fmt::memory_buffer& out) const;

 private:
  std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool> value_;
};

struct Field {
  std::string_view name;
  FieldValue value;
};

}  // namespace tarn2::logging
