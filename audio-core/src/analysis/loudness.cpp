#include "analysis/loudness.h"

#include <cmath>
#include <cstring>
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
      sample_rate_(sample_rate),
      block_frames_(static_cast<uint64_t>(static_cast<double>(sample_rate) * 400.0 / 1000.0)),
      step_frames_(static_cast<uint64_t>(static_cast<double>(block_frames_) * 0.25)),
      weights_(channel_weights(channels, channel_mask)),
      shelf_(channels, filter::shelf_stage(sample_rate)),
      high_pass_(channels, filter::high_pass_stage(sample_rate)),
      true_peak_(channels),
      block_buffer_(block_frames_ * channels, 0.0),
      sums_(channels, 0.0) {}

void LoudnessAnalyzer::process(const float* samples, size_t count) {
  if (channels_ == 0 || block_frames_ == 0 || step_frames_ == 0 || count < channels_) return;
  const uint64_t frames = count / channels_;
  uint64_t done = 0;
  while (done < frames) {
    const uint64_t m = std::min(frames - done, block_frames_ - frames_in_block_);
    const float* in = samples + done * channels_;
    double* out = block_buffer_.data() + frames_in_block_ * channels_;
    for (uint64_t k = 0; k < m; ++k) {
      for (size_t c = 0; c < channels_; ++c) {
        const float x = in[k * channels_ + c];
        const double v = std::isfinite(x) ? static_cast<double>(x) : 0.0;
        const double y = high_pass_[c].process(shelf_[c].process(v));
        out[k * channels_ + c] = y;
        sums_[c] += y * y;
      }
    }
    frames_in_block_ += m;
    done += m;
    if (frames_in_block_ == block_frames_) {
      measure_block();
      slide();
    }
  }
}

void LoudnessAnalyzer::slide() {
  const uint64_t keep = block_frames_ - step_frames_;
  std::memmove(block_buffer_.data(), block_buffer_.data() + step_frames_ * channels_,
               keep * channels_ * sizeof(double));
  frames_in_block_ = keep;
  std::fill(sums_.begin(), sums_.end(), 0.0);
  for (uint64_t f = 0; f < keep; ++f) {
    for (size_t c = 0; c < channels_; ++c) {
      const double y = block_buffer_[f * channels_ + c];
      sums_[c] += y * y;
    }
  }
}

void LoudnessAnalyzer::measure_block() {
  if (channels_ == 0 || frames_in_block_ == 0) return;
  double z = 0.0;
  const double frames = static_cast<double>(frames_in_block_);
  for (size_t c = 0; c < channels_; ++c) z += weights_[c] * (sums_[c] / frames);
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
