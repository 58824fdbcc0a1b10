/*
 * Encodes interleaved float samples to AAC-LC through FFmpeg and delivers either ADTS frames or
 * bare payloads. push_samples gathers input into one planar frame, send_pending passes each full
 * frame to the codec, and receive_all collects the finished packets into the buffer the config
 * selects. flush must come last, because it sends the partial frame and drains what the codec
 * holds back. The block encoder on top writes an optional ID3v2 tag first and then moves the
 * gathered ADTS bytes to the output after each call.
 */
#include "encoder/aac/aac_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <string>

#include "encoder/id3/id3v2_writer.h"
#include "encoder/tag_fields.h"
#include "ffmpeg/log_hook.h"

namespace audio_core::encoder {
namespace {

// The position in this list is the rate index written into the stream headers, so the order must
// not change: 44100 sits at index 4.
constexpr std::array<uint32_t, 13> kRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350};

std::string ffmpeg_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return "EncoderError { code: " + std::to_string(code) + ", message: \"" + text + "\" }";
}

EncodeError init_error(std::string detail) {
  return EncodeError::invalid_parameter("AAC エンコーダー初期化エラー: " + detail);
}
EncodeError encode_error(int code) {
  return EncodeError::invalid_parameter("AAC エンコードエラー: " + ffmpeg_error(code));
}

}  // namespace

// The FFmpeg objects and the state behind AacFrameEncoder. The deleters let an early return free
// whatever was allocated so far; each passes the address of its own copy of the pointer, as the
// FFmpeg free functions take a pointer to a pointer.
struct AacCodec {
  struct ContextDeleter {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
  };
  struct FrameDeleter {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
  };
  struct PacketDeleter {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
  };
  AacEncoderConfig config;
  uint8_t rate_index = 0;
  std::unique_ptr<AVCodecContext, ContextDeleter> context;
  std::unique_ptr<AVFrame, FrameDeleter> frame;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  size_t pending = 0;  // frames in `frame` not yet sent
  // Counted in samples, because open sets the time base to 1/sample_rate.
  int64_t pts = 0;
  // Set by flush; after that both push_samples and flush return an error.
  bool finished = false;
  // Only one of the two buffers fills: adts takes framed bytes when config.adts is set, raw takes
  // one entry per packet otherwise.
  std::vector<uint8_t> adts;
  std::vector<std::vector<uint8_t>> raw;
};

uint32_t aac_bit_rate(uint32_t asked, uint32_t sample_rate, uint16_t channels) {
  // 6144 / 1024 gives the factor 6. Stereo at 44100 Hz is capped at 529200 bit/s, so a request for
  // 320000 stays, while mono at 8000 Hz is held to 48000. The 64-bit product cannot overflow.
  const uint64_t ceiling = uint64_t{6} * channels * sample_rate;  // 6144 bits × channels per 1024 samples
  return static_cast<uint32_t>(std::min<uint64_t>(asked, ceiling));
}

std::optional<uint8_t> aac_sample_rate_index(uint32_t rate) {
  const auto it = std::find(kRates.begin(), kRates.end(), rate);
  if (it == kRates.end()) return std::nullopt;
  return static_cast<uint8_t>(it - kRates.begin());
}

tl::expected<void, EncodeError> check_aac_params(const AacEncoderConfig& c) {
  if (c.channels != 1 && c.channels != 2)
    return tl::unexpected(
        EncodeError::invalid_parameter("AAC は 1-2 チャンネルのみサポート: " + std::to_string(c.channels)));
  const auto index = aac_sample_rate_index(c.sample_rate);
  // Index 12 is 7350 Hz: it has a place in the table but is refused for encoding here.
  if (!index || *index == 12)
    return tl::unexpected(EncodeError::invalid_parameter(
        "AAC はこのサンプルレートをサポートしていません: " + std::to_string(c.sample_rate) + " Hz"));
  return {};
}

