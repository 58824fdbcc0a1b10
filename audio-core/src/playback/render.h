#pragma once
// The render step: fills one output buffer from the play's ring, applying
// gain, volume and fades, carrying out loop wraps and skip-silence jumps,
// asking the feeder for more and ending the play when the data runs out.
//
// It runs on the sound server's real-time thread, so it never locks,
// allocates, logs or formats text: refill requests are an atomic flag plus a
// futex wake, and events are plain records posted to a lock-free queue that an
// ordinary thread turns into page events.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "playback/events.h"
#include "playback/sample_ring.h"
#include "playback/shared_state.h"
#include "playback/wakeup.h"

namespace audio_core::playback {

// Signals between the render thread and the feeder of one play.
struct FeederSignals {
  std::atomic<bool> fill_requested{false};
  std::atomic<bool> stop{false};
  Wakeup wake;  // fill requests, stop, seek requests

  void request_fill() noexcept {
    if (!fill_requested.exchange(true, std::memory_order_acq_rel)) wake.signal();
  }
};

// The event records of one engine, drained by its event thread.
struct RtEventChannel {
  RtEventQueue queue;
  Wakeup wake;
  void post(const RtEvent& e) noexcept {
    queue.push(e);
    wake.signal();
  }
};

struct RenderContext {
  std::shared_ptr<SharedPlaybackState> shared;
  std::shared_ptr<SampleRing> ring;
  std::shared_ptr<FeederSignals> feeder;
  std::shared_ptr<RtEventChannel> events;
  uint64_t output_channels = 2;
};

// Fills `out` (interleaved frames of ctx.output_channels samples) completely.
void render(RenderContext& ctx, std::span<float> out) noexcept;

}  // namespace audio_core::playback
