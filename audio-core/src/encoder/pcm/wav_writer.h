#pragma once
// Incremental RIFF/WAVE writer: the header first, sample blocks as they come,
// the metadata chunks after the sample data, and the size fields patched last.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "convert/errors.h"
#include "encoder/byte_output.h"
#include "encoder/output_format.h"
#include "parser/wav_chunks.h"

namespace audio_core::encoder {

using convert::EncodeError;

struct WavSpec {
  std::optional<uint32_t> channel_mask;  // given: the extensible format whatever the channel count
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  OutputSampleFormat sample_format = OutputSampleFormat::Int16;
};

// Speaker mask for a channel count when none is given.
uint32_t default_channel_mask(uint16_t channels);

class WavWriter {
 public:
  static tl::expected<WavWriter, EncodeError> create(std::unique_ptr<SeekableOutput> output, const WavSpec& spec);

  // Appends one block of interleaved samples (whole frames only).
  tl::expected<void, EncodeError> write_samples(std::span<const float> samples);

  // Completes the file and hands the output back, positioned at its end.
  tl::expected<std::unique_ptr<SeekableOutput>, EncodeError> finalize() &&;

  // Appends the metadata chunks after the sample data, then completes the file
  // like `finalize`.
  tl::expected<std::unique_ptr<SeekableOutput>, EncodeError> write_metadata(const parser::WavMetadata& metadata) &&;

  uint32_t data_bytes() const { return data_bytes_; }
  bool extensible() const { return extensible_; }

 private:
  WavWriter() = default;
  // Pads the data, lets `append_chunks` add what follows it (returning its size),
  // then patches the RIFF and data sizes.
  template <class AppendChunks>
  tl::expected<std::unique_ptr<SeekableOutput>, EncodeError> finish(AppendChunks&& append_chunks);

  std::unique_ptr<SeekableOutput> out_;
  WavSpec spec_;
  bool extensible_ = false;
  uint32_t data_bytes_ = 0;
  bool finished_ = false;
  std::vector<uint8_t> scratch_;
};

}  // namespace audio_core::encoder
