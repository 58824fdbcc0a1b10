#pragma once
// The header of a FLAC, MP3, AAC (ADTS), M4A or Ogg file on disk: the file is
// classified from its first bytes, its tags read by the format's own reader,
// and the stream's parameters taken from FFmpeg's probe, all through a probe
// reader that reads the head, the tail and the "moov" atom but never the
// whole file; only a frame count that needs a scan (an MP3 without a
// Xing/Info count, ADTS) streams through the file in fixed blocks. The result
// is the one a read of the whole file gives. The frame count is the stream's
// own exact count less the gapless trim, which is what the compressed reader
// delivers.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "io/file.h"
#include "parser/compressed/byte_window.h"
#include "parser/errors.h"
#include "parser/header.h"
#include "support/io_error.h"

namespace audio_core::parser::compressed {

tl::expected<AudioHeader, HeaderError> parse_compressed_header(const std::string& path, uint64_t file_size,
                                                               uint64_t modified_at);

// The same through windows the caller made: `probe` serves the head, the tail,
// the "moov" atom and FFmpeg's reads, `scan` the frame scans.
tl::expected<AudioHeader, HeaderError> parse_compressed_windows(ByteWindow& probe, ByteWindow& scan, uint64_t file_size,
                                                                uint64_t modified_at);

// The same from bytes already read (the path's size and time handed over).
tl::expected<AudioHeader, HeaderError> parse_compressed_bytes(std::span<const uint8_t> bytes, uint64_t file_size,
                                                              uint64_t modified_at);

// Reads a whole file into memory, never more than its size at the open.
using io::read_whole_file;

}  // namespace audio_core::parser::compressed
