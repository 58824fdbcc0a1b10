#include "support/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "support/utf8.h"

namespace support {

void write_json_string(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  if (!is_valid_utf8(text)) {
    write_json_string(out, sanitize_utf8(text));
    return;
  }
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t n = utf8_sequence_length(text, i);
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::string json_string(std::string_view text) {
  std::string out;
  write_json_string(out, text);
  return out;
}

namespace {

// Lays out the shortest digits and decimal exponent that `scientific` produced.
void layout_float(std::string& out, std::string_view sci) {
  // sci is "[-]d[.ddd]e[+-]xx"
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const size_t epos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, epos)) {
    if (ch != '.') digits.push_back(ch);
  }
  int exponent = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (negative) out.push_back('-');
  if (digits == "0") {
    out += "0.0";
    return;
  }
  const int k = static_cast<int>(digits.size());
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else if (k > exponent + 1) {
      out.append(digits, 0, static_cast<size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(exponent + 1));
    } else {
      out += digits;
      out.append(static_cast<size_t>(exponent + 1 - k), '0');
      out += ".0";
    }
    return;
  }
  out.push_back(digits[0]);
  if (k > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  out += std::to_string(exponent < 0 ? -exponent : exponent);
}

template <class F>
void write_float(std::string& out, F value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  layout_float(out, std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

}  // namespace

void write_f64(std::string& out, double value) { write_float(out, value); }
void write_f32(std::string& out, float value) { write_float(out, value); }

std::string format_f64(double value) {
  std::string out;
  write_f64(out, value);
  return out;
}

std::string format_f32(float value) {
  std::string out;
  write_f32(out, value);
  return out;
}

void JsonOut::indent(size_t level) {
  out_.push_back('\n');
  out_.append(level * 2, ' ');
}

void JsonOut::separator() {
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) indent(counts_.size());
}

void JsonOut::open(char bracket) {
  out_.push_back(bracket);
  counts_.push_back(0);
}

void JsonOut::close(char bracket) {
  const size_t count = counts_.back();
  counts_.pop_back();
  if (pretty_ && count > 0) indent(counts_.size());
  out_.push_back(bracket);
}

void JsonOut::begin_object() { open('{'); }
void JsonOut::end_object() { close('}'); }
void JsonOut::begin_array() { open('['); }
void JsonOut::end_array() { close(']'); }

void JsonOut::key(std::string_view name) {
  separator();
  write_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
}

void JsonOut::element() { separator(); }

void JsonOut::null() { out_ += "null"; }
void JsonOut::boolean(bool v) { out_ += v ? "true" : "false"; }
void JsonOut::u64(uint64_t v) { out_ += std::to_string(v); }
void JsonOut::i64(int64_t v) { out_ += std::to_string(v); }
void JsonOut::f64(double v) { write_f64(out_, v); }
void JsonOut::f32(float v) { write_f32(out_, v); }
void JsonOut::string(std::string_view v) { write_json_string(out_, v); }

void JsonOut::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      null();
      break;
    case Json::value_t::boolean: boolean(v.get<bool>()); break;
    case Json::value_t::number_unsigned: u64(v.get<uint64_t>()); break;
    case Json::value_t::number_integer: i64(v.get<int64_t>()); break;
    case Json::value_t::number_float: f64(v.get<double>()); break;
    case Json::value_t::string: string(v.get_ref<const std::string&>()); break;
    case Json::value_t::array:
      begin_array();
      for (const auto& e : v) {
        element();
        value(e);
      }
      end_array();
      break;
    case Json::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        value(e);
      }
      end_object();
      break;
    case Json::value_t::binary:
      null();
      break;
  }
}

std::string to_compact(const Json& value) {
  JsonOut out(false);
  out.value(value);
  return out.take();
}

std::string to_pretty(const Json& value) {
  JsonOut out(true);
  out.value(value);
  return out.take();
}

}  // namespace support
