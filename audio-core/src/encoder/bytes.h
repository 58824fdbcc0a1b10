#pragma once
// Appending fixed-width integers and four-character codes to a byte vector.
#include <cstdint>
#include <string_view>
#include <vector>

namespace audio_core::encoder::bytes {

inline void le(std::vector<uint8_t>& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void be(std::vector<uint8_t>& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void u16le(std::vector<uint8_t>& out, uint16_t v) { le(out, v, 2); }
inline void u32le(std::vector<uint8_t>& out, uint32_t v) { le(out, v, 4); }
inline void u64le(std::vector<uint8_t>& out, uint64_t v) { le(out, v, 8); }
inline void u16be(std::vector<uint8_t>& out, uint16_t v) { be(out, v, 2); }
inline void u32be(std::vector<uint8_t>& out, uint32_t v) { be(out, v, 4); }
inline void text(std::vector<uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace audio_core::encoder::bytes
