#pragma once
// The header of a FLAC, MP3, AAC (ADTS), M4A or Ogg file on disk: the file is
// read whole (never beyond its real size), classified from its bytes, its
// tags read by the format's own reader, and the stream's parameters taken
// from FFmpeg's probe of the same bytes. The frame count is the stream's own
// exact count less the gapless trim, which is what the compressed reader
// delivers.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "parser/errors.h"
#include "parser/header.h"
#include "support/io_error.h"

namespace audio_core::parser::compressed {

tl::expected<AudioHeader, HeaderError> parse_compressed_header(const std::string& path, uint64_t file_size,
                                                               uint64_t modified_at);

// The same from bytes already read (the path's size and time handed over).
tl::expected<AudioHeader, HeaderError> parse_compressed_bytes(std::span<const uint8_t> bytes, uint64_t file_size,
                                                              uint64_t modified_at);

// Reads a whole file into memory, never more than its size at the open.
tl::expected<std::vector<uint8_t>, support::IoError> read_whole_file(const std::string& path);

}  // namespace audio_core::parser::compressed
