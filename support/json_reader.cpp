/*
 * Reads JSON from a text held in memory, either into a value tree or only checking or skipping
 * over it, and words the errors met on the way. The calls share one cursor, pos_: peek_ws() moves
 * it to the next token without consuming that token, and the token readers then carry it forward.
 * Containers are read by calling next_key() or next_element() until it gives false, which leaves
 * the closing bracket for the caller to consume. Error positions are worked out from pos_ only
 * when a failure is reported, so how far the cursor stands at that moment decides the column. The
 * free functions at the end word what was found, for text and tree alike.
 */
#include "support/json_reader.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "support/json_scan.h"
#include "support/json_write.h"
#include "support/utf8.h"

namespace support {

std::string JsonError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonError json_error(std::string message) { return JsonError{std::move(message), 0, 0}; }

namespace {

JsonError positioned(std::string_view text, size_t consumed, std::string message) {
  uint64_t line = 1, column = 0;
  for (size_t i = 0; i < consumed && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return JsonError{std::move(message), line, column};
}

// Takes an int, as is_digit does, so that the -1 standing for the end of the text can be passed in
// and matches nothing.
bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Skips white space and returns the next byte without consuming it, or -1 at the end of the text.
// The cast to unsigned char keeps bytes from 0x80 up positive, so none of them can be mistaken for
// -1.
int JsonTextReader::peek_ws() {
  while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// For a fault whose last byte has already been consumed: the position is that of the byte just
// before pos_.
JsonError JsonTextReader::error(std::string message) const { return positioned(text_, pos_, std::move(message)); }

// For a fault in the byte that was only peeked at: it is counted as if consumed, so the position
// is the one error() would give after eating it. At the end of the text there is no such byte, and
// the last one is blamed.
JsonError JsonTextReader::peek_error(std::string message) const {
  return positioned(text_, std::min(pos_ + 1, text_.size()), std::move(message));
}

// Call this before eating the opening bracket, since peek_error() blames the byte still unread.
// Each success must be matched by a leave() once the container is closed; a refusal leaves depth_
// as it was.
Status JsonTextReader::enter() {
  if (depth_ + 1 > kMaxDepth) return fail(peek_error("recursion limit exceeded"));
  ++depth_;
  return {};
}

// Expects the opening brace to be consumed already and `first` to be true before the first call.
// On true the key is in `key` and the cursor is just past its closing quotation mark; the caller
// then calls colon(). On false the `}` is still unread. A comma before the first key is not eaten,
// so `{,` fails below as a key that is not a string.
Result<bool> JsonTextReader::next_key(bool& first, std::string& key) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return fail(peek_error("expected `,` or `}`"));
    first = false;
  } else {
    return fail(peek_error("EOF while parsing an object"));
  }
  if (c == '"') {
    key.clear();
    if (auto s = parse_string(key); !s) return fail(s.error());
    return true;
  }
  // A `}` directly after a value has already returned false above, so this one can only follow a
  // comma, as in `{"a":1,}`.
  if (c == '}') return fail(peek_error("trailing comma"));
  // Here a comma was eaten and the text ended after it, as in `{"a":1,`; without the comma, the
  // end is reported above as that of the object.
  if (c < 0) return fail(peek_error("EOF while parsing a value"));
  return fail(peek_error("key must be a string"));
}

// Gives the key without copying when it is plain ASCII with no escapes: `key` then points into the
// text. Otherwise the key is decoded into `scratch` and `key` points there, so it holds only until
// `scratch` is next changed. When the result is false or an error, `key` is left untouched.
Result<bool> JsonTextReader::next_key(bool& first, std::string_view& key, std::string& scratch) {
  // Everything but the key itself as in the other form, which words the errors.
  const size_t at = pos_;
  const bool was_first = first;
  int c = peek_ws();
  bool due = first;  // a key may stand here: first in the object, or after a comma
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
    due = true;
  }
  if (due && c == '"') {
    size_t i = pos_ + 1;
    while (i < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[i]);
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++i;
    }
    // The loop stopped at the closing quotation mark. With pos_ at 5 on the text `"ab"`, i is 8,
    // the key is the 2 bytes from 6, and pos_ becomes 9.
    if (i < text_.size() && text_[i] == '"') {
      key = text_.substr(pos_ + 1, i - pos_ - 1);
      pos_ = i + 1;
      first = false;
      return true;
    }
  }
  // The fast path may have stepped over a comma. The other form has to meet that comma itself, or
  // it would take the key for one with its comma missing.
  pos_ = at;
  first = was_first;
  auto more = next_key(first, scratch);
  if (more && *more) key = scratch;
  return more;
}

