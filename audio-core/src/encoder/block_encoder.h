#pragma once
// An encoder that takes interleaved samples block by block and writes the file
// into its output as it goes, so neither the samples nor the encoded file are
// ever held whole. The output is the caller's and outlives the encoder.
#include <cstdint>
#include <span>
#include <tl/expected.hpp>

#include "convert/errors.h"
#include "encoder/byte_output.h"

namespace audio_core::encoder {

class BlockEncoder {
 public:
  virtual ~BlockEncoder() = default;
  // One block of interleaved samples at the encoder's rate and channel count.
  virtual tl::expected<void, convert::EncodeError> push(std::span<const float> samples) = 0;
  // Ends the stream: what is left is written and the fields that depend on the
  // whole stream are patched; the output is then complete. Called once.
  virtual tl::expected<void, convert::EncodeError> finish() = 0;
};

// An output error as the encoders report it.
inline tl::expected<void, convert::EncodeError> encode_io(IoResult r) {
  if (!r) return tl::unexpected(convert::EncodeError::io_error(r.error()));
  return {};
}

}  // namespace audio_core::encoder
