#include "analysis/loudness.h"

#include <cmath>
#include <numeric>
#include <limits>

namespace audio_core::analysis {

namespace {

constexpr int kMaskBits = 18;
constexpr uint32_t kLfeBit = 3;
constexpr double kSurroundWeight = 1.41;
constexpr double kLoudnessOffset = -0.691;
constexpr double kAbsoluteGate = -70.0;
constexpr double kRelativeGate = -10.0;

double bit_weight(uint32_t bit) {
  if (bit == kLfeBit) return 0.0;
  if (bit == 4 || bit == 5 || bit == 9 || bit == 10) return kSurroundWeight;
  return 1.0;
}

}  // namespace

std::vector<double> channel_weights(size_t channels, std::optional<uint32_t> channel_mask) {
  std::vector<double> weights(channels, 1.0);
  if (!channel_mask || *channel_mask == 0) return weights;
  size_t next = 0;
  for (uint32_t bit = 0; bit < kMaskBits && next < channels; ++bit) {
    if ((*channel_mask >> bit) & 1u) weights[next++] = bit_weight(bit);
  }
  return weights;
}

LoudnessAnalyzer::LoudnessAnalyzer(uint32_t sample_rate, size_t channels, std::optional<uint32_t> channel_mask)
    : channels_(channels),
      block_frames_(static_cast<uint64_t>(static_cast<double>(sample_rate) * 400.0 / 1000.0)),
      step_frames_(static_cast<uint64_t>(static_cast<double>(block_frames_) * 0.25)),
      weights_(channel_weights(channels, channel_mask)),
      shelf_(channels, filter::shelf_stage(sample_rate)),
      high_pass_(channels, filter::high_pass_stage(sample_rate)),
      true_peak_(channels) {
  if (block_frames_ == 0 || step_frames_ == 0) return;
  // Sub-blocks of g frames tile every block and every step (g = 100 ms at the
  // usual rates), so a block's sum of squares is the sum of its sub-blocks'
  // sums: no filtered samples are kept and nothing is summed twice.
  sub_frames_ = std::gcd(block_frames_, step_frames_);
  sub_count_ = block_frames_ / sub_frames_;
  sub_sums_.assign(sub_count_ * channels, 0.0);
}

void LoudnessAnalyzer::process(const float* samples, size_t count) {
  if (channels_ == 0 || block_frames_ == 0 || step_frames_ == 0 || count < channels_) return;
  const uint64_t frames = count / channels_;
  uint64_t done = 0;
  while (done < frames) {
    const uint64_t offset = frames_in_block_ % sub_frames_;
    const uint64_t m = std::min(frames - done, sub_frames_ - offset);
    double* sums = sub_sums_.data() + ((head_ + frames_in_block_ / sub_frames_) % sub_count_) * channels_;
    if (offset == 0) std::fill_n(sums, channels_, 0.0);
    const float* in = samples + done * channels_;
    for (uint64_t k = 0; k < m; ++k) {
      for (size_t c = 0; c < channels_; ++c) {
        const float x = in[k * channels_ + c];
        const double v = std::isfinite(x) ? static_cast<double>(x) : 0.0;
        const double y = high_pass_[c].process(shelf_[c].process(v));
        sums[c] += y * y;
      }
    }
    frames_in_block_ += m;
    done += m;
    if (frames_in_block_ == block_frames_) {
      measure_block();
      // Slide by one step: the sub-blocks of the last 300 ms stay.
      head_ = (head_ + step_frames_ / sub_frames_) % sub_count_;
      frames_in_block_ = block_frames_ - step_frames_;
    }
  }
}

void LoudnessAnalyzer::measure_block() {
  if (channels_ == 0 || frames_in_block_ == 0) return;
  const uint64_t used = (frames_in_block_ + sub_frames_ - 1) / sub_frames_;
  const double frames = static_cast<double>(frames_in_block_);
  double z = 0.0;
  for (size_t c = 0; c < channels_; ++c) {
    double sum = 0.0;
    for (uint64_t k = 0; k < used; ++k) sum += sub_sums_[((head_ + k) % sub_count_) * channels_ + c];
    z += weights_[c] * (sum / frames);
  }
  if (!(z > 0.0)) return;
  const double loudness = 10.0 * std::log10(z) + kLoudnessOffset;
  if (loudness > kAbsoluteGate) blocks_.push_back(loudness);
}

double integrated_loudness(const std::vector<double>& blocks) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  if (blocks.empty()) return kNone;
  double sum = 0.0;
  for (double l : blocks) sum += std::pow(10.0, (l - kLoudnessOffset) / 10.0);
  const double gate = 10.0 * std::log10(sum / static_cast<double>(blocks.size())) + kLoudnessOffset + kRelativeGate;
  double gated = 0.0;
  size_t count = 0;
  for (double l : blocks) {
    if (l < gate) continue;
    gated += std::pow(10.0, (l - kLoudnessOffset) / 10.0);
    ++count;
  }
  if (count == 0) return kNone;
  return 10.0 * std::log10(gated / static_cast<double>(count)) + kLoudnessOffset;
}

}  // namespace audio_core::analysis
