#include "playback/feeder.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <optional>
#include <vector>

#include "audio_log.h"
#include "convert/channel/channel_map.h"
#include "convert/resample/resampler.h"
#include "playback/sources.h"

namespace audio_core::playback {

namespace {

constexpr std::string_view kTarget = "audio_core::playback::engine";
constexpr auto kAcq = std::memory_order_acquire;
constexpr auto kRel = std::memory_order_release;
constexpr uint64_t kChunkFrames = convert::Resampler::kChunkFrames;
constexpr size_t kMinFreeSamples = 1024;
constexpr int kReadFailuresBeforeGivingUp = 3;
constexpr auto kLogInterval = std::chrono::seconds(1);
constexpr uint64_t kScanChunkFrames = 8192;

// Speeds this close to the file's own rate are copied, not interpolated.
bool is_unit_factor(double k) { return std::fabs(k - 1.0) < 0.0001; }

class Feeder {
 public:
  explicit Feeder(FeederInputs in) : in_(std::move(in)), s_(*in_.shared), sig_(*in_.signals) {
    out_channels_ = static_cast<uint16_t>(std::max<uint16_t>(in_.file.output_channels, 1));
  }

  void run() {
    auto source = open_playback_source(in_.file.request);
    if (!source) return give_up("圧縮フォーマットリーダー作成エラー: " + source.error());
    source_ = std::move(*source);
    in_channels_ = std::max<uint16_t>(source_->channels(), 1);
    while (!stopped()) {
      const uint32_t seen = sig_.wake.sequence();
      const bool fill = sig_.fill_requested.exchange(false, std::memory_order_acq_rel);
      // The end of the old position's data is withdrawn before the request is
      // taken, so the render thread never sees the request gone and the old end still set.
      // The flush is asked for before the request is taken, so the render
      // thread always sees one of the two and plays nothing stale meanwhile.
      if (s_.seek_requested.load(kAcq)) {
        s_.end_of_data.store(false, kRel);
        if (wrote_) s_.flush_requested.store(true, kRel);
      }
      if (s_.seek_requested.exchange(false, std::memory_order_acq_rel)) {
        if (!hand_over()) continue;
      } else if (!fill) {
        sig_.wake.wait(seen, std::chrono::milliseconds(20));
        continue;
      }
      fill_ring();
    }
  }

 private:
  bool stopped() const { return sig_.stop.load(kAcq); }

  double current_k() const { return frame_factor(in_.file.ratio, s_.playback_speed.load(kAcq)); }
  uint64_t end_output_frame() const {
    return saturate_u64(static_cast<double>(in_.file.request.total_file_frames) * k_);
  }

  // Restarts at seek_target once the ring holds nothing older: the render
  // thread drops what is there (it is the only reader) while the feeder waits
  // without writing. Returns false when stopped.
  bool hand_over() {
    while (s_.flush_requested.load(kAcq)) {
      if (stopped()) return false;
      const uint32_t seen = sig_.wake.sequence();
      if (!s_.flush_requested.load(kAcq)) break;
      sig_.wake.wait(seen, std::chrono::milliseconds(5));
    }
    // The ring is empty now: no wrap of the old data is ahead of the render thread.
    s_.loop_prewraps.store(0, kRel);
    const uint64_t target = s_.seek_target.load(kAcq);
    k_ = current_k();
    const uint64_t total = in_.file.request.total_file_frames;
    uint64_t file_frame = k_ > 0.0 ? saturate_u64(static_cast<double>(target) / k_) : target;
    file_frame = std::min(file_frame, total);
    if (auto sought = source_->seek(file_frame, sig_.stop); !sought) {
      // Tried again at the next request, until the source counts as failed.
      read_failed(sought.error());
      if (s_.feeder_failed.load(kAcq) == false) s_.seek_requested.store(true, kRel);
      return false;
    }
    failures_ = 0;
    in_frame_ = file_frame;
    g_ = target;
    input_ended_ = false;
    drain_chunks_ = 0;
    wraps_.clear();
    out_index_ = 0;
    in_index_ = 0;
    run_length_ = 0;
    resampler_.reset();
    if (!is_unit_factor(k_)) {
      auto made = convert::make_paced_fast_resampler(k_, in_channels_);
      if (!made) return give_up("リサンプラー作成エラー: " + made.error()), false;
      resampler_ = std::move(*made);
    }
    s_.end_of_data.store(false, kRel);
    active_ = true;
    return true;
  }

