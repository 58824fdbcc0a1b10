#include "playback/render.h"

#include <algorithm>
#include <cmath>

namespace audio_core::playback {

namespace {

constexpr auto kAcq = std::memory_order_acquire;
constexpr auto kRel = std::memory_order_release;
constexpr auto kAcqRel = std::memory_order_acq_rel;

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The jump target of a wrap: the frames taken beyond the loop's last frame E
// continue after its first frame S.
uint64_t wrap_target(const LoopRegion& loop, uint64_t end_of_taken) {
  const uint64_t beyond = end_of_taken - loop.end_output_frame - 1;
  return std::min(loop.end_output_frame, saturating_add(loop.start_output_frame, beyond));
}

void fill_zero(std::span<float> out) { std::fill(out.begin(), out.end(), 0.0f); }

// Wraps to `target`: seamlessly when the feeder already pushed the data after
// the loop's end, otherwise by dropping the ring and asking for a restart.
void wrap(RenderContext& ctx, uint64_t target, uint64_t loop_start_file_frame) {
  SharedPlaybackState& s = *ctx.shared;
  uint64_t ahead = s.loop_prewraps.load(kAcq);
  while (ahead > 0 && !s.loop_prewraps.compare_exchange_weak(ahead, ahead - 1, kAcqRel, kAcq)) {
  }
  if (ahead > 0) {
    s.position.store(target, kRel);
  } else {
    ctx.ring->discard();
    s.awaiting_jump_data.store(true, kRel);
    s.seek_target.store(target, kRel);
    s.seek_requested.store(true, kRel);
    s.position.store(target, kRel);
  }
  const uint64_t count = s.loop_count.fetch_add(1, kAcqRel) + 1;
  ctx.events->post({RtEvent::Kind::LoopReached, static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)),
                    loop_start_file_frame});
}

void apply_fade(SharedPlaybackState& s, std::span<float> taken, uint64_t frames, uint64_t channels) {
  const uint8_t mode = s.fade_mode.load(kAcq);
  const uint64_t length = s.fade_length.load(kAcq);
  if (mode == 0 || length == 0 || frames == 0) return;
  const uint64_t k0 = s.fade_position.load(kAcq);
  uint64_t k = k0;
  const float l = static_cast<float>(length);
  for (uint64_t f = 0; f < frames; ++f) {
    float g;
    if (mode == static_cast<uint8_t>(FadeMode::Out)) {
      g = k < length ? std::pow(1.0f - static_cast<float>(k) / l, 0.3f) : 0.0f;
    } else {
      g = k < length ? std::pow(static_cast<float>(k) / l, 0.3f) : 1.0f;
    }
    float* frame = taken.data() + f * channels;
    for (uint64_t c = 0; c < channels; ++c) frame[c] *= g;
    if (k < length) ++k;
  }
  s.fade_position.fetch_add(k - k0, kAcqRel);
  if (k >= length) {
    if (mode == static_cast<uint8_t>(FadeMode::In)) {
      s.fade_mode.store(0, kRel);
      s.fade_position.store(0, kRel);
    } else {
      s.fade_out_done.store(true, kRel);
    }
  }
}

void end_play(RenderContext& ctx) {
  SharedPlaybackState& s = *ctx.shared;
  clear_play_state(s);
  const bool failed = s.feeder_failed.exchange(false, kAcqRel);
  if (!s.end_event_sent.exchange(true, kAcqRel)) {
    ctx.events->post({failed ? RtEvent::Kind::FeederFailed : RtEvent::Kind::EndOfFile, 0, 0});
  }
}

}  // namespace

void render(RenderContext& ctx, std::span<float> out) noexcept {
  SharedPlaybackState& s = *ctx.shared;
  const uint64_t channels = ctx.output_channels;
  if (!s.is_playing.load(kAcq) || s.is_paused.load(kAcq)) {
    // A seek while paused is flushed here already, so that the feeder can
    // refill from the new position before the play resumes.
    if (s.flush_requested.exchange(false, kAcqRel)) ctx.ring->discard();
    fill_zero(out);
    return;
  }
  if (s.flush_requested.exchange(false, kAcqRel)) ctx.ring->discard();
  if (s.seek_requested.load(kAcq)) {
    // The feeder has not taken the restart yet: whatever it still pushes
    // belongs to the old position.
    ctx.ring->discard();
    fill_zero(out);
    ctx.feeder->request_fill();
    return;
  }

  const uint64_t p0 = s.position.load(kAcq);
  const LoopRegion loop = s.active_loop();
  const bool awaiting_jump = s.awaiting_jump_data.load(kAcq);
  const bool awaiting_start = s.awaiting_start_data.load(kAcq);
  const bool end_of_data = s.end_of_data.load(kAcq);
  const float volume = s.volume.load(kAcq);
  const float gain = std::pow(10.0f, s.gain_db.load(kAcq) / 20.0f);

  fill_zero(out);
  const size_t n = ctx.ring->read(out);
  for (size_t i = 0; i < n; ++i) out[i] = std::min(1.0f, std::max(-1.0f, out[i] * gain)) * volume;
  const uint64_t f = channels == 0 ? 0 : n / channels;

  const bool loop_on = loop.in_effect();
  const bool planned_wrap = loop_on && p0 <= loop.end_output_frame && p0 + f > loop.end_output_frame;
  const uint64_t planned_target = planned_wrap ? wrap_target(loop, p0 + f) : 0;

  const bool empty = ctx.ring->readable() == 0;
  const bool idle = n == 0;
  // The feeder sets the end only for data after the latest restart it took, so
  // a play whose data never comes (an empty or unreadable file) ends too,
  // rather than waiting for a first frame for ever.
  bool end = end_of_data && empty && idle;
  if (loop_on) end = end && p0 > loop.end_output_frame;

  apply_fade(s, out.first(n), f, channels);

  if (awaiting_jump && f > 0) s.awaiting_jump_data.store(false, kRel);
  if (awaiting_start && f > 0) s.awaiting_start_data.store(false, kRel);

  const uint64_t before = s.position.load(kAcq);
  if (f > 0) {
    const uint64_t old = s.position.fetch_add(f, kAcqRel);
    if (planned_wrap) {
      wrap(ctx, planned_target, loop.start_file_frame);
    } else {
      // The engine may have published a new loop since the snapshot.
      const LoopRegion now = s.active_loop();
      if (now.in_effect() && p0 <= now.end_output_frame && old + f > now.end_output_frame) {
        wrap(ctx, wrap_target(now, old + f), now.start_file_frame);
      }
    }
  }

  if (s.position.load(kAcq) < before && s.silence_pending.load(kAcq)) s.silence_pending.store(false, kRel);
  if (!awaiting_jump && !awaiting_start && s.skip_silence_enabled.load(kAcq) && s.silence_pending.load(kAcq) &&
      s.position.load(kAcq) >= s.silence_start.load(kAcq) && s.silence_pending.exchange(false, kAcqRel)) {
    const uint64_t target = s.silence_end.load(kAcq);
    ctx.ring->discard();
    s.awaiting_jump_data.store(true, kRel);
    s.seek_target.store(target, kRel);
    s.seek_requested.store(true, kRel);
    s.position.store(target, kRel);
    fill_zero(out);
  }

  if (ctx.ring->readable() < 4 * out.size() || s.seek_requested.load(kAcq)) ctx.feeder->request_fill();

  if (end && !s.lookahead_active.load(kAcq)) end_play(ctx);
}

}  // namespace audio_core::playback
