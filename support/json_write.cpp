#include "support/json_write.h"

#include <algorithm>
#include <bit>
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
  // floor(log10(2^bits)) from the bit width, then one comparison.
  const auto t = static_cast<size_t>((std::bit_width(v | 1) * 1233) >> 12);
  return t + ((v | 1) >= kPow10[t] ? 1 : 0);
}

// The most a laid-out number takes.
constexpr size_t kNumberRoom = 32;

// Lays out `digits` x 10^(exponent - digit count + 1), i.e. `exponent` is the
// decimal exponent of the first digit, at `p` (kNumberRoom bytes); trailing
// zeros of `digits` are dropped. Answers the end of the text.
char* put_digits_text(char* p, bool negative, uint64_t digits, int exponent) {
  if (negative) *p++ = '-';
  if (digits == 0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  while (digits % 10 == 0) digits /= 10;
  const size_t k = digit_count(digits);
  // The digits are written straight into place from the last one, two a step
  // (which halves the chain of dependent divisions).
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  auto put_digits = [&](char* at) {
    char* end = at + k;
    uint64_t v = digits;
    while (v >= 100) {
      end -= 2;
      std::memcpy(end, kPairs + 2 * (v % 100), 2);
      v /= 100;
    }
    if (v >= 10) {
      std::memcpy(end - 2, kPairs + 2 * v, 2);
    } else {
      end[-1] = static_cast<char>('0' + v);
    }
  };
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      // 0.000ddd
      std::memcpy(p, "0.00000", static_cast<size_t>(1 - exponent));
      p += 1 - exponent;
      put_digits(p);
      p += k;
    } else if (k > static_cast<size_t>(exponent) + 1) {
      // dd.ddd: the whole part moves one place to the left to make room for the point
      const auto whole = static_cast<size_t>(exponent) + 1;
      put_digits(p + 1);
      std::memmove(p, p + 1, whole);
      p[whole] = '.';
      p += k + 1;
    } else {
      // ddd000.0
      put_digits(p);
      p += k;
      const size_t zeros = static_cast<size_t>(exponent) + 1 - k;
      std::memset(p, '0', zeros);
      p += zeros;
      *p++ = '.';
      *p++ = '0';
    }
    return p;
  }
  // d.ddde+xx
  put_digits(p + 1);
  p[0] = p[1];
  if (k > 1) {
    p[1] = '.';
    p += k + 1;
  } else {
    p += 1;
  }
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  return std::to_chars(p, p + 4, exponent < 0 ? -exponent : exponent).ptr;
}

