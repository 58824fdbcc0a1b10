/*
 * Turns raw tag bytes into trimmed UTF-8 and number texts into integers. Both text readers go
 * through decode_text_bytes and differ in how they treat zero bytes and empty results.
 * parse_number_pair splits at the slash and hands each side to the checked decimal parser.
 */
#include "parser/chunk_text.h"

#include <algorithm>
#include <limits>

#include "support/utf8.h"
#include "text/legacy_text.h"

namespace audio_core::parser {

std::string decode_text_bytes(Bytes bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Plain ASCII is valid UTF-8 and returns here, so the fallbacks see only other bytes.
  if (support::is_valid_utf8(raw)) return std::string(raw);
  auto decoded = text::decode_bom_or_shift_jis(bytes);
  if (!decoded.malformed) return std::move(decoded.text);
  return text::utf8_lossy(bytes);
}

std::string decode_fixed_text(Bytes bytes) {
  const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  const std::string decoded = decode_text_bytes(bytes.first(static_cast<size_t>(zero - bytes.begin())));
  return std::string(text::trim_white_space(decoded));
}

std::optional<std::string> decode_chunk_text(Bytes bytes, size_t limit) {
  if (bytes.empty() || limit == 0) return std::nullopt;
  std::string decoded = decode_text_bytes(bytes.first(std::min(bytes.size(), limit)));
  while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();
  // Trimming comes after the zeros are gone, so a space before the padding goes too: "abc"
  // followed by a space and two zeros gives "abc".
  const std::string_view trimmed = text::trim_white_space(decoded);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

namespace {

template <class T>
std::optional<T> parse_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    // Tests before multiplying, so value never wraps. For 32 bits, 429496729 may take a 5, giving
    // 4294967295, but not a 6.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<uint32_t> parse_decimal_u32(std::string_view text) { return parse_decimal<uint32_t>(text); }
std::optional<uint64_t> parse_decimal_u64(std::string_view text) { return parse_decimal<uint64_t>(text); }

std::optional<NumberPair> parse_number_pair(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  const size_t slash = trimmed.find('/');
  if (slash == std::string_view::npos) {
    auto n = parse_decimal_u32(trimmed);
    if (!n) return std::nullopt;
    return NumberPair{*n, std::nullopt};
  }
  auto n = parse_decimal_u32(text::trim_white_space(trimmed.substr(0, slash)));
  if (!n) return std::nullopt;
  // Only the number is required: "3/12" gives 3 and 12, "3/" or "3/x" gives 3 without a total, and
  // "/12" gives nothing.
  return NumberPair{*n, parse_decimal_u32(text::trim_white_space(trimmed.substr(slash + 1)))};
}

}  // namespace audio_core::parser
