/*
 * Serves byte ranges from three cached windows of one file. A read goes to the head, tail or block
 * cache, and fill loads that cache when the range is not in it, charging what arrived to one
 * shared budget. The returned span points into a cache, so use it before the next read.
 */
#include "io/probe_reader.h"

#include <algorithm>

namespace audio_core::io {
namespace {
constexpr size_t kBlock = 64 * 1024;
}

void ProbeReader::fill(Cache& cache, uint64_t offset, size_t count) {
  const uint64_t left = budget_ > bytes_read_ ? budget_ - bytes_read_ : 0;
  const size_t allowed = static_cast<size_t>(std::min<uint64_t>(count, left));
  // With 100 bytes of budget left, a 64 KiB fill asks for 100 and is marked as over budget.
  if (allowed < count) over_budget_ = true;
  cache.offset = offset;
  cache.bytes.resize(allowed);
  // The second resize drops the bytes that did not arrive, so covers and view see real data only.
  cache.bytes.resize(pread_fully(fd_, cache.bytes.data(), allowed, offset, read_error_));
  bytes_read_ += cache.bytes.size();
}

std::span<const uint8_t> ProbeReader::read(uint64_t offset, size_t count) {
  if (offset >= size_) return {};
  count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  const uint64_t head_size = std::min<uint64_t>(size_, kHeadWindow);
  const uint64_t tail_start = size_ > kTailWindow ? size_ - kTailWindow : 0;
  if (offset + count <= head_size) {
    if (head_.bytes.empty()) fill(head_, 0, static_cast<size_t>(head_size));
    // A head cut short by the budget or a failed read falls through to the block.
    if (head_.covers(offset, count)) return head_.view(offset, count);
  } else if (offset >= tail_start && tail_start >= head_size) {
    if (tail_.bytes.empty()) fill(tail_, tail_start, static_cast<size_t>(size_ - tail_start));
    if (tail_.covers(offset, count)) return tail_.view(offset, count);
  }
  if (!block_.covers(offset, count)) {
    const uint64_t want = std::min<uint64_t>(std::max(count, kBlock), size_ - offset);
    fill(block_, offset, static_cast<size_t>(want));
  }
  // A short fill gives what arrived.
  if (offset - block_.offset >= block_.bytes.size()) return {};
  return block_.view(offset,
                     std::min<size_t>(count, block_.bytes.size() - static_cast<size_t>(offset - block_.offset)));
}

}  // namespace audio_core::io
