#pragma once
// AAC-LC frames from FFmpeg's native encoder (average bit rate), one access
// unit per 1024-frame frame, shared by the ADTS stream and the M4A container.
// The encoder is drained at the end, so no tail is lost; its own priming
// (`initial_padding`) is what the files record.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "convert/errors.h"
#include "encoder/block_encoder.h"
#include "parser/metadata.h"

namespace audio_core::encoder {

using convert::EncodeError;

inline constexpr uint32_t kAacFrameSamples = 1024;
// An AAC-LC frame holds at most 6144 bits per channel.
inline constexpr uint64_t kAacMaxFrameBytesPerChannel = 768;
// The priming that readers of ADTS streams skip, since the stream cannot say.
inline constexpr uint32_t kAdtsPriming = 2048;

struct AacEncoderConfig {
  uint32_t sample_rate = 0;
  uint32_t bit_rate = 128000;
  uint16_t channels = 0;
  bool adts = true;  // false: raw access units for the M4A container
};

// The bit rate a stream is encoded at: the asked one, at most what frames of
// 6144 bits per channel can carry at this sample rate.
uint32_t aac_bit_rate(uint32_t asked, uint32_t sample_rate, uint16_t channels);

// The MPEG-4 sampling-frequency index; 7350 Hz (index 12) only outside ADTS.
std::optional<uint8_t> aac_sample_rate_index(uint32_t rate);

// Channels 1 or 2 and an ADTS sampling rate.
tl::expected<void, EncodeError> check_aac_params(const AacEncoderConfig& config);

// The 7-byte ADTS header (MPEG-4, no CRC, LC) of one access unit.
std::array<uint8_t, 7> adts_header(uint8_t rate_index, uint16_t channels, size_t payload_bytes);
// The two-byte AudioSpecificConfig of AAC-LC.
std::array<uint8_t, 2> audio_specific_config(uint8_t rate_index, uint16_t channels);

struct AacCodec;

class AacFrameEncoder {
 public:
  static tl::expected<AacFrameEncoder, EncodeError> open(const AacEncoderConfig& config);
  AacFrameEncoder(AacFrameEncoder&&) noexcept;
  AacFrameEncoder& operator=(AacFrameEncoder&&) noexcept;
  ~AacFrameEncoder();

  // Interleaved values; values are clamped to [-1, 1] and NaN becomes 0.
  tl::expected<void, EncodeError> push_samples(std::span<const float> samples);
  // Encodes the last partial frame and drains the encoder. Called once.
  tl::expected<void, EncodeError> flush();

  // Frames of priming at the start of the decoded stream.
  uint32_t priming() const;
  // ADTS: the whole stream. Raw: nothing (see `frames`).
  std::vector<uint8_t>& adts_bytes();
  std::vector<std::vector<uint8_t>>& frames();

 private:
  AacFrameEncoder() = default;
  tl::expected<void, EncodeError> send_pending(bool last);
  tl::expected<void, EncodeError> receive_all();
  std::unique_ptr<AacCodec> codec_;
};

// The ADTS arm of the encoders: an ID3v2.3 tag in front when the record holds
// any tag, then silence that brings the priming up to what ADTS readers skip,
// then the frames, written into `out` as they come.
tl::expected<std::unique_ptr<BlockEncoder>, EncodeError> open_adts_block_encoder(SeekableOutput& out,
                                                                                 uint32_t sample_rate,
                                                                                 uint16_t channels, uint32_t bit_rate,
                                                                                 parser::AudioMetadata tags);

tl::expected<std::vector<uint8_t>, EncodeError> encode_aac_adts(std::span<const float> samples, uint32_t sample_rate,
                                                                uint16_t channels, uint32_t bit_rate,
                                                                const parser::AudioMetadata& metadata);

}  // namespace audio_core::encoder
