#include "config/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/stale_files.h"

namespace tarn2::config {

namespace {

tl::unexpected<support::IoError> os_error(int error_number) {
  return tl::unexpected(support::IoError::from_errno(error_number));
}

// Owns the temporary file until it has taken the target's place.
class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  IoStatus close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return os_error(errno);
    return {};
  }
  void commit() { committed_ = true; }

 private:
  std::string path_;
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

// The rename is durable only once the folder's entry is on disk too. The file
// has already been replaced at this point, so a failure here changes nothing
// the caller could act on.
void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The characters mkostemp fills in (its template ends in six X).
constexpr size_t kTemporaryRandomLength = 6;

void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& name) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  remove_leftover_temporaries(fd, name);
  ::close(fd);
}

}  // namespace

size_t remove_leftover_temporaries(int dir_fd, const std::string& name, std::chrono::seconds min_age) {
  return support::remove_stale_temporaries(dir_fd, "." + name + ".", kTemporaryRandomLength, "", min_age);
}

IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view content,
                               const std::function<IoStatus()>& before_rename, NewFileMode new_file_mode) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  remove_stale_temporaries(dir, path.filename().string());
  const std::string pattern = (dir / std::string(".").append(path.filename().string()).append(".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return os_error(errno);
  TempFile temp(name.data(), fd);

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
  if (::rename(temp.path().c_str(), path.c_str()) != 0) return os_error(errno);
  temp.commit();
  sync_directory(dir);
  return {};
}

}  // namespace tarn2::config
