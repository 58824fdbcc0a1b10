#pragma once
// Decodes a whole audio file held in memory into one list of interleaved f32
// samples: WAV and AIFF data converted directly, everything else decoded by
// FFmpeg from the borrowed bytes and trimmed by the same gapless plan as the
// streaming reader, so both yield the same frames.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "parser/compressed/trim_plan.h"
#include "parser/errors.h"

namespace audio_core::decoder {

struct DecodedAudio {
  std::vector<float> samples;  // interleaved; channel count and rate come from the header
};

// The gapless trim is worked out from the bytes by the prober's own rule.
// Once `stop` is raised, a compressed file's decoding ends at its next packet
// with an error; the caller tells a stop from a fault by the flag.
tl::expected<DecodedAudio, parser::AudioParseError> decode_whole_file(std::span<const uint8_t> bytes,
                                                                      const std::atomic<bool>* stop = nullptr);

// The same with the trim the bytes' header already carries (parse_header_from_bytes),
// so it is not worked out a second time; none works it out as above.
tl::expected<DecodedAudio, parser::AudioParseError> decode_whole_file(
    std::span<const uint8_t> bytes, const std::optional<parser::compressed::TrimPlan>& trim,
    const std::atomic<bool>* stop = nullptr);

}  // namespace audio_core::decoder
