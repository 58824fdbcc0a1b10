#pragma once
// Cutting texts to a byte limit for fixed-width and length-prefixed fields.
#include <cstddef>
#include <string_view>

namespace audio_core::encoder {

// The longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 character. Bytes that are not part of a valid sequence count
// as characters of their own, so malformed text is cut by bytes.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

}  // namespace audio_core::encoder
