#pragma once
// Appending fixed-width integers and four-character codes to a byte vector.
//
// Every helper grows the vector once and then copies into the new tail. Written
// as a loop of push_back or as insert of a short range, GCC 12 at -O3 inlines
// the growth path into each caller and then reports writes into regions "of
// size 0" (-Wstringop-overflow, -Wrestrict) that cannot happen; one resize and
// one memcpy of a known length give it nothing to misread.
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace audio_core::encoder::bytes {

inline void append(std::vector<uint8_t>& out, const void* data, size_t size) {
  if (size == 0) return;
  const size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, data, size);
}
inline void append(std::vector<uint8_t>& out, std::span<const uint8_t> data) { append(out, data.data(), data.size()); }

// `width` is 1 to 8 bytes; wider asks are cut to 8.
inline void le(std::vector<uint8_t>& out, uint64_t v, int width) {
  width = width < 8 ? width : 8;
  uint8_t b[8];
  for (int i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  append(out, b, static_cast<size_t>(width));
}
inline void be(std::vector<uint8_t>& out, uint64_t v, int width) {
  width = width < 8 ? width : 8;
  uint8_t b[8];
  for (int i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
  append(out, b, static_cast<size_t>(width));
}
inline void u16le(std::vector<uint8_t>& out, uint16_t v) { le(out, v, 2); }
inline void u32le(std::vector<uint8_t>& out, uint32_t v) { le(out, v, 4); }
inline void u64le(std::vector<uint8_t>& out, uint64_t v) { le(out, v, 8); }
inline void u16be(std::vector<uint8_t>& out, uint16_t v) { be(out, v, 2); }
inline void u32be(std::vector<uint8_t>& out, uint32_t v) { be(out, v, 4); }
inline void text(std::vector<uint8_t>& out, std::string_view s) { append(out, s.data(), s.size()); }

}  // namespace audio_core::encoder::bytes
