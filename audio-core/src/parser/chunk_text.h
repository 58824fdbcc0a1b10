#pragma once
// The one way chunk texts and "n" / "n/m" numbers are read, for every reader:
// UTF-8 when the bytes are UTF-8, else by byte-order mark or as Shift_JIS, and
// when that decoder meets malformed input, UTF-8 with replacement characters.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace audio_core::parser {

using Bytes = std::span<const uint8_t>;

// A text in a zero-terminated or zero-padded field: cut at the first zero
// byte, decoded, trimmed. May be empty.
std::string decode_fixed_text(Bytes bytes);

// A text that fills a chunk: at most `limit` bytes, decoded without a cut at
// zero bytes, trailing U+0000 removed, then trimmed; absent when empty.
std::optional<std::string> decode_chunk_text(Bytes bytes, size_t limit);

// The shared decoding step: UTF-8 if valid, else BOM or Shift_JIS, else lossy UTF-8.
std::string decode_text_bytes(Bytes bytes);

// An optional "+" and one or more digits, nothing else, within the type's range.
std::optional<uint32_t> parse_decimal_u32(std::string_view text);
std::optional<uint64_t> parse_decimal_u64(std::string_view text);

struct NumberPair {
  uint32_t number = 0;
  std::optional<uint32_t> total;
  bool operator==(const NumberPair&) const = default;
};
// Track and disc numbers written as "n" or "n/m".
std::optional<NumberPair> parse_number_pair(std::string_view text);

}  // namespace audio_core::parser
