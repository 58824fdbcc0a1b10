// Feeds one second of a stereo fade-in through the true-peak meter, which
// oversamples every sample whatever the material. bench_analysis counts its
// instructions under callgrind.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "analysis/true_peak.h"

int main() {
  constexpr uint32_t kRate = 48000;
  constexpr size_t kChannels = 2;
  constexpr uint64_t kFrames = 48000;
  std::vector<float> chunk(4096 * kChannels);
  audio_core::analysis::TruePeakMeter meter(kChannels);
  for (uint64_t start = 0; start < kFrames; start += 4096) {
    const uint64_t n = std::min<uint64_t>(4096, kFrames - start);
    for (uint64_t f = 0; f < n; ++f) {
      const double t = static_cast<double>(start + f) / kRate;
      const double level = static_cast<double>(start + f) / kFrames;
      for (size_t c = 0; c < kChannels; ++c)
        chunk[f * kChannels + c] = static_cast<float>(level *
                                                      (0.9 + 0.1 * std::sin(2.0 * std::numbers::pi * (20.0 + c) * t)));
    }
    meter.process(chunk.data(), n * kChannels);
  }
  meter.finish();
  std::printf("%f\n", meter.true_peak());
  return 0;
}