// Packs the fields bit by bit; the length counts the 7 header bytes too. For index 4, stereo and a
// payload of 371 bytes the length is 378, and the bytes are FF F1 50 80 2F 5F FC.
std::array<uint8_t, 7> adts_header(uint8_t rate_index, uint16_t channels, size_t payload_bytes) {
  const size_t length = payload_bytes + 7;  // 13 bits; an LC frame of 1024 samples stays far below 8192
  const uint32_t fullness = 0x7FF;          // variable bit rate
  return {0xFF,
          0xF1,                                                                        // MPEG-4, layer 0, no CRC
          static_cast<uint8_t>((1 << 6) | (rate_index << 2) | ((channels >> 2) & 1)),  // profile LC (object type 2 - 1)
          static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3)),
          static_cast<uint8_t>((length >> 3) & 0xFF),
          static_cast<uint8_t>(((length & 7) << 5) | (fullness >> 6)),
          static_cast<uint8_t>((fullness & 0x3F) << 2)};  // one raw data block
}

// Packs 5 bits of object type (2, LC), 4 bits of rate index and 4 bits of channel configuration.
// The index straddles the two bytes: 44100 Hz stereo gives 12 10, 48000 Hz mono gives 11 88.
std::array<uint8_t, 2> audio_specific_config(uint8_t rate_index, uint16_t channels) {
  const uint8_t config = channels == 1 ? 1 : channels == 2 ? 2 : 0;
  return {static_cast<uint8_t>(0x10 | (rate_index >> 1)),
          static_cast<uint8_t>(((rate_index & 1) << 7) | (config << 3))};
}

// Defaulted below the definition of AacCodec, so that destroying codec_ sees the complete type. A
// moved-from encoder has no codec state, and its methods must not be called.
AacFrameEncoder::AacFrameEncoder(AacFrameEncoder&&) noexcept = default;
AacFrameEncoder& AacFrameEncoder::operator=(AacFrameEncoder&&) noexcept = default;
AacFrameEncoder::~AacFrameEncoder() = default;

tl::expected<AacFrameEncoder, EncodeError> AacFrameEncoder::open(const AacEncoderConfig& config) {
  ffmpeg::route_ffmpeg_log();
  const auto index = aac_sample_rate_index(config.sample_rate);
  if (config.channels < 1 || config.channels > 2 || !index)
    return tl::unexpected(init_error("unsupported channel count or sample rate"));
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (codec == nullptr) return tl::unexpected(init_error("FFmpeg has no native AAC encoder"));
  auto c = std::make_unique<AacCodec>();
  c->config = config;
  c->rate_index = *index;
  c->context.reset(avcodec_alloc_context3(codec));
  c->frame.reset(av_frame_alloc());
  c->packet.reset(av_packet_alloc());
  if (!c->context || !c->frame || !c->packet) return tl::unexpected(init_error(ffmpeg_error(AVERROR(ENOMEM))));
  auto* ctx = c->context.get();
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->sample_rate = static_cast<int>(config.sample_rate);
  ctx->bit_rate = aac_bit_rate(config.bit_rate, config.sample_rate, config.channels);
  ctx->profile = FF_PROFILE_AAC_LOW;
  ctx->time_base = AVRational{1, ctx->sample_rate};
  ctx->thread_count = 1;
  av_channel_layout_default(&ctx->ch_layout, config.channels);
  if (int r = avcodec_open2(ctx, codec, nullptr); r < 0) return tl::unexpected(init_error(ffmpeg_error(r)));
  // push_samples fills frames of exactly kAacFrameSamples, so a codec wanting another size is
  // refused here rather than failing on the first send.
  if (ctx->frame_size != static_cast<int>(kAacFrameSamples))
    return tl::unexpected(init_error("unexpected frame size " + std::to_string(ctx->frame_size)));
  auto* f = c->frame.get();
  f->format = AV_SAMPLE_FMT_FLTP;
  // Format, sample count and channel layout must be set before av_frame_get_buffer, which sizes
  // the planes from them.
  f->nb_samples = static_cast<int>(kAacFrameSamples);
  f->sample_rate = ctx->sample_rate;
  if (int r = av_channel_layout_copy(&f->ch_layout, &ctx->ch_layout); r < 0)
    return tl::unexpected(init_error(ffmpeg_error(r)));
  if (int r = av_frame_get_buffer(f, 0); r < 0) return tl::unexpected(init_error(ffmpeg_error(r)));
  AacFrameEncoder e;
  e.codec_ = std::move(c);
  return e;
}

