// The float writer against the straightforward form it replaced: to_chars in
// scientific form, then the digits laid out as text. Any byte that differs would
// change the files and the page, so every value must come out identical.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/json_write.h"

namespace {

namespace reference {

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
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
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

}  // namespace reference

std::string reference_f32(float v) {
  std::string out;
  reference::write_float(out, v);
  return out;
}

std::string reference_f64(double v) {
  std::string out;
  reference::write_float(out, v);
  return out;
}

template <class F>
F next_up(F v) {
  return std::nextafter(v, std::numeric_limits<F>::infinity());
}

TEST(JsonFloatWriter, EdgeValuesMatchTheReference) {
  using FL = std::numeric_limits<float>;
  const float f32_cases[] = {0.0f, -0.0f, FL::denorm_min(), -FL::denorm_min(), FL::min(),
                             std::nextafter(FL::min(), 0.0f), FL::max(), FL::lowest(), FL::epsilon(), 1e-7f, 1e-5f,
                             9.99999e-6f, 0.00001f, 0.0001f, 1e-19f, 1e-20f, 1.1e-19f, 0.1f, 0.2f, 0.3f, 1.0f / 3.0f,
                             0.25f, 0.5f, 1.0f, -1.0f, 2.0f, 10.0f, 100.0f, 123456.0f, 16777215.0f, 16777216.0f,
                             16777218.0f, 33554432.0f, 3e7f, 1e15f, 1e16f, 1e21f, -60.0f, -23.5f,
                             // Powers of two have a narrower gap below them than above.
                             std::ldexp(1.0f, -20), std::ldexp(1.0f, -60), std::ldexp(1.0f, -126), std::ldexp(1.0f, 24),
                             next_up(1.0f), std::nextafter(1.0f, 0.0f), next_up(0.1f), std::nextafter(1e-5f, 0.0f),
                             // Shortest forms that round up into one more digit (9.9999... -> 10).
                             9.9999999f, 0.099999994f, 999999.94f};
  for (const float v : f32_cases) EXPECT_EQ(support::format_f32(v), reference_f32(v)) << std::bit_cast<uint32_t>(v);
  for (const float v : {FL::quiet_NaN(), FL::infinity(), -FL::infinity()}) EXPECT_EQ(support::format_f32(v), "null");
  // A whole array is laid out in one pass: the same texts, joined.
  std::vector<float> list(std::begin(f32_cases), std::end(f32_cases));
  list.push_back(FL::quiet_NaN());
  std::string joined = "[";
  for (size_t i = 0; i < list.size(); ++i) joined += (i > 0 ? "," : "") + reference_f32(list[i]);
  std::string written = "x";
  support::write_f32_array(written, list);
  EXPECT_EQ(written, "x" + joined + "]");
  written.clear();
  support::write_f32_array(written, {});
  EXPECT_EQ(written, "[]");

  using DL = std::numeric_limits<double>;
  const double f64_cases[] = {
      0.0,  -0.0, DL::denorm_min(),   DL::min(),  DL::max(), DL::lowest(), 1e-7,  1e-5, 1e-6, 0.1, 1.0 / 3, 1e15,
      1e16, 1e21, 9007199254740992.0, 123456.789, -23.5,     350.0,        5e-324};
  for (const double v : f64_cases) EXPECT_EQ(support::format_f64(v), reference_f64(v)) << v;
  for (const double v : {DL::quiet_NaN(), DL::infinity(), -DL::infinity()}) EXPECT_EQ(support::format_f64(v), "null");
}

TEST(JsonFloatWriter, RandomValuesMatchTheReference) {
  std::mt19937_64 rng(20261217);
  // Any bit pattern (all exponents, subnormals, NaN), then the range waveform
  // peaks and levels live in, where the fast path does the work.
  std::uniform_int_distribution<uint32_t> any_bits;
  std::uniform_real_distribution<float> peak(-1.0f, 1.0f);
  std::uniform_real_distribution<float> level(-200.0f, 30.0f);
  size_t mismatches = 0;
  for (int i = 0; i < 300000; ++i) {
    for (const float v : {std::bit_cast<float>(any_bits(rng)), peak(rng), level(rng)}) {
      if (support::format_f32(v) != reference_f32(v) && ++mismatches <= 5)
        ADD_FAILURE() << "f32 bits " << std::bit_cast<uint32_t>(v) << ": " << support::format_f32(v) << " vs "
                      << reference_f32(v);
    }
  }
  std::uniform_int_distribution<uint64_t> any_bits64;
  for (int i = 0; i < 100000; ++i) {
    const double v = std::bit_cast<double>(any_bits64(rng));
    if (support::format_f64(v) != reference_f64(v) && ++mismatches <= 10)
      ADD_FAILURE() << "f64 " << v << ": " << support::format_f64(v) << " vs " << reference_f64(v);
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
