#pragma once
// The three sample-rate converters behind one small interface. A resampler is
// made for a fixed ratio and a channel count, takes exactly `kChunkFrames`
// frames per channel per call and hands back, for every channel, the output
// frames that the input so far fully determines (the same count for every
// channel; the count varies from call to call).
//
// Output frame j always stands for the input instant j / ratio: a resampler's
// look-ahead shows only as output that arrives later, never as a shift of the
// signal. The early calls of a stream therefore return fewer frames, and the
// last frames of a stream come out only once enough further input (zeros, at
// the end) has followed; see `drain_frames`.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "convert/errors.h"
#include "convert/resample/resampler_kind.h"

namespace audio_core::convert {

using ChannelBuffers = std::vector<std::vector<float>>;

class Resampler {
 public:
  static constexpr size_t kChunkFrames = 1024;

  virtual ~Resampler() = default;

  size_t channels() const { return channels_; }
  double ratio() const { return ratio_; }
  // Input frames per channel that every `process` call takes.
  size_t input_frames() const { return kChunkFrames; }

  // `input` holds `channels()` buffers of exactly `input_frames()` frames each.
  // `output` is resized to `channels()` buffers whose old contents are replaced.
  // The error is a text of the resampler's own.
  virtual tl::expected<void, std::string> process(const ChannelBuffers& input, ChannelBuffers& output) = 0;

  // Input frames that must follow the last real input frame before every output
  // frame it determines has come out. Bounds how much silence a drain feeds.
  virtual size_t lookahead_frames() const = 0;

 protected:
  Resampler(size_t channels, double ratio) : channels_(channels), ratio_(ratio) {}
  tl::expected<void, std::string> check_input(const ChannelBuffers& input) const;

 private:
  size_t channels_;
  double ratio_;
};

// A resampler whose caller takes the output in portions of its own size. One
// chunk at 1 Hz to 48 kHz determines 49 million output frames, more than any
// caller should hold at once; here `feed` takes a chunk without producing
// anything, and `take` hands out at most the frames asked for, keeping its
// place for the next call. The frames are the same, bit for bit, as `process`
// gives, however the calls are split.
class PacedResampler : public Resampler {
 public:
  // Takes one chunk, as `process` does, and produces nothing yet.
  virtual tl::expected<void, std::string> feed(const ChannelBuffers& input) = 0;
  // Replaces `output` with at most `max_frames` of the frames the input so far
  // determines (the next ones in order); returns how many.
  virtual size_t take(ChannelBuffers& output, size_t max_frames) = 0;
  // True when no further frame can come out before another `feed`.
  virtual bool needs_input() const = 0;

 protected:
  using Resampler::Resampler;
};

// Cubic polynomial interpolation for a ratio target/source.
tl::expected<std::unique_ptr<Resampler>, std::string> make_fast_resampler(double ratio, size_t channels);
// The same, paced by its caller.
tl::expected<std::unique_ptr<PacedResampler>, std::string> make_paced_fast_resampler(double ratio, size_t channels);

// Windowed-sinc interpolation (256 taps, cutoff 0.95 of the lower Nyquist
// frequency, 256-fold oversampled table with cubic interpolation between its
// points, Blackman-Harris window squared) for a ratio target/source.
tl::expected<std::unique_ptr<Resampler>, std::string> make_sinc_resampler(double ratio, size_t channels);

// Synchronous FFT resampler for the exact rational ratio of two integer rates:
// each 1,024-frame chunk is worked in 2 sub-chunks of about 512 frames, rounded
// up to a whole multiple of source / gcd(source, target).
tl::expected<std::unique_ptr<Resampler>, std::string> make_fft_resampler(uint32_t source_rate, uint32_t target_rate,
                                                                         size_t channels);

// Makes the resampler of `kind`; a refusal becomes `ResampleFailed` with the
// kind's own text ("FFT リサンプラー作成に失敗: {}" and the like).
tl::expected<std::unique_ptr<Resampler>, ResampleError> make_resampler(ResamplerKind kind, uint32_t source_rate,
                                                                       uint32_t target_rate, size_t channels);

// Output frames for `frames` input frames: ratio x frames rounded half away
// from zero, saturated.
uint64_t expected_output_frames(double ratio, uint64_t frames);

// Feeds chunks of silence until `produced` reaches `wanted` output frames per
// channel, appending each chunk's output to `sink(output)`. Stops early only on
// an error; the number of chunks is bounded by the resampler's look-ahead.
template <class Sink>
tl::expected<void, std::string> drain_frames(Resampler& r, uint64_t produced, uint64_t wanted, Sink&& sink) {
  if (produced >= wanted) return {};
  ChannelBuffers silence(r.channels(), std::vector<float>(r.input_frames(), 0.0f));
  ChannelBuffers out;
  // Enough silence for the look-ahead plus the frames still owed, with one
  // chunk to spare; a correct resampler never needs the last ones.
  const double owed_input = static_cast<double>(wanted - produced) / r.ratio();
  const size_t max_chunks = (r.lookahead_frames() + static_cast<size_t>(owed_input)) / r.input_frames() + 3;
  for (size_t i = 0; i < max_chunks && produced < wanted; ++i) {
    auto ok = r.process(silence, out);
    if (!ok) return ok;
    produced += out.empty() ? 0 : out[0].size();
    sink(out);
  }
  return {};
}

}  // namespace audio_core::convert
