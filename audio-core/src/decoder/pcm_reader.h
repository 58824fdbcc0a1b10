#pragma once
// Uncompressed samples as 32-bit floats: PcmFileReader streams the frames of
// a WAV or AIFF/AIFF-C file block by block, bounded by the header's frame
// count; pcm_bytes_to_f32 converts a buffer already in memory. Integers are
// scaled by a power of two (the most negative maps to -1.0), floats pass through.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "audio_kinds.h"
#include "decoder/errors.h"
#include "parser/byte_source.h"
#include "parser/errors.h"
#include "parser/header.h"

namespace audio_core::decoder {

using ::audio_core::AudioEncoding;
using ::audio_core::encoding_from_text;
using ::audio_core::encoding_name;
using ::audio_core::encoding_text;

class PcmFileReader {
 public:
  // Opens the file and positions it at the header's data offset.
  static tl::expected<PcmFileReader, SampleReaderError> open(const std::string& path, parser::AudioHeader header);

  // Writes interleaved samples from the start of `dest` (a whole number of
  // frames) and returns the frames written; 0 when nothing more can be read.
  tl::expected<uint64_t, SampleReaderError> read_frames(std::span<float> dest);

  // Positions the next read at `frame` (clamped to the end of the data), so a
  // window can be read again without opening the file anew.
  tl::expected<void, SampleReaderError> seek_to_frame(uint64_t frame);

  const parser::AudioHeader& header() const { return header_; }
  uint64_t frames_read() const { return frames_read_; }

 private:
  PcmFileReader(parser::UniqueFd file, parser::AudioHeader header)
      : header_(std::move(header)), file_(std::move(file)) {}

  parser::AudioHeader header_;
  std::vector<uint8_t> byte_buffer_;  // grown, never shrunk
  uint64_t frames_read_ = 0;
  parser::UniqueFd file_;
};

tl::expected<std::vector<float>, parser::AudioParseError> pcm_bytes_to_f32(std::span<const uint8_t> bytes,
                                                                           uint16_t bit_depth, AudioEncoding encoding,
                                                                           bool big_endian);

}  // namespace audio_core::decoder