  void fill_ring() {
    while (active_ && !stopped() && !s_.seek_requested.load(kAcq)) {
      if (in_.ring->writable() < kMinFreeSamples) return;
      if (!produce_block()) return;
    }
  }

  // Reads up to `limit` file frames (at most one chunk) into the start of a
  // zeroed chunk, wrapping at an active loop's end. Returns false on a read
  // failure, and when a stop or a seek makes the chunk useless: a loop of a few
  // frames wraps hundreds of times per chunk, and in a compressed file each
  // wrap reopens the decoder and decodes up to the loop's start, so the chunk
  // is abandoned between reads rather than finished.
  bool read_chunk(uint64_t limit, uint64_t& filled) {
    filled = 0;
    const uint64_t ch = in_channels_;
    const uint64_t wanted = std::min(limit, kChunkFrames);
    in_buf_.assign(kChunkFrames * ch, 0.0f);
    while (filled < wanted && !input_ended_) {
      if (stopped() || s_.seek_requested.load(kAcq)) return false;
      const LoopRegion loop = s_.active_loop();
      // A loop that this feeder has already passed (set behind the playing
      // position) is not in force; the feeder runs ahead of the render thread,
      // so its own position tells.
      const bool looping = loop.enabled && loop.end_file_frame > loop.start_file_frame &&
                           in_frame_ <= loop.end_file_frame;
      uint64_t step = wanted - filled;
      if (looping) step = std::min(step, loop.end_file_frame + 1 - in_frame_);
      auto got = source_->read(std::span<float>(in_buf_.data() + filled * ch, step * ch));
      if (!got) {
        read_failed(got.error());
        return false;
      }
      failures_ = 0;
      filled += *got;
      in_frame_ += *got;
      in_index_ += *got;
      const bool at_loop_end = looping && (in_frame_ == loop.end_file_frame + 1 || *got == 0);
      if (at_loop_end && !(*got == 0 && in_frame_ == loop.start_file_frame)) {
        if (auto sought = source_->seek(loop.start_file_frame, sig_.stop); !sought) {
          read_failed(sought.error());
          return false;
        }
        wraps_.push_back({in_index_, loop.start_file_frame});
        in_frame_ = loop.start_file_frame;
        s_.loop_prewraps.fetch_add(1, std::memory_order_acq_rel);
        run_length_ = 0;
        continue;
      }
      // A read that makes no progress is the end of the data.
      if (*got == 0) input_ended_ = true;
    }
    return true;
  }

  // Output frames of one block: what the ring has room for, never more than
  // half a second. This, not the rate ratio, bounds what a block holds: at 1 Hz
  // to 48 kHz a single file frame stands for 48,000 output frames.
  uint64_t block_frames() const {
    const uint64_t room = in_.ring->writable() / out_channels_;
    const uint64_t half_second = std::max<uint64_t>(in_.file.output_sample_rate / 2, 1);
    return std::max<uint64_t>(std::min(room, half_second), 1);
  }

  // Converts the next `n` output frames at most into conv_ (file channels,
  // interleaved). Reads one chunk only when the resampler has no frame left to
  // give without it. Returns the frame count, or nothing on a failure.
  std::optional<uint64_t> convert_block(uint64_t n) {
    const uint64_t ch = in_channels_;
    if (resampler_ == nullptr) {
      uint64_t filled = 0;
      if (!read_chunk(n, filled)) return std::nullopt;
      conv_.assign(in_buf_.begin(), in_buf_.begin() + static_cast<ptrdiff_t>(filled * ch));
      return filled;
    }
    if (resampler_->needs_input()) {
      uint64_t filled = 0;
      if (!read_chunk(kChunkFrames, filled)) return std::nullopt;
      if (input_ended_ && filled == 0) ++drain_chunks_;
      planar_in_.resize(ch);
      for (uint64_t c = 0; c < ch; ++c) {
        planar_in_[c].resize(kChunkFrames);
        for (uint64_t i = 0; i < kChunkFrames; ++i) planar_in_[c][i] = in_buf_[i * ch + c];
      }
      if (auto ok = resampler_->feed(planar_in_); !ok) {
        give_up("リサンプルエラー: " + ok.error());
        return std::nullopt;
      }
    }
    const uint64_t frames = resampler_->take(planar_out_, n);
    conv_.resize(frames * ch);
    for (uint64_t i = 0; i < frames; ++i)
      for (uint64_t c = 0; c < ch; ++c) conv_[i * ch + c] = planar_out_[c][i];
    return frames;
  }