// The count of leading samples the codec adds ahead of the input, known once open has succeeded.
uint32_t AacFrameEncoder::priming() const {
  return static_cast<uint32_t>(std::max(0, codec_->context->initial_padding));
}
std::vector<uint8_t>& AacFrameEncoder::adts_bytes() { return codec_->adts; }
std::vector<std::vector<uint8_t>>& AacFrameEncoder::frames() { return codec_->raw; }

tl::expected<void, EncodeError> AacFrameEncoder::receive_all() {
  auto& c = *codec_;
  for (;;) {
    const int r = avcodec_receive_packet(c.context.get(), c.packet.get());
    // EAGAIN means the codec needs more input, EOF that it is fully drained; both end the loop
    // normally.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0) return tl::unexpected(encode_error(r));
    const auto* data = c.packet->data;
    const size_t size = static_cast<size_t>(c.packet->size);
    if (c.config.adts) {
      // The packet's data must be copied out before the unref below releases it.
      const auto header = adts_header(c.rate_index, c.config.channels, size);
      c.adts.insert(c.adts.end(), header.begin(), header.end());
      c.adts.insert(c.adts.end(), data, data + size);
    } else {
      c.raw.emplace_back(data, data + size);
    }
    av_packet_unref(c.packet.get());
  }
}

// Sends the gathered samples and collects what comes out. With `last` the frame may be short,
// which the codec accepts only at the end of the stream; push_samples therefore calls this with
// full frames only.
tl::expected<void, EncodeError> AacFrameEncoder::send_pending(bool last) {
  auto& c = *codec_;
  if (c.pending > 0) {
    c.frame->nb_samples = static_cast<int>(c.pending);
    c.frame->pts = c.pts;
    c.pts += static_cast<int64_t>(c.pending);
    c.pending = 0;
    if (int r = avcodec_send_frame(c.context.get(), c.frame.get()); r < 0) return tl::unexpected(encode_error(r));
    // Emptying the codec after each send leaves it ready to take the next frame.
    if (auto ok = receive_all(); !ok) return ok;
  }
  if (last) {
    // A null frame starts draining, so the packets still held back come out.
    if (int r = avcodec_send_frame(c.context.get(), nullptr); r < 0) return tl::unexpected(encode_error(r));
    return receive_all();
  }
  // The encoder may still hold the frame's buffer: write the next one into a fresh one.
  if (int r = av_frame_make_writable(c.frame.get()); r < 0) return tl::unexpected(encode_error(r));
  c.frame->nb_samples = static_cast<int>(kAacFrameSamples);
  return {};
}

tl::expected<void, EncodeError> AacFrameEncoder::push_samples(std::span<const float> samples) {
  auto& c = *codec_;
  if (c.finished) return tl::unexpected(EncodeError::invalid_parameter("エンコーダーは既にファイナライズされています"));
  const size_t ch = c.config.channels;
  // Counts whole frames; leftover samples that do not fill one are ignored.
  const size_t frames = samples.size() / ch;
  for (size_t done = 0; done < frames;) {
    // Takes what still fits. With 1024-sample frames and 1000 pending, a push of 100 frames copies
    // 24, sends the full frame and leaves 76 pending.
    const size_t n = std::min<size_t>(kAacFrameSamples - c.pending, frames - done);
    for (size_t k = 0; k < ch; ++k) {
      // The codec wants one plane per channel, so each channel is picked out of the interleaved
      // input with a stride of ch.
      auto* dst = reinterpret_cast<float*>(c.frame->extended_data[k]) + c.pending;
      const float* src = samples.data() + done * ch + k;
      for (size_t i = 0; i < n; ++i) {
        const float v = src[i * ch];
        // NaN is tested first because clamp would let it through; infinities end at ±1.0.
        dst[i] = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
      }
    }
    c.pending += n;
    done += n;
    if (c.pending == kAacFrameSamples)
      if (auto ok = send_pending(false); !ok) return ok;
  }
  return {};
}

