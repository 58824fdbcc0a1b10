#pragma once
// PCM sample encoding shared by the WAV and AIFF writers.
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "convert/errors.h"
#include "encoder/byte_output.h"
#include "encoder/output_format.h"

namespace audio_core::encoder {

// x scaled by 2^(bits-1) in double precision, rounded half away from zero, then
// clamped to the signed range of `bits` (so 1.0 becomes the largest value); NaN gives 0.
inline int64_t quantize(float x, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  const double v = std::round(static_cast<double>(x) * scale);
  if (std::isnan(v)) return 0;
  if (v >= scale - 1.0) return static_cast<int64_t>(scale) - 1;
  if (v <= -scale) return -static_cast<int64_t>(scale);
  return static_cast<int64_t>(v);
}

enum class ByteOrder { Little, Big };

// Appends the encoded samples to `out`. WAV's 8-bit samples are unsigned
// (offset 128), AIFF's signed; every wider format is signed, in `order`.
void encode_samples(std::span<const float> samples, OutputSampleFormat format, ByteOrder order,
                    std::vector<uint8_t>& out);

// Encodes one block of interleaved samples onto the end of a data chunk whose
// size so far is `data_bytes`. A block that is not whole frames, or that would
// take the chunk past the 32-bit size (`overflow_text`), is refused before any
// byte of it is written.
tl::expected<void, convert::EncodeError> write_sample_block(ByteSink& out, std::span<const float> samples,
                                                            uint16_t channels, OutputSampleFormat format,
                                                            ByteOrder order, std::vector<uint8_t>& scratch,
                                                            uint32_t& data_bytes, std::string_view overflow_text);

// Writes the pad byte that keeps the next chunk at an even offset after a data
// chunk of `data_bytes`; gives the pad's size (0 or 1).
tl::expected<uint32_t, convert::EncodeError> write_chunk_pad(ByteSink& out, uint32_t data_bytes);

}  // namespace audio_core::encoder
