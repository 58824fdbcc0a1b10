/*
 * Scans interleaved float samples, chunk by chunk, for runs of too-loud samples, the level at both
 * ends of the stream, and channels that stay alike. Each channel has its own pair of runs, and
 * these stay open between calls to process, so a run split over two chunks is still one event.
 * Frame numbers count from the start of the stream through frames_seen_. finish comes after the
 * last chunk: it closes the runs still open, judges the ends and hands the collected events to
 * merge_anomaly_events.
 */
#include "analysis/anomaly.h"

#include <algorithm>
#include <cmath>

namespace audio_core::analysis {

std::string_view anomaly_kind_name(AnomalyKind kind) {
  switch (kind) {
    case AnomalyKind::Clip: return "clip";
    case AnomalyKind::Distortion: return "distortion";
    case AnomalyKind::NonZeroCross: return "nonZeroCross";
    case AnomalyKind::ChannelMismatch: return "channelMismatch";
  }
  return "clip";
}

// boundary_size_ counts samples, not frames: 48000 Hz stereo gives min(2, 960) = 2, one frame. A
// rate of 0 gives 0, which turns the boundary check off. The cast to 64 bits comes before the
// multiplication so that the product is not cut to 32 bits.
AnomalyDetector::AnomalyDetector(size_t channels, uint32_t sample_rate, const AnomalySettings& settings)
    : channels_(channels),
      settings_(settings),
      clip_runs_(channels),
      distortion_runs_(channels),
      boundary_size_(std::min<uint64_t>(channels, static_cast<uint64_t>(sample_rate) * channels / 100)) {
  first_samples_.reserve(boundary_size_);
  last_samples_.assign(boundary_size_, 0.0f);
}

// `end` is exclusive. With a minimum of 2, clipped samples at frames 10 and 11 and a quiet one at
// 12 give the event {10, 12}. A run that is too short leaves no event but is still reset, so the
// next one starts from zero.
void AnomalyDetector::end_run(Run& run, uint32_t min_length, uint64_t end, uint32_t channel, AnomalyKind kind,
                              std::vector<AnomalyEvent>& out) {
  if (run.length == 0) return;
  if (run.length >= min_length && run.open) out.push_back({run.start, end, channel, kind});
  run = Run{};
}

void AnomalyDetector::keep_boundaries(const float* samples, size_t count) {
  if (boundary_size_ == 0) return;
  for (size_t i = 0; i < count && first_samples_.size() < boundary_size_; ++i) first_samples_.push_back(samples[i]);
  // Only the last boundary_size samples of the chunk can end up in the ring.
  const size_t skip = count > boundary_size_ ? count - boundary_size_ : 0;
  // The ring is not in time order once it has wrapped; finish only takes the largest magnitude, so
  // the order does not matter.
  for (size_t i = skip; i < count; ++i) {
    last_samples_[ring_next_] = samples[i];
    ring_next_ = ring_next_ + 1 == boundary_size_ ? 0 : ring_next_ + 1;
  }
  samples_seen_ += count;
}

// `count` is in samples, and each chunk must begin on a frame boundary: 7 samples of stereo are
// read as 3 frames and the last sample is left out.
void AnomalyDetector::process(const float* samples, size_t count) {
  if (channels_ == 0) return;
  const size_t frames = count / channels_;
  const float distortion_threshold = settings_.distortion_threshold;
  for (size_t f = 0; f < frames; ++f) {
    const uint64_t index = frames_seen_ + f;
    const float* frame = samples + f * channels_;
    for (size_t c = 0; c < channels_; ++c) {
      const float m = std::fabs(frame[c]);
      Run& clip = clip_runs_[c];
      Run& dist = distortion_runs_[c];
      // Most samples are below both levels with no run open.
      if (m < distortion_threshold && m < kClipLevel && clip.length == 0 && dist.length == 0) continue;
      const auto channel = static_cast<uint32_t>(c);
      // A NaN fails every comparison here and above, so it takes both else branches and ends both
      // runs.
      if (m >= kClipLevel) {
        if (!clip.open) {
          clip.open = true;
          clip.start = index;
        }
        ++clip.length;
      } else {
        end_run(clip, settings_.clip_run, index, channel, AnomalyKind::Clip, clips_);
      }
      // The two bands do not overlap: a sample at the clip level ends a distortion run, so 0.98,
      // 0.98, 0.98, 1.0 is a distortion run of three followed by the start of a clip run.
      if (distortion_threshold <= m && m < kClipLevel) {
        if (!dist.open) {
          dist.open = true;
          dist.start = index;
        }
        ++dist.length;
      } else {
        end_run(dist, settings_.distortion_run, index, channel, AnomalyKind::Distortion, distortions_);
      }
    }
    // Once the channels have been found to differ the answer is final, and the comparison is
    // skipped for the rest of the stream.
    if (!channels_differ_ && channels_ >= 2) compare_channels(frame);
  }
  keep_boundaries(samples, frames * channels_);
  frames_seen_ += frames;
}

// Every channel is held against channel 0, and a frame counts once however many channels differ.
// The differing frames need not be consecutive.
void AnomalyDetector::compare_channels(const float* frame) {
  bool marked = false;
  for (size_t c = 1; c < channels_ && !marked; ++c)
    marked = std::fabs(frame[c] - frame[0]) >= settings_.channel_tolerance;
  if (!marked) return;
  ++differing_frames_;
  if (differing_frames_ >= settings_.channel_difference_limit) channels_differ_ = true;
}

namespace {

float largest_magnitude(const std::vector<float>& values, size_t count) {
  float peak = 0.0f;
  for (size_t i = 0; i < count && i < values.size(); ++i) {
    const float m = std::fabs(values[i]);
    if (m > peak) peak = m;  // a NaN never replaces the peak
  }
  return peak;
}

}  // namespace

AnomalyInfo AnomalyDetector::finish() {
  AnomalyInfo info;
  for (size_t c = 0; c < channels_; ++c) {
    const auto channel = static_cast<uint32_t>(c);
    end_run(clip_runs_[c], settings_.clip_run, frames_seen_, channel, AnomalyKind::Clip, clips_);
    end_run(distortion_runs_[c], settings_.distortion_run, frames_seen_, channel, AnomalyKind::Distortion,
            distortions_);
  }
  const size_t ring_count = static_cast<size_t>(std::min<uint64_t>(samples_seen_, boundary_size_));
  // An end that is not asked for keeps its value of 0 and its flag false.
  if (settings_.target != NonZeroCrossTarget::End) {
    info.start_value = largest_magnitude(first_samples_, first_samples_.size());
    info.has_non_zero_cross_start = info.start_value > settings_.non_zero_cross_threshold;
  }
  if (settings_.target != NonZeroCrossTarget::Start) {
    info.end_value = largest_magnitude(last_samples_, ring_count);
    info.has_non_zero_cross_end = info.end_value > settings_.non_zero_cross_threshold;
  }
  // Channels count as identical until the difference limit is reached, however
  // short the stream: a stereo file too short to reach it, or with no frames
  // at all, has never shown its channels apart.
  info.has_channel_mismatch = channels_ >= 2 && !channels_differ_;
  info.clip_events = merge_anomaly_events(std::move(clips_), settings_.merge_interval);
  info.distortion_events = merge_anomaly_events(std::move(distortions_), settings_.merge_interval);
  clips_.clear();
  distortions_.clear();
  return info;
}

std::vector<AnomalyEvent> merge_anomaly_events(std::vector<AnomalyEvent> events, uint64_t merge_interval) {
  if (events.empty()) return events;
  // Joining looks only at neighbours, so the events of one channel must lie together in order of
  // start.
  std::stable_sort(events.begin(), events.end(), [](const AnomalyEvent& a, const AnomalyEvent& b) {
    if (a.channel != b.channel) return a.channel < b.channel;
    return a.start < b.start;
  });
  std::vector<AnomalyEvent> merged;
  AnomalyEvent current = events.front();
  for (size_t i = 1; i < events.size(); ++i) {
    const AnomalyEvent& next = events[i];
    // Saturates instead of wrapping. With an interval of 480, an event ending at 100 reaches 580:
    // a start at 580 joins it, one at 581 does not.
    const uint64_t reach = current.end > UINT64_MAX - merge_interval ? UINT64_MAX : current.end + merge_interval;
    if (next.channel == current.channel && next.start <= reach) {
      // Relies on events of one channel not overlapping, as the detector's runs of one kind do;
      // the later start then has the later end.
      current.end = next.end;
    } else {
      merged.push_back(current);
      current = next;
    }
  }
  merged.push_back(current);
  return merged;
}

}  // namespace audio_core::analysis
