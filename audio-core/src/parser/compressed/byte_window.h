#pragma once
// Random access to the bytes of a file or of a buffer, for the scans that
// count frames and find the MP4 "moov" atom without holding a whole file.
#include <cstdint>
#include <span>
#include <vector>

#include "parser/compressed/bytes.h"

namespace audio_core::parser::compressed {

class ByteWindow {
 public:
  virtual ~ByteWindow() = default;
  virtual uint64_t size() const = 0;
  // Bytes at `offset`: as many as are there (fewer at the end; a failed read
  // gives what came before it). The view stays valid until the next call.
  virtual Bytes read(uint64_t offset, size_t count) = 0;
};

class MemoryWindow final : public ByteWindow {
 public:
  explicit MemoryWindow(Bytes bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  Bytes read(uint64_t offset, size_t count) override;

 private:
  Bytes bytes_;
};

// Reads through a 64 KiB cache from a file descriptor it does not own.
class FileWindow final : public ByteWindow {
 public:
  FileWindow(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const override { return size_; }
  Bytes read(uint64_t offset, size_t count) override;
  bool failed() const { return failed_; }

 private:
  int fd_;
  uint64_t size_;
  uint64_t cache_offset_ = 0;
  std::vector<uint8_t> cache_;
  bool failed_ = false;
};

}  // namespace audio_core::parser::compressed
