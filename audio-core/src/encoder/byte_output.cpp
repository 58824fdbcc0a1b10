/*
 * Collects small writes in a buffer that goes to the file descriptor in large pieces, while the
 * in-memory output edits a vector at a movable position. The descriptor's offset lags behind by
 * the bytes still buffered, so seeking and syncing flush first.
 */
#include "encoder/byte_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace audio_core::encoder {

tl::expected<std::unique_ptr<BufferedFileOutput>, support::IoError> BufferedFileOutput::create(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(support::IoError::from_errno(errno));
  return std::unique_ptr<BufferedFileOutput>(new BufferedFileOutput(fd));
}

std::unique_ptr<BufferedFileOutput> BufferedFileOutput::adopt(int fd) {
  return std::unique_ptr<BufferedFileOutput>(new BufferedFileOutput(fd));
}

IoResult BufferedFileOutput::sync() {
  if (auto ok = flush(); !ok) return ok;
  if (::fsync(fd_) != 0) return tl::unexpected(support::IoError::from_errno(errno));
  return {};
}

BufferedFileOutput::~BufferedFileOutput() {
  (void)flush();
  ::close(fd_);
}

// One call to write may take only part of the data, so the loop advances by what was accepted. An
// interrupting signal is no failure and the call is repeated.
IoResult BufferedFileOutput::write_all(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(support::IoError::from_errno(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

IoResult BufferedFileOutput::write(std::span<const uint8_t> bytes) {
  // With 8000 bytes buffered, 300 more would make 8300, so the 8000 go out and the 300 start a new
  // buffer. Flushing first keeps the order when a block of 8192 or more bypasses the buffer.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto ok = flush(); !ok) return ok;
    if (bytes.size() >= kBufferSize) return write_all(bytes.data(), bytes.size());
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

IoResult BufferedFileOutput::flush() {
  if (buffer_.empty()) return {};
  auto ok = write_all(buffer_.data(), buffer_.size());
  buffer_.clear();  // what failed to go out is dropped, as a closed file would
  return ok;
}

IoResult BufferedFileOutput::seek(uint64_t offset) {
  if (auto ok = flush(); !ok) return ok;
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
    return tl::unexpected(support::IoError::from_errno(errno));
  return {};
}

IoResult BufferedFileOutput::seek_to_end() {
  if (auto ok = flush(); !ok) return ok;
  if (::lseek(fd_, 0, SEEK_END) < 0) return tl::unexpected(support::IoError::from_errno(errno));
  return {};
}

IoResult MemoryOutput::write(std::span<const uint8_t> bytes) {
  // Overwrites first, then extends: 4 bytes at position 8 of 10 replace two and add two.
  if (pos_ + bytes.size() > data_.size()) data_.resize(pos_ + bytes.size());
  std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ += bytes.size();
  return {};
}

IoResult MemoryOutput::seek(uint64_t offset) {
  // Seeking past the end fills the gap with zeros.
  if (offset > data_.size()) data_.resize(static_cast<size_t>(offset));
  pos_ = static_cast<size_t>(offset);
  return {};
}

IoResult MemoryOutput::seek_to_end() {
  pos_ = data_.size();
  return {};
}

}  // namespace audio_core::encoder
