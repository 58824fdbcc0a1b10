#include "playback/wakeup.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace audio_core::playback {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

void Wakeup::signal() noexcept {
  word_.fetch_add(1, std::memory_order_acq_rel);
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void Wakeup::wait(uint32_t seen, std::chrono::microseconds timeout) noexcept {
  if (word_.load(std::memory_order_acquire) != seen) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
  ts.tv_nsec = static_cast<long>((timeout.count() % 1000000) * 1000);
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
}

}  // namespace audio_core::playback
