/*
 * Moves a stream of interleaved samples through gain, channel mapping and resampling, skipping a
 * stage that has nothing to do. `convert` passes a span from stage to stage; without a resampler
 * that span goes straight back to the caller. With one, the samples are split into per-channel
 * queues, resampled in whole chunks and interleaved again. Counts of frames taken in and given out
 * carry over between calls, and `flush` uses them to end the stream at the right length.
 */
#include "convert/pipeline/conversion_pipeline.h"

#include <algorithm>
#include <cmath>

#include "convert/channel/channel_map.h"

namespace audio_core::convert {
namespace {

// A starting size, not a limit: `convert` enlarges scratch_ when a longer block arrives.
constexpr size_t kScratchFrames = 65536;

bool channels_supported(uint16_t n) { return n >= 1 && n <= 8; }

}  // namespace

tl::expected<ConversionPipeline, ConvertError> ConversionPipeline::create(const ConversionSettings& settings,
                                                                          uint32_t source_rate,
                                                                          uint16_t source_channels) {
  ConversionPipeline p;
  p.source_rate_ = source_rate;
  p.source_channels_ = source_channels;
  p.target_rate_ = settings.sample_rate.value_or(source_rate);
  p.target_channels_ = settings.channels.value_or(source_channels);
  if (!channels_supported(p.source_channels_)) {
    return tl::unexpected(
        ConvertError::invalid_parameter("サポートされていない入力チャンネル数: " + std::to_string(p.source_channels_)));
  }
  if (!channels_supported(p.target_channels_)) {
    return tl::unexpected(
        ConvertError::invalid_parameter("サポートされていない出力チャンネル数: " + std::to_string(p.target_channels_)));
  }
  // With equal rates resampler_ stays null, which is how the other methods know that no rate
  // conversion is needed.
  if (p.source_rate_ != p.target_rate_) {
    if (p.source_rate_ == 0 || p.target_rate_ == 0) {
      return tl::unexpected(
          ConvertError::from_resample(ResampleError::invalid_parameter("サンプルレートは0より大きい必要があります")));
    }
    // Built for the target's channel count, because channels are mapped before the samples reach
    // the resampler.
    auto r = make_resampler(settings.resampler, p.source_rate_, p.target_rate_, p.target_channels_);
    if (!r) return tl::unexpected(ConvertError::from_resample(r.error()));
    p.resampler_ = std::move(*r);
    p.ratio_ = static_cast<double>(p.target_rate_) / static_cast<double>(p.source_rate_);
    p.chunk_ = p.resampler_->input_frames();
    p.pending_.assign(p.target_channels_, {});
    for (auto& b : p.pending_) b.reserve(p.chunk_ + kScratchFrames);
  }
  // Decibels of amplitude to a linear factor: +20 dB gives 10, -20 dB gives 0.1.
  if (settings.gain_db) p.gain_ = std::pow(10.0f, *settings.gain_db / 20.0f);
  p.scratch_.assign(static_cast<size_t>(p.target_channels_) * kScratchFrames, 0.0f);
  return p;
}

std::optional<size_t> ConversionPipeline::input_chunk_frames() const {
  if (!resampler_) return std::nullopt;
  return chunk_;
}

// Interleaves planar output at the end of `result`. Output must pass through here to be counted in
// frames_out_, which `flush` relies on for the final length.
void ConversionPipeline::append_output(const ChannelBuffers& out, std::vector<float>& result) {
  const size_t n = out.empty() ? 0 : out[0].size();
  result.reserve(result.size() + n * target_channels_);
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < target_channels_; ++c) result.push_back(out[c][i]);
  }
  frames_out_ += n;
}

// Runs the first chunk of the pending input through the resampler. The chunk
// is only marked as taken; `drop_taken` moves the rest to the front once per call.
tl::expected<void, ConvertError> ConversionPipeline::run_pending_chunk(std::vector<float>& result,
                                                                       const char* failure_prefix) {
  ChannelBuffers& chunk = chunk_buf_;
  chunk.resize(target_channels_);
  for (size_t c = 0; c < target_channels_; ++c) {
    // Needs buffered_ >= chunk_. Each queue holds taken_ + buffered_ frames, so the range stays
    // inside it.
    const auto from = pending_[c].begin() + static_cast<std::ptrdiff_t>(taken_);
    chunk[c].assign(from, from + static_cast<std::ptrdiff_t>(chunk_));
  }
  // Counted before the resampler runs, so a chunk that fails is not offered a second time.
  taken_ += chunk_;
  buffered_ -= chunk_;
  if (auto ok = resampler_->process(chunk, out_); !ok) {
    return tl::unexpected(ConvertError::from_resample(ResampleError::resample_failed(failure_prefix + ok.error())));
  }
  append_output(out_, result);
  return {};
}

