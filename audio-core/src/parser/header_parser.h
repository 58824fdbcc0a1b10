#pragma once
// Header parsing of audio files on disk: the format is sniffed from the first
// 12 bytes; WAV and AIFF/AIFF-C are walked chunk by chunk with bounded reads
// (the sample data is never read), compressed files go to their own parser.
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "parser/byte_source.h"
#include "parser/errors.h"
#include "parser/header.h"

namespace audio_core::parser {

tl::expected<AudioHeader, HeaderError> parse_header_from_path(const std::string& path);

// The chunk walks, over any byte source; size and time go into the header.
tl::expected<AudioHeader, HeaderError> parse_wav_header(ByteSource& source, uint64_t file_size, uint64_t modified_at);
tl::expected<AudioHeader, HeaderError> parse_aiff_header(ByteSource& source, uint64_t file_size, uint64_t modified_at);

// An AIFF 80-bit extended sample rate (10 bytes) as whole hertz; 0 when out of range.
uint32_t aiff_sample_rate(std::span<const uint8_t, 10> extended);

}  // namespace audio_core::parser
