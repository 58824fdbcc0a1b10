/*
 * Serves byte ranges at any offset, straight from a borrowed buffer or from a file through one
 * cached block, which pread_fully refills when a request falls outside it.
 */
#include "io/byte_window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace audio_core::io {
namespace {
constexpr size_t kCacheSize = 64 * 1024;
}

size_t pread_fully(int fd, uint8_t* out, size_t count, uint64_t offset, int& error) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && error == 0) error = errno;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::span<const uint8_t> MemoryWindow::read(uint64_t offset, size_t count) {
  if (offset >= bytes_.size()) return {};
  return bytes_.subspan(static_cast<size_t>(offset), std::min<uint64_t>(count, bytes_.size() - offset));
}

std::span<const uint8_t> FileWindow::read(uint64_t offset, size_t count) {
  if (offset >= size_) return {};
  count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  const bool cached = offset >= cache_offset_ && offset + count <= cache_offset_ + cache_.size();
  if (!cached) {
    // A miss reads ahead up to 64 KiB, or more if asked: in a 100000-byte file, 10 bytes at 90000
    // load 10000, and a later read at 95000 is served from the cache.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(count, kCacheSize), size_ - offset));
    cache_.resize(want);
    cache_.resize(pread_fully(fd_, cache_.data(), want, offset, error_));
    cache_offset_ = offset;
  }
  const size_t start = static_cast<size_t>(offset - cache_offset_);
  // A refill cut short may hold fewer bytes than asked, or none, so the view shrinks to match.
  const size_t have = cache_.size() > start ? std::min(count, cache_.size() - start) : 0;
  return std::span<const uint8_t>(cache_).subspan(start, have);
}

}  // namespace audio_core::io
