#pragma once
// Sample peak and true peak (the signal oversampled eight times by a 12-tap
// polyphase filter). Uncompressed streams keep only their 200 largest samples
// during the pass and oversample short windows around them afterwards; streams
// that cannot be repositioned cheaply are oversampled as they pass.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace audio_core::analysis {

inline constexpr size_t kTruePeakPhases = 8;
inline constexpr size_t kTruePeakTaps = 12;
// Tap 5 of phase 4 is 1.0: the filter's output lags its input by five frames,
// and a sixth frame is needed to interpolate past a sample.
inline constexpr uint64_t kTruePeakFilterDelay = 6;

inline constexpr std::string_view kStreamingLogTarget = "audio_core::analysis::streaming";

using TruePeakTable = std::array<std::array<double, kTruePeakTaps>, kTruePeakPhases>;
extern const TruePeakTable kTruePeakTable;

struct TruePeakCandidate {
  uint64_t frame = 0;
  float magnitude = 0.0f;
};

// Re-reads stretches of the stream for the second pass: up to `frames` frames
// from frame `start` into `out` (interleaved). Returns the frames read, or the
// reader's failure text.
class TruePeakWindowSource {
 public:
  virtual ~TruePeakWindowSource() = default;
  virtual tl::expected<uint64_t, std::string> read_window(uint64_t start, uint64_t frames, float* out) = 0;
};

class TruePeakMeter {
 public:
  static constexpr size_t kCandidateLimit = 200;
  static constexpr uint64_t kWindowFrames = 128;
  static constexpr uint64_t kMinimumSeparation = 64;

  explicit TruePeakMeter(size_t channels);

  // Must be chosen before the first samples arrive.
  void enable_oversampling();
  bool oversampling() const { return oversampling_; }

  // Interleaved samples; a trailing partial frame is ignored. Samples that are
  // not finite count as 0. Ignored once the second pass has run.
  void process(const float* samples, size_t count);

  float sample_peak() const { return sample_peak_; }
  uint64_t frames_seen() const { return frames_seen_; }
  size_t channels() const { return channels_; }
  bool finished() const { return finished_; }
  const std::vector<TruePeakCandidate>& candidates() const { return candidates_; }

  // Settles the true peak in dBTP (−∞ for a peak of 0). Candidate mode reads
  // its windows through `source`; a window that cannot be read is logged as a
  // warning and skipped. Later calls return the same value.
  double second_pass(TruePeakWindowSource& source);

 private:
  void insert_candidate(uint64_t frame, float magnitude);
  void oversample_frame(const float* frame);
  double settle_candidates(TruePeakWindowSource& source);

  size_t channels_;
  std::vector<TruePeakCandidate> candidates_;
  // Each channel's history twice over (24 slots), so the 12 newest samples are
  // always contiguous: slot p + 12 holds the newest, p + 12 − j the one j older.
  std::vector<double> histories_;
  std::vector<size_t> positions_;
  uint64_t frames_seen_ = 0;
  double cached_true_peak_ = 0.0;
  double oversampled_max_ = 0.0;
  float candidate_threshold_ = 0.0f;
  float sample_peak_ = 0.0f;
  bool finished_ = false;
  bool oversampling_ = false;
};

// Frame positions to re-read: the candidates' frames ascending without
// duplicates, each kept only when it lies more than 64 frames after the last kept.
std::vector<uint64_t> candidate_positions(const TruePeakMeter& meter);

// Largest oversampled magnitude over `frames` frames of `samples` (n samples),
// each channel through a fresh history; the first `warm_up` frames only fill
// the history. `tail_zeros` zero frames follow the data, so that the last
// samples of a stream also pass the filter's centre.
double oversample_window(const TruePeakMeter& meter, const float* samples, size_t count, uint64_t frames,
                         uint64_t warm_up, uint64_t tail_zeros = 0);

// The true peak in dBTP; the free form of TruePeakMeter::second_pass.
double true_peak_second_pass(TruePeakMeter& meter, TruePeakWindowSource& source);

}  // namespace audio_core::analysis
