#pragma once
// Sample peak and true peak. The true peak is the largest magnitude of the
// signal oversampled eight times by a 12-tap polyphase filter, evaluated at
// every sample of every channel: a peak between two samples is found wherever
// it lies, and no second reading of the file is needed. Stretches too quiet
// to raise the peak found so far are skipped by an exact bound.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio_core::analysis {

inline constexpr size_t kTruePeakPhases = 8;
inline constexpr size_t kTruePeakTaps = 12;
// Tap 5 of phase 4 is 1.0: the filter's output lags its input by five frames,
// and a sixth frame is needed to interpolate past a sample.
inline constexpr uint64_t kTruePeakFilterDelay = 6;

using TruePeakTable = std::array<std::array<double, kTruePeakTaps>, kTruePeakPhases>;
extern const TruePeakTable kTruePeakTable;

class TruePeakMeter {
 public:
  explicit TruePeakMeter(size_t channels);

  // Interleaved samples; a trailing partial frame is ignored. Samples that are
  // not finite count as 0. Ignored once finished.
  void process(const float* samples, size_t count);

  // Flushes every channel's filter with silence, so that the last samples
  // also pass its centre, and settles the peak. Later calls change nothing.
  void finish();

  float sample_peak() const { return sample_peak_; }
  // Linear; meaningful once finished.
  double true_peak() const { return static_cast<double>(true_peak_); }
  size_t channels() const { return channels_; }
  bool finished() const { return finished_; }

 private:
  void process_block(const float* samples, size_t frames);
  void run_line(size_t channel, size_t frames, float largest);

  size_t channels_;
  // Per channel, the last 11 samples (oldest first) that the filter still needs.
  std::vector<float> history_;
  // One channel's history followed by up to kBlockFrames of its samples.
  std::vector<float> line_;
  float true_peak_ = 0.0f;
  float sample_peak_ = 0.0f;
  uint64_t frames_seen_ = 0;
  bool finished_ = false;
};

}  // namespace audio_core::analysis
