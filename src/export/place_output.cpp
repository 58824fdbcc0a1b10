#include "export/place_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <array>
#include <cerrno>
#include <string>

#include "io/file.h"

namespace tarn2::exporting {

namespace fs = std::filesystem;

namespace {

using support::IoError;

using Fd = audio_core::io::UniqueFd;

std::string random_suffix() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 8) + std::string(text + 9, 4);
}

fs::path staging_name(const fs::path& folder) { return folder / (".tarn2-export-" + random_suffix() + ".part"); }

tl::expected<void, IoError> sync_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return tl::unexpected(IoError::from_errno(errno));
  if (::fsync(fd.get()) != 0) return tl::unexpected(IoError::from_errno(errno));
  return {};
}

tl::expected<void, IoError> copy_contents(const fs::path& from, const fs::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return tl::unexpected(IoError::from_errno(errno));
  // O_EXCL: the staging name is ours alone, never someone else's file or link.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (out.get() < 0) return tl::unexpected(IoError::from_errno(errno));
  std::array<char, 1 << 16> buffer{};
  while (true) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(IoError::from_errno(errno));
      }
      done += w;
    }
  }
  if (::fsync(out.get()) != 0) return tl::unexpected(IoError::from_errno(errno));
  if (::close(out.release()) != 0) return tl::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace

tl::expected<StagedFile, IoError> StagedFile::stage(const fs::path& finished, const fs::path& destination_folder) {
  const fs::path staged = staging_name(destination_folder);
  if (::renameat2(AT_FDCWD, finished.c_str(), AT_FDCWD, staged.c_str(), RENAME_NOREPLACE) == 0) {
    StagedFile file(staged);
    if (auto synced = sync_file(staged); !synced) return tl::unexpected(synced.error());
    return file;
  }
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) return tl::unexpected(IoError::from_errno(errno));
  auto copied = copy_contents(finished, staged);
  if (!copied) {
    ::unlink(staged.c_str());
    return tl::unexpected(copied.error());
  }
  return StagedFile(staged);
}

StagedFile::StagedFile(StagedFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

StagedFile::~StagedFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

tl::expected<Placed, IoError> StagedFile::place(const fs::path& target, PlaceMode mode) {
  if (mode == PlaceMode::Replace) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return tl::unexpected(IoError::from_errno(errno));
    path_.clear();
    return Placed::Done;
  }
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    path_.clear();
    return Placed::Done;
  }
  if (errno == EEXIST) return Placed::TargetExists;
  if (errno != EINVAL && errno != ENOSYS) return tl::unexpected(IoError::from_errno(errno));
  // File systems without the no-replace rename: a hard link fails on an existing name.
  if (::link(path_.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return Placed::TargetExists;
    return tl::unexpected(IoError::from_errno(errno));
  }
  ::unlink(path_.c_str());
  path_.clear();
  return Placed::Done;
}

}  // namespace tarn2::exporting
