#pragma once
// Leading and trailing silence: the frames before the first and after the last
// frame in which any sample reaches the silence threshold.
#include <cstddef>
#include <cstdint>

namespace audio_core::analysis {

struct SilenceInfo {
  uint64_t leading_frames = 0;
  uint64_t trailing_frames = 0;
  float leading_ms = 0.0f;
  float trailing_ms = 0.0f;
  bool operator==(const SilenceInfo&) const = default;
};

class SilenceDetector {
 public:
  // `threshold` is a linear magnitude; silences shorter than `report_ms` are
  // reported as 0 ms (their frame counts stay).
  SilenceDetector(size_t channels, float threshold, float report_ms);

  void process(const float* samples, size_t count);
  SilenceInfo finish(uint32_t sample_rate) const;

 private:
  size_t channels_;
  float threshold_;
  float report_ms_;
  bool met_sound_ = false;
  uint64_t leading_ = 0;
  uint64_t last_sound_ = 0;
  uint64_t frames_seen_ = 0;
};

}  // namespace audio_core::analysis
