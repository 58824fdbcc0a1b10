#pragma once
// FLAC through libFLAC's stream encoder, written into a seekable output as the
// frames come. libFLAC's metadata blocks are kept aside and ours (the tags as
// VORBIS_COMMENT, carried chunks as APPLICATION blocks) are written in their
// place in front of the first frame; at the end, once libFLAC has completed
// STREAMINFO, the same blocks are written over themselves.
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
      SeekableOutput& out, const FlacEncoderConfig& config, parser::AudioMetadata tags,
      std::vector<std::vector<uint8_t>> application_payloads = {});
  ~FlacEncoder() override;

  // Whole frames are encoded; a trailing partial frame is dropped.
  tl::expected<void, EncodeError> push(std::span<const float> samples) override;
  tl::expected<void, EncodeError> finish() override;

  uint64_t frames() const;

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
