#pragma once
// Little helpers for reading fixed-width integers out of byte spans. Callers
// check the span is long enough first.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "text/legacy_text.h"

namespace audio_core::parser {

using Bytes = std::span<const uint8_t>;

inline uint16_t le16(Bytes b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
inline uint32_t le32(Bytes b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
inline uint64_t le64(Bytes b, size_t at) { return uint64_t{le32(b, at)} | (uint64_t{le32(b, at + 4)} << 32); }
inline uint16_t be16(Bytes b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }
inline uint32_t be32(Bytes b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
}
inline uint64_t be64(Bytes b, size_t at) { return (uint64_t{be32(b, at)} << 32) | uint64_t{be32(b, at + 4)}; }

inline std::array<uint8_t, 4> four_cc(Bytes b, size_t at) { return {b[at], b[at + 1], b[at + 2], b[at + 3]}; }
inline bool is_id(Bytes b, size_t at, std::string_view id) {
  return b.size() >= at + 4 && b[at] == static_cast<uint8_t>(id[0]) && b[at + 1] == static_cast<uint8_t>(id[1]) &&
         b[at + 2] == static_cast<uint8_t>(id[2]) && b[at + 3] == static_cast<uint8_t>(id[3]);
}
// Identifier bytes as text, invalid UTF-8 replaced (so possibly longer than 4 bytes).
inline std::string id_text(Bytes b, size_t at) { return text::utf8_lossy(b.subspan(at, 4)); }

}  // namespace audio_core::parser
