#pragma once
// Encoder delay and padding of compressed files, found in their bytes: the
// MP4 edit list or the "iTunSMPB" tag, and the encoder tag of an MP3's
// Xing/Info frame. Pure functions over bytes that begin at the file's first
// byte (for MP4, bytes holding the "moov" atom at the top level also do).
#include <cstdint>
#include <optional>

#include "parser/compressed/bytes.h"

namespace audio_core::parser::compressed {

// Both in sample frames per channel, as the file states them (the MP4 edit
// list's media time is converted from the track's time scale to frames).
struct GaplessInfo {
  uint32_t delay = 0;
  uint32_t padding = 0;
  bool operator==(const GaplessInfo&) const = default;
};

// The MPEG layer III decoder's own delay, in frames, ahead of the encoder's.
inline constexpr uint32_t kMp3DecoderDelay = 529;
// The AAC priming assumed when a file says nothing about it.
inline constexpr uint32_t kAacDefaultDelay = 2048;

// Edit list of the first audio track (its delay) with the "iTunSMPB" padding,
// or "iTunSMPB" alone when there is no usable edit list.
std::optional<GaplessInfo> read_itunsmpb(Bytes bytes);

// The "iTunSMPB" freeform tag alone.
std::optional<GaplessInfo> read_itunsmpb_tag(Bytes bytes);

// The first audio track's edit list: the media time of its first non-empty
// edit, in frames; padding 0.
std::optional<GaplessInfo> read_edit_list_delay(Bytes bytes);

// The encoder delay and padding of the tag in an MP3's first frame: read by
// the tag's layout behind the Xing/Info header when its checksum holds,
// whichever encoder wrote it; else from a tag that names "LAME" near that
// header. A delay of 0 gives nothing.
std::optional<GaplessInfo> read_lame_gapless(Bytes bytes);

// An MPEG audio frame header (valid sync and layer) right after an optional ID3v2 tag.
bool starts_with_mpeg_frame(Bytes bytes);

// A hexadecimal u32: optional "+", then 1 to any number of hex digits.
std::optional<uint32_t> parse_hex_u32(std::string_view text);

}  // namespace audio_core::parser::compressed
