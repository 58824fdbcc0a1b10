#pragma once
// Integrated loudness (LUFS) of a stream of interleaved f32 samples after
// ITU-R BS.1770-4: K-weighting per channel, gating blocks of 400 ms every
// 100 ms (75 % overlap), channel weights from the channel mask, an absolute
// gate at −70 LUFS and a relative gate 10 LU below the mean of the blocks
// above it. The analyser also carries the sample and true peak meter and
// feeds it itself.
//
// Memory is four sums per channel (one per 100 ms step of the current block),
// the filters' state and one f64 per block that passes the absolute gate,
// whatever the sample rate: a header's claimed rate only sets how many frames
// make a step.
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

// Which of the three levels a caller wants; the others are not computed.
struct LevelRequest {
  bool lufs = true;
  bool true_peak = true;
  bool sample_peak = true;
};

// −∞ for a level that was not requested or could not be measured.
struct LoudnessLevels {
  double integrated_lufs = 0.0;
  double true_peak_dbtp = 0.0;
  double sample_peak_db = 0.0;
};

class LoudnessAnalyzer {
 public:
  LoudnessAnalyzer(uint32_t sample_rate, size_t channels, std::optional<uint32_t> channel_mask,
                   LevelRequest request = {});

  // Whole frames of interleaved samples; a trailing partial frame is ignored.
  // Samples that are not finite count as 0, so one bad sample cannot silence
  // the measurement of every block it touches. Ignored once finished.
  void process(const float* samples, size_t count);

  // Ends the stream and gives the three levels. A stream shorter than one
  // block is measured as one block over all its frames; otherwise the frames
  // after the last full block belong to no block of their own. Later calls
  // give the same levels.
  LoudnessLevels finish();

  uint64_t block_frames() const { return 4 * step_frames_; }
  uint64_t step_frames() const { return step_frames_; }
  const std::vector<double>& weights() const { return weights_; }
  // Loudness of the blocks that passed the absolute gate, in time order.
  const std::vector<double>& block_loudness() const { return blocks_; }

 private:
  void filter_step(const float* samples, uint64_t frames, double* sums);
  void measure_block(uint64_t frames);

  size_t channels_;
  LevelRequest request_;
  // A block is four steps; 100 ms truncated to whole frames.
  uint64_t step_frames_;
  std::vector<double> weights_;
  std::vector<filter::KWeightingStage> shelf_;
  std::vector<filter::KWeightingStage> high_pass_;
  TruePeakMeter peak_;
  float sample_peak_ = 0.0f;  // kept here when the true peak is not wanted
  std::vector<double> blocks_;
  // Sums of squares of the K-weighted samples, four steps by channels, a ring
  // whose entry `head_` is the current block's oldest step.
  std::vector<double> step_sums_;
  size_t head_ = 0;
  uint64_t frames_in_block_ = 0;
  uint64_t full_blocks_ = 0;
  std::optional<LoudnessLevels> finished_;
};

// −∞ when no block passes both gates.
double integrated_loudness(const std::vector<double>& block_loudness);

}  // namespace audio_core::analysis
