#pragma once
// The text tags that the FLAC and Ogg comment writers store, and whether a
// record holds any tag that the tag writers write at all.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/metadata.h"

namespace audio_core::encoder {

// True when none of the 34 fields that the tag writers write is present
// (trackTotal and discTotal alone, technician and the chunk data do not count).
bool audio_metadata_is_empty(const parser::AudioMetadata& metadata);

// The comments of a Vorbis comment block, upper-case keys, in their fixed order.
std::vector<std::pair<std::string, std::string>> vorbis_comment_fields(const parser::AudioMetadata& metadata);

// "3" or "3/12": a track or disc number with its total when there is one.
std::string number_with_total(uint32_t number, const std::optional<uint32_t>& total);

// A 32-bit float as the shortest decimal text that reads back to it, without a
// fraction or exponent when it is whole.
std::string shortest_float_text(float value);

}  // namespace audio_core::encoder
