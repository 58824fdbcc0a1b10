#include "parser/header.h"

#include <algorithm>

namespace audio_core::parser {

std::string header_to_json(const AudioHeader& header) { return support::write_compact(header); }

}  // namespace audio_core::parser
