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

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<UniqueFd, support::IoError> open_read_only(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return tl::unexpected(support::IoError::other("path contains a NUL byte"));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(support::IoError::from_errno(errno));
  return UniqueFd(fd);
}

tl::expected<FileStatus, support::IoError> file_status(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return tl::unexpected(support::IoError::from_errno(errno));
  FileStatus status;
  status.size = static_cast<uint64_t>(st.st_size);
  status.modified_at = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
  return status;
}

tl::expected<size_t, support::IoError> read_fully(int fd, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const size_t want = std::min<size_t>(out.size() - done, std::numeric_limits<int32_t>::max());
    const ssize_t n = ::read(fd, out.data() + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(support::IoError::from_errno(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

ReadOutcome FileSource::read_exact_at(uint64_t offset, std::span<uint8_t> out) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return ReadOutcome::end_of_file();
  size_t done = 0;
  while (done < out.size()) {
    const size_t want = std::min<size_t>(out.size() - done, std::numeric_limits<int32_t>::max());
    const ssize_t n = ::pread(fd_, out.data() + done, want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadOutcome::failed(support::IoError::from_errno(errno));
    }
    if (n == 0) return ReadOutcome::end_of_file();
    done += static_cast<size_t>(n);
    bytes_read_ += static_cast<uint64_t>(n);
  }
  return ReadOutcome::complete();
}

ReadOutcome MemorySource::read_exact_at(uint64_t offset, std::span<uint8_t> out) {
  if (offset > bytes_.size() || bytes_.size() - offset < out.size()) return ReadOutcome::end_of_file();
  std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
  return ReadOutcome::complete();
}

}  // namespace audio_core::parser
