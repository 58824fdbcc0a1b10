/*
 * Fills a buffer completely from a file descriptor or from memory, or reports why it could not.
 * The file version repeats pread until the buffer is full, counting the bytes as they arrive. The
 * memory version checks the whole range before it copies.
 */
#include "parser/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace audio_core::parser {

support::IoError unexpected_end_of_file() { return support::IoError::other("unexpected end of file"); }

ReadOutcome FileSource::read_exact_at(uint64_t offset, std::span<uint8_t> out) {
  // Beyond this the cast to off_t below would not keep the value.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return ReadOutcome::end_of_file();
  size_t done = 0;
  while (done < out.size()) {
    const size_t want = std::min<size_t>(out.size() - done, std::numeric_limits<int32_t>::max());
    const ssize_t n = ::pread(fd_, out.data() + done, want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadOutcome::failed(support::IoError::from_errno(errno));
    }
    // Bytes read before the end stay in `out` and in the count, so callers must go by the outcome.
    if (n == 0) return ReadOutcome::end_of_file();
    done += static_cast<size_t>(n);
    bytes_read_ += static_cast<uint64_t>(n);
  }
  return ReadOutcome::complete();
}

ReadOutcome MemorySource::read_exact_at(uint64_t offset, std::span<uint8_t> out) {
  // Subtracting after the first test avoids the overflow that offset + out.size() could have.
  if (offset > bytes_.size() || bytes_.size() - offset < out.size()) return ReadOutcome::end_of_file();
  std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
  return ReadOutcome::complete();
}

}  // namespace audio_core::parser
