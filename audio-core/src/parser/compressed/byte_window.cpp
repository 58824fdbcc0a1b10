/*
 * Gives views of byte ranges, clamped to the data, from memory or from a file. The file version
 * keeps one block and refills it when a range is not wholly inside. That refill replaces the
 * block, so earlier views must no longer be used.
 */
#include "parser/compressed/byte_window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace audio_core::parser::compressed {
namespace {
constexpr size_t kCacheSize = 64 * 1024;
}

Bytes MemoryWindow::read(uint64_t offset, size_t count) {
  if (offset >= bytes_.size()) return {};
  return bytes_.subspan(static_cast<size_t>(offset), std::min<uint64_t>(count, bytes_.size() - offset));
}

Bytes FileWindow::read(uint64_t offset, size_t count) {
  if (offset >= size_) return {};
  count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  const bool cached = offset >= cache_offset_ && offset + count <= cache_offset_ + cache_.size();
  if (!cached) {
    // Reading at least 64 KiB lets small reads that follow nearby come from the cache.
    cache_.resize(std::max(count, kCacheSize));
    size_t done = 0;
    while (done < cache_.size()) {
      const ssize_t n = ::pread(fd_, cache_.data() + done, cache_.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // The failure is remembered, but bytes that arrived before it are still served.
      if (n < 0) failed_ = true;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    cache_.resize(done);
    cache_offset_ = offset;
  }
  const size_t start = static_cast<size_t>(offset - cache_offset_);
  // After a short read the view may be shorter than count, or empty.
  const size_t have = cache_.size() > start ? std::min(count, cache_.size() - start) : 0;
  return Bytes(cache_).subspan(start, have);
}

}  // namespace audio_core::parser::compressed
