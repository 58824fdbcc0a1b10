/*
 * Remixes frames by channel count alone. convert_channels cuts the buffer into frames, and
 * map_channels_frame sends each one either to upmix or to downmix followed by normalise_peak. No
 * state passes between frames, so the peak scaling of one frame can differ from that of the next.
 */
#include "convert/channel/channel_map.h"

#include <cmath>

namespace audio_core::convert {
namespace {

constexpr float k = kMixCoefficient;

// Writes only the channels that have a source; the others keep the zeros map_channels_frame stored
// beforehand.
void upmix(uint16_t from, uint16_t to, const float* in, float* out) {
  if (from == 1) {
    out[0] = in[0];
    // Mono feeds both fronts of the layouts that have a plain stereo pair.
    if (to == 2 || to == 6 || to == 8) out[1] = in[0];
    return;
  }
  for (uint16_t c = 0; c < from; ++c) out[c] = in[c];
}

// Input 3 (LFE) is left out. With 1.0 in inputs 0, 2 and 4, l is 0.707 + 1 + 0.707 = 2.414, so the
// sum can exceed full scale until normalise_peak runs.
void fold_6_to_2(const float* in, float& l, float& r) {
  l = (k * in[2] + in[0]) + k * in[4];
  r = (k * in[2] + in[1]) + k * in[5];
}

// The backs are folded into the surrounds first and then into the fronts, so they count 0.707 *
// 0.707, about 0.5.
void fold_8_to_2(const float* in, float& l, float& r) {
  l = (k * in[2] + in[0]) + k * (k * in[6] + in[4]);
  r = (k * in[2] + in[1]) + k * (k * in[7] + in[5]);
}

void downmix(uint16_t from, uint16_t to, const float* in, float* out) {
  float l = 0.0f;
  float r = 0.0f;
  if (from == 2 && to == 1) {
    out[0] = (in[0] + in[1]) * 0.5f;
  } else if (from == 3 && to == 2) {
    out[0] = k * in[2] + in[0];
    out[1] = k * in[2] + in[1];
  } else if (from == 4 && to == 2) {
    out[0] = k * in[2] + in[0];
    out[1] = k * in[3] + in[1];
  } else if (from == 6 && to == 2) {
    fold_6_to_2(in, out[0], out[1]);
  } else if (from == 6 && to == 1) {
    fold_6_to_2(in, l, r);
    out[0] = (l + r) * 0.5f;
  } else if (from == 8 && to == 2) {
    fold_8_to_2(in, out[0], out[1]);
  } else if (from == 8 && to == 1) {
    fold_8_to_2(in, l, r);
    out[0] = (l + r) * 0.5f;
  } else if (from == 8 && to == 6) {
    for (int c = 0; c < 4; ++c) out[c] = in[c];
    out[4] = k * in[6] + in[4];
    out[5] = k * in[7] + in[5];
  } else {
    // Pairs without a rule, such as 5 to 2, keep the leading channels and lose the rest. Equal
    // counts also land here as a plain copy.
    for (uint16_t c = 0; c < to; ++c) out[c] = in[c];
  }
}

void normalise_peak(uint16_t to, float* out) {
  float peak = 0.0f;
  for (uint16_t c = 0; c < to; ++c) {
    const float a = std::fabs(out[c]);
    if (a > peak) peak = a;  // false for NaN, so NaN is ignored
  }
  // Only attenuates: a frame peaking at 2.0 is halved, one at 0.5 keeps its level.
  if (!(peak > 1.0f)) return;
  const float scale = 1.0f / peak;
  for (uint16_t c = 0; c < to; ++c) out[c] *= scale;
}

}  // namespace

void map_channels_frame(uint16_t from, uint16_t to, const float* frame, float* out) {
  for (uint16_t c = 0; c < to; ++c) out[c] = 0.0f;
  if (to == 0) return;
  if (to > from) {
    upmix(from, to, frame, out);
    return;
  }
  // Equal counts take this path too, so a frame above 1.0 is scaled here, while convert_channels
  // copies such input untouched.
  downmix(from, to, frame, out);
  normalise_peak(to, out);
}

std::vector<float> map_channels_frame(uint16_t from, uint16_t to, std::span<const float> frame) {
  std::vector<float> out(to);
  map_channels_frame(from, to, frame.data(), out.data());
  return out;
}

std::vector<float> convert_channels(uint16_t from, uint16_t to, std::span<const float> samples) {
  if (from == to) return {samples.begin(), samples.end()};
  // Guards the division below.
  if (from == 0) return {};
  const size_t frames = samples.size() / from;
  std::vector<float> out(frames * to);
  for (size_t i = 0; i < frames; ++i) {
    map_channels_frame(from, to, samples.data() + i * from, out.data() + i * to);
  }
  return out;
}

}  // namespace audio_core::convert