// The same, appended to `out`.
void layout_digits(std::string& out, bool negative, uint64_t digits, int exponent) {
  char buf[kNumberRoom];
  out.append(buf, static_cast<size_t>(put_digits_text(buf, negative, digits, exponent) - buf));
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

// The shortest decimal of a finite float, by the method of Giulietti's
// "Schubfach": the float's rounding interval is scaled by a power of ten held
// as a 64-bit significand rounded up, so that one or two candidate decimals
// are found with one multiplication each. Among the decimals with fewest
// digits that read back as this float it gives the nearest, ties to even
// digits: what to_chars gives, several times faster.

constexpr int kF32Pow10Min = -31;  // the powers of ten a float's scaling needs
constexpr int kF32Pow10Max = 45;

constexpr U128 pow5(int n) {
  U128 p = 1;
  for (int i = 0; i < n; ++i) p *= 5;
  return p;
}

constexpr int bit_length(U128 v) {
  int n = 0;
  for (; v != 0; v >>= 1) ++n;
  return n;
}

// g with 10^k = g x 2^r, 2^63 <= g < 2^64, rounded up.
constexpr uint64_t pow10_significand(int k) {
  if (k >= 0) {
    // 10^k = 5^k x 2^k: the significand of 5^k.
    const U128 p = pow5(k);
    const int bits = bit_length(p);
    if (bits <= 64) return static_cast<uint64_t>(p << (64 - bits));
    const int drop = bits - 64;
    const U128 q = p >> drop;
    return static_cast<uint64_t>(q + ((q << drop) != p ? 1 : 0));
  }
  // 10^-m = 1 / (5^m x 2^m): 2^(63 + bits of 5^m) / 5^m, by long division.
  const U128 d = pow5(-k);
  const int top = 63 + bit_length(d);
  U128 q = 0;
  U128 rest = 0;
  for (int i = top; i >= 0; --i) {
    rest = rest * 2 + (i == top ? 1 : 0);
    q *= 2;
    if (rest >= d) {
      rest -= d;
      q += 1;
    }
  }
  return static_cast<uint64_t>(q + (rest != 0 ? 1 : 0));
}

struct F32Pow10Table {
  uint64_t g[kF32Pow10Max - kF32Pow10Min + 1] = {};
  constexpr F32Pow10Table() {
    for (int k = kF32Pow10Min; k <= kF32Pow10Max; ++k) g[k - kF32Pow10Min] = pow10_significand(k);
  }
};

constexpr F32Pow10Table kF32Pow10;

// floor(cp x g / 2^64), with its lowest bit set when the dropped part is more
// than the error of g (rounding to odd keeps the comparisons exact).
uint32_t round_to_odd(uint64_t g, uint32_t cp) {
  const U128 p = U128{g} * cp;
  const auto y1 = static_cast<uint32_t>(p >> 64);
  const auto y0 = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
  return y1 | (y0 > 1 ? 1u : 0u);
}

// Writes a finite, non-zero float at `p` (kNumberRoom bytes); answers the end.
char* put_f32_shortest(char* p, uint32_t bits) {
  const uint32_t fraction = bits & 0x7FFFFF;
  const auto biased = static_cast<int>((bits >> 23) & 0xFF);
  const bool negative = (bits >> 31) != 0;
  uint32_t c = fraction;
  int q = 1 - 150;
  if (biased != 0) {
    c |= uint32_t{1} << 23;
    q = biased - 150;
    // An integer below 2^24 is its own shortest form.
    if (q <= 0 && q > -24 && (c & ((uint32_t{1} << -q) - 1)) == 0) {
      const uint32_t whole = c >> -q;
      return put_digits_text(p, negative, whole, static_cast<int>(digit_count(whole)) - 1);
    }
  }
  const bool even = (c & 1) == 0;
  // Below a power of two the gap to the next float down is half the gap up.
  const bool closer_below = fraction == 0 && biased > 1;
  const uint32_t cbl = 4 * c - 2 + (closer_below ? 1 : 0);
  const uint32_t cb = 4 * c;
  const uint32_t cbr = 4 * c + 2;
  // floor(log10(2^q)), or floor(log10(3/4 x 2^q)) when closer below.
  const int k = (q * 1262611 - (closer_below ? 524031 : 0)) >> 22;
  // floor(log2(10^-k)) is (-k x 1741647) >> 19.
  const int h = q + ((-k * 1741647) >> 19) + 1;
  const uint64_t g = kF32Pow10.g[-k - kF32Pow10Min];
  const uint32_t vbl = round_to_odd(g, cbl << h);
  const uint32_t vb = round_to_odd(g, cb << h);
  const uint32_t vbr = round_to_odd(g, cbr << h);
  const uint32_t lower = vbl + (even ? 0 : 1);
  const uint32_t upper = vbr - (even ? 0 : 1);

  uint32_t digits = 0;
  int exponent = k;  // digits x 10^exponent
  const uint32_t s = vb / 4;
  bool done = false;
  if (s >= 10) {
    // One digit fewer: at most one such decimal lies in the interval.
    const uint32_t sp = s / 10;
    const bool up_inside = lower <= 40 * sp;
    const bool wp_inside = 40 * sp + 40 <= upper;
    if (up_inside != wp_inside) {
      digits = sp + (wp_inside ? 1 : 0);
      exponent = k + 1;
      done = true;
    }
  }
  if (!done) {
    const bool u_inside = lower <= 4 * s;
    const bool w_inside = 4 * s + 4 <= upper;
    if (u_inside != w_inside) {
      digits = s + (w_inside ? 1 : 0);
    } else {
      // Both candidates read back: the nearer, ties to even.
      const uint32_t mid = 4 * s + 2;
      digits = s + ((vb > mid || (vb == mid && (s & 1) != 0)) ? 1 : 0);
    }
  }
  return put_digits_text(p, negative, digits, exponent + static_cast<int>(digit_count(digits)) - 1);
}

// Any float: zeros keep their sign, values that are not finite are null.
char* put_f32(char* p, float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  if ((bits & 0x7FFFFFFF) == 0) {
    if ((bits >> 31) != 0) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  if (((bits >> 23) & 0xFF) == 0xFF) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  return put_f32_shortest(p, bits);
}

}  // namespace

void write_f64(std::string& out, double value) { write_float_general(out, value); }

void write_f32(std::string& out, float value) {
  char buf[kNumberRoom];
  out.append(buf, static_cast<size_t>(put_f32(buf, value) - buf));
}

void write_f32_array(std::string& out, std::span<const float> values) {
  // Room for the longest form of a block of values is made at once and the
  // texts are laid out straight into it; a block at a time, so that a very
  // long array never asks for much more than its text.
  constexpr size_t kBlock = 4096;
  out.push_back('[');
  for (size_t first = 0; first < values.size(); first += kBlock) {
    const size_t last = std::min(values.size(), first + kBlock);
    const size_t start = out.size();
    out.resize(start + (last - first) * (kNumberRoom + 1));
    char* const begin = out.data() + start;
    char* p = begin;
    for (size_t i = first; i < last; ++i) {
      if (i > 0) *p++ = ',';
      p = put_f32(p, values[i]);
    }
    out.resize(start + static_cast<size_t>(p - begin));
  }
  out.push_back(']');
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
void JsonOut::f32_array(std::span<const float> values) {
  if (!pretty_) return write_f32_array(out_, values);
  begin_array();
  for (const float v : values) {
    element();
    f32(v);
  }
  end_array();
}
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
