#pragma once
// The reader a header probe looks at a file through. A header needs the first
// bytes (tags, stream headers), the last ones (trailing tags, the last Ogg
// page) and now and then one structure in between (an MP4 "moov" after the
// sample data); it never needs the whole file. The head and tail windows are
// read once and kept, any other read goes through one block, and all reads
// together stop at a budget, so a probe of a 2 GB file costs what a probe of a
// small one costs, and a decoder library that would wander through the data
// is cut short instead of reading it all.
#include <cstdint>
#include <span>
#include <vector>

#include "io/byte_window.h"

namespace audio_core::io {

class ProbeReader final : public ByteWindow {
 public:
  static constexpr size_t kHeadWindow = 64 * 1024;
  static constexpr size_t kTailWindow = 128 * 1024;

  // Reads from `fd` (not owned) of `size` bytes, at most `budget` bytes in all.
  ProbeReader(int fd, uint64_t size, uint64_t budget) : fd_(fd), size_(size), budget_(budget) {}
  uint64_t size() const override { return size_; }
  std::span<const uint8_t> read(uint64_t offset, size_t count) override;

  // Bytes taken from the file so far.
  uint64_t bytes_read() const { return bytes_read_; }
  // The errno of the first failed read, 0 while none failed.
  int read_error() const { return read_error_; }
  // The budget ran out before a read was complete.
  bool over_budget() const { return over_budget_; }

 private:
  struct Cache {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
    bool covers(uint64_t at, size_t count) const {
      return at >= offset && at - offset <= bytes.size() && bytes.size() - (at - offset) >= count;
    }
    std::span<const uint8_t> view(uint64_t at, size_t count) const {
      return std::span<const uint8_t>(bytes).subspan(static_cast<size_t>(at - offset), count);
    }
  };
  void fill(Cache& cache, uint64_t offset, size_t count);

  int fd_;
  uint64_t size_;
  uint64_t budget_;
  uint64_t bytes_read_ = 0;
  int read_error_ = 0;
  bool over_budget_ = false;
  Cache head_;
  Cache tail_;
  Cache block_;
};

}  // namespace audio_core::io
