#pragma once
// The ring of interleaved output samples between one feeder (the only writer)
// and the render thread (the only reader). Lock-free: each side owns one
// counter; the counters only grow, so fill = write - read. The reader may also
// drop everything written so far (a flush) by moving its counter to the
// writer's.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace audio_core::playback {

class SampleRing {
 public:
  explicit SampleRing(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)), data_(new float[capacity_]) {}

  size_t capacity() const { return capacity_; }
  size_t readable() const {
    return static_cast<size_t>(write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
  }
  size_t writable() const { return capacity_ - readable(); }

  // Producer: copies as many samples as fit; returns how many.
  size_t write(std::span<const float> samples) {
    const uint64_t w = write_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    const size_t n = std::min(samples.size(), capacity_ - static_cast<size_t>(w - r));
    copy_in(w, samples.data(), n);
    write_.store(w + n, std::memory_order_release);
    return n;
  }

  // Consumer: copies up to dest.size() samples out; returns how many.
  size_t read(std::span<float> dest) {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t w = write_.load(std::memory_order_acquire);
    const size_t n = std::min(dest.size(), static_cast<size_t>(w - r));
    const size_t at = static_cast<size_t>(r % capacity_);
    const size_t first = std::min(n, capacity_ - at);
    std::memcpy(dest.data(), data_.get() + at, first * sizeof(float));
    std::memcpy(dest.data() + first, data_.get(), (n - first) * sizeof(float));
    read_.store(r + n, std::memory_order_release);
    return n;
  }

  // Consumer: drops every sample written so far.
  void discard() { read_.store(write_.load(std::memory_order_acquire), std::memory_order_release); }

 private:
  void copy_in(uint64_t w, const float* src, size_t n) {
    const size_t at = static_cast<size_t>(w % capacity_);
    const size_t first = std::min(n, capacity_ - at);
    std::memcpy(data_.get() + at, src, first * sizeof(float));
    std::memcpy(data_.get(), src + first, (n - first) * sizeof(float));
  }

  size_t capacity_;
  std::unique_ptr<float[]> data_;
  alignas(64) std::atomic<uint64_t> write_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
};

}  // namespace audio_core::playback
