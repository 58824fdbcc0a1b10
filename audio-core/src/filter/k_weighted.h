#pragma once
// The two second-order sections of the K-weighting curve used for loudness: a
// high-frequency shelf (+4 dB) followed by a low-cut high pass.
#include <cstdint>

namespace audio_core::filter {

// One biquad in direct form II; a0 is normalised to 1.
struct KWeightingStage {
  double b0 = 1.0;
  double b1 = 0.0;
  double b2 = 0.0;
  double a1 = 0.0;
  double a2 = 0.0;
  double z1 = 0.0;
  double z2 = 0.0;

  double process(double x) {
    // The older state's term first: the newest state then meets only one
    // multiply and one subtraction, which is what bounds the speed of the loop.
    const double w = (x - a2 * z2) - a1 * z1;
    const double y = b0 * w + b1 * z1 + b2 * z2;
    z2 = z1;
    z1 = w;
    return y;
  }
};

// Both stages at `sample_rate` with zeroed state. 48000 Hz uses the published
// table; every other rate derives its coefficients by the bilinear transform.
KWeightingStage shelf_stage(uint32_t sample_rate);
KWeightingStage high_pass_stage(uint32_t sample_rate);

}  // namespace audio_core::filter
