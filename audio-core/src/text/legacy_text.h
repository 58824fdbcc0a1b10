#pragma once
// Decoders of the text encodings that audio files use for their tags and chunk
// texts: UTF-8, UTF-16 and Shift_JIS, each with the malformed-input behaviour of
// the web's encoding rules (one U+FFFD per malformed sequence) and a flag that
// says whether any malformed input was met, so callers can try another reading.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace audio_core::text {

using Bytes = std::span<const uint8_t>;

struct Decoded {
  std::string text;  // UTF-8
  bool malformed = false;
};

// UTF-8; each maximal malformed subpart becomes one U+FFFD.
Decoded decode_utf8(Bytes bytes);
// UTF-16 in the given byte order; unpaired surrogates and a lone last byte are
// malformed (U+FFFD). Zero units are kept.
Decoded decode_utf16_units(Bytes bytes, bool little_endian);
Decoded decode_shift_jis(Bytes bytes);

// A leading byte-order mark picks the decoder for the bytes after it (EF BB BF
// UTF-8, FF FE UTF-16LE, FE FF UTF-16BE); without one all bytes are Shift_JIS.
Decoded decode_bom_or_shift_jis(Bytes bytes);

// The bytes as UTF-8 with each malformed sequence replaced by U+FFFD.
std::string utf8_lossy(Bytes bytes);

// Unicode White_Space.
bool is_white_space(uint32_t code_point);
// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

inline Bytes as_bytes(std::string_view s) { return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

}  // namespace audio_core::text
