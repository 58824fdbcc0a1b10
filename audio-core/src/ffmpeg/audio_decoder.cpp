/*
 * Opens an FFmpeg decoder for a permitted codec and turns its frames into interleaved floats.
 * Creation refuses unsuitable streams from their parameters before a decoder is allocated. After
 * that a caller alternates between sending a packet and receiving frames until more input is asked
 * for, and sends a null packet at the end to get the frames still held back. One frame object is
 * reused for all output, so each frame has to be converted or copied before the next receive.
 */
#include "ffmpeg/audio_decoder.h"

#include <algorithm>

#include "ffmpeg/log_hook.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace audio_core::ffmpeg {
namespace {

constexpr int kAacObjectSbr = 5;
constexpr int kAacObjectPs = 29;

// Reads bits most significant first; a read past the end gives none.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::optional<uint32_t> read(unsigned count) {
    // All or nothing: a read that would run past the end leaves the position where it was.
    if (pos_ + count > bytes_.size() * 8) return std::nullopt;
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i, ++pos_) v = (v << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
    return v;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Gives the reason for refusing a channel configuration, or none for 1 and 2, which are mono and
// stereo.
std::optional<std::string> channel_refusal(uint32_t channel_config) {
  if (channel_config == 0) return std::string("aac: program config element (unsupported feature)");
  if (channel_config > 2) {
    // Configurations 3 to 6 hold as many channels as their number, 7 holds 8.
    const uint32_t channels = channel_config == 7 ? 8 : channel_config;
    return "aac too complex: " + std::to_string(channels) + " channels (at most 2 are decoded)";
  }
  return std::nullopt;
}

// T must be the sample type of the frame. Only channels present on both sides are written, so the
// caller has to zero the output first for the missing ones.
template <typename T, typename F>
void interleave(const AVFrame* frame, uint32_t in_ch, uint32_t out_ch, bool planar, float* out, F convert) {
  const size_t n = static_cast<size_t>(frame->nb_samples);
  const uint32_t used = std::min(in_ch, out_ch);
  if (planar) {
    for (uint32_t c = 0; c < used; ++c) {
      const T* src = reinterpret_cast<const T*>(frame->extended_data[c]);
      // Each plane fills one column of the output: with two output channels, plane 1 goes to
      // out[1], out[3], out[5].
      float* dst = out + c;
      for (size_t i = 0; i < n; ++i, dst += out_ch) *dst = convert(src[i]);
    }
    return;
  }
  const T* src = reinterpret_cast<const T*>(frame->extended_data[0]);
  for (size_t i = 0; i < n; ++i) {
    const T* in_frame = src + i * in_ch;
    float* out_frame = out + i * out_ch;
    for (uint32_t c = 0; c < used; ++c) out_frame[c] = convert(in_frame[c]);
  }
}

}  // namespace

bool codec_allowed(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_VORBIS: return true;
    default: return false;
  }
}

// Reads the fields in their fixed order: object type, rate index, channel configuration. The bytes
// 12 10 give object type 2, rate index 4 and channel configuration 2, which is accepted. A
// configuration that ends early is not refused.
std::optional<std::string> aac_config_refusal(std::span<const uint8_t> asc) {
  BitReader bits(asc);
  auto object = bits.read(5);
  if (!object) return std::nullopt;  // too short to judge; the decoder will say
  // 31 is an escape: the real type is 32 plus the next six bits.
  if (*object == 31) {
    auto ext = bits.read(6);
    if (!ext) return std::nullopt;
    object = 32 + *ext;
  }
  auto rate_index = bits.read(4);
  if (!rate_index) return std::nullopt;
  // Index 15 means that the rate itself follows in 24 bits; they must be consumed for the next
  // read to land on the channel configuration.
  if (*rate_index == 0xF && !bits.read(24)) return std::nullopt;
  const auto channel_config = bits.read(4);
  if (!channel_config) return std::nullopt;
  // Tested before the channels, so that an HE-AAC stream is refused for that reason whatever its
  // channel configuration.
  if (*object == kAacObjectSbr || *object == kAacObjectPs)
    return std::string("aac: HE-AAC (SBR/PS) is an unsupported feature");
  return channel_refusal(*channel_config);
}

