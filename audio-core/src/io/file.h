#pragma once
// The one way every reader opens and reads a file it did not make itself: an
// audio file, the settings, the analysis cache. Opening never waits: a FIFO, a
// device or a directory is refused at once, and so is a file of the kernel's
// own file systems (/proc, /sys), which passes for regular but can block a
// reader for ever (/proc/kmsg) or change under it. So a worker can never hang
// on a path that was dropped, listed or planted by mistake.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "support/io_error.h"

namespace audio_core::io {

// An open file descriptor, closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The detail of the error for a path that is not a regular file.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// Opens a regular file read-only. The open itself does not block, and anything
// but a regular file is refused with kNotARegularFile before a byte is read.
// A path with a NUL byte is refused: the C library would silently read a
// different, shorter path.
tl::expected<UniqueFd, support::IoError> open_read_only(const std::string& path);

// Opens a regular file for reading and writing through the same checks,
// creating it with mode 0600 when it is missing.
tl::expected<UniqueFd, support::IoError> open_or_create_private(const std::string& path);

struct FileStatus {
  uint64_t size = 0;
  uint64_t modified_at = 0;  // whole seconds since 1970; 0 before 1970
};
tl::expected<FileStatus, support::IoError> file_status(int fd);

// Reads up to out.size() bytes at the file position, looping over short reads
// and EINTR until the buffer is full or the file ends; returns the count.
tl::expected<size_t, support::IoError> read_fully(int fd, std::span<uint8_t> out);

// Reads a whole regular file into memory, never more than its size at the open
// (a file that shrank since gives what was there).
tl::expected<std::vector<uint8_t>, support::IoError> read_whole_file(const std::string& path);

}  // namespace audio_core::io
