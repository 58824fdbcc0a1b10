#pragma once
// One decoded file to the complete bytes of an output file: gain, channel and
// rate conversion, metadata prepared for the output, and the encoder of the
// job's format. The samples are converted and encoded block by block, so at
// most one converted block exists besides the encoder's output.
#include <cstdint>
#include <memory>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "convert/errors.h"
#include "encoder/block_encoder.h"
#include "encoder/encode_job.h"

namespace audio_core::encoder {

// `samples` are interleaved at the source rate and channel count and only read.
tl::expected<std::vector<uint8_t>, convert::ConvertError> encode_to_bytes(std::span<const float> samples,
                                                                          uint32_t source_rate,
                                                                          uint16_t source_channels, EncodeJob job);

// The encoder of the job's format at the target rate and channel count, with
// the metadata that the format carries, writing into `out`.
struct EncoderTarget {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  bool resampled = false;
  double ratio = 1.0;
  uint64_t frames = 0;  // at most the frames the encoder will be given
};
tl::expected<std::unique_ptr<BlockEncoder>, convert::EncodeError> make_block_encoder(SeekableOutput& out,
                                                                                     const EncodeJob& job,
                                                                                     const EncoderTarget& target);

}  // namespace audio_core::encoder