Status JsonTextReader::colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return {};
  }
  if (c < 0) return fail(peek_error("EOF while parsing an object"));
  return fail(peek_error("expected `:`"));
}

// Consumes the `}` that next_key() stopped at. The other branches serve a caller that stops before
// the object's members have run out.
Status JsonTextReader::end_object() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return fail(peek_error("trailing comma"));
  if (c < 0) return fail(peek_error("EOF while parsing an object"));
  return fail(peek_error("trailing characters"));
}

// Follows the same protocol as next_key(): false leaves the `]` unread for end_array(), and true
// leaves the cursor on the first byte of the element, which the caller must read before calling
// again.
Result<bool> JsonTextReader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return fail(peek_error("expected `,` or `]`"));
    first = false;
  } else {
    return fail(peek_error("EOF while parsing a list"));
  }
  if (c == ']') return fail(peek_error("trailing comma"));
  if (c < 0) return fail(peek_error("EOF while parsing a value"));
  return true;
}

Status JsonTextReader::end_array() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  // Eats the comma only to see what follows it, so that `[1,]` is told apart from an array with
  // more elements than the caller took.
  if (c == ',') {
    eat();
    c = peek_ws();
    if (c == ']') return fail(peek_error("trailing comma"));
    return fail(peek_error("trailing characters"));
  }
  if (c < 0) return fail(peek_error("EOF while parsing a list"));
  return fail(peek_error("trailing characters"));
}

Result<uint32_t> JsonTextReader::parse_hex4() {
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    return fail(error("EOF while parsing a string"));
  }
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(text_[pos_]);
    ++pos_;
    if (h < 0) return fail(error("invalid escape"));
    v = v * 16 + static_cast<uint32_t>(h);
  }
  return v;
}

// Appends the decoded string to `out` without clearing it, so a caller that reuses a buffer must
// clear it first, as next_key() does. The cursor must stand on the opening quotation mark, which
// is eaten unchecked.
Status JsonTextReader::parse_string(std::string& out) {
  eat();  // the opening quotation mark
  while (true) {
    size_t start = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    // A run of plain bytes is copied in one piece; the loop then deals with the single byte that
    // ended the run and starts the next one.
    out.append(text_.substr(start, pos_ - start));
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      eat();
      return {};
    }
    if (c >= 0x80) {
      // A length of 0 means the bytes are not a valid sequence. Valid ones are copied as they
      // stand, so `out` stays UTF-8.
      const size_t n = utf8_sequence_length(text_, pos_);
      if (n == 0) {
        ++pos_;
        return fail(error("invalid unicode code point"));
      }
      out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // A backslash escape.
    eat();
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string"));
    const char e = text_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto n = parse_hex4();
        if (!n) return fail(n.error());
        uint32_t cp = *n;
        // A trailing surrogate is only meaningful after a leading one, and that pair is consumed
        // together below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error("invalid unicode code point"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            pos_ = std::min(pos_ + 1, text_.size());
            return fail(error("unexpected end of hex escape"));
          }
          pos_ += 2;
          auto low = parse_hex4();
          if (!low) return fail(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return fail(error("invalid escape"));
    }
  }
}

