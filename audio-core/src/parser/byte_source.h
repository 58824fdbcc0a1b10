#pragma once
// The file layer of the header parsers: reads of exact byte ranges at an
// offset from an open file (or from memory, for tests), telling a clean end of
// file apart from a system failure. Reads loop over short reads and EINTR.
#include <cstdint>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "support/io_error.h"

namespace audio_core::parser {

struct ReadOutcome {
  enum class Kind { Complete, EndOfFile, Failed };
  Kind kind = Kind::Complete;
  support::IoError error;  // Failed only

  static ReadOutcome complete() { return {}; }
  static ReadOutcome end_of_file() { return {Kind::EndOfFile, {}}; }
  static ReadOutcome failed(support::IoError e) { return {Kind::Failed, std::move(e)}; }
};

// What an end of file looks like where it counts as an I/O failure.
support::IoError unexpected_end_of_file();

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `out` with the bytes at `offset`; EndOfFile when fewer are there.
  virtual ReadOutcome read_exact_at(uint64_t offset, std::span<uint8_t> out) = 0;
};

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

// Opens a file read-only. A path with a NUL byte is refused: the C library
// would silently read a different, shorter path.
tl::expected<UniqueFd, support::IoError> open_read_only(const std::string& path);

struct FileStatus {
  uint64_t size = 0;
  uint64_t modified_at = 0;  // whole seconds since 1970; 0 before 1970
};
tl::expected<FileStatus, support::IoError> file_status(int fd);

// Reads up to out.size() bytes at the file position, looping over short reads
// and EINTR until the buffer is full or the file ends; returns the count.
tl::expected<size_t, support::IoError> read_fully(int fd, std::span<uint8_t> out);

class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ReadOutcome read_exact_at(uint64_t offset, std::span<uint8_t> out) override;
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  int fd_;
  uint64_t bytes_read_ = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  ReadOutcome read_exact_at(uint64_t offset, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace audio_core::parser
