#pragma once
// Whole-buffer sample-rate conversion of interleaved single-precision samples.
#include <cstddef>
#include <cstdint>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "convert/errors.h"
#include "convert/resample/resampler.h"
#include "convert/resample/resampler_kind.h"

namespace audio_core::convert {

struct ResampleParams {
  size_t channels = 0;
  uint32_t source_rate = 0;
  uint32_t target_rate = 0;
  ResamplerKind kind = ResamplerKind::Fft;
};

// Converts `samples` from the source to the target rate. The result starts at
// the same instant as the input and holds round(ratio x frames) frames: the
// resampler's look-ahead is drained with silence, not left out and not shifted
// in. Equal rates return the input as it is, unchecked.
tl::expected<std::vector<float>, ResampleError> resample(std::span<const float> samples, const ResampleParams& params);

// The per-kind drivers behind `resample`: de-interleaved channels in, one
// buffer per channel out, each holding at least the expected frame count.
tl::expected<ChannelBuffers, ResampleError> resample_fast(const ChannelBuffers& input, const ResampleParams& params);
tl::expected<ChannelBuffers, ResampleError> resample_fft(const ChannelBuffers& input, const ResampleParams& params);
tl::expected<ChannelBuffers, ResampleError> resample_sinc(const ChannelBuffers& input, const ResampleParams& params);

}  // namespace audio_core::convert
