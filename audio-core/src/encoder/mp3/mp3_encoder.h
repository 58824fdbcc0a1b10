#pragma once
// MP3 through LAME at a constant bit rate. LAME reserves the first frame for
// its tag frame (encoder delay and padding for gapless playback), which is
// written over it when the stream is finished.
#include <lame/lame.h>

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

// What an MP3 file is written with, for a requested bit rate in kbit/s (none:
// 192) at a sample rate and channel count. The export dialog shows the same
// rule, so what it predicts is what the file holds:
// - the sample rate is the lowest MPEG rate (8000 ... 48000 Hz) not below the
//   given one, 48000 above it; low bit rates lower it further, as the encoder's
//   own choice does (stereo: up to 40 kbit/s 16000, 48 22050, 64 24000,
//   96 32000, 112 44100; mono: 32 22050, 40 24000, 56 32000);
// - the bit rate is the nearest one the MPEG version of that rate allows
//   (MPEG-1, 32000 Hz and up: 32 ... 320; MPEG-2: 8 ... 160; MPEG-2.5, below
//   16000 Hz: 8 ... 64), the lower one on a tie.
struct Mp3Output {
  uint32_t bit_rate_kbps = 0;
  uint32_t sample_rate = 0;
};
inline constexpr uint32_t kMp3DefaultBitRateKbps = 192;
Mp3Output mp3_output(std::optional<uint32_t> bit_rate_kbps, uint32_t sample_rate, uint16_t channels);

struct Mp3Config {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint32_t bit_rate = 192000;  // bit/s, as asked; the file gets mp3_output's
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

  // Interleaved values, whole frames only. The stream's bytes gather in
  // `pending` until the caller takes them.
  tl::expected<void, EncodeError> encode(std::span<const float> samples);
  // Flushes LAME into `pending`. Called once.
  tl::expected<void, EncodeError> finish();
  // LAME's tag frame, to be written over the start of the stream, once finished.
  std::vector<uint8_t> tag_frame();
  std::vector<uint8_t>& pending() { return out_; }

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

// The MP3 arm of the encoders: an ID3v2.3 tag in front when the record holds
// any tag, then the stream, written into `out` as it comes.
std::unique_ptr<BlockEncoder> make_mp3_block_encoder(SeekableOutput& out, Mp3Encoder encoder,
                                                     const parser::AudioMetadata& tags);

}  // namespace audio_core::encoder
