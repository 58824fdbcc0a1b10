#pragma once
// Random access to the bytes of a file or of a buffer, for the readers that
// look at a few places of a file (the head, the tail, an atom wherever it
// lies) and for the scans that count frames without holding a whole file.
#include <cstdint>
#include <span>
#include <vector>

namespace audio_core::io {

class ByteWindow {
 public:
  virtual ~ByteWindow() = default;
  virtual uint64_t size() const = 0;
  // Bytes at `offset`: as many as are there (fewer at the end; a failed read
  // gives what came before it). The view stays valid until the next call.
  virtual std::span<const uint8_t> read(uint64_t offset, size_t count) = 0;
};

class MemoryWindow final : public ByteWindow {
 public:
  explicit MemoryWindow(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  std::span<const uint8_t> read(uint64_t offset, size_t count) override;

 private:
  std::span<const uint8_t> bytes_;
};

// Streams a file front to back (or anywhere) through one 64 KiB block, for
// scans that may visit every byte; memory stays one block whatever the size.
// Reads from a file descriptor it does not own.
class FileWindow final : public ByteWindow {
 public:
  FileWindow(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const override { return size_; }
  std::span<const uint8_t> read(uint64_t offset, size_t count) override;
  bool failed() const { return error_ != 0; }
  // The errno of the first failed read, 0 while none failed.
  int error() const { return error_; }

 private:
  int fd_;
  uint64_t size_;
  uint64_t cache_offset_ = 0;
  std::vector<uint8_t> cache_;
  int error_ = 0;
};

// Reads `count` bytes at `offset` with pread, looping over short reads and
// EINTR; returns how many arrived (fewer at the end of the file or on an
// error, whose errno goes to `error` unless one is there already).
size_t pread_fully(int fd, uint8_t* out, size_t count, uint64_t offset, int& error);

}  // namespace audio_core::io