  // Produces and pushes one block. False when nothing more can come now.
  bool produce_block() {
    const uint64_t e = end_output_frame();
    if (input_ended_ && (resampler_ == nullptr || g_ >= e || drain_chunks_ > max_drain_chunks())) {
      s_.end_of_data.store(true, kRel);
      active_ = false;
      return false;
    }
    const auto frames = convert_block(block_frames());
    if (!frames) return false;
    const uint64_t ch = in_channels_;

    // Output frames beyond the end of the file (the resampler's drained tail) are cut.
    const uint64_t produced = advance_positions(*frames, e);
    if (produced == 0) {
      if (input_ended_ && (resampler_ == nullptr || g_ >= e)) {
        s_.end_of_data.store(true, kRel);
        active_ = false;
        return false;
      }
      return true;
    }

    out_.resize(produced * out_channels_);
    if (ch == out_channels_) {
      std::copy(conv_.begin(), conv_.begin() + static_cast<ptrdiff_t>(produced * ch), out_.begin());
    } else {
      for (uint64_t i = 0; i < produced; ++i)
        convert::map_channels_frame(static_cast<uint16_t>(ch), out_channels_, conv_.data() + i * ch,
                                    out_.data() + i * out_channels_);
    }

    if (s_.skip_silence_enabled.load(kAcq) && !s_.lookahead_active.load(kAcq) && !s_.silence_pending.load(kAcq))
      detect_silence(block_start_, produced, e);
    return push(out_);
  }

  // Moves g past the block's frames, following loop wraps that the block's
  // output has reached. Returns how many frames of the block to keep.
  uint64_t advance_positions(uint64_t frames, uint64_t e) {
    block_start_ = g_;
    uint64_t keep = 0;
    for (uint64_t i = 0; i < frames; ++i) {
      // Output frame `out_index_` stands for input index out_index_ / k.
      while (!wraps_.empty() &&
             static_cast<double>(out_index_) >= static_cast<double>(wraps_.front().input_index) * k_) {
        const double over = static_cast<double>(out_index_) - static_cast<double>(wraps_.front().input_index) * k_;
        g_ = saturate_u64(static_cast<double>(wraps_.front().file_frame) * k_ + over);
        if (keep == 0) block_start_ = g_;
        wraps_.pop_front();
      }
      const bool has_wraps_ahead = !wraps_.empty();
      if (g_ >= e && !has_wraps_ahead && input_ended_) break;
      if (g_ >= e && !has_wraps_ahead && resampler_ == nullptr) break;
      ++out_index_;
      ++g_;
      ++keep;
    }
    return keep;
  }

  size_t max_drain_chunks() const {
    return resampler_ == nullptr ? 0 : resampler_->lookahead_frames() / kChunkFrames + 4;
  }

  // Marks a silent run of at least min_silence_frames so that the render
  // thread jumps over it.
  void detect_silence(uint64_t start, uint64_t frames, uint64_t e) {
    const float threshold = s_.skip_threshold.load(kAcq);
    const uint64_t minimum = s_.min_silence_frames.load(kAcq);
    for (uint64_t i = 0; i < frames; ++i) {
      if (frame_peak(out_.data() + i * out_channels_, out_channels_) < threshold) {
        if (run_length_ == 0) run_start_ = start + i;
        if (++run_length_ < minimum) continue;
        uint64_t end = 0;
        bool found = false;
        for (uint64_t j = i + 1; j < frames; ++j) {
          if (frame_peak(out_.data() + j * out_channels_, out_channels_) >= threshold) {
            end = start + j;
            found = true;
            break;
          }
        }
        if (!found) {
          s_.lookahead_active.store(true, kRel);
          end = scan_silence_end(start + frames, threshold, e);
          s_.lookahead_active.store(false, kRel);
        }
        if (end != run_start_ && run_start_ < end && end < e) {
          s_.silence_start.store(run_start_, kRel);
          s_.silence_end.store(end, kRel);
          s_.silence_pending.store(true, kRel);
        }
        run_length_ = 0;
        return;
      }
      run_length_ = 0;
    }
  }

