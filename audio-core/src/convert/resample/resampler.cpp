/*
 * Turns a converter kind and two sample rates into a ready resampler, and supplies the chunk shape
 * check and the output frame count that conversions rely on. The polynomial and sinc converters
 * receive the rates as one floating-point ratio, while the FFT converter receives both integers
 * because it works from their exact rational ratio.
 */
#include "convert/resample/resampler.h"

#include <cmath>
#include <limits>

namespace audio_core::convert {

tl::expected<void, std::string> Resampler::check_input(const ChannelBuffers& input) const {
  if (input.size() != channels_) {
    return tl::unexpected("入力のチャンネル数 " + std::to_string(input.size()) + " が " + std::to_string(channels_) +
                          " ではありません");
  }
  for (const auto& ch : input) {
    if (ch.size() != kChunkFrames) {
      return tl::unexpected("入力のフレーム数 " + std::to_string(ch.size()) + " が " + std::to_string(kChunkFrames) +
                            " ではありません");
    }
  }
  return {};
}

// At 44,100 Hz to 48,000 Hz, 1,024 frames give 1,114.56, which rounds to 1,115.
uint64_t expected_output_frames(double ratio, uint64_t frames) {
  const double x = std::round(ratio * static_cast<double>(frames));  // halves away from zero
  // Written as a negation so that NaN, which compares false with everything, gives 0 frames just
  // as a zero or negative product does.
  if (!(x > 0.0)) return 0;
  // As a double this literal is 2^64, the first value that does not fit; converting it or anything
  // larger to uint64_t would be undefined.
  if (x >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

tl::expected<std::unique_ptr<Resampler>, ResampleError> make_resampler(ResamplerKind kind, uint32_t source_rate,
                                                                       uint32_t target_rate, size_t channels) {
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  switch (kind) {
    case ResamplerKind::Fast: {
      auto r = make_fast_resampler(ratio, channels);
      if (!r) return tl::unexpected(ResampleError::resample_failed("Fast リサンプラー作成に失敗: " + r.error()));
      return std::move(*r);
    }
    case ResamplerKind::Fft: {
      auto r = make_fft_resampler(source_rate, target_rate, channels);
      if (!r) return tl::unexpected(ResampleError::resample_failed("FFT リサンプラー作成に失敗: " + r.error()));
      return std::move(*r);
    }
    case ResamplerKind::Sinc: {
      auto r = make_sinc_resampler(ratio, channels);
      if (!r) return tl::unexpected(ResampleError::resample_failed("Sinc リサンプラー作成に失敗: " + r.error()));
      return std::move(*r);
    }
  }
  return tl::unexpected(ResampleError::resample_failed("未知のリサンプラー"));
}

}  // namespace audio_core::convert
