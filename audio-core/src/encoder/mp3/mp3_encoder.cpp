#include "encoder/mp3/mp3_encoder.h"

#include <algorithm>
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

int16_t mp3_sample(float x) {
  // The product in single precision; NaN becomes 0. Adding 0.5 in double
  // precision is exact, so truncating after it rounds half away from zero
  // without a library call.
  const double v = x == x ? std::clamp(x, -1.0f, 1.0f) * 32767.0f : 0.0f;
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
  e.lame_.reset(lame_init());
  if (!e.lame_) return tl::unexpected(EncodeError::invalid_parameter("LAME 初期化に失敗しました"));
  auto* l = e.lame_.get();
  int r = 0;
  if ((r = lame_set_in_samplerate(l, static_cast<int>(c.sample_rate))) < 0)
    return tl::unexpected(failed("サンプルレート設定エラー: ", r));
  if ((r = lame_set_num_channels(l, c.channels)) < 0) return tl::unexpected(failed("チャンネル数設定エラー: ", r));
  if ((r = lame_set_mode(l, c.channels == 1 ? MONO : STEREO)) < 0)
    return tl::unexpected(failed("モード設定エラー: ", r));
  if ((r = lame_set_brate(l, static_cast<int>(c.bit_rate / 1000))) < 0)
    return tl::unexpected(failed("ビットレート設定エラー: ", r));
  if ((r = lame_set_quality(l, c.quality)) < 0) return tl::unexpected(failed("品質設定エラー: ", r));
  if ((r = lame_set_bWriteVbrTag(l, 1)) < 0) return tl::unexpected(failed("VBR タグ設定エラー: ", r));
  if ((r = lame_init_params(l)) < 0) return tl::unexpected(failed("LAME パラメータ初期化エラー: ", r));
  e.channels_ = c.channels;
  e.staging_.assign(kStagingBytes, 0);
  e.left_.reserve(kBlockFrames);
  e.right_.reserve(kBlockFrames);
  return e;
}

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
    if (r < 0) return tl::unexpected(failed("エンコードエラー: ", r));
    out_.insert(out_.end(), staging_.begin(), staging_.begin() + r);
  }
  return {};
}

tl::expected<std::vector<uint8_t>, EncodeError> Mp3Encoder::finish() {
  if (finished_) return tl::unexpected(already_finished());
  finished_ = true;
  const int r = lame_encode_flush(lame_.get(), staging_.data(), static_cast<int>(staging_.size()));
  if (r < 0) return tl::unexpected(failed("フラッシュエラー: ", r));
  out_.insert(out_.end(), staging_.begin(), staging_.begin() + r);
  const size_t size = lame_get_lametag_frame(lame_.get(), nullptr, 0);
  if (size > 0) {
    std::vector<unsigned char> frame(size, 0);
    const size_t got = lame_get_lametag_frame(lame_.get(), frame.data(), frame.size());
    if (got > 0 && got <= size && out_.size() >= got) std::copy_n(frame.begin(), got, out_.begin());
  }
  return std::move(out_);
}

namespace {

class Mp3BlockEncoder final : public BlockEncoder {
 public:
  Mp3BlockEncoder(Mp3Encoder encoder, parser::AudioMetadata tags)
      : encoder_(std::move(encoder)), tags_(std::move(tags)) {}
  tl::expected<void, EncodeError> push(std::span<const float> samples) override { return encoder_.encode(samples); }
  tl::expected<std::vector<uint8_t>, EncodeError> finish() override {
    auto stream = encoder_.finish();
    if (!stream || audio_metadata_is_empty(tags_)) return stream;
    const auto tag = build_id3v2_tag(tags_);
    stream->insert(stream->begin(), tag.begin(), tag.end());
    return stream;
  }

 private:
  Mp3Encoder encoder_;
  parser::AudioMetadata tags_;
};

}  // namespace

std::unique_ptr<BlockEncoder> make_mp3_block_encoder(Mp3Encoder encoder, parser::AudioMetadata tags) {
  return std::make_unique<Mp3BlockEncoder>(std::move(encoder), std::move(tags));
}

}  // namespace audio_core::encoder
