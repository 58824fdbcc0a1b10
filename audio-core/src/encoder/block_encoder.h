#pragma once
// An encoder that takes interleaved samples block by block and hands back the
// whole file at the end, so a file is never held as one converted copy.
#include <cstdint>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "convert/errors.h"

namespace audio_core::encoder {

class BlockEncoder {
 public:
  virtual ~BlockEncoder() = default;
  // One block of interleaved samples at the encoder's rate and channel count.
  virtual tl::expected<void, convert::EncodeError> push(std::span<const float> samples) = 0;
  // Ends the stream and returns the complete file. Called once.
  virtual tl::expected<std::vector<uint8_t>, convert::EncodeError> finish() = 0;
};

}  // namespace audio_core::encoder
