#include "support/json_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "support/utf8.h"

namespace support {

namespace {

// Appends `text` quoted and escaped; false (with `out` partly written) at the
// first byte that is not valid UTF-8. Plain runs are copied whole: a long list's
// reply writes hundreds of thousands of names and ids.
bool write_valid_json_string(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t n = utf8_sequence_length(text, i);
      if (n == 0) return false;
      i += n;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
  return true;
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  const size_t before = out.size();
  if (write_valid_json_string(out, text)) return;
  out.resize(before);
  write_valid_json_string(out, sanitize_utf8(text));
}

std::string json_string(std::string_view text) {
  std::string out;
  write_json_string(out, text);
  return out;
}

namespace {

constexpr uint64_t kPow10[] = {1,
                               10,
                               100,
                               1000,
                               10000,
                               100000,
                               1000000,
                               10000000,
                               100000000,
                               1000000000,
                               10000000000,
                               100000000000,
                               1000000000000,
                               10000000000000,
                               100000000000000,
                               1000000000000000,
                               10000000000000000,
                               100000000000000000,
                               1000000000000000000,
                               10000000000000000000u};

size_t digit_count(uint64_t v) {
  size_t n = 1;
  while (n < 20 && v >= kPow10[n]) ++n;
  return n;
}

// Lays out `digits` x 10^(exponent - digit count + 1), i.e. `exponent` is the
// decimal exponent of the first digit; trailing zeros of `digits` are dropped.
// Built in a stack buffer because a cached row writes hundreds of floats.
void layout_digits(std::string& out, bool negative, uint64_t digits, int exponent) {
  char buf[64];
  char* p = buf;
  if (negative) *p++ = '-';
  if (digits == 0) {
    std::memcpy(p, "0.0", 3);
    out.append(buf, static_cast<size_t>(p + 3 - buf));
    return;
  }
  while (digits % 10 == 0) digits /= 10;
  // Two digits a step halves the chain of dependent divisions.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char text[20];
  const size_t k = digit_count(digits);
  size_t i = k;
  for (; i >= 2; i -= 2, digits /= 100) std::memcpy(text + i - 2, kPairs + 2 * (digits % 100), 2);
  if (i == 1) text[0] = static_cast<char>('0' + digits);
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      *p++ = '0';
      *p++ = '.';
      for (int i = 0; i < -exponent - 1; ++i) *p++ = '0';
      std::memcpy(p, text, k);
      p += k;
    } else if (k > static_cast<size_t>(exponent) + 1) {
      const auto whole = static_cast<size_t>(exponent) + 1;
      std::memcpy(p, text, whole);
      p += whole;
      *p++ = '.';
      std::memcpy(p, text + whole, k - whole);
      p += k - whole;
    } else {
      std::memcpy(p, text, k);
      p += k;
      for (size_t i = k; i < static_cast<size_t>(exponent) + 1; ++i) *p++ = '0';
      *p++ = '.';
      *p++ = '0';
    }
    out.append(buf, static_cast<size_t>(p - buf));
    return;
  }
  *p++ = text[0];
  if (k > 1) {
    *p++ = '.';
    std::memcpy(p, text + 1, k - 1);
    p += k - 1;
  }
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  p = std::to_chars(p, buf + sizeof buf, exponent < 0 ? -exponent : exponent).ptr;
  out.append(buf, static_cast<size_t>(p - buf));
}

// Reads the digits and exponent back out of the `scientific` form of to_chars.
void layout_scientific(std::string& out, std::string_view sci) {
  // sci is "[-]d[.ddd]e[+-]xx"
  const bool negative = sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  uint64_t digits = 0;
  size_t i = 0;
  for (; sci[i] != 'e'; ++i) {
    if (sci[i] != '.') digits = digits * 10 + static_cast<uint64_t>(sci[i] - '0');
  }
  int exponent = 0;
  const size_t from = i + 1 + (sci[i + 1] == '+' ? 1 : 0);
  std::from_chars(sci.data() + from, sci.data() + sci.size(), exponent);
  layout_digits(out, negative, digits, exponent);
}

template <class F>
void write_float_general(std::string& out, F value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  layout_scientific(out, std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

__extension__ using U128 = unsigned __int128;  // GCC and Clang on 64-bit targets

// The shortest digits of a normal float of magnitude about 1e-19 .. 3e7 (waveform
// peaks, levels, times), found with exact integer arithmetic: among the decimals
// with fewest digits that read back as this float, the nearest, ties to even
// digits. That is what to_chars gives, about ten times faster. False when the
// value lies outside that range and the general path must write it.
bool write_f32_fast(std::string& out, float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const uint32_t fraction = bits & 0x7FFFFF;
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  if (biased == 0 || biased == 0xFF) return false;
  const int e2 = biased - 150;  // value = m x 2^e2
  const uint64_t m = fraction | (uint64_t{1} << 23);
  const int shift = 2 - e2;  // the bounds below are 4x scaled: X / 2^shift
  if (shift < 1) return false;
  // floor(log10(2^(e2 + 23))): the first digit's exponent is this or one more.
  const int t = ((e2 + 23) * 78913) >> 18;
  const int fine = t - 8;  // 9..10 significant digits: finer than the gap between floats
  if (fine > 0 || -fine > 27) return false;
  U128 scale = 1;
  for (int i = 0; i < -fine; i += 19) scale *= kPow10[std::min(19, -fine - i)];

  const uint64_t mv = 4 * m;
  const uint64_t mp = mv + 2;
  const uint64_t mm = mv - 1 - (fraction != 0 || biased <= 1 ? 1 : 0);
  const bool accept_bounds = (m & 1) == 0;
  const U128 mask = (U128{1} << shift) - 1;

  const U128 lo = mm * scale;
  const U128 hi = mp * scale;
  const U128 mid = mv * scale;
  // The candidates at the fine level: integers in [low, high].
  uint64_t low = static_cast<uint64_t>(lo >> shift) + 1;
  if ((lo & mask) == 0 && accept_bounds) --low;
  uint64_t high = static_cast<uint64_t>(hi >> shift);
  if ((hi & mask) == 0 && !accept_bounds) --high;
  const uint64_t below = static_cast<uint64_t>(mid >> shift);
  const U128 rest = mid & mask;
  const U128 half = U128{1} << (shift - 1);

  // Coarsen while a multiple of the next power of ten still lies in [low, high];
  // dividing by the constant 10 each step keeps clear of slow divisions.
  int j = 0;
  uint64_t d = below;
  uint64_t last_removed = 0;
  bool zeros_under_last = true;  // every digit removed before the last one was 0
  while ((low + 9) / 10 <= high / 10) {
    low = (low + 9) / 10;
    high /= 10;
    zeros_under_last = zeros_under_last && last_removed == 0;
    last_removed = d % 10;
    d /= 10;
    ++j;
  }
  bool up = false;
  if (j == 0) {
    up = rest > half || (rest == half && (d & 1) != 0);
  } else {
    up = last_removed > 5 || (last_removed == 5 && (!zeros_under_last || rest != 0 || (d & 1) != 0));
  }
  d = std::clamp(d + (up ? 1 : 0), low, high);
  const int exponent = fine + j + static_cast<int>(digit_count(d)) - 1;
  layout_digits(out, (bits >> 31) != 0, d, exponent);
  return true;
}

}  // namespace

void write_f64(std::string& out, double value) { write_float_general(out, value); }

void write_f32(std::string& out, float value) {
  if (!write_f32_fast(out, value)) write_float_general(out, value);
}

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
void JsonOut::u64(uint64_t v) {
  char buf[24];
  out_.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}
void JsonOut::i64(int64_t v) {
  char buf[24];
  out_.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}
void JsonOut::f64(double v) { write_f64(out_, v); }
void JsonOut::f32(float v) { write_f32(out_, v); }
void JsonOut::string(std::string_view v) { write_json_string(out_, v); }

void JsonOut::raw(std::string_view json) { out_ += json; }

void JsonOut::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: null(); break;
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
    case Json::value_t::binary: null(); break;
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
