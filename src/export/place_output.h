#pragma once
// Writing a file into its destination folder without ever exposing a partial
// file there, and without a path being looked up again once the folder is
// chosen: the folder is held open, the file is staged inside it under a name of
// our own (created exclusively, private while it is written), flushed to disk,
// then renamed into place, every step relative to the held folder. A folder
// swapped for a link meanwhile cannot redirect the write. Without replacing, an
// existing file is never touched.
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "io/file.h"
#include "support/io_error.h"

namespace tarn2::exporting {

enum class PlaceMode { Replace, KeepExisting };

enum class Placed { Done, TargetExists };

// Staged files take our temporaries' marked name (support/temporary_files.h)
// with this owner.
inline constexpr std::string_view kStagedOwner = "export";

class StagedFile;

class DestinationFolder;
using HeldFolder = tl::expected<DestinationFolder, support::IoError>;

class DestinationFolder {
 public:
  enum class Create { No, Missing };

  // Opens `root`, the chosen output folder as the user named it (a link there is
  // followed, once). An export opens it once and finds every file's folder
  // below the descriptor, so that swapping the folder later redirects nothing.
  static HeldFolder open_chosen(const std::filesystem::path& root);

  // Opens each "/"-separated piece of `subdir` below this folder without
  // following links, creating the missing ones when `create` is Missing; "" is
  // this folder again. A piece that is a link fails.
  HeldFolder below(std::string_view subdir, Create create) const;

  // open_chosen(root), then below(subdir).
  static HeldFolder open(const std::filesystem::path& root, std::string_view subdir, Create create);

  int fd() const { return fd_.get(); }

  // A new staged file in this folder, open for writing.
  tl::expected<StagedFile, support::IoError> stage() const;

  // Removes staged files that a killed export left here.
  void remove_stale_staged_files() const;

 private:
  explicit DestinationFolder(audio_core::io::UniqueFd fd) : fd_(std::move(fd)) {}
  audio_core::io::UniqueFd fd_;
};

// `subdir` below a held chosen folder, or why the chosen folder could not be opened.
HeldFolder find_below(const HeldFolder& chosen, std::string_view subdir, DestinationFolder::Create create);

// A staged file, removed when dropped unless it was placed. It refers to its
// folder by descriptor, so the folder must outlive it.
class StagedFile {
 public:
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // The descriptor to write through; the caller takes it over.
  int take_fd() { return fd_.release(); }
  const std::string& name() const { return name_; }

  // Gives the finished file the permissions a new file of the user gets, then
  // renames it to `target` (a plain name in the folder). KeepExisting answers
  // TargetExists, and keeps the staged file for another name, when something is
  // there already.
  tl::expected<Placed, support::IoError> place(const std::string& target, PlaceMode mode);

 private:
  friend class DestinationFolder;
  StagedFile(int dir_fd, std::string name, audio_core::io::UniqueFd fd)
      : dir_fd_(dir_fd), name_(std::move(name)), fd_(std::move(fd)) {}
  int dir_fd_;
  std::string name_;  // empty once placed
  audio_core::io::UniqueFd fd_;
};

}  // namespace tarn2::exporting
