/*
 * Loads and stores the map of window places as JSON text, and picks the size a window opens at.
 * Reading turns a failure into an empty map, while writing reports it. A write builds the whole
 * text first, fills a temporary in the target's own folder and renames it over the target as the
 * last step.
 */
#include "platform/window_geometry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io/file.h"
#include "support/temporary_files.h"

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
  // A bare file name has an empty parent path, which open() would refuse.
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const std::string name = file.filename().string();
  // Held open so that the temporary, the rename and the removal all refer to the same folder, even
  // if its path changes meanwhile.
  const audio_core::io::UniqueFd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return tl::unexpected(support::IoError::from_errno(errno));
  auto temp = support::create_temporary(folder.get(), name);
  if (!temp) return tl::unexpected(temp.error());
  const auto failed = [&](int error) {
    ::unlinkat(folder.get(), temp->name.c_str(), 0);
    return tl::unexpected(support::IoError::from_errno(error));
  };
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(temp->fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close() may change errno.
      const int error = errno;
      ::close(temp->fd);
      return failed(error);
    }
    // write() may take fewer bytes than asked for; the next round goes on from here.
    done += static_cast<size_t>(n);
  }
  if (::close(temp->fd) != 0) return failed(errno);
  if (::renameat(folder.get(), temp->name.c_str(), folder.get(), name.c_str()) != 0) return failed(errno);
  return {};
}

Size2 restored_size(const WindowGeometry& saved, Size2 fallback, std::optional<Size2> minimum) {
  // One zero side is enough, so 800x0 gives the fallback, which is not raised to the minimum.
  if (saved.width == 0 || saved.height == 0) return fallback;
  Size2 size{saved.width, saved.height};
  if (minimum) {
    // Each side is raised alone: 300x900 with a minimum of 400x300 opens at 400x900.
    size.width = std::max(size.width, minimum->width);
    size.height = std::max(size.height, minimum->height);
  }
  return size;
}

}  // namespace tarn2::platform
