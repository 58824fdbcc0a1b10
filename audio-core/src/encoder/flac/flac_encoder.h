#pragma once
// FLAC through libFLAC's stream encoder, written into memory: the encoder's
// seek and tell callbacks work on the output buffer, so STREAMINFO is completed
// in place and no temporary file is made. At the end the metadata blocks are
// rebuilt: the tags as VORBIS_COMMENT, carried chunks as APPLICATION blocks.
#include <cstdint>
#include <memory>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "convert/errors.h"
#include "encoder/block_encoder.h"
#include "parser/aiff_chunks.h"
#include "parser/metadata.h"
#include "parser/wav_chunks.h"

namespace audio_core::encoder {

using convert::EncodeError;

struct FlacEncoderConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint16_t bits_per_sample = 16;  // 8, 16 or 24
  uint8_t compression_level = 5;
};

tl::expected<void, EncodeError> check_flac_params(const FlacEncoderConfig& config);

// One sample as a FLAC integer of `bits`: scaled by 2^(bits-1) in double
// precision, rounded half away from zero, clamped; NaN gives 0.
int32_t flac_sample(float x, uint16_t bits);

struct FlacEncoderState;

class FlacEncoder final : public BlockEncoder {
 public:
  // `tags` replace libFLAC's comment block unless empty; `application_payloads`
  // (identifier + chunk) follow every other block.
  static tl::expected<std::unique_ptr<FlacEncoder>, EncodeError> open(
      const FlacEncoderConfig& config, parser::AudioMetadata tags,
      std::vector<std::vector<uint8_t>> application_payloads = {});
  ~FlacEncoder() override;

  // Whole frames are encoded; a trailing partial frame is dropped.
  tl::expected<void, EncodeError> push(std::span<const float> samples) override;
  tl::expected<std::vector<uint8_t>, EncodeError> finish() override;

  uint64_t frames() const;
  // Room for a stream of this many frames stored uncompressed, so the output
  // is not copied while it grows; touched only as it is written.
  void reserve_output(uint64_t frames);

 private:
  explicit FlacEncoder(std::unique_ptr<FlacEncoderState> state);
  std::unique_ptr<FlacEncoderState> state_;
};

// Whole-buffer forms.
tl::expected<std::vector<uint8_t>, EncodeError> encode_flac_file(std::span<const float> samples,
                                                                 const FlacEncoderConfig& config,
                                                                 const parser::AudioMetadata& metadata);
tl::expected<std::vector<uint8_t>, EncodeError> encode_flac_with_aiff_chunks(std::span<const float> samples,
                                                                             const FlacEncoderConfig& config,
                                                                             const parser::AudioMetadata& metadata,
                                                                             const parser::AiffMetadata& aiff);

}  // namespace audio_core::encoder
