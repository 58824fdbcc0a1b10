/*
 * Settles the sample rate and bit rate, converts float samples to 16 bits and feeds them to LAME
 * in blocks, then places the stream behind an optional tag in a seekable output. Mp3Encoder
 * gathers the coded bytes in a pending buffer, and Mp3BlockEncoder moves them to the output after
 * each step and empties the buffer. The order is create, any number of encode calls, one finish,
 * then tag_frame, because the tag frame describes the whole stream.
 */
#include "encoder/mp3/mp3_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "encoder/id3/id3v2_writer.h"
#include "encoder/tag_fields.h"

namespace audio_core::encoder {
namespace {

EncodeError failed(const char* what, int code) { return EncodeError::invalid_parameter(what + std::to_string(code)); }

EncodeError already_finished() {
  return EncodeError::invalid_parameter("エンコーダーは既にファイナライズされています");
}

}  // namespace

// The rate has to be settled first, since it selects the bit rate table. Stereo at 48000 Hz asked
// for 100 kbit/s meets the 112 cap, which lowers the rate to 44100; in the MPEG-1 table 96 is 4
// away and 112 is 12 away, so the result is 96 kbit/s at 44100 Hz.
Mp3Output mp3_output(std::optional<uint32_t> bit_rate_kbps, uint32_t sample_rate, uint16_t channels) {
  static constexpr std::array<uint32_t, 9> kRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  static constexpr std::array<uint32_t, 14> kMpeg1 = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr std::array<uint32_t, 14> kMpeg2 = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  const uint32_t kbps = bit_rate_kbps.value_or(kMp3DefaultBitRateKbps);
  // Starting at the top rate covers inputs above 48000, for which the loop finds no match.
  uint32_t rate = kRates.back();
  for (uint32_t r : kRates) {
    if (r >= sample_rate) {
      rate = r;
      break;
    }
  }
  struct Cap {
    uint32_t up_to_kbps, rate;
  };
  static constexpr std::array<Cap, 5> kStereo = {{{40, 16000}, {48, 22050}, {64, 24000}, {96, 32000}, {112, 44100}}};
  static constexpr std::array<Cap, 3> kMono = {{{32, 22050}, {40, 24000}, {56, 32000}}};
  const std::span<const Cap> caps = channels >= 2 ? std::span<const Cap>(kStereo) : std::span<const Cap>(kMono);
  // The caps ascend, so the first one that fits is the tightest. Taking the minimum means a cap
  // can lower the rate but never raise it: 8000 Hz stays 8000 under a 16000 cap.
  for (const Cap& cap : caps) {
    if (kbps <= cap.up_to_kbps) {
      rate = std::min(rate, cap.rate);
      break;
    }
  }
  const std::span<const uint32_t> allowed = rate >= 32000 ? std::span<const uint32_t>(kMpeg1)
                                                          : std::span<const uint32_t>(kMpeg2);
  const uint32_t most = rate < 16000 ? 64 : allowed.back();
  uint32_t best = allowed.front();
  for (uint32_t b : allowed) {
    if (b > most) break;
    // Subtracts the smaller from the larger, as an unsigned difference would otherwise wrap to a
    // huge distance.
    const auto distance = [&](uint32_t x) { return x > kbps ? x - kbps : kbps - x; };
    // The strict comparison over an ascending table keeps the lower rate on a tie: 72 is 8 away
    // from both 64 and 80, and 64 stays.
    if (distance(b) < distance(best)) best = b;
  }
  return {best, rate};
}

int16_t mp3_sample(float x) {
  // The product in single precision; NaN becomes 0. Adding 0.5 in double
  // precision is exact, so truncating after it rounds half away from zero
  // without a library call.
  const double v = x == x ? std::clamp(x, -1.0f, 1.0f) * 32767.0f : 0.0f;
  // 0.5 scales to 16383.5 and becomes 16384, and -0.5 becomes -16384. The extremes are 32767 and
  // -32767, so the cast cannot overflow.
  return static_cast<int16_t>(v + (v >= 0.0 ? 0.5 : -0.5));
}

tl::expected<Mp3Encoder, EncodeError> Mp3Encoder::create(const Mp3Config& c) {
  if (c.channels != 1 && c.channels != 2)
    return tl::unexpected(
        EncodeError::invalid_parameter("MP3 は 1-2 チャンネルのみサポート: " + std::to_string(c.channels)));
  if (c.sample_rate == 0)
    return tl::unexpected(EncodeError::invalid_parameter("サンプルレートは 0 より大きい必要があります"));
  if (c.quality > 9)
    return tl::unexpected(EncodeError::invalid_parameter("品質は 0-9 の範囲: " + std::to_string(c.quality)));
  Mp3Encoder e;
  // The handle is owned from here on, so each early return below closes it.
  e.lame_.reset(lame_init());
  if (!e.lame_) return tl::unexpected(EncodeError::invalid_parameter("LAME 初期化に失敗しました"));
  auto* l = e.lame_.get();
  int r = 0;
  if ((r = lame_set_in_samplerate(l, static_cast<int>(c.sample_rate))) < 0)
    return tl::unexpected(failed("サンプルレート設定エラー: ", r));
  if ((r = lame_set_num_channels(l, c.channels)) < 0) return tl::unexpected(failed("チャンネル数設定エラー: ", r));
  if ((r = lame_set_mode(l, c.channels == 1 ? MONO : STEREO)) < 0)
    return tl::unexpected(failed("モード設定エラー: ", r));
  // The rate and bit rate are settled by our rule, so the file holds what the
  // export dialog showed; for the rates and bit rates offered there the rule
  // gives what LAME would have chosen itself.
  const Mp3Output settled = mp3_output(c.bit_rate / 1000, c.sample_rate, c.channels);
  if ((r = lame_set_out_samplerate(l, static_cast<int>(settled.sample_rate))) < 0)
    return tl::unexpected(failed("サンプルレート設定エラー: ", r));
  if ((r = lame_set_brate(l, static_cast<int>(settled.bit_rate_kbps))) < 0)
    return tl::unexpected(failed("ビットレート設定エラー: ", r));
  if ((r = lame_set_quality(l, c.quality)) < 0) return tl::unexpected(failed("品質設定エラー: ", r));
  if ((r = lame_set_bWriteVbrTag(l, 1)) < 0) return tl::unexpected(failed("VBR タグ設定エラー: ", r));
  // Applies the settings made above, so it must follow all the setters and precede the first
  // encode call.
  if ((r = lame_init_params(l)) < 0) return tl::unexpected(failed("LAME パラメータ初期化エラー: ", r));
  e.channels_ = c.channels;
  // LAME's bound is 1.25 x frames + 7200 bytes: 1440 + 7200 = 8640 for 1152 frames. Larger blocks
  // would need a larger buffer.
  e.staging_.assign(kStagingBytes, 0);
  e.left_.reserve(kBlockFrames);
  e.right_.reserve(kBlockFrames);
  return e;
}

// Splits the input into blocks that the staging buffer can hold: 3000 frames go in as 1152, 1152
// and 696. If a block fails, the bytes of earlier blocks remain in the pending buffer.
tl::expected<void, EncodeError> Mp3Encoder::encode(std::span<const float> samples) {
  if (finished_) return tl::unexpected(already_finished());
  if (samples.size() % channels_ != 0)
    return tl::unexpected(EncodeError::invalid_parameter("サンプル数(" + std::to_string(samples.size()) +
                                                         ")がチャンネル数(" + std::to_string(channels_) +
                                                         ")の倍数ではありません"));
  const size_t block = kBlockFrames * channels_;
  for (size_t at = 0; at < samples.size(); at += block) {
    const auto part = samples.subspan(at, std::min(block, samples.size() - at));
    const size_t frames = part.size() / channels_;
    left_.resize(frames);
    int r = 0;
    if (channels_ == 1) {
      for (size_t i = 0; i < frames; ++i) left_[i] = mp3_sample(part[i]);
      // Mono passes the same buffer twice because the call takes two channel pointers.
      r = lame_encode_buffer(lame_.get(), left_.data(), left_.data(), static_cast<int>(frames), staging_.data(),
                             static_cast<int>(staging_.size()));
    } else {
      right_.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        left_[i] = mp3_sample(part[2 * i]);
        right_[i] = mp3_sample(part[2 * i + 1]);
      }
      r = lame_encode_buffer(lame_.get(), left_.data(), right_.data(), static_cast<int>(frames), staging_.data(),
                             static_cast<int>(staging_.size()));
    }
    // A negative result is an error code and must be caught before it serves as a length below.
    // Zero is normal while LAME is still buffering input.
    if (r < 0) return tl::unexpected(failed("エンコードエラー: ", r));
    out_.insert(out_.end(), staging_.begin(), staging_.begin() + r);
  }
  return {};
}

