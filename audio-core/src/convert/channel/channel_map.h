#pragma once
// Up-mix and down-mix of interleaved single-precision frames between channel
// layouts of up to eight channels (L, R, C, LFE, Ls, Rs, Lb, Rb).
#include <cstdint>
#include <span>
#include <vector>

namespace audio_core::convert {

// Mixing coefficient for centre, surround and back channels. Deliberately 0.707
// rather than 1/sqrt(2): files written before must keep their exact values.
inline constexpr float kMixCoefficient = 0.707f;

// Converts one frame. `frame` holds at least `from` samples; `out` receives
// exactly `to` samples (it must have room for them). Down-mixes are
// peak-normalised per frame; up-mixes never are.
void map_channels_frame(uint16_t from, uint16_t to, const float* frame, float* out);

// Same, returning the frame as a vector of `to` samples.
std::vector<float> map_channels_frame(uint16_t from, uint16_t to, std::span<const float> frame);

// Converts a whole interleaved buffer. Equal counts return a copy (a trailing
// partial frame included); otherwise a trailing partial frame is dropped.
std::vector<float> convert_channels(uint16_t from, uint16_t to, std::span<const float> samples);

}  // namespace audio_core::convert
