#pragma once
// FFmpeg's audio decoding behind a narrow interface, for the allow-listed
// codecs only (FLAC, MPEG layer 1/2/3, AAC, Vorbis). The decoder never trims:
// skip hints from the container are left for our own gapless rules. Damaged
// packets are told apart from failures that end decoding.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "ffmpeg/demuxer.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace audio_core::ffmpeg {

bool codec_allowed(AVCodecID id);

// Why an AAC stream cannot be decoded here, from its AudioSpecificConfig or
// its first ADTS header; none when it can. More than two channels and a
// channel set given by a program config element are refused, and so are the
// SBR and parametric-stereo extensions (their output rate and length differ
// from what the container states).
std::optional<std::string> aac_config_refusal(std::span<const uint8_t> audio_specific_config);
std::optional<std::string> adts_header_refusal(std::span<const uint8_t> adts_header);

struct DecodeStep {
  enum class Kind { Frame, NeedInput, Damaged, Failed, Drained };
  Kind kind = Kind::NeedInput;
  std::string error;  // Damaged and Failed
};

class AudioDecoder {
 public:
  // Fails with FFmpeg's text (or ours for a codec off the allow-list).
  static tl::expected<AudioDecoder, std::string> create(const AVCodecParameters* parameters);

  AudioDecoder(AudioDecoder&&) noexcept = default;
  AudioDecoder& operator=(AudioDecoder&&) noexcept = default;

  // Hands a packet over; nullptr starts the final drain.
  DecodeStep send(const AVPacket* packet);
  // The next decoded frame, or NeedInput / Drained when there is none.
  DecodeStep receive();
  const AVFrame* frame() const { return frame_.get(); }

 private:
  struct ContextDeleter {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
  };
  struct FrameDeleter {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
  };
  AudioDecoder() = default;
  std::unique_ptr<AVCodecContext, ContextDeleter> context_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
};

// Converts a decoded frame to interleaved f32 with `out_channels` channels
// (missing ones 0.0, extra ones dropped), replacing the contents of `out`.
// Every FFmpeg sample format, packed or planar, is handled; false for a
// format FFmpeg may add later.
bool frame_to_interleaved(const AVFrame* frame, uint32_t out_channels, std::vector<float>& out);

// Channels of a decoded frame.
uint32_t frame_channels(const AVFrame* frame);

}  // namespace audio_core::ffmpeg
