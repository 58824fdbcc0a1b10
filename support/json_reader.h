#pragma once
// A JSON text reader that walks one document token by token, so that record
// readers can take members in text order and report the exact error texts and
// positions that files and the page rely on.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "support/json_error.h"
#include "support/json_scan.h"

namespace support {

using Json = nlohmann::json;

template <class T>
using Result = tl::expected<T, JsonError>;
using Status = tl::expected<void, JsonError>;

inline tl::unexpected<JsonError> fail(JsonError e) { return tl::unexpected<JsonError>(std::move(e)); }

// A number as the text wrote it: non-negative integers that fit are unsigned,
// negative ones that fit are signed, everything else is a double.
struct JsonNumber {
  enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0.0;
};

class JsonTextReader {
 public:
  // Arrays and objects that are read may be nested this deep; one more fails.
  static constexpr int kMaxDepth = 127;

  explicit JsonTextReader(std::string_view text) : text_(text) {}
  // A reader standing at `pos` inside a text, `depth` levels deep.
  JsonTextReader(std::string_view text, size_t pos, int depth) : text_(text), pos_(pos), depth_(depth) {}

  // Errors are then worded as a value tree's reader words them: an array longer
  // than its record is "invalid length N, expected fewer elements in array"
  // (command arguments read straight from their text keep the texts they had).
  void word_errors_as_value() { as_value_ = true; }
  bool errors_worded_as_value() const { return as_value_; }

  // A key given twice in a map is then refused ("duplicate field `k`"), as in a
  // record; a file written by hand may repeat one, but a command's arguments
  // never should (a value tree used to keep the last silently).
  void refuse_repeated_keys() { refuse_repeated_ = true; }
  bool refuses_repeated_keys() const { return refuse_repeated_; }

  // The array at the reader's position has this layout (its text is checked).
  void know_layout(const ArrayLayout& layout) { layout_ = &layout; }
  // The layout of the array at the reader's position, if known; white space skipped.
  const ArrayLayout* layout_here() {
    if (layout_ == nullptr) return nullptr;
    (void)peek_ws();
    return layout_->begin == pos_ ? layout_ : nullptr;
  }
  // A reader at `pos`, inside the container the reader is in, with its wording.
  JsonTextReader inside(size_t pos) const {
    JsonTextReader rd(text_, pos, depth_ + 1);
    rd.as_value_ = as_value_;
    rd.refuse_repeated_ = refuse_repeated_;
    return rd;
  }
  // Passes over a value whose extent is already known from a check.
  void skip_to(size_t pos) { pos_ = pos; }

  // Skips white space; the next byte without taking it, or -1 at the end.
  int peek_ws();
  void eat() { ++pos_; }
  size_t index() const { return pos_; }
  std::string_view text() const { return text_; }

  // An error placed after the bytes taken so far.
  JsonError error(std::string message) const;
  // An error placed at the byte at hand (taken or not).
  JsonError peek_error(std::string message) const;

  // Call before taking an opening bracket that is read (not skipped).
  Status enter();
  void leave() { --depth_; }

  // Members of an object whose "{" was taken. Gives false at "}" (not taken).
  Result<bool> next_key(bool& first, std::string& key);
  // The same, with the key as a view into the text when it holds no escapes
  // (into `scratch` otherwise): record readers look keys up without copying them.
  Result<bool> next_key(bool& first, std::string_view& key, std::string& scratch);
  Status colon();
  Status end_object();  // takes "}"
  // Elements of an array whose "[" was taken. Gives false at "]" (not taken).
  Result<bool> next_element(bool& first);
  Status end_array();  // takes "]"
  // Closes an array that holds exactly `taken` elements (a record or a pair).
  Status end_fixed_array(size_t taken);

  // At '"' (peeked, not taken).
  Status parse_string(std::string& out);
  // At 't' or 'f' (peeked, not taken); the same errors as parse_value.
  Result<bool> parse_bool();
  // At 'n' (peeked, not taken); the same errors as parse_value.
  Status parse_null();
  // At '-' or a digit (peeked, not taken).
  Result<JsonNumber> parse_number();
  // Any value, nesting counted; objects keep the last of repeated keys unless
  // repeated keys are refused.
  Result<Json> parse_value();
  // Any value, syntax checked, nesting not counted.
  Status skip_value();
  // Any value, not kept: the same checks, errors and positions as parse_value.
  Status check_value();
  // For an invalid-type error at the next value: takes scalars and names what
  // they were ("integer `1`", "string \"a\""); arrays and objects are not taken.
  Result<std::string> describe_found();
  // Only white space may follow the document.
  Status end();

 private:
  Status parse_ident(std::string_view rest);
  Result<uint32_t> parse_hex4();
  Status skip_scalar(int c);
  template <bool kCountDepth>
  Status walk_value();

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool as_value_ = false;
  bool refuse_repeated_ = false;
  const ArrayLayout* layout_ = nullptr;
};

// Walks the members of the object at the reader ("{" peeked, not taken) to its
// "}" (taken), one level deeper. For each member, `on_key(key)` sees the key
// before its colon and may refuse it; then `on_value(key)` takes the value. The
// key is a view into the text (or a scratch copy) valid for that member only.
template <class OnKey, class OnValue>
Status for_each_member(JsonTextReader& rd, OnKey&& on_key, OnValue&& on_value) {
  if (auto s = rd.enter(); !s) return s;
  rd.eat();
  bool first = true;
  std::string_view key;
  std::string scratch;
  while (true) {
    auto more = rd.next_key(first, key, scratch);
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto s = on_key(key); !s) return s;
    if (auto s = rd.colon(); !s) return s;
    if (auto s = on_value(key); !s) return s;
  }
  if (auto s = rd.end_object(); !s) return s;
  rd.leave();
  return {};
}

template <class OnValue>
Status for_each_member(JsonTextReader& rd, OnValue&& on_value) {
  return for_each_member(
      rd, [](std::string_view) -> Status { return {}; }, on_value);
}

// A text in quotation marks with quotes, backslashes and control characters
// escaped (\t \n \r \0, others as \u{1b}), as error messages quote values.
std::string debug_quote(std::string_view text);

// Descriptions used in "invalid type: {found}, expected {what}".
std::string describe_string(std::string_view text);  // string "a\n"
std::string describe_number(const JsonNumber& n);
std::string describe_value(const Json& value);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

// Reads one whole document into a value tree (the arguments of commands).
Result<Json> parse_json_text(std::string_view text);

}  // namespace support
