#include "platform/window_geometry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io/file.h"

namespace tarn2::platform {

WindowGeometryMap read_window_geometry(const std::filesystem::path& file) {
  // Through the regular-file door, so that no FIFO in its place holds the start.
  auto bytes = audio_core::io::read_whole_file(file.string());
  if (!bytes) return {};
  auto windows = support::read_from_text<WindowGeometryMap>(std::string(bytes->begin(), bytes->end()));
  if (!windows) return {};
  return std::move(*windows);
}

tl::expected<void, support::IoError> write_window_geometry(const std::filesystem::path& file,
                                                           const WindowGeometryMap& windows) {
  const std::string text = support::write_pretty(windows);
  const std::filesystem::path temp = file.string() + kTemporarySuffix;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(support::IoError::from_errno(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return tl::unexpected(support::IoError::from_errno(error));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return tl::unexpected(support::IoError::from_errno(error));
  }
  return {};
}

Size2 restored_size(const WindowGeometry& saved, Size2 fallback, std::optional<Size2> minimum) {
  if (saved.width == 0 || saved.height == 0) return fallback;
  Size2 size{saved.width, saved.height};
  if (minimum) {
    size.width = std::max(size.width, minimum->width);
    size.height = std::max(size.height, minimum->height);
  }
  return size;
}

}  // namespace tarn2::platform
