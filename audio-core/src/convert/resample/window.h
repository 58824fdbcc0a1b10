#pragma once
// Filter design shared by the windowed-sinc and FFT resamplers.
#include <cmath>
#include <numbers>

namespace audio_core::convert::detail {

// Blackman-Harris window squared, centred on 0 and spanning [-half, half];
// zero outside. Squaring trades a wider transition for a far deeper stopband.
inline double blackman_harris_squared(double x, double half) {
  if (std::fabs(x) >= half) return 0.0;
  const double a = std::numbers::pi * x / half;  // 2*pi*x / length
  const double w = 0.35875 + 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) + 0.01168 * std::cos(3 * a);
  return w * w;
}

// Ideal low-pass impulse response at distance x (in samples) for a cutoff given
// as a fraction of the Nyquist frequency.
inline double lowpass_sinc(double x, double cutoff) {
  const double u = cutoff * x;
  if (u == 0.0) return cutoff;
  return cutoff * std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
}

}  // namespace audio_core::convert::detail