  static float frame_peak(const float* frame, uint64_t channels) {
    float peak = 0.0f;
    for (uint64_t c = 0; c < channels; ++c) {
      const float v = std::fabs(frame[c]);
      if (v > peak) peak = v;  // NaN never wins
    }
    return peak;
  }

  // Looks ahead in the file (a second reader, so this play's reading position
  // stays) for the first frame at or above the threshold, from output frame a.
  uint64_t scan_silence_end(uint64_t a, float threshold, uint64_t e) {
    auto scan = open_playback_source(in_.file.request);
    if (!scan) return a;
    const uint64_t ch = (*scan)->channels();
    const uint64_t h0 = k_ > 0.0 ? saturate_u64(static_cast<double>(a) / k_) : a;
    if (!(*scan)->seek(h0, sig_.stop)) return a;
    std::vector<float> buf(kScanChunkFrames * std::max<uint64_t>(ch, 1));
    uint64_t h = h0;
    while (!stopped() && !s_.seek_requested.load(kAcq)) {
      auto got = (*scan)->read(buf);
      if (!got) return a;
      if (*got == 0) return e;
      for (uint64_t i = 0; i < *got; ++i) {
        if (frame_peak(buf.data() + i * ch, ch) >= threshold) return saturate_u64(static_cast<double>(h + i) * k_);
      }
      h += *got;
    }
    return a;
  }

  // Pushes every sample, waiting while the ring is full. A stop or a new seek
  // abandons the rest: those samples would be dropped anyway.
  bool push(const std::vector<float>& samples) {
    size_t done = 0;
    while (done < samples.size()) {
      done += in_.ring->write(std::span<const float>(samples.data() + done, samples.size() - done));
      wrote_ = true;
      if (done == samples.size()) break;
      if (stopped() || s_.seek_requested.load(kAcq)) return false;
      const uint32_t seen = sig_.wake.sequence();
      sig_.wake.wait(seen, std::chrono::milliseconds(5));
    }
    return true;
  }

  void read_failed(const std::string& text) {
    ++failures_;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_log_ >= kLogInterval) {
      last_log_ = now;
      log_event(LogLevel::Error, kTarget, "プリフェッチデコードエラー: " + text);
    }
    // A source that keeps failing ends the play instead of leaving it silent.
    if (failures_ >= kReadFailuresBeforeGivingUp) give_up(text);
  }

  void give_up(const std::string& text) {
    log_event(LogLevel::Error, kTarget, text);
    {
      std::lock_guard lock(in_.failure->mutex);
      in_.failure->text = text;
    }
    active_ = false;
    s_.feeder_failed.store(true, kRel);
    s_.seek_requested.store(false, kRel);  // nothing will take it now
    s_.end_of_data.store(true, kRel);
  }

  struct Wrap {
    uint64_t input_index;  // input frames fed before the wrap
    uint64_t file_frame;   // where the input continues
  };

  FeederInputs in_;
  SharedPlaybackState& s_;
  FeederSignals& sig_;
  std::unique_ptr<PlaybackSource> source_;
  std::unique_ptr<convert::PacedResampler> resampler_;
  uint16_t in_channels_ = 1;
  uint16_t out_channels_ = 2;
  double k_ = 1.0;
  bool active_ = false;  // a position was taken and the data has not ended
  bool wrote_ = false;   // anything pushed yet: a fresh ring needs no flush
  bool input_ended_ = false;
  size_t drain_chunks_ = 0;
  uint64_t in_frame_ = 0;   // next file frame to read
  uint64_t in_index_ = 0;   // input frames fed since the restart
  uint64_t out_index_ = 0;  // output frames produced since the restart
  uint64_t g_ = 0;          // output frame of the next frame produced
  uint64_t block_start_ = 0;
  std::deque<Wrap> wraps_;
  uint64_t run_length_ = 0;
  uint64_t run_start_ = 0;
  int failures_ = 0;
  std::chrono::steady_clock::time_point last_log_{};
  std::vector<float> in_buf_, conv_, out_;
  convert::ChannelBuffers planar_in_, planar_out_;
};

}  // namespace

void feeder_thread(FeederInputs inputs) {
  // A name of its own, so that a profiler, a debugger or a test watching the
  // process can tell when a play's feeder runs and when it has ended.
  pthread_setname_np(pthread_self(), kFeederThreadName);
  Feeder feeder(std::move(inputs));
  feeder.run();
}

}  // namespace audio_core::playback
