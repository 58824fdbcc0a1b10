/*
 * Runs the loudness, waveform, silence and anomaly analysers over one audio source in a single
 * pass. build_streaming_options first turns user settings in decibels, percent and milliseconds
 * into linear thresholds and frame counts. analyze_stream then reads bounded chunks, gives each
 * one to the analysers in turn, and collects their results once the source is exhausted. The
 * analysers keep their state between chunks, so the chunks must be passed on in order and finish
 * comes last.
 */
#include "analysis/streaming.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/loudness.h"

namespace audio_core::analysis {

namespace {

constexpr double kNoLevel = -std::numeric_limits<double>::infinity();
constexpr uint64_t kWaveformBuckets = 200;
// 4096 frames of 8 channels; more channels read fewer frames per chunk.
constexpr uint64_t kChunkSampleLimit = 4096 * 8;
constexpr char kInvalidHeaderText[] = "無効なヘッダー: sample_rate と channels は 0 より大きい必要があります";

// Amplitude scale, 20 dB per factor of ten: 0 dB gives 1.0 and -20 dB gives 0.1.
float db_to_linear(float db) { return std::pow(10.0f, db / 20.0f); }

// A float count truncated toward zero; negative or NaN gives 0, too large the largest count.
uint64_t saturating_frames(float value) {
  // Written as a negation because NaN makes every comparison false and so ends up here too.
  if (!(value > 0.0f)) return 0;
  // The bound is 2^64, which a float holds exactly; converting a value that large to uint64_t
  // would be undefined behaviour.
  if (value >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

// Any text other than "end" or "start" selects both ends, with no error for an unknown word.
NonZeroCrossTarget parse_target(const std::string& text) {
  if (text == "end") return NonZeroCrossTarget::End;
  if (text == "start") return NonZeroCrossTarget::Start;
  return NonZeroCrossTarget::Both;
}

AnomalySettings anomaly_settings(const StreamingAnalysisOptions& o) {
  AnomalySettings s;
  s.clip_run = o.clip_run;
  s.distortion_threshold = o.distortion_threshold;
  s.distortion_run = o.distortion_run;
  s.non_zero_cross_threshold = o.non_zero_cross_threshold;
  s.channel_tolerance = o.channel_tolerance;
  s.channel_difference_limit = o.channel_difference_limit;
  s.target = o.non_zero_cross_target;
  s.merge_interval = o.merge_interval;
  return s;
}

}  // namespace

// Stereo allows 32768 / 2 = 16384 frames, so a wanted 4096 stays 4096. With 65535 channels the
// division gives 0 and is raised to one frame. `wanted` is raised to at least 1 as well, since
// std::clamp needs its upper bound not to be below the lower.
uint64_t bounded_chunk_frames(size_t channels, uint64_t wanted) {
  // The chunk holds a bounded number of samples, not of frames: a header may
  // declare up to 65535 channels, and the buffer must not grow with that.
  return std::clamp<uint64_t>(kChunkSampleLimit / std::max<size_t>(channels, 1), 1, std::max<uint64_t>(wanted, 1));
}

StreamingAnalysisOptions build_streaming_options(const std::optional<DetectionConfig>& detection,
                                                 const std::optional<AnalysisConfig>& analysis, uint32_t sample_rate) {
  StreamingAnalysisOptions o;
  if (analysis) {
    o.lufs = analysis->lufs;
    o.true_peak = analysis->true_peak;
    o.sample_peak = analysis->sample_peak;
  }
  // The level switches are already applied here; without a detection record the thresholds keep
  // the defaults of StreamingAnalysisOptions.
  if (!detection) return o;
  const DetectionConfig& d = *detection;
  o.silence_threshold = db_to_linear(d.silence_threshold_db);
  o.distortion_threshold = db_to_linear(d.distortion_threshold_db);
  // At -96 dB or below the threshold becomes exactly 0 instead of a tiny positive value such as
  // 0.0000158.
  o.non_zero_cross_threshold = d.non_zero_cross_threshold_db <= -96.0f ? 0.0f
                                                                       : db_to_linear(d.non_zero_cross_threshold_db);
  // Turns a required percentage into an allowed deviation: 95 % gives 0.05.
  o.channel_tolerance = (100.0f - d.channel_mismatch_correlation_percent) / 100.0f;
  // 50 ms at 48000 Hz is 50 * 48000 / 1000 = 2400 frames.
  o.merge_interval = saturating_frames(d.merge_interval_ms * static_cast<float>(sample_rate) / 1000.0f);
  o.silence_report_ms = d.silence_report_threshold_ms;
  o.clip_run = d.clip_consecutive_samples;
  o.distortion_run = d.distortion_consecutive_samples;
  o.non_zero_cross_target = parse_target(d.non_zero_cross_target);
  return o;
}

tl::expected<StreamingAnalysisResult, StreamingAnalysisError> analyze_stream(const StreamLayout& layout,
                                                                             const StreamingAnalysisOptions& options,
                                                                             const AnalysisSourceOpener& open) {
  // The source is opened before the layout is checked, so a failure to open is reported ahead of
  // an invalid header.
  auto opened = open();
  if (!opened) return tl::unexpected(StreamingAnalysisError::sample_read(opened.error()));
  std::unique_ptr<AnalysisSource> source = std::move(*opened);
  if (layout.sample_rate == 0 || layout.channels == 0)
    return tl::unexpected(StreamingAnalysisError::analysis(kInvalidHeaderText));

  const size_t channels = layout.channels;
  const bool any_level = options.lufs || options.true_peak || options.sample_peak;
  // Left empty when no level is wanted, which spares the filtering; the three levels then keep the
  // -∞ set after the loop.
  std::optional<LoudnessAnalyzer> loudness;
  if (any_level)
    loudness.emplace(layout.sample_rate, channels, layout.channel_mask,
                     LevelRequest{options.lufs, options.true_peak, options.sample_peak});
  WaveformAnalyzer waveform(channels, layout.total_frames, kWaveformBuckets);
  SilenceDetector silence(channels, options.silence_threshold, options.silence_report_ms);
  AnomalyDetector anomalies(channels, layout.sample_rate, anomaly_settings(options));

  const uint64_t chunk_frames = bounded_chunk_frames(channels, options.chunk_frames);
  std::vector<float> chunk(chunk_frames * channels);
  while (true) {
    // Checked once per chunk, so a stop takes effect after the current chunk at the latest and
    // discards the partial results. A null pointer means the run cannot be stopped. Relaxed order
    // is enough because only the flag itself is read.
    if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed))
      return tl::unexpected(StreamingAnalysisError::analysis("中断されました"));
    auto read = source->read_frames(chunk.data(), chunk.size());
    if (!read) return tl::unexpected(StreamingAnalysisError::sample_read(read.error()));
    if (*read == 0) break;
    // The capacity is passed in samples but the answer is counted in frames, hence the
    // multiplication. The minimum keeps n within the buffer if a source reports more frames than
    // fit.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(*read, chunk_frames)) * channels;
    const float* samples = chunk.data();
    if (loudness) loudness->process(samples, n);
    waveform.process(samples, n);
    silence.process(samples, n);
    anomalies.process(samples, n);
  }

  StreamingAnalysisResult result;
  result.integrated_loudness = kNoLevel;
  result.true_peak = kNoLevel;
  result.sample_peak = kNoLevel;
  if (loudness) {
    const LoudnessLevels levels = loudness->finish();
    result.integrated_loudness = levels.integrated_lufs;
    result.true_peak = levels.true_peak_dbtp;
    result.sample_peak = levels.sample_peak_db;
  }
  // finish is called on an rvalue, so the waveform analyser must not be used after this.
  result.waveform = std::move(waveform).finish();
  const SilenceInfo s = silence.finish(layout.sample_rate);
  result.leading_silence = s.leading_frames;
  result.trailing_silence = s.trailing_frames;
  result.leading_silence_ms = s.leading_ms;
  result.trailing_silence_ms = s.trailing_ms;
  result.anomalies = anomalies.finish();
  return result;
}

}  // namespace audio_core::analysis
