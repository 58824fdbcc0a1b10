/*
 * Builds repeatable interleaved float signals and measures one buffer two ways, so that a test can
 * compare the results. The append functions extend the same vector, so successive calls make
 * consecutive segments of one signal. analyze wraps that vector in an opener, whose VectorSource
 * hands frames to analyze_stream, while ebur128_reference passes the same vector to libebur128 in
 * one call. The sources refer to the vector without copying it, so it must outlive them.
 */
#pragma once
// Test signals generated in code, an in-memory sample source, and the
// independent loudness meter (libebur128) run on the same samples.
#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "analysis/streaming.h"

namespace analysis_test {

using audio_core::analysis::AnalysisSource;
using audio_core::decoder::SampleReaderError;

// Amplitude ratio, hence the divisor 20: -20 dB gives 0.1 and 0 dB gives 1.0.
inline float dbfs(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// Interleaved sine on every channel, each with its own amplitude.
inline void append_sine(std::vector<float>& out, const std::vector<float>& amplitudes, double freq, uint32_t rate,
                        double seconds, double phase = 0.0) {
  const size_t channels = amplitudes.size();
  const auto frames = static_cast<uint64_t>(std::llround(seconds * rate));
  // Time continues from the frames already in the buffer, so a following segment of the same
  // frequency keeps its phase: after 10 s at 48000 Hz, offset is 480000 and t starts at 10.0. An
  // empty amplitude list would divide by zero here.
  const uint64_t offset = out.size() / channels;
  for (uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(offset + i) / rate;
    const double v = std::sin(2.0 * std::numbers::pi * freq * t + phase);
    for (size_t c = 0; c < channels; ++c) out.push_back(static_cast<float>(amplitudes[c] * v));
  }
}

// Deterministic white noise, uniform in [-a, a], independent per channel.
inline void append_noise(std::vector<float>& out, size_t channels, float amplitude, uint32_t rate, double seconds,
                         uint64_t seed) {
  const auto frames = static_cast<uint64_t>(std::llround(seconds * rate));
  // Unsigned arithmetic wraps modulo 2^64, so a seed gives the same sequence on every platform;
  // the rate affects only how many values are drawn.
  uint64_t s = seed * 2654435761u + 1;
  for (uint64_t i = 0; i < frames * channels; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits fit a double exactly, and dividing by 2^53 keeps u below 1. With u = 0.75
    // and amplitude 0.3 the sample is 0.15.
    const double u = static_cast<double>(s >> 11) / 9007199254740992.0;  // [0, 1)
    out.push_back(static_cast<float>((2.0 * u - 1.0) * amplitude));
  }
}

// Serves a buffer in reads of at most `max_frames` frames.
class VectorSource final : public AnalysisSource {
 public:
  VectorSource(const std::vector<float>& samples, size_t channels, uint64_t max_frames)
      : samples_(samples), channels_(channels), max_frames_(max_frames) {}

  tl::expected<uint64_t, SampleReaderError> read_frames(float* out, size_t capacity) override {
    const uint64_t total = samples_.size() / channels_;
    // Capacity counts floats, but the result counts frames: 1000 floats of stereo with a limit of
    // 333 give min(500, 333) = 333. At the end of the buffer this is 0.
    const uint64_t want = std::min<uint64_t>({capacity / channels_, max_frames_, total - std::min(pos_, total)});
    std::copy_n(samples_.begin() + static_cast<ptrdiff_t>(pos_ * channels_), want * channels_, out);
    pos_ += want;
    return want;
  }

 private:
  const std::vector<float>& samples_;
  size_t channels_;
  uint64_t max_frames_;
  uint64_t pos_ = 0;
};

inline audio_core::analysis::AnalysisSourceOpener vector_opener(const std::vector<float>& samples, size_t channels,
                                                                uint64_t max_frames = UINT64_MAX) {
  // Each call starts a new source at frame 0, so the signal can be read more than once.
  return [&samples, channels, max_frames]() -> tl::expected<std::unique_ptr<AnalysisSource>, SampleReaderError> {
    return std::make_unique<VectorSource>(samples, channels, max_frames);
  };
}

inline audio_core::analysis::StreamLayout layout(uint32_t rate, size_t channels, uint64_t total_frames = 0,
                                                 std::optional<uint32_t> mask = std::nullopt) {
  audio_core::analysis::StreamLayout l;
  l.sample_rate = rate;
  l.channels = channels;
  l.channel_mask = mask;
  l.total_frames = total_frames;
  return l;
}

inline audio_core::analysis::StreamingAnalysisResult analyze(
    const std::vector<float>& samples, audio_core::analysis::StreamLayout layout,
    const audio_core::analysis::StreamingAnalysisOptions& options = {}, uint64_t max_frames = UINT64_MAX) {
  // A total of 0 means "take it from the buffer", so a caller cannot pass 0 through for a
  // non-empty buffer.
  if (layout.total_frames == 0 && layout.channels > 0) layout.total_frames = samples.size() / layout.channels;
  auto r = audio_core::analysis::analyze_stream(layout, options, vector_opener(samples, layout.channels, max_frames));
  if (!r) throw std::runtime_error(r.error().to_string());
  return *r;
}

struct Reference {
  double integrated = 0.0;
  std::vector<double> true_peak_db;
};

// libebur128 on the same float samples, with its channel map set explicitly.
inline Reference ebur128_reference(const std::vector<float>& samples, uint32_t rate,
                                   const std::vector<int>& channel_map) {
  const auto channels = static_cast<unsigned>(channel_map.size());
  ebur128_state* st = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  // ebur128_destroy takes the address of the state pointer, so the owner holds &st and st must be
  // declared before it.
  std::unique_ptr<ebur128_state*, void (*)(ebur128_state**)> owner(&st, ebur128_destroy);
  for (unsigned c = 0; c < channels; ++c) ebur128_set_channel(st, c, channel_map[c]);
  ebur128_add_frames_float(st, samples.data(), samples.size() / channels);
  Reference ref;
  ebur128_loudness_global(st, &ref.integrated);
  for (unsigned c = 0; c < channels; ++c) {
    double tp = 0.0;
    ebur128_true_peak(st, c, &tp);
    // Linear peak to decibels: 0.5 becomes about -6.02, and silence becomes negative infinity.
    ref.true_peak_db.push_back(20.0 * std::log10(tp));
  }
  return ref;
}

}  // namespace analysis_test
