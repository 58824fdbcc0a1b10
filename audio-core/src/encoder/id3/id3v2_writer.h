#pragma once
// ID3v2.3 tags built from the common tag record: a fixed frame set, every text
// as UTF-16 with a byte-order mark, no extended header, padding or footer.
#include <cstdint>
#include <string_view>
#include <vector>

#include "parser/metadata.h"

namespace audio_core::encoder {

// The whole tag: the 10-byte header and the frames of the fields present.
std::vector<uint8_t> build_id3v2_tag(const parser::AudioMetadata& metadata);

// One text frame: id, size, flags, encoding byte 0x01 and the text.
std::vector<uint8_t> build_id3_text_frame(std::string_view id, std::string_view text);

// FF FE followed by the text's UTF-16 code units, little-endian.
std::vector<uint8_t> encode_utf16_with_bom(std::string_view text);

}  // namespace audio_core::encoder
