/*
 * Builds integers from bytes in a stated order, whatever the byte order of the machine, and
 * compares or views bytes as text. The 64-bit reads join two 32-bit ones.
 */
#pragma once
// Fixed-width integer reads over byte spans for the compressed-format readers.
// Callers check the span is long enough first.
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace audio_core::parser::compressed {

using Bytes = std::span<const uint8_t>;

inline uint16_t be16(Bytes b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }
inline uint32_t be32(Bytes b, size_t at) {
  // Widening before the shift matters: a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
}
inline uint64_t be64(Bytes b, size_t at) { return (uint64_t{be32(b, at)} << 32) | uint64_t{be32(b, at + 4)}; }
inline uint32_t le32(Bytes b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
inline uint64_t le64(Bytes b, size_t at) { return uint64_t{le32(b, at)} | (uint64_t{le32(b, at + 4)} << 32); }

inline bool has_text(Bytes b, size_t at, std::string_view text) {
  // Unlike the integer reads this checks its own bounds, testing `at` first so the subtraction
  // cannot wrap.
  return at <= b.size() && b.size() - at >= text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

// The view copies nothing and is valid only as long as the bytes are.
inline std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace audio_core::parser::compressed
