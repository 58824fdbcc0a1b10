#pragma once
// Anomalies of a stream: runs of clipped and of distorted samples per channel,
// the level of the first and the last frame, and whether all channels carry
// the same signal.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace audio_core::analysis {

enum class AnomalyKind : uint8_t { Clip = 0, Distortion = 1, NonZeroCross = 2, ChannelMismatch = 3 };

std::string_view anomaly_kind_name(AnomalyKind kind);

struct AnomalyEvent {
  uint64_t start = 0;  // first frame of the run
  uint64_t end = 0;    // frame just after the run
  uint32_t channel = 0;
  AnomalyKind kind = AnomalyKind::Clip;
  bool operator==(const AnomalyEvent&) const = default;
};

struct AnomalyInfo {
  std::vector<AnomalyEvent> clip_events;
  std::vector<AnomalyEvent> distortion_events;
  float start_value = 0.0f;
  float end_value = 0.0f;
  bool has_non_zero_cross_start = false;
  bool has_non_zero_cross_end = false;
  bool has_channel_mismatch = false;
};

enum class NonZeroCrossTarget : uint8_t { Both = 0, Start = 1, End = 2 };

struct AnomalySettings {
  uint32_t clip_run = 2;
  float distortion_threshold = 0.977f;
  uint32_t distortion_run = 3;
  float non_zero_cross_threshold = 0.01f;
  float channel_tolerance = 0.0001f;
  uint64_t channel_difference_limit = 100;
  NonZeroCrossTarget target = NonZeroCrossTarget::Both;
  uint64_t merge_interval = 480;
};

// A sample at or above this magnitude is clipped.
inline constexpr float kClipLevel = 0.9999f;

class AnomalyDetector {
 public:
  AnomalyDetector(size_t channels, uint32_t sample_rate, const AnomalySettings& settings);

  void process(const float* samples, size_t count);
  AnomalyInfo finish();

 private:
  struct Run {
    uint32_t length = 0;
    uint64_t start = 0;
    bool open = false;
  };
  void end_run(Run& run, uint32_t min_length, uint64_t end, uint32_t channel, AnomalyKind kind,
               std::vector<AnomalyEvent>& out);
  void keep_boundaries(const float* samples, size_t count);
  void compare_channels(const float* frame);

  size_t channels_;
  AnomalySettings settings_;
  std::vector<Run> clip_runs_;
  std::vector<Run> distortion_runs_;
  std::vector<AnomalyEvent> clips_;
  std::vector<AnomalyEvent> distortions_;
  size_t boundary_size_;
  std::vector<float> first_samples_;
  std::vector<float> last_samples_;  // ring
  size_t ring_next_ = 0;
  uint64_t samples_seen_ = 0;
  uint64_t differing_frames_ = 0;
  bool channels_differ_ = false;
  uint64_t frames_seen_ = 0;
};

// Sorts by channel, then start, and joins events of one channel whose gap is at
// most `merge_interval` frames.
std::vector<AnomalyEvent> merge_anomaly_events(std::vector<AnomalyEvent> events, uint64_t merge_interval);

}  // namespace audio_core::analysis
