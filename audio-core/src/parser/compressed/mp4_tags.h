#pragma once
// MP4/M4A item lists (moov/udta/meta/ilst), the channel count of the first
// "mp4a" sample entry, and the Vorbis comment packet of an Ogg stream. Pure
// functions over the bytes of a whole file; nothing read gives no record.
#include <cstdint>
#include <optional>
#include <utility>

#include "parser/compressed/bytes.h"
#include "parser/metadata.h"

namespace audio_core::parser::compressed {

std::optional<AudioMetadata> read_mp4_metadata(Bytes file);
std::optional<AudioMetadata> read_ogg_comments(Bytes file);
std::optional<uint32_t> mp4_channel_count(Bytes file);

// The sub-atoms of a "trkn" or "disk" item: number and optional total.
std::optional<std::pair<uint16_t, std::optional<uint16_t>>> read_mp4_number_pair(Bytes item_children);
// The sub-atoms of a "tmpo" item.
std::optional<uint16_t> read_mp4_u16(Bytes item_children);

}  // namespace audio_core::parser::compressed
