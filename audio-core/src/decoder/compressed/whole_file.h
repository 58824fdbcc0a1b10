#pragma once
// Decodes a whole audio file held in memory into one list of interleaved f32
// samples: WAV and AIFF data converted directly, everything else decoded by
// FFmpeg from the borrowed bytes and trimmed by the same gapless plan as the
// streaming reader, so both yield the same frames.
#include <cstdint>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "parser/errors.h"

namespace audio_core::decoder {

struct DecodedAudio {
  std::vector<float> samples;  // interleaved; channel count and rate come from the header
};

tl::expected<DecodedAudio, parser::AudioParseError> decode_whole_file(std::span<const uint8_t> bytes);

}  // namespace audio_core::decoder
