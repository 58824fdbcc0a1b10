/*
 * Opens regular files without blocking and reads them through descriptors that close with their
 * owner. Both public openers go through open_regular, which examines the open descriptor rather
 * than the path, so the file checked is the file used. Failures come back as IoError values;
 * read_whole_file chains opening, status and reading, and stops at the first that fails.
 */
#include "io/file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

namespace audio_core::io {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Self-assignment would otherwise close the descriptor and then keep its number. release leaves
  // -1 in the source, so only one of the two closes it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The kernel's own file systems: their "files" are interfaces that may block a
// reader for ever or never end, whatever their type says.
bool on_kernel_file_system(int fd) {
  struct statfs fs;
  // A failed query counts as an ordinary file system, so the open goes on.
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC: return true;
    default: return false;
  }
}

tl::expected<UniqueFd, support::IoError> open_regular(const std::string& path, int flags, mode_t mode) {
  if (path.find('\0') != std::string::npos) return tl::unexpected(support::IoError::other("path contains a NUL byte"));
  int raw;
  do {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    raw = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return tl::unexpected(support::IoError::from_errno(errno));
  // Owned from here on, so each later error return closes it.
  UniqueFd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(support::IoError::from_errno(errno));
  if (!S_ISREG(st.st_mode) || on_kernel_file_system(fd.get()))
    return tl::unexpected(support::IoError::other(std::string(kNotARegularFile)));
  // Reads of a regular file then behave as usual.
  const int now = ::fcntl(fd.get(), F_GETFL);
  // Clears that one flag and keeps the others F_GETFL returned.
  if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) < 0)
    return tl::unexpected(support::IoError::from_errno(errno));
  return fd;
}

}  // namespace

tl::expected<UniqueFd, support::IoError> open_read_only(const std::string& path) {
  return open_regular(path, O_RDONLY, 0);
}

tl::expected<UniqueFd, support::IoError> open_or_create_private(const std::string& path) {
  return open_regular(path, O_RDWR | O_CREAT, 0600);
}

tl::expected<FileStatus, support::IoError> file_status(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return tl::unexpected(support::IoError::from_errno(errno));
  FileStatus status;
  status.size = static_cast<uint64_t>(st.st_size);
  // Times before 1970 are negative and would wrap to huge values in the unsigned field.
  status.modified_at = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
  return status;
}

tl::expected<size_t, support::IoError> read_fully(int fd, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // Caps one read at 2147483647 bytes; the loop fetches the remainder of a larger buffer.
    const size_t want = std::min<size_t>(out.size() - done, std::numeric_limits<int32_t>::max());
    const ssize_t n = ::read(fd, out.data() + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(support::IoError::from_errno(errno));
    }
    // The end of the file is no error: the caller sees a count below out.size().
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

tl::expected<std::vector<uint8_t>, support::IoError> read_whole_file(const std::string& path) {
  auto fd = open_read_only(path);
  if (!fd) return tl::unexpected(fd.error());
  auto status = file_status(fd->get());
  if (!status) return tl::unexpected(status.error());
  if (status->size > std::numeric_limits<size_t>::max() / 2)
    return tl::unexpected(support::IoError::other("file too large to hold in memory"));
  std::vector<uint8_t> bytes;
  try {
    // Sizing the buffer first sets the limit: bytes appended to the file after the status call are
    // not read.
    bytes.resize(static_cast<size_t>(status->size));
  } catch (const std::bad_alloc&) {
    return tl::unexpected(support::IoError::other("file too large to hold in memory"));
  }
  auto got = read_fully(fd->get(), bytes);
  if (!got) return tl::unexpected(got.error());
  bytes.resize(*got);  // a file that shrank since the status keeps what was there
  return bytes;
}

}  // namespace audio_core::io
