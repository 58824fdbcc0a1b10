#pragma once
// Header parsing of compressed files (FLAC, MP3, AAC, M4A, Ogg), which opens
// the path again by itself.
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "parser/errors.h"
#include "parser/header.h"

namespace audio_core::parser {

tl::expected<AudioHeader, HeaderError> parse_compressed_header(const std::string& path, uint64_t file_size,
                                                               uint64_t modified_at);

}  // namespace audio_core::parser
