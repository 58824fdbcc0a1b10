#pragma once
// Incremental AIFF writer, AIFF-C for float samples: the header first, sample
// blocks as they come, then the metadata chunks and the patched size fields.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "convert/errors.h"
#include "encoder/byte_output.h"
#include "encoder/output_format.h"
#include "parser/aiff_chunks.h"

namespace audio_core::encoder {

using convert::EncodeError;

// A sample rate as the 80-bit IEEE 754 extended value of the COMM chunk.
std::array<uint8_t, 10> aiff_extended_rate(uint32_t rate);

class AiffWriter {
 public:
  static tl::expected<AiffWriter, EncodeError> create(std::unique_ptr<SeekableOutput> output, uint32_t sample_rate,
                                                      uint16_t channels, OutputSampleFormat format);

  tl::expected<void, EncodeError> write_samples(std::span<const float> samples);

  // Completes the file, with the metadata chunks after the sample data when
  // metadata is given.
  tl::expected<std::unique_ptr<SeekableOutput>, EncodeError> finalize(
      const std::optional<parser::AiffMetadata>& metadata = std::nullopt) &&;

  uint32_t data_bytes() const { return data_bytes_; }

 private:
  AiffWriter() = default;
  template <class AppendChunks>
  tl::expected<std::unique_ptr<SeekableOutput>, EncodeError> finish(AppendChunks&& append_chunks);

  std::unique_ptr<SeekableOutput> out_;
  uint32_t sample_rate_ = 0;
  uint16_t channels_ = 0;
  OutputSampleFormat format_ = OutputSampleFormat::Int16;
  uint32_t data_bytes_ = 0;
  bool finished_ = false;
  std::vector<uint8_t> scratch_;
};

}  // namespace audio_core::encoder
