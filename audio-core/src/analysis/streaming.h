#pragma once
// One streaming pass over a file's samples that measures everything the file
// list shows: loudness, sample and true peak, waveform, silence and anomalies.
// Memory stays bounded by one chunk, the analysers' per-channel state, the
// waveform buckets and the anomaly events, whatever the file's length or its
// declared sample rate.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "analysis/anomaly.h"
#include "analysis/errors.h"
#include "analysis/request.h"
#include "analysis/silence.h"
#include "analysis/waveform.h"
#include "decoder/errors.h"

namespace audio_core::analysis {

struct StreamingAnalysisOptions {
  uint64_t chunk_frames = 4096;
  float silence_threshold = 0.01f;
  float silence_report_ms = 200.0f;
  uint64_t channel_difference_limit = 100;
  uint64_t merge_interval = 480;
  uint32_t clip_run = 2;
  float distortion_threshold = 0.977f;
  uint32_t distortion_run = 3;
  float non_zero_cross_threshold = 0.01f;
  float channel_tolerance = 0.0001f;
  NonZeroCrossTarget non_zero_cross_target = NonZeroCrossTarget::Both;
  bool lufs = true;
  bool true_peak = true;
  bool sample_peak = true;
  // When given and raised (the process is ending), the pass ends at its next block.
  const std::atomic<bool>* stop = nullptr;
};

// The options of an analysis request; the merge interval in frames depends on
// the file's sample rate. The two enable switches of the detection config are
// not consulted: silence and anomalies are always measured.
StreamingAnalysisOptions build_streaming_options(const std::optional<DetectionConfig>& detection,
                                                 const std::optional<AnalysisConfig>& analysis, uint32_t sample_rate);

struct StreamingAnalysisResult {
  uint64_t leading_silence = 0;
  uint64_t trailing_silence = 0;
  float leading_silence_ms = 0.0f;
  float trailing_silence_ms = 0.0f;
  WaveformPeaks waveform;
  AnomalyInfo anomalies;
  double integrated_loudness = 0.0;  // LUFS, −∞ when absent
  double true_peak = 0.0;            // dBTP, −∞ when absent
  double sample_peak = 0.0;          // dBFS, −∞ when absent

  SilenceInfo silence() const { return {leading_silence, trailing_silence, leading_silence_ms, trailing_silence_ms}; }
};

// A file's samples as interleaved f32 frames.
class AnalysisSource {
 public:
  virtual ~AnalysisSource() = default;
  // Up to ⌊capacity / channels⌋ frames into `out`; 0 at the end of the stream.
  virtual tl::expected<uint64_t, decoder::SampleReaderError> read_frames(float* out, size_t capacity) = 0;
};

using AnalysisSourceOpener = std::function<tl::expected<std::unique_ptr<AnalysisSource>, decoder::SampleReaderError>()>;

// What the driver needs to know of a stream besides its samples.
struct StreamLayout {
  uint32_t sample_rate = 0;
  size_t channels = 0;
  std::optional<uint32_t> channel_mask;
  uint64_t total_frames = 0;  // as the header states it; sizes the waveform buckets
};

// Frames per chunk for a stream of `channels`: `wanted`, but never more than
// 32768 samples, so that a header claiming many channels cannot make a chunk
// large; at least one frame.
uint64_t bounded_chunk_frames(size_t channels, uint64_t wanted);

// Runs the whole analysis in one pass over the source that `open` gives.
tl::expected<StreamingAnalysisResult, StreamingAnalysisError> analyze_stream(const StreamLayout& layout,
                                                                             const StreamingAnalysisOptions& options,
                                                                             const AnalysisSourceOpener& open);

}  // namespace audio_core::analysis
