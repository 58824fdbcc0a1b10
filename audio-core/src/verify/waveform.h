#pragma once
// Sample-level comparison of an exported file with its source: an exact check
// at the integer level of the output's bit depth (1 LSB tolerated), a waveform
// comparison by correlation and RMS error with a search for a time lag, and the
// judges that turn a comparison into a verdict. Pure functions over interleaved
// single-precision buffers; the first buffer is the source side.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace audio_core::verify {

struct PcmComparison {
  uint64_t mismatch_count = 0;  // failing samples plus the difference of the lengths
  uint32_t max_lsb_diff = 0;
};

struct WaveformComparison {
  double correlation = 0.0;
  double rms_error = 1.0;
  int32_t lag = 0;  // samples of the interleaved buffers
  // RMS levels of the two compared runs, so a judge can tell a silent or
  // constant side from a real match (correlation alone cannot).
  double rms_a = 0.0;
  double rms_b = 0.0;
};

struct WaveformVerdict {
  bool passed = true;
  std::optional<std::string> message;  // present exactly when failed
};

PcmComparison count_pcm_mismatches(std::span<const float> a, std::span<const float> b, uint16_t bits);
PcmComparison count_pcm_mismatches_beyond_1lsb(std::span<const float> a, std::span<const float> b, uint16_t bits);
WaveformVerdict pcm_mismatch_verdict(uint64_t exact_mismatches, const PcmComparison& beyond);

// `channels` is at least 1. Once `stop` is raised, the search for a time lag
// ends at its next try and the comparison at zero lag stands.
WaveformComparison compare_waveforms(std::span<const float> a, std::span<const float> b, uint16_t channels,
                                     const std::atomic<bool>* stop = nullptr);
double correlation_at_lag(std::span<const float> a, std::span<const float> b, int32_t lag, int32_t n);

WaveformVerdict judge_lossy_waveform(const WaveformComparison& c);
WaveformVerdict judge_lossless_waveform(const WaveformComparison& c, uint16_t bits);
WaveformVerdict judge_resampled_waveform(const WaveformComparison& c);

// Whether every sample is a finite number.
bool all_finite(std::span<const float> samples);

}  // namespace audio_core::verify