// Walks the JSON grammar by hand first and converts afterwards, because std::from_chars alone
// would accept forms JSON forbids, such as `01`. The cursor must stand on a `-` or a digit, as the
// first byte is read without a bounds check. Whole numbers become Unsigned, or Signed when they
// begin with `-`; a fraction or an exponent makes a Float, so `1.0` is not an integer.
Result<JsonNumber> JsonTextReader::parse_number() {
  const size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    eat();
  }
  // Gives -1 past the end, which is no digit, so the scanning loops stop there without a separate
  // bounds check.
  auto at = [&](size_t k) -> int { return k < text_.size() ? static_cast<unsigned char>(text_[k]) : -1; };
  if (at(pos_) == '0') {
    eat();
    if (is_digit(at(pos_))) return fail(peek_error("invalid number"));
  } else if (is_digit(at(pos_))) {
    while (is_digit(at(pos_))) eat();
  } else {
    // The byte after a lone `-` is eaten so that the error points at it; at the end of the text
    // the `-` is blamed.
    if (pos_ < text_.size()) eat();
    return fail(error("invalid number"));
  }
  bool is_float = false;
  if (at(pos_) == '.') {
    is_float = true;
    eat();
    if (!is_digit(at(pos_))) {
      if (at(pos_) < 0) return fail(peek_error("EOF while parsing a value"));
      return fail(peek_error("invalid number"));
    }
    while (is_digit(at(pos_))) eat();
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    is_float = true;
    eat();
    if (at(pos_) == '+' || at(pos_) == '-') eat();
    if (!is_digit(at(pos_))) {
      if (at(pos_) < 0) return fail(peek_error("EOF while parsing a value"));
      return fail(peek_error("invalid number"));
    }
    while (is_digit(at(pos_))) eat();
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  JsonNumber n;
  // A whole number too large for its integer field does not fail: it falls through to the Float
  // conversion and may lose precision.
  if (!is_float) {
    if (!negative) {
      auto r = std::from_chars(first, last, n.u);
      if (r.ec == std::errc()) {
        n.kind = JsonNumber::Kind::Unsigned;
        return n;
      }
    } else {
      auto r = std::from_chars(first, last, n.i);
      if (r.ec == std::errc()) {
        n.kind = JsonNumber::Kind::Signed;
        return n;
      }
    }
  }
  n.kind = JsonNumber::Kind::Float;
  auto r = std::from_chars(first, last, n.f);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is refused.
    const std::string_view digits(first, static_cast<size_t>(last - first));
    const size_t e = digits.find_first_of("eE");
    // std::from_chars reports overflow and underflow with the same code, so the sign of the
    // exponent decides: `1e-400` becomes 0.0, `-1e-400` becomes -0.0, and `1e400` is refused.
    const bool tiny = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
    if (!tiny) return fail(error("number out of range"));
    n.f = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return fail(error("invalid number"));
  }
  if (!std::isfinite(n.f)) return fail(error("number out of range"));
  return n;
}

// The caller must already know that a `t` or `f` comes next: any byte other than `t` is eaten as
// if it were the `f`.
Result<bool> JsonTextReader::parse_bool() {
  const bool value = peek_ws() == 't';
  eat();
  if (auto s = parse_ident(value ? "rue" : "alse"); !s) return fail(s.error());
  return value;
}

// The first byte is eaten without a look at it, so the caller must have seen the `n`.
Status JsonTextReader::parse_null() {
  (void)peek_ws();
  eat();
  return parse_ident("ull");
}

// Matches what is left of a literal after its first letter. It does not look at the byte after the
// literal: in `[nullx]` the `x` is refused by the next next_element() call, and at the root by
// end().
Status JsonTextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
    const char c = text_[pos_++];
    if (c != expected) return fail(error("expected ident"));
  }
  return {};
}

