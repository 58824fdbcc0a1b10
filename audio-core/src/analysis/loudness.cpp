/*
 * Measures gated loudness, sample peak and true peak of interleaved samples in one pass. process
 * filters each channel and adds its squares to a ring of four step sums; each time four steps are
 * full, measure_block turns them into one loudness value and the ring slides by one step. finish
 * gates and averages those values through integrated_loudness and keeps the result, after which
 * further samples are ignored and a repeated call returns the same levels.
 */
#include "analysis/loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio_core::analysis {

namespace {

constexpr int kMaskBits = 18;
constexpr uint32_t kLfeBit = 3;
constexpr double kSurroundWeight = 1.41;
constexpr double kLoudnessOffset = -0.691;
constexpr double kAbsoluteGate = -70.0;
constexpr double kRelativeGate = -10.0;
constexpr size_t kStepsPerBlock = 4;
constexpr double kNoLevel = -std::numeric_limits<double>::infinity();

// Zero, a negative value and NaN all give minus infinity.
double to_db(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : kNoLevel; }

double bit_weight(uint32_t bit) {
  if (bit == kLfeBit) return 0.0;
  if (bit == 4 || bit == 5 || bit == 9 || bit == 10) return kSurroundWeight;
  return 1.0;
}

}  // namespace

// The n-th set bit of the mask belongs to the n-th channel. Six channels with mask 0x3F get 1, 1,
// 1, 0, 1.41, 1.41. Channels beyond the set bits keep 1.0, as do all of them without a mask.
std::vector<double> channel_weights(size_t channels, std::optional<uint32_t> channel_mask) {
  std::vector<double> weights(channels, 1.0);
  if (!channel_mask || *channel_mask == 0) return weights;
  size_t next = 0;
  for (uint32_t bit = 0; bit < kMaskBits && next < channels; ++bit) {
    if ((*channel_mask >> bit) & 1u) weights[next++] = bit_weight(bit);
  }
  return weights;
}

LoudnessAnalyzer::LoudnessAnalyzer(uint32_t sample_rate, size_t channels, std::optional<uint32_t> channel_mask,
                                   LevelRequest request)
    : channels_(channels),
      request_(request),
      // 400 ms truncated, then a quarter of it: a block is exactly four steps
      // (at any rate divisible by 10 these are the usual 400 ms and 100 ms).
      step_frames_(static_cast<uint64_t>(static_cast<double>(sample_rate) * 400.0 / 1000.0) / 4),
      weights_(channel_weights(channels, channel_mask)),
      shelf_(channels, filter::shelf_stage(sample_rate)),
      high_pass_(channels, filter::high_pass_stage(sample_rate)),
      peak_(request.true_peak ? channels : 0),
      step_sums_(kStepsPerBlock * channels, 0.0) {}

void LoudnessAnalyzer::filter_step(const float* samples, uint64_t frames, double* sums) {
  // A NaN or an infinity becomes silence: inside a recursive filter it would stay in the state and
  // spoil every later sample.
  auto finite = [](float x) { return std::isfinite(x) ? static_cast<double>(x) : 0.0; };
  size_t c = 0;
  // Two channels at a time: each filter is a chain of dependent steps, and
  // two chains run side by side. The state stays in registers meanwhile.
  for (; c + 2 <= channels_; c += 2) {
    // These are working copies; they must be written back after the loop, or the next call would
    // filter from an old state.
    filter::KWeightingStage shelf0 = shelf_[c], high0 = high_pass_[c];
    filter::KWeightingStage shelf1 = shelf_[c + 1], high1 = high_pass_[c + 1];
    double sum0 = sums[c], sum1 = sums[c + 1];
    const float* in = samples + c;
    for (uint64_t k = 0; k < frames; ++k, in += channels_) {
      const double y0 = high0.process(shelf0.process(finite(in[0])));
      const double y1 = high1.process(shelf1.process(finite(in[1])));
      sum0 += y0 * y0;
      sum1 += y1 * y1;
    }
    sums[c] = sum0;
    sums[c + 1] = sum1;
    shelf_[c] = shelf0;
    high_pass_[c] = high0;
    shelf_[c + 1] = shelf1;
    high_pass_[c + 1] = high1;
  }
  for (; c < channels_; ++c) {
    filter::KWeightingStage shelf = shelf_[c], high = high_pass_[c];
    double sum = sums[c];
    const float* in = samples + c;
    for (uint64_t k = 0; k < frames; ++k, in += channels_) {
      const double y = high.process(shelf.process(finite(in[0])));
      sum += y * y;
    }
    sums[c] = sum;
    shelf_[c] = shelf;
    high_pass_[c] = high;
  }
}

