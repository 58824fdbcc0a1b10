#pragma once
// Block-by-block conversion of a stream of interleaved single-precision samples
// into the channel count and sample rate of an export: gain, then channels, then
// rate. Input that the resampler cannot take yet waits here until the next block
// or `flush`.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "convert/errors.h"
#include "convert/resample/resampler.h"
#include "convert/resample/resampler_kind.h"

namespace audio_core::convert {

// What the pipeline needs of an export job; the encoder's job converts to it, so
// conversion never depends on the encoders.
struct ConversionSettings {
  std::optional<uint32_t> sample_rate;  // absent: the source rate
  std::optional<uint16_t> channels;     // absent: the source channel count
  std::optional<float> gain_db;         // applied before anything else
  ResamplerKind resampler = ResamplerKind::Fft;
};

class ConversionPipeline {
 public:
  // Channel counts outside 1 to 8 are refused on either side.
  static tl::expected<ConversionPipeline, ConvertError> create(const ConversionSettings& settings, uint32_t source_rate,
                                                               uint16_t source_channels);

  // Converts one block; returns the converted samples that are ready, possibly none.
  tl::expected<std::vector<float>, ConvertError> process(std::span<const float> block);

  // The same as `process` without a copy: the converted samples are the
  // pipeline's own buffers, reused from block to block (or `block` itself when
  // nothing is to be done), and hold until the next call.
  tl::expected<std::span<const float>, ConvertError> convert(std::span<const float> block);

  // Returns the rest of the stream. After it the output holds exactly
  // round(ratio x input frames) frames in all, aligned with the input: the
  // resampler's look-ahead is drained with silence. Call once after the last block.
  tl::expected<std::vector<float>, ConvertError> flush();

  // The resampler's chunk when the pipeline resamples; readers should deliver
  // blocks of this many frames.
  std::optional<size_t> input_chunk_frames() const;

  uint32_t target_rate() const { return target_rate_; }
  uint16_t target_channels() const { return target_channels_; }

 private:
  ConversionPipeline() = default;
  tl::expected<void, ConvertError> run_pending_chunk(std::vector<float>& result, const char* failure_prefix);
  void drop_taken();
  void append_output(const ChannelBuffers& out, std::vector<float>& result);

  uint32_t source_rate_ = 0;
  uint32_t target_rate_ = 0;
  uint16_t source_channels_ = 0;
  uint16_t target_channels_ = 0;
  float gain_ = 1.0f;
  std::vector<float> gained_;   // the block with the gain applied
  std::vector<float> scratch_;  // the block in the target's channels
  std::vector<float> ready_;    // resampled output handed out by `convert`

  std::unique_ptr<Resampler> resampler_;
  double ratio_ = 1.0;
  size_t chunk_ = 0;
  ChannelBuffers pending_;
  size_t buffered_ = 0;  // frames pending after the taken ones
  size_t taken_ = 0;     // frames at the front of the pending buffers already resampled
  ChannelBuffers chunk_buf_;
  ChannelBuffers out_;
  uint64_t frames_in_ = 0;   // frames handed to the resampler side so far
  uint64_t frames_out_ = 0;  // frames returned so far
};

}  // namespace audio_core::convert