// Builds the tree by recursion, one call for each nested value. On failure the partly built
// containers are dropped and the innermost error is passed up unchanged.
Result<Json> JsonTextReader::parse_value() {
  const int c = peek_ws();
  switch (c) {
    case -1: return fail(peek_error("EOF while parsing a value"));
    case 'n':
      eat();
      if (auto s = parse_ident("ull"); !s) return fail(s.error());
      return Json(nullptr);
    case 't':
      eat();
      if (auto s = parse_ident("rue"); !s) return fail(s.error());
      return Json(true);
    case 'f':
      eat();
      if (auto s = parse_ident("alse"); !s) return fail(s.error());
      return Json(false);
    case '"': {
      std::string s;
      if (auto st = parse_string(s); !st) return fail(st.error());
      return Json(std::move(s));
    }
    case '[': {
      // The depth is checked before the recursion goes deeper, which keeps the stack use of nested
      // arrays bounded.
      if (auto s = enter(); !s) return fail(s.error());
      eat();
      Json arr = Json::array();
      bool first = true;
      while (true) {
        auto more = next_element(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        auto v = parse_value();
        if (!v) return v;
        arr.push_back(std::move(*v));
      }
      if (auto s = end_array(); !s) return fail(s.error());
      leave();
      return arr;
    }
    case '{': {
      Json obj = Json::object();
      auto member = [&](std::string_view key) -> Status {
        std::string name(key);
        // Tested before the value is read, so the repeated key is reported ahead of any fault in
        // its value. When repeats are allowed, the assignment below lets the last value win.
        if (refuse_repeated_ && obj.contains(name)) return fail(error("duplicate field `" + name + "`"));
        auto v = parse_value();
        if (!v) return fail(v.error());
        obj[std::move(name)] = std::move(*v);
        return {};
      };
      if (auto s = for_each_member(*this, member); !s) return fail(s.error());
      return obj;
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return fail(n.error());
        switch (n->kind) {
          case JsonNumber::Kind::Unsigned: return Json(n->u);
          case JsonNumber::Kind::Signed: return Json(n->i);
          case JsonNumber::Kind::Float: return Json(n->f);
        }
      }
      return fail(peek_error("expected value"));
  }
}

// Expects `c` to be the byte peek_ws() just returned, still unread. Strings and numbers go through
// the full readers with the result thrown away, so a bad escape or an out-of-range number is found
// here too.
Status JsonTextReader::skip_scalar(int c) {
  switch (c) {
    case 'n': eat(); return parse_ident("ull");
    case 't': eat(); return parse_ident("rue");
    case 'f': eat(); return parse_ident("alse");
    case '"': {
      std::string ignored;
      return parse_string(ignored);
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return fail(n.error());
        return {};
      }
      return fail(peek_error("expected value"));
  }
}

// Does not count depth, so nesting beyond kMaxDepth is accepted in a skipped value; check_value()
// refuses it.
Status JsonTextReader::skip_value() { return walk_value<false>(); }

Status JsonTextReader::check_value() {
  // Long texts are nearly always well formed: the fast scan says so, and only
  // when it cannot does the careful walk run to find the fault and word it.
  size_t end = 0;
  // Both the scan and the walk are given the current depth_, so containers already open around
  // this value use up part of the limit.
  if (scan_json_value(text_, pos_, depth_, kMaxDepth, end)) {
    pos_ = end;
    return {};
  }
  return walk_value<true>();
}

// Each round of the outer loop reads a scalar or opens a container; the inner loop then finds the
// next value or closes what has ended. In `[1,{"a":2}]`, after the 2 it closes the object, then
// the array, and the empty stack ends the walk.
template <bool kCountDepth>
Status JsonTextReader::walk_value() {
  // Iterative, so that a deeply nested value under an ignored key costs no stack.
  std::vector<char> open;  // '[' or '{' for each container being skipped
  // Runs parallel to `open`: whether that container still awaits its first member.
  std::vector<bool> first;
  std::string key;
  while (true) {
    int c = peek_ws();
    if (c < 0) return fail(peek_error("EOF while parsing a value"));
    if (c == '[' || c == '{') {
      if constexpr (kCountDepth) {
        // Has to come before eat(), so that the error points at the bracket that went too deep.
        if (auto s = enter(); !s) return s;
      }
      eat();
      open.push_back(static_cast<char>(c));
      first.push_back(true);
    } else {
      if (auto s = skip_scalar(c); !s) return s;
    }
    // Move to the next value that is due, closing containers on the way.
    while (!open.empty()) {
      // An element of std::vector<bool> cannot be bound to a bool&, so the flag is copied out and
      // stored back after the call.
      bool f = first.back();
      if (open.back() == '[') {
        auto more = next_element(f);
        first.back() = f;
        if (!more) return fail(more.error());
        if (*more) break;
        eat();
      } else {
        auto more = next_key(f, key);
        first.back() = f;
        if (!more) return fail(more.error());
        if (*more) {
          if (auto s = colon(); !s) return s;
          break;
        }
        eat();
      }
      if constexpr (kCountDepth) leave();
      open.pop_back();
      first.pop_back();
    }
    if (open.empty()) return {};
  }
}

// Ends an array of which the caller wanted exactly `taken` elements. When errors are worded as a
// value tree's, the surplus is walked to learn the full length: with 2 taken from `[1,2,3,4]` the
// message says length 4. A syntax fault in the surplus is reported instead of the length.
Status JsonTextReader::end_fixed_array(size_t taken) {
  if (!as_value_ || peek_ws() == ']') return end_array();
  // A value tree's reader knows the array's length before it reads it.
  size_t length = taken;
  // False because elements were already taken, so a comma is due before the next one.
  bool first = false;
  while (true) {
    auto more = next_element(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto s = skip_value(); !s) return s;
    ++length;
  }
  // Consumes the `]`, so that the error is placed at the end of the array.
  eat();
  return fail(error("invalid length " + std::to_string(length) + ", expected fewer elements in array"));
}

// Words the value at the cursor for use as `found` in invalid_type() or invalid_value(). Scalars
// are read to their end, so a malformed one gives its syntax error instead of a description; a
// container is named by its bracket alone and left unread.
Result<std::string> JsonTextReader::describe_found() {
  const int c = peek_ws();
  switch (c) {
    case -1: return fail(peek_error("EOF while parsing a value"));
    case '[': return std::string("sequence");
    case '{': return std::string("map");
    case 'n':
      eat();
      if (auto s = parse_ident("ull"); !s) return fail(s.error());
      return std::string("null");
    case 't':
      eat();
      if (auto s = parse_ident("rue"); !s) return fail(s.error());
      return std::string("boolean `true`");
    case 'f':
      eat();
      if (auto s = parse_ident("alse"); !s) return fail(s.error());
      return std::string("boolean `false`");
    case '"': {
      std::string s;
      if (auto st = parse_string(s); !st) return fail(st.error());
      return describe_string(s);
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return fail(n.error());
        return describe_number(*n);
      }
      return fail(peek_error("expected value"));
  }
}

Status JsonTextReader::end() {
  if (peek_ws() >= 0) return fail(peek_error("trailing characters"));
  return {};
}

// Quotes text for an error message, so that control characters show as escapes. Bytes from 0x80 up
// are passed through unchanged.
std::string debug_quote(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the `< 0x20` test and be
    // escaped by mistake.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out += "}";
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

std::string describe_string(std::string_view text) { return "string " + debug_quote(text); }

std::string describe_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case JsonNumber::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case JsonNumber::Kind::Float: break;
  }
  return "floating point `" + format_f64(n.f) + "`";
}

// The tree's counterpart of describe_found(); the two must keep the same wording, so that a
// mismatch reads the same whichever source the value came from.
std::string describe_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_f64(v.get<double>()) + "`";
    case Json::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "null";
  }
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

Result<Json> parse_json_text(std::string_view text) {
  JsonTextReader reader(text);
  auto v = reader.parse_value();
  if (!v) return v;
  if (auto s = reader.end(); !s) return fail(s.error());
  return v;
}

}  // namespace support