std::optional<std::string> adts_header_refusal(std::span<const uint8_t> h) {
  // The mask keeps the last sync bits and the two layer bits, which must be zero, and ignores the
  // MPEG version and the CRC flag: F1 and F9 both pass.
  if (h.size() < 7 || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return std::nullopt;
  // The three bits straddle two bytes: 50 80 gives (0 << 2) | 2 = 2.
  const uint32_t channel_config = ((h[2] & 0x01u) << 2) | (h[3] >> 6);
  return channel_refusal(channel_config);
}

tl::expected<AudioDecoder, std::string> AudioDecoder::create(const AVCodecParameters* par) {
  route_ffmpeg_log();
  if (par == nullptr) return tl::unexpected(std::string("no codec parameters"));
  if (!codec_allowed(par->codec_id))
    return tl::unexpected(std::string("unsupported feature: codec ") + avcodec_get_name(par->codec_id));
  if (par->codec_id == AV_CODEC_ID_AAC) {
    if (par->extradata_size > 0) {
      if (auto refusal = aac_config_refusal({par->extradata, static_cast<size_t>(par->extradata_size)}))
        return tl::unexpected(*refusal);
    }
    // These two checks also cover a stream that has no extradata, or whose extradata was too short
    // to judge.
    if (par->ch_layout.nb_channels > 2)
      return tl::unexpected("aac too complex: " + std::to_string(par->ch_layout.nb_channels) +
                            " channels (at most 2 are decoded)");
    if (par->profile == FF_PROFILE_AAC_HE || par->profile == FF_PROFILE_AAC_HE_V2)
      return tl::unexpected(std::string("aac: HE-AAC (SBR/PS) is an unsupported feature"));
  }
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) return tl::unexpected(std::string("no decoder for ") + avcodec_get_name(par->codec_id));
  // Owns the context and the frame from here on, so every early return below frees them.
  AudioDecoder d;
  d.context_.reset(avcodec_alloc_context3(codec));
  d.frame_.reset(av_frame_alloc());
  if (!d.context_ || !d.frame_) return tl::unexpected(error_text(AVERROR(ENOMEM)));
  int rc = avcodec_parameters_to_context(d.context_.get(), par);
  if (rc < 0) return tl::unexpected(error_text(rc));
  // Our gapless rules are the only trimming; FFmpeg only reports its hints.
  d.context_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  // Like the flag above, this has to be set before the decoder is opened. A single thread also
  // avoids the output delay of frame threading.
  d.context_->thread_count = 1;
  rc = avcodec_open2(d.context_.get(), codec, nullptr);
  if (rc < 0) return tl::unexpected(error_text(rc));
  return d;
}

// Success gives NeedInput, the default step. So does EAGAIN, where FFmpeg has not taken the
// packet; receive() must therefore be called until it returns NeedInput before the next packet is
// sent.
DecodeStep AudioDecoder::send(const AVPacket* packet) {
  const int rc = avcodec_send_packet(context_.get(), packet);
  if (rc >= 0 || rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
  if (rc == AVERROR_INVALIDDATA) return {DecodeStep::Kind::Damaged, error_text(rc)};
  return {DecodeStep::Kind::Failed, error_text(rc)};
}

// FFmpeg releases the previous contents of the frame on each call, so data read through frame()
// lasts only until the next one.
DecodeStep AudioDecoder::receive() {
  const int rc = avcodec_receive_frame(context_.get(), frame_.get());
  if (rc >= 0) return {DecodeStep::Kind::Frame, {}};
  if (rc == AVERROR(EAGAIN)) return {DecodeStep::Kind::NeedInput, {}};
  if (rc == AVERROR_EOF) return {DecodeStep::Kind::Drained, {}};
  if (rc == AVERROR_INVALIDDATA) return {DecodeStep::Kind::Damaged, error_text(rc)};
  return {DecodeStep::Kind::Failed, error_text(rc)};
}

uint32_t frame_channels(const AVFrame* frame) {
  return frame->ch_layout.nb_channels > 0 ? static_cast<uint32_t>(frame->ch_layout.nb_channels) : 0;
}

bool frame_to_interleaved(const AVFrame* frame, uint32_t out_ch, std::vector<float>& out) {
  const uint32_t in_ch = frame_channels(frame);
  const size_t n = frame->nb_samples > 0 ? static_cast<size_t>(frame->nb_samples) : 0;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  // Zeros first, so that output channels the frame lacks stay silent.
  out.assign(n * out_ch, 0.0f);
  // Decided before the format is looked at: a frame with samples but no channels yields silence
  // and counts as converted.
  if (n == 0 || out_ch == 0 || in_ch == 0) return true;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  float* dst = out.data();
  // Planar formats map to their packed twin, S16P to S16 for example, so one case serves both
  // layouts.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned samples are centred on 128: 0 becomes -1.0, 128 becomes 0.0 and 255 becomes about
      // 0.992.
      interleave<uint8_t>(frame, in_ch, out_ch, planar, dst,
                          [](uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; });
      return true;
    case AV_SAMPLE_FMT_S16:
      interleave<int16_t>(frame, in_ch, out_ch, planar, dst,
                          [](int16_t x) { return static_cast<float>(x) / 32768.0f; });
      return true;
    case AV_SAMPLE_FMT_S32:
      interleave<int32_t>(frame, in_ch, out_ch, planar, dst,
                          [](int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483648.0); });
      return true;
    case AV_SAMPLE_FMT_S64:
      interleave<int64_t>(frame, in_ch, out_ch, planar, dst,
                          [](int64_t x) { return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0); });
      return true;
    case AV_SAMPLE_FMT_FLT:
      // Float samples are not clamped, so values beyond 1.0 are passed on.
      interleave<float>(frame, in_ch, out_ch, planar, dst, [](float x) { return x; });
      return true;
    case AV_SAMPLE_FMT_DBL:
      interleave<double>(frame, in_ch, out_ch, planar, dst, [](double x) { return static_cast<float>(x); });
      return true;
    default: return false;
  }
}

}  // namespace audio_core::ffmpeg
