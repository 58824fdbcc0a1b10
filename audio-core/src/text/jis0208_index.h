#pragma once
// The JIS X 0208 pointer table of the Shift_JIS decoder (generated, see
// scripts/gen-jis0208-index): pointer -> BMP code point, 0 where none.
#include <array>
#include <cstddef>
#include <cstdint>

namespace audio_core::text {

inline constexpr std::size_t kJis0208PointerCount = 11280;
extern const std::array<uint16_t, kJis0208PointerCount> kJis0208Index;

}  // namespace audio_core::text
