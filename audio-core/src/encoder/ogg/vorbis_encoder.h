#pragma once
// Ogg Vorbis through libvorbis and libogg, page by page into the output:
// quality-based VBR when no bit rate is asked for, else the asked bit rate.
// Our own comment packet, built from the tag record, goes to libogg in place
// of libvorbis's, so the stream is paginated once and never rewritten.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "convert/errors.h"
#include "encoder/block_encoder.h"
#include "parser/metadata.h"

namespace audio_core::encoder {

using convert::EncodeError;

// RIFF channel order to Vorbis order: input channel i goes to output map[i].
std::span<const uint8_t> vorbis_channel_map(uint16_t channels);

// The Vorbis I comment header: empty vendor, lower-case keys, the loop of the
// record as LOOPSTART/LOOPLENGTH, framing bit. Fails when a length does not
// fit its 32-bit field.
tl::expected<std::vector<uint8_t>, EncodeError> build_vorbis_comment_packet(const parser::AudioMetadata& metadata);

// The bit rate (bit/s) an asked one becomes for this rate and channel count:
// the nearest whole kbit/s that libvorbis's bit-rate managed mode accepts
// there. Where that mode has no tables (above 50 kHz; 70 kHz for six
// channels) the asked rate, clamped to what 48 kHz allows, is reached
// through quality instead.
uint32_t vorbis_bit_rate_for(uint16_t channels, uint32_t sample_rate, uint32_t asked);

struct VorbisState;

class VorbisEncoder final : public BlockEncoder {
 public:
  static constexpr float kQuality = 0.5f;

  static tl::expected<std::unique_ptr<VorbisEncoder>, EncodeError> open(
      SeekableOutput& out, uint32_t sample_rate, uint16_t channels, const parser::AudioMetadata& metadata,
      std::optional<uint32_t> bit_rate = std::nullopt);
  ~VorbisEncoder() override;

  // Interleaved samples; a trailing partial frame is dropped with a warning.
  tl::expected<void, EncodeError> push(std::span<const float> samples) override;
  tl::expected<void, EncodeError> finish() override;

 private:
  explicit VorbisEncoder(std::unique_ptr<VorbisState> state);
  tl::expected<void, EncodeError> drain(const char* prefix);
  std::unique_ptr<VorbisState> state_;
};

tl::expected<std::vector<uint8_t>, EncodeError> encode_vorbis_file(std::span<const float> samples, uint32_t sample_rate,
                                                                   uint16_t channels,
                                                                   const parser::AudioMetadata& metadata);

}  // namespace audio_core::encoder
