#pragma once
// The file layer of the header parsers: reads of exact byte ranges at an
// offset from an open file (or from memory, for tests), telling a clean end of
// file apart from a system failure. Reads loop over short reads and EINTR.
#include <cstdint>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "io/file.h"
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

using io::file_status;
using io::FileStatus;
using io::open_read_only;
using io::read_fully;
using io::UniqueFd;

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
