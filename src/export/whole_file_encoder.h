#pragma once
// The one door from the export to the encoders of the formats that are produced
// whole in memory (FLAC, MP3, AAC, M4A, Ogg Vorbis).
#include <cstdint>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "convert/errors.h"
#include "encoder/encode_job.h"

namespace tarn2::exporting {

tl::expected<std::vector<uint8_t>, audio_core::convert::ConvertError> encode_whole_file(
    std::span<const float> samples, uint32_t source_rate, uint16_t source_channels,
    const audio_core::encoder::EncodeJob& job);

}  // namespace tarn2::exporting
