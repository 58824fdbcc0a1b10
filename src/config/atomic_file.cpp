#include "config/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "io/file.h"
#include "support/temporary_files.h"

namespace tarn2::config {

namespace {

tl::unexpected<support::IoError> os_error(int error_number) {
  return tl::unexpected(support::IoError::from_errno(error_number));
}

// Owns the temporary file, in the folder held as `dir_fd`, until it has taken
// the target's place.
class TempFile {
 public:
  TempFile(int dir_fd, support::CreatedTemporary created)
      : dir_fd_(dir_fd), name_(std::move(created.name)), fd_(created.fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  IoStatus close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return os_error(errno);
    return {};
  }
  void commit() { committed_ = true; }

 private:
  int dir_fd_;
  std::string name_;
  int fd_ = -1;
  bool committed_ = false;
};

IoStatus write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return tl::unexpected(support::IoError::other("failed to write whole buffer"));
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

size_t remove_leftover_temporaries(int dir_fd, const std::string& name, std::chrono::seconds min_age) {
  return support::remove_stale_temporaries(dir_fd, name, min_age);
}

IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view content,
                               const std::function<IoStatus()>& before_rename, NewFileMode new_file_mode) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string name = path.filename().string();
  // The folder is held for the steps relative to it; opened as a path only, so
  // that a folder the user may write to but not list still takes saves.
  const audio_core::io::UniqueFd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return os_error(errno);
  remove_leftover_temporaries(folder.get(), name);
  auto created = support::create_temporary(folder.get(), name);
  if (!created) return tl::unexpected(created.error());
  TempFile temp(folder.get(), std::move(*created));

  mode_t mode = new_file_mode == NewFileMode::Private ? 0600 : (0666 & ~support::process_umask());
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
  if (::fchmod(temp.fd(), mode) != 0) return os_error(errno);

  if (auto s = write_all(temp.fd(), content); !s) return s;
  if (::fsync(temp.fd()) != 0) return os_error(errno);
  if (auto s = temp.close(); !s) return s;
  if (before_rename) {
    if (auto s = before_rename(); !s) return s;
  }
  if (::renameat(folder.get(), temp.name().c_str(), folder.get(), name.c_str()) != 0) return os_error(errno);
  temp.commit();
  // The rename is durable only once the folder's entry is on disk too. The file
  // has already been replaced at this point, so a failure here changes nothing
  // the caller could act on.
  const int listing = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing >= 0) {
    ::fsync(listing);
    ::close(listing);
  }
  return {};
}

}  // namespace tarn2::config
