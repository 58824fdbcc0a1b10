#pragma once
// Integrated loudness (LUFS) of a stream of interleaved f32 samples: K-weighting
// per channel, 400 ms blocks every 100 ms, channel weights from the channel
// mask, an absolute gate at −70 LUFS and a relative gate 10 LU below the mean.
// Memory is a few sums per channel and one f64 per block that passes the
// absolute gate.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/true_peak.h"
#include "filter/k_weighted.h"

namespace audio_core::analysis {

// Weight of each channel's mean square: the mask's set bits, lowest first, name
// the channels in order; LFE weighs 0, the back and side pairs 1.41.
std::vector<double> channel_weights(size_t channels, std::optional<uint32_t> channel_mask);

class LoudnessAnalyzer {
 public:
  LoudnessAnalyzer(uint32_t sample_rate, size_t channels, std::optional<uint32_t> channel_mask);

  // Whole frames of interleaved samples; a trailing partial frame is ignored.
  // Samples that are not finite count as 0, so one bad sample cannot silence
  // the measurement of every block it touches.
  void process(const float* samples, size_t count);
  // Measures the block held now; called by process for every full block and
  // once more by the caller at the end of the stream when frames are held.
  void measure_block();

  uint64_t frames_in_block() const { return frames_in_block_; }
  uint64_t block_frames() const { return block_frames_; }
  uint64_t step_frames() const { return step_frames_; }
  const std::vector<double>& weights() const { return weights_; }
  const std::vector<double>& block_loudness() const { return blocks_; }

  TruePeakMeter& true_peak() { return true_peak_; }
  const TruePeakMeter& true_peak() const { return true_peak_; }

 private:
  size_t channels_;
  uint64_t block_frames_;
  uint64_t step_frames_;
  uint64_t frames_in_block_ = 0;
  std::vector<double> weights_;
  std::vector<filter::KWeightingStage> shelf_;
  std::vector<filter::KWeightingStage> high_pass_;
  TruePeakMeter true_peak_;
  std::vector<double> blocks_;
  // Sums of squares of the K-weighted samples per sub-block and channel, a
  // ring of sub_count_ sub-blocks of sub_frames_ frames; head_ is the current
  // block's first.
  uint64_t sub_frames_ = 1;
  uint64_t sub_count_ = 1;
  uint64_t head_ = 0;
  std::vector<double> sub_sums_;
};

// −∞ when no block passes both gates.
double integrated_loudness(const std::vector<double>& block_loudness);

}  // namespace audio_core::analysis
