#pragma once
// One JSON document kept as its text: checked whole once (the same errors and
// positions as reading it into a value tree), with the members of its root
// object located, so that each member can later be read straight from the text
// by the record readers, in text order, without a value tree in between.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_codec.h"
#include "support/json_reader.h"
#include "support/json_scan.h"

namespace support {

class JsonObjectText {
 public:
  struct Member {
    std::string key;        // escapes resolved
    size_t begin = 0;       // the value's first byte
    size_t end = 0;         // one past its last byte
    bool repeated = false;  // the key occurs again later in the object
    ArrayLayout layout;     // where its elements lie, when the value is an array
  };

  // The empty object.
  JsonObjectText();

  // Checks the whole document; keeps the text. A root that is not an object is
  // kept too: it simply has no members.
  static Result<JsonObjectText> check(std::string text);

  std::string_view text() const { return text_; }
  bool is_object() const { return is_object_; }
  const std::vector<Member>& members() const { return members_; }
  // The first member under `key`, or nullptr.
  const Member* find(std::string_view key) const;
  std::string_view value_text(const Member& m) const {
    return std::string_view(text_).substr(m.begin, m.end - m.begin);
  }
  // A reader standing at the member's value, one level deep (inside the root),
  // whose errors are worded as a value tree's would be; it knows the layout of
  // an array there.
  JsonTextReader reader_at(const Member& m) const;

 private:
  std::string text_;
  bool is_object_ = true;
  std::vector<Member> members_;
};

// A JSON value carried as compact text, never as a tree: its key order, number
// spelling and repeated keys stay as the sender wrote them. Reading checks it.
struct RawJson {
  std::string text = "null";
  bool operator==(const RawJson&) const = default;
};

// Appends the value at the reader's position to `out` with the white space
// between its tokens removed (the text inside strings is kept as written).
Status read_compact_value(JsonTextReader& rd, std::string& out);

template <>
struct Codec<RawJson> {
  static std::string expected() { return "any valid JSON value"; }
  static Status read_text(JsonTextReader& rd, RawJson& out) {
    out.text.clear();
    return read_compact_value(rd, out.text);
  }
  static Status read_value(const Json& v, RawJson& out) {
    out.text = to_compact(v);
    return {};
  }
  static void write(JsonOut& o, const RawJson& v) { o.raw(v.text); }
  static Json to_value(const RawJson& v) { return parse_json_text(v.text).value_or(Json(nullptr)); }
};

}  // namespace support
