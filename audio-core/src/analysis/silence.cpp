/*
 * Measures the silence at both ends of a stream that arrives in chunks. process keeps only the
 * count of frames before the first sound and the index of the last one, so a silence may span
 * chunks without any audio being stored. finish derives the trailing count from these and converts
 * both to milliseconds.
 */
#include "analysis/silence.h"

#include <cmath>

namespace audio_core::analysis {

SilenceDetector::SilenceDetector(size_t channels, float threshold, float report_ms)
    : channels_(channels), threshold_(threshold), report_ms_(report_ms) {}

void SilenceDetector::process(const float* samples, size_t count) {
  if (channels_ == 0) return;
  // A partial frame at the end is dropped, not carried over, so each chunk must start on a frame
  // boundary.
  const size_t frames = count / channels_;
  for (size_t f = 0; f < frames; ++f) {
    const float* frame = samples + f * channels_;
    bool sound = false;
    // A NaN compares false and so counts as silent.
    for (size_t c = 0; c < channels_; ++c) sound = sound || std::fabs(frame[c]) >= threshold_;
    const uint64_t index = frames_seen_ + f;
    if (sound) {
      last_sound_ = index;
      met_sound_ = true;
    } else if (!met_sound_) {
      ++leading_;
    }
  }
  frames_seen_ += frames;
}

SilenceInfo SilenceDetector::finish(uint32_t sample_rate) const {
  SilenceInfo info;
  if (met_sound_) {
    info.leading_frames = leading_;
    // With 10 frames seen and the last sound at index 6, frames 7 to 9 are silent: 10 - 6 - 1 = 3.
    info.trailing_frames = frames_seen_ - last_sound_ - 1;
  } else {
    info.leading_frames = frames_seen_;
    info.trailing_frames = frames_seen_;
  }
  auto to_ms = [&](uint64_t frames) {
    if (sample_rate == 0) return 0.0f;
    const float ms = static_cast<float>(static_cast<double>(frames) / static_cast<double>(sample_rate) * 1000.0);
    return ms >= report_ms_ ? ms : 0.0f;
  };
  info.leading_ms = to_ms(info.leading_frames);
  info.trailing_ms = to_ms(info.trailing_frames);
  return info;
}

}  // namespace audio_core::analysis
