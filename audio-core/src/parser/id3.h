#pragma once
// ID3v2 tags (from the front of an MP3 file or from an "ID3 " chunk) read into
// AudioMetadata, with the tag-text decoders and the ID3v1 genre names. Pure
// functions: a malformed tag ends the frame walk and keeps what was read.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "parser/metadata.h"

namespace audio_core::parser {

// Bytes starting at the tag header; absent when nothing was read.
std::optional<AudioMetadata> read_id3v2_tag(std::span<const uint8_t> bytes);

// A text frame body (encoding byte first): decoded and trimmed; absent when
// empty or when the encoding byte is above 3.
std::optional<std::string> decode_id3_text(std::span<const uint8_t> body);

// UTF-16 units up to the first zero unit; unpaired surrogates are dropped.
std::string decode_utf16(std::span<const uint8_t> bytes, bool little_endian);

// 8-bit tag text up to the first zero byte: UTF-8 when it is, Shift_JIS when
// that reads cleanly and holds kana or CJK ideographs, else ISO-8859-1.
std::string decode_single_byte_text(std::span<const uint8_t> bytes);

// "(17)" -> "Rock", "(17)Rock & Roll" -> "Rock & Roll"; anything else as it stands (trimmed).
std::string resolve_id3_genre(std::string_view text);

}  // namespace audio_core::parser
