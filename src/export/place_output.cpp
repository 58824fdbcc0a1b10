/*
 * Opens destination folders by descriptor and moves finished files into them under their final
 * names. open_chosen gives the root, below walks down from it one piece at a time, and stage
 * creates a file in the folder reached. The caller writes through the staged file's descriptor and
 * then calls place, which sets the permissions and renames. A non-empty name_ means that the
 * staged name still has to be dealt with: place clears it on success, and the destructor unlinks
 * whatever is left.
 */
#include "export/place_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/temporary_files.h"

namespace tarn2::exporting {

namespace fs = std::filesystem;

namespace {

using support::IoError;
using Fd = audio_core::io::UniqueFd;

tl::unexpected<IoError> os_error(int e) { return tl::unexpected(IoError::from_errno(e)); }

// One folder below `parent`, never through a link.
tl::expected<Fd, IoError> open_below(int parent, const std::string& piece, DestinationFolder::Create create) {
  // O_NOFOLLOW guards just the last component of a path, which is why each call is given a single
  // piece.
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd fd(::openat(parent, piece.c_str(), kFlags));
  if (fd.get() >= 0) return fd;
  if (errno != ENOENT || create == DestinationFolder::Create::No) return os_error(errno);
  // EEXIST is accepted because someone else may create the folder between the two calls. The
  // second open uses the same flags, so a link put there instead still fails.
  if (::mkdirat(parent, piece.c_str(), 0777) != 0 && errno != EEXIST) return os_error(errno);
  Fd made(::openat(parent, piece.c_str(), kFlags));
  if (made.get() < 0) return os_error(errno);
  return made;
}

}  // namespace

// The root must exist already; a missing one is returned as an error and is not created.
HeldFolder DestinationFolder::open_chosen(const fs::path& root) {
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  return DestinationFolder(std::move(fd));
}

// Expects a subdir that passed checked_subdir, since ".." is not filtered out here.
HeldFolder DestinationFolder::below(std::string_view subdir, Create create) const {
  // A descriptor of our own, so that the result outlives this folder.
  Fd fd(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  size_t start = 0;
  while (start < subdir.size()) {
    const size_t slash = subdir.find('/', start);
    const size_t end = slash == std::string_view::npos ? subdir.size() : slash;
    const std::string piece(subdir.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    auto next = open_below(fd.get(), piece, create);
    if (!next) return tl::unexpected(next.error());
    // The next piece is now looked up inside the folder just opened, not from the root again.
    fd = std::move(*next);
  }
  return DestinationFolder(std::move(fd));
}

HeldFolder DestinationFolder::open(const fs::path& root, std::string_view subdir, Create create) {
  auto chosen = open_chosen(root);
  if (!chosen) return chosen;
  // The result has its own descriptor, so it stays usable after chosen goes out of scope.
  return chosen->below(subdir, create);
}

HeldFolder find_below(const HeldFolder& chosen, std::string_view subdir, DestinationFolder::Create create) {
  // Passes on the original opening error, so each file bound for that folder can report the real
  // cause.
  if (!chosen) return tl::unexpected(chosen.error());
  return chosen->below(subdir, create);
}

tl::expected<StagedFile, IoError> DestinationFolder::stage() const {
  // Created exclusively: the staged name is ours alone, never someone else's file or link.
  auto created = support::create_temporary(fd_.get(), kStagedOwner);
  if (!created) return tl::unexpected(created.error());
  return StagedFile(fd_.get(), std::move(created->name), Fd(created->fd));
}

void DestinationFolder::remove_stale_staged_files() const {
  support::remove_stale_temporaries(fd_.get(), kStagedOwner);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_fd_(other.dir_fd_), name_(std::move(other.name_)), fd_(std::move(other.fd_)) {
  // A moved-from string may still hold text, and the destructor of the old object would then
  // unlink the file that the new one owns.
  other.name_.clear();
}

StagedFile::~StagedFile() {
  if (!name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
}

// With a umask of 022 the file ends up as 0666 & ~022 = 0644. On an error or TargetExists name_
// stays set, so the caller can try another target or drop the file.
tl::expected<Placed, IoError> StagedFile::place(const std::string& target, PlaceMode mode) {
  // Private while partial; the finished file gets what any new file of the user gets.
  if (::fchmodat(dir_fd_, name_.c_str(), 0666 & ~support::process_umask(), 0) != 0) return os_error(errno);
  if (mode == PlaceMode::Replace) {
    // Both names lie in the same folder, so the rename swaps the file in at once, with no moment
    // at which the target is missing or half written.
    if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) return os_error(errno);
    name_.clear();
    return Placed::Done;
  }
  // The kernel tests for the target and renames in one step; a separate check beforehand would
  // leave a gap in which another file could appear.
  if (::renameat2(dir_fd_, name_.c_str(), dir_fd_, target.c_str(), RENAME_NOREPLACE) == 0) {
    name_.clear();
    return Placed::Done;
  }
  if (errno == EEXIST) return Placed::TargetExists;
  // EINVAL and ENOSYS mean that the flag or the call is not supported, which the link below can
  // work around. Other errors are final.
  if (errno != EINVAL && errno != ENOSYS) return os_error(errno);
  // File systems without the no-replace rename: a hard link fails on an existing name.
  if (::linkat(dir_fd_, name_.c_str(), dir_fd_, target.c_str(), 0) != 0) {
    if (errno == EEXIST) return Placed::TargetExists;
    return os_error(errno);
  }
  ::unlinkat(dir_fd_, name_.c_str(), 0);
  // The file already has its target name from the link, so the destructor has nothing left to
  // remove.
  name_.clear();
  return Placed::Done;
}

}  // namespace tarn2::exporting
