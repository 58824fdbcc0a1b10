#pragma once
// UTF-8 helpers shared by the JSON code and by every text that comes from the system.
#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// Appends the UTF-8 form of a code point (which must be a scalar value).
void append_utf8(std::string& out, uint32_t code_point);

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8_sequence_length(std::string_view text, size_t i);

// The text with each maximal ill-formed subsequence replaced by one U+FFFD, so
// that texts from the operating system (paths, error messages) can always be
// written as JSON.
std::string sanitize_utf8(std::string_view text);

// 0..15 for a hexadecimal digit, -1 otherwise.
int hex_digit_value(char c);

// "%XX" becomes the byte; a "%" not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace support