tl::expected<void, EncodeError> AacFrameEncoder::flush() {
  auto& c = *codec_;
  if (c.finished) return tl::unexpected(EncodeError::invalid_parameter("エンコーダーは既にファイナライズされています"));
  // Set before sending, so the encoder counts as finished even when the flush fails.
  c.finished = true;
  return send_pending(true);
}

namespace {

// Joins an AacFrameEncoder to an output. It holds the output by reference, so the output must
// outlive it.
class AdtsBlockEncoder final : public BlockEncoder {
 public:
  AdtsBlockEncoder(SeekableOutput& out, AacFrameEncoder encoder, const parser::AudioMetadata& tags)
      : out_(out), encoder_(std::move(encoder)) {
    if (!audio_metadata_is_empty(tags)) tag_ = build_id3v2_tag(tags);
  }
  tl::expected<void, EncodeError> push(std::span<const float> samples) override {
    if (auto ok = encoder_.push_samples(samples); !ok) return ok;
    return hand_on();
  }
  tl::expected<void, EncodeError> finish() override {
    if (auto ok = encoder_.flush(); !ok) return tl::unexpected(ok.error());
    return hand_on();
  }

 private:
  tl::expected<void, EncodeError> hand_on() {
    // The tag goes out ahead of the first audio bytes, even when finish comes without a push. With
    // empty metadata tag_ has no bytes.
    if (!tag_written_) {
      tag_written_ = true;
      if (auto ok = encode_io(out_.write(tag_)); !ok) return ok;
    }
    auto& bytes = encoder_.adts_bytes();
    auto ok = encode_io(out_.write(bytes));
    // Cleared after the write so that the next call does not write the same frames again.
    bytes.clear();
    return ok;
  }

  SeekableOutput& out_;
  AacFrameEncoder encoder_;
  std::vector<uint8_t> tag_;
  bool tag_written_ = false;
};

}  // namespace

tl::expected<std::unique_ptr<BlockEncoder>, EncodeError> open_adts_block_encoder(SeekableOutput& out,
                                                                                 uint32_t sample_rate,
                                                                                 uint16_t channels, uint32_t bit_rate,
                                                                                 parser::AudioMetadata tags) {
  const AacEncoderConfig config{sample_rate, bit_rate, channels, true};
  if (auto ok = check_aac_params(config); !ok) return tl::unexpected(ok.error());
  auto enc = AacFrameEncoder::open(config);
  if (!enc) return tl::unexpected(enc.error());
  // ADTS cannot state the priming; readers skip 2048 frames, so make it 2048.
  const uint32_t primed = enc->priming();
  // A codec priming of 1024 calls for 1024 frames of silence. Packets this already produces wait
  // in the encoder's ADTS buffer until the first push or finish, so they still follow the tag.
  if (primed < kAdtsPriming) {
    const std::vector<float> silence(size_t{kAdtsPriming - primed} * channels, 0.0f);
    if (auto ok = enc->push_samples(silence); !ok) return tl::unexpected(ok.error());
  }
  return std::unique_ptr<BlockEncoder>(std::make_unique<AdtsBlockEncoder>(out, std::move(*enc), tags));
}

tl::expected<std::vector<uint8_t>, EncodeError> encode_aac_adts(std::span<const float> samples, uint32_t sample_rate,
                                                                uint16_t channels, uint32_t bit_rate,
                                                                const parser::AudioMetadata& metadata) {
  MemoryOutput out;
  auto enc = open_adts_block_encoder(out, sample_rate, channels, bit_rate, metadata);
  if (!enc) return tl::unexpected(enc.error());
  if (auto ok = (*enc)->push(samples); !ok) return tl::unexpected(ok.error());
  // The last frames reach the output only through finish, so it must precede take.
  if (auto ok = (*enc)->finish(); !ok) return tl::unexpected(ok.error());
  return out.take();
}

}  // namespace audio_core::encoder
