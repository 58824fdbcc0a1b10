#pragma once
// Byte outputs for the writers: a sink that only appends (enough for metadata
// chunks) and a seekable output (the streaming writers patch their size fields
// at the end). A buffered file and an in-memory buffer implement both.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "support/io_error.h"

namespace audio_core::encoder {

using IoResult = tl::expected<void, support::IoError>;

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual IoResult write(std::span<const uint8_t> bytes) = 0;
  IoResult write(std::string_view bytes) {
    return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
};

class SeekableOutput : public ByteSink {
 public:
  virtual IoResult flush() = 0;
  virtual IoResult seek(uint64_t offset) = 0;
  virtual IoResult seek_to_end() = 0;
};

// A file written through an 8,192-byte buffer. Dropping it flushes what is
// still buffered (errors ignored) and closes the file.
class BufferedFileOutput final : public SeekableOutput {
 public:
  static constexpr size_t kBufferSize = 8192;

  // Creates (or truncates) the file.
  static tl::expected<std::unique_ptr<BufferedFileOutput>, support::IoError> create(const std::filesystem::path& path);
  // Takes over a file the caller opened for writing (and closes it when dropped).
  static std::unique_ptr<BufferedFileOutput> adopt(int fd);
  ~BufferedFileOutput() override;
  BufferedFileOutput(const BufferedFileOutput&) = delete;
  BufferedFileOutput& operator=(const BufferedFileOutput&) = delete;

  using ByteSink::write;
  IoResult write(std::span<const uint8_t> bytes) override;
  IoResult flush() override;
  IoResult seek(uint64_t offset) override;
  IoResult seek_to_end() override;
  // Flushes the buffer and then the file's data to the disk.
  IoResult sync();

 private:
  explicit BufferedFileOutput(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
  IoResult write_all(const uint8_t* data, size_t size);

  int fd_;
  std::vector<uint8_t> buffer_;
};

// A growable byte buffer with a write position; writing past the end extends it.
class MemoryOutput final : public SeekableOutput {
 public:
  using ByteSink::write;
  IoResult write(std::span<const uint8_t> bytes) override;
  IoResult flush() override { return {}; }
  IoResult seek(uint64_t offset) override;
  IoResult seek_to_end() override;
  const std::vector<uint8_t>& bytes() const { return data_; }
  std::vector<uint8_t> take() { return std::move(data_); }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

// Writes through to an output owned elsewhere, for writers that take ownership
// of their output while the caller keeps it.
class BorrowedOutput final : public SeekableOutput {
 public:
  explicit BorrowedOutput(SeekableOutput& to) : to_(to) {}
  using ByteSink::write;
  IoResult write(std::span<const uint8_t> bytes) override { return to_.write(bytes); }
  IoResult flush() override { return to_.flush(); }
  IoResult seek(uint64_t offset) override { return to_.seek(offset); }
  IoResult seek_to_end() override { return to_.seek_to_end(); }

 private:
  SeekableOutput& to_;
};

// Appends to a caller's byte vector.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& out) : out_(out) {}
  using ByteSink::write;
  IoResult write(std::span<const uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return {};
  }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace audio_core::encoder
