#pragma once
// The M4A container around AAC-LC access units: "ftyp", one "mdat" and a
// "moov" with the sample tables, an edit list and iTunes-style metadata
// ("iTunSMPB" and the tags). Every box is built from its finished children;
// only the size of "mdat" is patched once its frames are written.
#include <cstdint>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "convert/errors.h"
#include "encoder/aac/aac_encoder.h"
#include "encoder/block_encoder.h"
#include "parser/metadata.h"

namespace audio_core::encoder {

using convert::EncodeError;

struct M4aGapless {
  uint64_t total_frames = 0;  // the source's frames
  uint32_t delay = 0;         // priming at the start of the decoded stream
  uint32_t padding = 0;       // frames after the source's at the end
};

tl::expected<uint8_t, EncodeError> m4a_sample_rate_index(uint32_t sample_rate);

// The "----" box of "iTunSMPB".
std::vector<uint8_t> write_itunsmpb_atom(const M4aGapless& gapless);

// The whole file; the tag items follow "iTunSMPB" when `metadata` holds any tag.
std::vector<uint8_t> write_m4a(const std::vector<std::vector<uint8_t>>& frames, const AacEncoderConfig& config,
                               uint8_t frequency_index, const M4aGapless& gapless,
                               const parser::AudioMetadata* metadata = nullptr);

// The M4A arm of the encoders, writing into `out`. `max_frames` bounds the
// frames it will be given (it decides the width of the "mdat" size field).
tl::expected<std::unique_ptr<BlockEncoder>, EncodeError> open_m4a_block_encoder(SeekableOutput& out,
                                                                                uint32_t sample_rate, uint16_t channels,
                                                                                uint32_t bit_rate,
                                                                                parser::AudioMetadata tags,
                                                                                uint64_t max_frames);

tl::expected<std::vector<uint8_t>, EncodeError> encode_m4a(std::span<const float> samples, uint32_t sample_rate,
                                                           uint16_t channels, uint32_t bit_rate,
                                                           const parser::AudioMetadata& metadata);

}  // namespace audio_core::encoder
