#pragma once
// MP4/M4A item lists (moov/udta/meta/ilst), the channel count of the first
// "mp4a" sample entry, and the Vorbis comment packet of an Ogg stream. Pure
// functions over the bytes of a whole file; nothing read gives no record.
#include <cstdint>
#include <optional>
#include <utility>

#include "parser/compressed/byte_window.h"
#include "parser/compressed/bytes.h"
#include "parser/metadata.h"

namespace audio_core::parser::compressed {

// The Vorbis comment header begins on the second page of a stream, so only
// pages that begin within this reach of the start are looked at: a stream
// without comments (Ogg FLAC) is not walked to its end.
inline constexpr size_t kOggCommentReach = 1024 * 1024;
// The bytes that hold every page the comment walk can look at.
inline constexpr size_t kOggCommentBytes = kOggCommentReach + 27 + 255 + 255 * 255;

std::optional<AudioMetadata> read_mp4_metadata(Bytes file);
std::optional<AudioMetadata> read_ogg_comments(Bytes file);
// The same walk reading only the pages it visits.
std::optional<AudioMetadata> read_ogg_comments(ByteWindow& window);
std::optional<uint32_t> mp4_channel_count(Bytes file);

// The sub-atoms of a "trkn" or "disk" item: number and optional total.
std::optional<std::pair<uint16_t, std::optional<uint16_t>>> read_mp4_number_pair(Bytes item_children);
// The sub-atoms of a "tmpo" item.
std::optional<uint16_t> read_mp4_u16(Bytes item_children);

}  // namespace audio_core::parser::compressed
