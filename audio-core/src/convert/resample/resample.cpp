/*
 * Resamples a complete interleaved buffer in one call. `resample` checks the input, splits it into
 * one vector per channel and picks the function for the requested kind. Each of those builds a
 * fresh resampler through `run_kind`, so no state passes from one call to the next, and
 * `run_chunks` drives it over the whole input. The planar result may be longer than needed;
 * `resample` trims it and interleaves it again.
 */
#include "convert/resample/resample.h"

#include <cmath>
#include <limits>

namespace audio_core::convert {
namespace {

void append_outputs(ChannelBuffers& dest, const ChannelBuffers& block) {
  for (size_t c = 0; c < dest.size(); ++c) dest[c].insert(dest[c].end(), block[c].begin(), block[c].end());
}

// Feeds the input in chunks of the resampler's size (the last one completed
// with zeros), then silence until every frame the input determines is out.
tl::expected<ChannelBuffers, ResampleError> run_chunks(Resampler& r, const ChannelBuffers& input) {
  const size_t channels = input.size();
  const size_t frames = channels == 0 ? 0 : input[0].size();
  const size_t chunk = r.input_frames();
  const uint64_t wanted = expected_output_frames(r.ratio(), frames);
  ChannelBuffers result(channels);
  // The extra two chunks leave room for output beyond `wanted`, sparing a reallocation.
  for (auto& ch : result) ch.reserve(static_cast<size_t>(wanted) + 2 * chunk);

  ChannelBuffers block(channels, std::vector<float>(chunk));
  ChannelBuffers out;
  for (size_t offset = 0; offset < frames;) {
    // With a chunk of 1024 and 2500 frames, the passes take 1024, 1024 and 452 frames, and the
    // last is filled up with 572 zeros.
    const size_t take = std::min(chunk, frames - offset);
    for (size_t c = 0; c < channels; ++c) {
      std::copy_n(input[c].begin() + static_cast<std::ptrdiff_t>(offset), take, block[c].begin());
      // `block` is reused, so without this a short last chunk would still carry samples of the one
      // before.
      std::fill(block[c].begin() + static_cast<std::ptrdiff_t>(take), block[c].end(), 0.0f);
    }
    if (auto ok = r.process(block, out); !ok) {
      return tl::unexpected(ResampleError::resample_failed("リサンプリング処理に失敗: " + ok.error()));
    }
    append_outputs(result, out);
    offset += take;
  }
  // All channels grow in step, so the length of the first stands for the frames produced so far.
  auto drained = drain_frames(r, result[0].size(), wanted, [&](const ChannelBuffers& o) { append_outputs(result, o); });
  if (!drained) return tl::unexpected(ResampleError::resample_failed("リサンプリング処理に失敗: " + drained.error()));
  return result;
}

tl::expected<ChannelBuffers, ResampleError> run_kind(ResamplerKind kind, const ChannelBuffers& input,
                                                     const ResampleParams& params) {
  auto r = make_resampler(kind, params.source_rate, params.target_rate, input.size());
  if (!r) return tl::unexpected(r.error());
  return run_chunks(**r, input);
}

}  // namespace

tl::expected<ChannelBuffers, ResampleError> resample_fast(const ChannelBuffers& input, const ResampleParams& params) {
  return run_kind(ResamplerKind::Fast, input, params);
}

tl::expected<ChannelBuffers, ResampleError> resample_fft(const ChannelBuffers& input, const ResampleParams& params) {
  return run_kind(ResamplerKind::Fft, input, params);
}

tl::expected<ChannelBuffers, ResampleError> resample_sinc(const ChannelBuffers& input, const ResampleParams& params) {
  return run_kind(ResamplerKind::Sinc, input, params);
}

tl::expected<std::vector<float>, ResampleError> resample(std::span<const float> samples, const ResampleParams& params) {
  // Equal rates return a plain copy ahead of the checks below, which therefore apply only when
  // resampling takes place.
  if (params.source_rate == params.target_rate) return std::vector<float>(samples.begin(), samples.end());
  if (params.channels == 0) {
    return tl::unexpected(ResampleError::invalid_parameter("チャンネル数は1以上である必要があります"));
  }
  if (params.source_rate == 0 || params.target_rate == 0) {
    return tl::unexpected(ResampleError::invalid_parameter("サンプルレートは0より大きい必要があります"));
  }
  // Must follow the check for zero channels, which would make this a division by zero.
  if (samples.size() % params.channels != 0) {
    return tl::unexpected(ResampleError::invalid_parameter("サンプル数がチャンネル数で割り切れません"));
  }
  // A single NaN or infinity would spread through the filter sums into neighbouring output frames,
  // so the whole input is refused.
  for (float s : samples) {
    if (!std::isfinite(s)) {
      return tl::unexpected(ResampleError::invalid_parameter("入力サンプルに NaN または Infinity が含まれています"));
    }
  }
  const size_t channels = params.channels;
  const size_t frames = samples.size() / channels;
  // Empty input is not an error; it gives an empty result.
  if (frames == 0) return std::vector<float>{};

  ChannelBuffers planar(channels);
  for (size_t c = 0; c < channels; ++c) {
    planar[c].reserve(frames);
    for (size_t i = 0; i < frames; ++i) planar[c].push_back(samples[i * channels + c]);
  }

  tl::expected<ChannelBuffers, ResampleError> out;
  switch (params.kind) {
    case ResamplerKind::Fast: out = resample_fast(planar, params); break;
    case ResamplerKind::Fft: out = resample_fft(planar, params); break;
    case ResamplerKind::Sinc: out = resample_sinc(planar, params); break;
  }
  if (!out) return tl::unexpected(out.error());

  const double ratio = static_cast<double>(params.target_rate) / static_cast<double>(params.source_rate);
  const uint64_t expected = expected_output_frames(ratio, frames);
  // Drops frames that come from the padding. Going from 48000 to 44100, 1000 frames give 918.75,
  // so at most 919 are kept.
  const size_t n = std::min<uint64_t>((*out)[0].size(), expected);
  std::vector<float> result;
  result.reserve(n * channels);
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < channels; ++c) result.push_back((*out)[c][i]);
  }
  return result;
}

}  // namespace audio_core::convert
