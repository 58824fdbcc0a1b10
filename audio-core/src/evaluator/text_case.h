#pragma once
// Full Unicode lower-casing of UTF-8 text, as the filters compare names and
// words: the default (root-locale) mapping, context-sensitive final sigma
// included, so that "ΟΔΟΣ" becomes "οδος".
#include <string>
#include <string_view>

namespace audio_core::evaluator {

// Appends the lower-case form of `text` to `out`.
void append_lower_case(std::string_view text, std::string& out);
std::string lower_case(std::string_view text);

}  // namespace audio_core::evaluator
