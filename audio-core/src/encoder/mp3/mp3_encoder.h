#pragma once
// MP3 through LAME at a constant bit rate, into memory. LAME reserves the
// first frame for its tag frame (encoder delay and padding for gapless
// playback), which is written over it when the stream is finished.
#include <lame/lame.h>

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

struct Mp3Config {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint32_t bit_rate = 192000;  // bit/s
  uint8_t quality = 2;         // 0 best .. 9
};

// One value as the 16-bit sample LAME is given: clamped to [-1, 1], times
// 32767, rounded half away from zero in single precision; NaN gives 0.
int16_t mp3_sample(float x);

class Mp3Encoder {
 public:
  static constexpr size_t kStagingBytes = 8640;  // LAME's worst case for one 1152-frame block
  static constexpr size_t kBlockFrames = 1152;

  static tl::expected<Mp3Encoder, EncodeError> create(const Mp3Config& config);

  // Interleaved values, whole frames only.
  tl::expected<void, EncodeError> encode(std::span<const float> samples);
  // Flushes LAME and writes its tag frame over the frame it reserved.
  tl::expected<std::vector<uint8_t>, EncodeError> finish();

 private:
  struct LameDeleter {
    void operator()(lame_global_flags* l) const { lame_close(l); }
  };
  Mp3Encoder() = default;
  std::unique_ptr<lame_global_flags, LameDeleter> lame_;
  uint16_t channels_ = 0;
  bool finished_ = false;
  std::vector<unsigned char> staging_;
  std::vector<short> left_, right_;
  std::vector<uint8_t> out_;
};

// The MP3 arm of the whole-file encoder: an ID3v2.3 tag in front when the
// record holds any tag.
std::unique_ptr<BlockEncoder> make_mp3_block_encoder(Mp3Encoder encoder, parser::AudioMetadata tags);

}  // namespace audio_core::encoder