void ConversionPipeline::drop_taken() {
  for (auto& p : pending_) p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(taken_));
  taken_ = 0;
}

// Copies the result, so it outlives the next call, which reuses the pipeline's buffers.
tl::expected<std::vector<float>, ConvertError> ConversionPipeline::process(std::span<const float> block) {
  auto converted = convert(block);
  if (!converted) return tl::unexpected(converted.error());
  return std::vector<float>(converted->begin(), converted->end());
}

tl::expected<std::span<const float>, ConvertError> ConversionPipeline::convert(std::span<const float> block) {
  if (block.empty()) return std::span<const float>{};
  const size_t frames = block.size() / source_channels_;
  std::span<const float> converted = block;
  // Floats next to 1 lie about 6e-8 away, so only a gain of exactly 1 skips this, leaving the
  // samples bit for bit as they were.
  if (std::fabs(gain_ - 1.0f) > 1e-10f) {
    gained_.resize(block.size());
    for (size_t i = 0; i < block.size(); ++i) gained_[i] = block[i] * gain_;
    converted = gained_;
  }
  if (source_channels_ != target_channels_) {
    const size_t needed = frames * target_channels_;
    // The buffer only grows; the span below is cut to `needed` so that samples of an earlier,
    // longer block stay out.
    if (scratch_.size() < needed) scratch_.resize(needed, 0.0f);
    const float* from = converted.data();
    for (size_t i = 0; i < frames; ++i) {
      map_channels_frame(source_channels_, target_channels_, from + i * source_channels_,
                         scratch_.data() + i * target_channels_);
    }
    converted = std::span<const float>(scratch_.data(), needed);
  }
  if (!resampler_) return converted;

  if (converted.empty()) return std::span<const float>{};
  // Checked before the queues are touched, so they all keep the same length.
  if (converted.size() % target_channels_ != 0) {
    return tl::unexpected(
        ConvertError::from_resample(ResampleError::invalid_parameter("サンプル数がチャンネル数で割り切れません")));
  }
  const size_t block_frames = converted.size() / target_channels_;
  for (size_t i = 0; i < block_frames; ++i) {
    for (size_t c = 0; c < target_channels_; ++c) pending_[c].push_back(converted[i * target_channels_ + c]);
  }
  buffered_ += block_frames;
  frames_in_ += block_frames;

  ready_.clear();
  // With a chunk of 1024 and 2500 frames buffered, two chunks run, taken_ reaches 2048 and 452
  // frames wait for the next call.
  while (buffered_ >= chunk_) {
    if (auto ok = run_pending_chunk(ready_, "リサンプリング処理に失敗: "); !ok) return tl::unexpected(ok.error());
  }
  drop_taken();
  return std::span<const float>(ready_);
}

tl::expected<std::vector<float>, ConvertError> ConversionPipeline::flush() {
  std::vector<float> result;
  if (!resampler_) return result;
  // Going from 44100 to 48000, 1000 input frames give 1088.4, so 1088 are wanted.
  const uint64_t wanted = expected_output_frames(ratio_, frames_in_);
  // Enough is already out, so what is still queued can add nothing and is dropped.
  if (frames_out_ >= wanted) {
    for (auto& p : pending_) p.clear();
    buffered_ = 0;
    taken_ = 0;
    return result;
  }
  if (buffered_ > 0) {
    for (auto& p : pending_) p.resize(taken_ + chunk_, 0.0f);  // the last chunk is completed with silence
    // frames_in_ stays as it was: the padding must not lengthen the stream.
    buffered_ = chunk_;
    if (auto ok = run_pending_chunk(result, "フラッシュ処理に失敗: "); !ok) return tl::unexpected(ok.error());
    drop_taken();
  }
  auto drained = drain_frames(*resampler_, frames_out_, wanted,
                              [&](const ChannelBuffers& o) { append_output(o, result); });
  if (!drained) {
    return tl::unexpected(
        ConvertError::from_resample(ResampleError::resample_failed("フラッシュ処理に失敗: " + drained.error())));
  }
  // Whole chunks can overshoot. With 1100 frames out and 1088 wanted, 12 frames go, or 24 stereo
  // samples. Frames returned by earlier calls cannot be taken back, hence the cap at this result's
  // size.
  if (frames_out_ > wanted) {
    const uint64_t extra = std::min<uint64_t>(frames_out_ - wanted, result.size() / target_channels_);
    result.resize(result.size() - static_cast<size_t>(extra) * target_channels_);
    frames_out_ -= extra;
  }
  return result;
}

}  // namespace audio_core::convert