tl::expected<void, EncodeError> Mp3Encoder::finish() {
  if (finished_) return tl::unexpected(already_finished());
  // Set before the flush, so a failed flush cannot be retried and later encode calls are refused.
  finished_ = true;
  const int r = lame_encode_flush(lame_.get(), staging_.data(), static_cast<int>(staging_.size()));
  if (r < 0) return tl::unexpected(failed("フラッシュエラー: ", r));
  out_.insert(out_.end(), staging_.begin(), staging_.begin() + r);
  return {};
}

std::vector<uint8_t> Mp3Encoder::tag_frame() {
  // With a zero-sized buffer LAME copies nothing and returns the size it needs; zero means there
  // is no tag frame.
  const size_t size = lame_get_lametag_frame(lame_.get(), nullptr, 0);
  if (size == 0) return {};
  std::vector<uint8_t> frame(size, 0);
  const size_t got = lame_get_lametag_frame(lame_.get(), frame.data(), frame.size());
  frame.resize(got <= size ? got : 0);
  return frame;
}

namespace {

// Writes the ID3 tag lazily, then the stream, and finally goes back to patch the stream's first
// frame. The output is held by reference and must outlive this object.
class Mp3BlockEncoder final : public BlockEncoder {
 public:
  Mp3BlockEncoder(SeekableOutput& out, Mp3Encoder encoder, const parser::AudioMetadata& tags)
      : out_(out), encoder_(std::move(encoder)) {
    // For an empty record the tag stays empty, and the stream then begins at offset 0.
    if (!audio_metadata_is_empty(tags)) tag_ = build_id3v2_tag(tags);
  }
  tl::expected<void, EncodeError> push(std::span<const float> samples) override {
    if (auto ok = start(); !ok) return ok;
    if (auto ok = encoder_.encode(samples); !ok) return ok;
    return hand_on();
  }
  tl::expected<void, EncodeError> finish() override {
    // Also called here so that an export without a single sample still gets its tag.
    if (auto ok = start(); !ok) return ok;
    if (auto ok = encoder_.finish(); !ok) return ok;
    if (auto ok = hand_on(); !ok) return ok;
    // The tag frame goes over the frame LAME reserved, when the stream holds it.
    const auto frame = encoder_.tag_frame();
    // The count excludes the ID3 tag, so this checks that the patch fits inside the stream itself.
    if (frame.empty() || stream_bytes_ < frame.size()) return {};
    // The stream begins right after the ID3 tag, so the tag's size is the offset of the reserved
    // frame.
    if (auto ok = encode_io(out_.seek(tag_.size())); !ok) return ok;
    if (auto ok = encode_io(out_.write(frame)); !ok) return ok;
    return encode_io(out_.seek_to_end());
  }

 private:
  tl::expected<void, EncodeError> start() {
    if (started_) return {};
    started_ = true;
    return encode_io(out_.write(tag_));
  }
  tl::expected<void, EncodeError> hand_on() {
    auto& bytes = encoder_.pending();
    stream_bytes_ += bytes.size();
    auto ok = encode_io(out_.write(bytes));
    // Cleared even after a failed write, so the same bytes are never handed on twice.
    bytes.clear();
    return ok;
  }

  SeekableOutput& out_;
  Mp3Encoder encoder_;
  std::vector<uint8_t> tag_;
  bool started_ = false;
  uint64_t stream_bytes_ = 0;
};

}  // namespace

std::unique_ptr<BlockEncoder> make_mp3_block_encoder(SeekableOutput& out, Mp3Encoder encoder,
                                                     const parser::AudioMetadata& tags) {
  return std::make_unique<Mp3BlockEncoder>(out, std::move(encoder), tags);
}

}  // namespace audio_core::encoder