void LoudnessAnalyzer::process(const float* samples, size_t count) {
  if (finished_ || channels_ == 0 || count < channels_) return;
  const uint64_t frames = count / channels_;
  // The true-peak meter also supplies the sample peak that finish reports, so the scan below is
  // needed only without it.
  if (request_.true_peak) {
    peak_.process(samples, count);
  } else if (request_.sample_peak) {
    for (uint64_t i = 0; i < frames * channels_; ++i) {
      const float m = std::isfinite(samples[i]) ? std::fabs(samples[i]) : 0.0f;
      if (m > sample_peak_) sample_peak_ = m;
    }
  }
  // A rate below 10 Hz gives a step of 0 frames, which the divisions below could not take; such a
  // stream gets no loudness.
  if (!request_.lufs || step_frames_ == 0) return;
  uint64_t done = 0;
  while (done < frames) {
    const uint64_t offset = frames_in_block_ % step_frames_;
    // Never crosses a step boundary, so one call of filter_step feeds exactly one row of sums.
    const uint64_t m = std::min(frames - done, step_frames_ - offset);
    double* sums = step_sums_.data() + ((head_ + frames_in_block_ / step_frames_) % kStepsPerBlock) * channels_;
    // The row may still hold the step that slid out of the block, so it is cleared when a new step
    // begins.
    if (offset == 0) std::fill_n(sums, channels_, 0.0);
    filter_step(samples + done * channels_, m, sums);
    frames_in_block_ += m;
    done += m;
    if (frames_in_block_ == block_frames()) {
      measure_block(frames_in_block_);
      ++full_blocks_;
      // Slide by one step: the last three steps stay.
      head_ = (head_ + 1) % kStepsPerBlock;
      // At 48000 Hz a step is 4800 frames: the count falls from 19200 to 14400, and the next block
      // is complete after 4800 more, overlapping the last by three quarters.
      frames_in_block_ -= step_frames_;
    }
  }
}

void LoudnessAnalyzer::measure_block(uint64_t frames) {
  if (channels_ == 0 || frames == 0) return;
  // Rounds up to take in a step only partly filled: 10000 frames in steps of 4800 use 3 rows. The
  // mean is still taken over the real 10000 frames.
  const uint64_t used = (frames + step_frames_ - 1) / step_frames_;
  double z = 0.0;
  for (size_t c = 0; c < channels_; ++c) {
    double sum = 0.0;
    for (uint64_t k = 0; k < used; ++k) sum += step_sums_[((head_ + k) % kStepsPerBlock) * channels_ + c];
    z += weights_[c] * (sum / static_cast<double>(frames));
  }
  // Written as a negation so that NaN is dropped along with silence, before the logarithm.
  if (!(z > 0.0)) return;
  const double loudness = 10.0 * std::log10(z) + kLoudnessOffset;
  if (loudness > kAbsoluteGate) blocks_.push_back(loudness);
}

LoudnessLevels LoudnessAnalyzer::finish() {
  if (finished_) return *finished_;
  LoudnessLevels levels{kNoLevel, kNoLevel, kNoLevel};
  if (request_.lufs) {
    // A stream shorter than one block still gets a figure: one block over
    // all of it. After a full block, the frames that remain are only the
    // start of a block that never completed.
    if (full_blocks_ == 0) measure_block(frames_in_block_);
    levels.integrated_lufs = integrated_loudness(blocks_);
  }
  float sample_peak = sample_peak_;
  if (request_.true_peak) {
    peak_.finish();
    sample_peak = peak_.sample_peak();
    levels.true_peak_dbtp = to_db(peak_.true_peak());
  }
  if (request_.sample_peak) levels.sample_peak_db = to_db(static_cast<double>(sample_peak));
  finished_ = levels;
  return levels;
}

// Averages power, not decibels, in two passes. Blocks of -20 and -40 average to about -22.97,
// which puts the gate at -32.97; the second pass drops the -40 block and the result is -20. The
// blocks passed in have already cleared the absolute gate.
double integrated_loudness(const std::vector<double>& blocks) {
  if (blocks.empty()) return kNoLevel;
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
  if (count == 0) return kNoLevel;
  return 10.0 * std::log10(gated / static_cast<double>(count)) + kLoudnessOffset;
}

}  // namespace audio_core::analysis
