#pragma once
// A wake-up that the render thread can give without locking or allocating: a
// futex word bumped on every signal. Waiters sleep until the word changes or
// their time-out passes, and recheck their own conditions either way.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace audio_core::playback {

class Wakeup {
 public:
  // Safe on the render thread: one atomic add and one futex wake system call.
  void signal() noexcept;
  // Sleeps until a signal after `seen` (from sequence()) or the time-out.
  void wait(uint32_t seen, std::chrono::microseconds timeout) noexcept;
  uint32_t sequence() const noexcept { return word_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> word_{0};
};

}  // namespace audio_core::playback
