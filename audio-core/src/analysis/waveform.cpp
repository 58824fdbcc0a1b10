/*
 * Reduces interleaved samples to one minimum and one maximum per channel for each bucket of
 * frames. process widens the open bucket, and flush_bucket stores and resets it once it holds
 * samples_per_peak_ frames. The open bucket lives in members, so it may span several calls, and
 * chunk sizes do not affect the result as long as each call brings whole frames. finish stores a
 * last, shorter bucket and moves the peaks out, so it must be the last call.
 */
#include "analysis/waveform.h"

#include <cmath>
#include <limits>

namespace audio_core::analysis {

namespace {

// The empty range is inverted, so the first finite sample sets both ends. A bucket without one is
// stored as it stands, with min above max.
constexpr float kResetMin = std::numeric_limits<float>::max();
constexpr float kResetMax = -std::numeric_limits<float>::max();
constexpr uint64_t kDefaultSamplesPerPeak = 4800;
constexpr uint64_t kMinimumReserve = 200;
// Peaks reserved ahead over all channels together.
constexpr uint64_t kReserveLimit = uint64_t{1} << 20;

// Rounds up without forming a + b - 1, which could wrap; b must not be zero.
uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

WaveformAnalyzer::WaveformAnalyzer(size_t channels, uint64_t total_frames, uint64_t target_buckets)
    : channels_(channels),
      samples_per_peak_(1),
      total_frames_(0),
      bucket_min_(channels, kResetMin),
      bucket_max_(channels, kResetMax),
      out_(channels) {
  if (channels == 0) return;
  total_frames_ = total_frames;
  // Rounding up keeps to the target: 1000 frames for 300 buckets give 4 frames each, hence 250
  // buckets.
  samples_per_peak_ = total_frames > 0 && target_buckets > 0 ? ceil_div(total_frames, target_buckets)
                                                             : kDefaultSamplesPerPeak;
  // The reservation is a hint from the header; a longer stream still grows.
  // It is also bounded in all: a header may declare 65535 channels.
  const uint64_t wanted = total_frames > 0 ? ceil_div(total_frames, samples_per_peak_)
                                           : std::max(target_buckets, kMinimumReserve);
  // With 65535 channels the limit leaves 16 peaks for each.
  const uint64_t reserve = std::min<uint64_t>(wanted, kReserveLimit / channels);
  for (auto& ch : out_) {
    ch.min.reserve(reserve);
    ch.max.reserve(reserve);
  }
}

void WaveformAnalyzer::process(const float* samples, size_t count) {
  if (count == 0 || channels_ == 0) return;
  const size_t frames = count / channels_;
  for (size_t f = 0; f < frames; ++f) {
    const float* frame = samples + f * channels_;
    for (size_t c = 0; c < channels_; ++c) {
      const float x = frame[c];
      // The bucket values start finite and only take finite samples, so they
      // are never NaN themselves.
      if (!std::isfinite(x)) continue;
      if (x < bucket_min_[c]) bucket_min_[c] = x;
      if (x > bucket_max_[c]) bucket_max_[c] = x;
    }
    ++frames_in_bucket_;
    ++frames_seen_;
    if (frames_in_bucket_ >= samples_per_peak_) flush_bucket();
  }
}

void WaveformAnalyzer::flush_bucket() {
  for (size_t c = 0; c < channels_; ++c) {
    out_[c].min.push_back(bucket_min_[c]);
    out_[c].max.push_back(bucket_max_[c]);
    bucket_min_[c] = kResetMin;
    bucket_max_[c] = kResetMax;
  }
  frames_in_bucket_ = 0;
}

WaveformPeaks WaveformAnalyzer::finish() && {
  if (frames_in_bucket_ > 0) flush_bucket();
  WaveformPeaks peaks;
  peaks.channels = std::move(out_);
  // A frame count from the header wins even when the stream delivered another number; the counted
  // frames serve only when it was 0.
  peaks.total_samples = total_frames_ > 0 ? total_frames_ : frames_seen_;
  peaks.samples_per_peak = samples_per_peak_;
  return peaks;
}

}  // namespace audio_core::analysis
