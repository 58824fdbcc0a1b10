#include "filter/k_weighted.h"

#include <cmath>

namespace audio_core::filter {

namespace {

constexpr uint32_t kTableRate = 48000;
// π × 1681.97 Hz and π × 38.13 Hz, held as the constants the table was made from.
constexpr double kShelfPiF = 5284.064595558424;
constexpr double kHighPassPiF = 119.78892788137883;
constexpr double kShelfQ = 0.7071067811865476;
constexpr double kShelfVh = 1.5848931924611136;  // +4 dB
constexpr double kShelfVb = 1.2589254117941673;  // +2 dB

}  // namespace

KWeightingStage shelf_stage(uint32_t sample_rate) {
  KWeightingStage s;
  if (sample_rate == kTableRate) {
    s.b0 = 1.53512485958697;
    s.b1 = -2.69169618940638;
    s.b2 = 1.19839281085285;
    s.a1 = -1.69065929318241;
    s.a2 = 0.73248077421585;
    return s;
  }
  const double k = std::tan(kShelfPiF / static_cast<double>(sample_rate));
  const double k2 = k * k;
  const double a0 = 1.0 + k / kShelfQ + k2;
  s.b0 = (kShelfVh + k * kShelfVb / kShelfQ + k2) / a0;
  s.b1 = 2.0 * (k2 - kShelfVh) / a0;
  s.b2 = (kShelfVh - k * kShelfVb / kShelfQ + k2) / a0;
  s.a1 = 2.0 * (k2 - 1.0) / a0;
  s.a2 = (1.0 - k / kShelfQ + k2) / a0;
  return s;
}

KWeightingStage high_pass_stage(uint32_t sample_rate) {
  KWeightingStage s;
  if (sample_rate == kTableRate) {
    s.b0 = 1.0;
    s.b1 = -2.0;
    s.b2 = 1.0;
    s.a1 = -1.99004745483398;
    s.a2 = 0.99007225036621;
    return s;
  }
  const double k = std::tan(kHighPassPiF / static_cast<double>(sample_rate));
  const double k2 = k * k;
  const double a0 = 1.0 + 2.0 * k + k2;
  // The numerator stays 1, −2, 1 as in the 48 kHz table: the loudness offset
  // of −0.691 is calibrated against that passband gain (about +0.04 dB), and
  // dividing it by a0 would make the same audio measure lower at every other rate.
  s.b0 = 1.0;
  s.b1 = -2.0;
  s.b2 = 1.0;
  s.a1 = 2.0 * (k2 - 1.0) / a0;
  s.a2 = (1.0 - 2.0 * k + k2) / a0;
  return s;
}

}  // namespace audio_core::filter
