#pragma once
// The sample-rate converters the program offers. Every kind takes its input in
// fixed chunks of 1,024 frames per channel.

namespace audio_core::convert {

enum class ResamplerKind {
  Fast,  // cubic polynomial interpolation, no anti-alias filter
  Fft,   // synchronous FFT resampler built from the two integer rates
  Sinc,  // band-limited windowed-sinc interpolation
};

}  // namespace audio_core::convert
