#pragma once
// Trimming of tag values: white space in the Unicode sense (ASCII spaces and
// controls, NEL, no-break space, the ideographic space and the other Zs
// characters, line and paragraph separators) at both ends of UTF-8 text.
#include <string_view>

namespace audio_core::parser::compressed {

std::string_view trim_white(std::string_view text);

}  // namespace audio_core::parser::compressed
