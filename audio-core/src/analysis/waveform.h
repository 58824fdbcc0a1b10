#pragma once
// Waveform overview: per channel the lowest and highest sample value of each
// bucket of consecutive frames.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio_core::analysis {

struct WaveformChannel {
  std::vector<float> min;
  std::vector<float> max;
  bool operator==(const WaveformChannel&) const = default;
};

struct WaveformPeaks {
  std::vector<WaveformChannel> channels;
  uint64_t total_samples = 0;  // frames
  uint64_t samples_per_peak = 0;
  bool operator==(const WaveformPeaks&) const = default;
};

class WaveformAnalyzer {
 public:
  // `total_frames` is the header's frame count; buckets are sized so that it
  // gives at most `target_buckets` of them.
  WaveformAnalyzer(size_t channels, uint64_t total_frames, uint64_t target_buckets);

  void process(const float* samples, size_t count);
  void flush_bucket();
  WaveformPeaks finish() &&;

  uint64_t samples_per_peak() const { return samples_per_peak_; }

 private:
  size_t channels_;
  uint64_t samples_per_peak_;
  uint64_t total_frames_;
  uint64_t frames_in_bucket_ = 0;
  uint64_t frames_seen_ = 0;
  std::vector<float> bucket_min_;
  std::vector<float> bucket_max_;
  std::vector<WaveformChannel> out_;
};

}  // namespace audio_core::analysis
