#pragma once
// Writing JSON text: strings, numbers and whole value trees, compact or indented
// by two spaces. The forms are fixed because they reach files and the page.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace support {

using Json = nlohmann::json;

// A JSON string literal: \" \\ \b \t \n \f \r, other control characters as
// \u00xx, everything else (the solidus, U+007F, non-ASCII) as its own bytes.
// Invalid UTF-8 is replaced by U+FFFD.
void write_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Shortest text that reads back to the same value: plain form with a fraction
// for decimal exponents -5..15 (350.0, 0.00001), else 1e+16 / 1.5e-7.
// Not finite: "null".
void write_f64(std::string& out, double value);
std::string format_f64(double value);
// The same rules over the shortest digits of a 32-bit float (0.1f writes 0.1).
void write_f32(std::string& out, float value);
std::string format_f32(float value);
// A compact array of them, "[v,v,...]" (a waveform holds thousands).
void write_f32_array(std::string& out, std::span<const float> values);

// Builds one JSON document in either layout. Members and elements are written
// in the order the caller gives them.
class JsonOut {
 public:
  explicit JsonOut(bool pretty) : pretty_(pretty) {}

  void begin_object();
  void key(std::string_view name);  // the next value is this member's
  void end_object();
  void begin_array();
  void element();  // the next value is an array element
  void end_array();

  void null();
  void boolean(bool value);
  void u64(uint64_t value);
  void i64(int64_t value);
  void f64(double value);
  void f32(float value);
  // A whole array, as begin_array, then element and f32 for each, then end_array.
  void f32_array(std::span<const float> values);
  void string(std::string_view value);
  void value(const Json& value);    // a whole tree; objects in their key order
  void raw(std::string_view json);  // a value that is already compact JSON text

  bool pretty() const { return pretty_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void separator();
  void indent(size_t level);

  bool pretty_;
  std::string out_;
  std::vector<size_t> counts_;  // members written so far, per open container
};

std::string to_compact(const Json& value);
std::string to_pretty(const Json& value);

}  // namespace support
