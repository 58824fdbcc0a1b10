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

// Staged files are ".tarn2-export-" + 12 letters or digits + ".part".
inline constexpr std::string_view kStagedPrefix = ".tarn2-export-";
inline constexpr size_t kStagedRandomLength = 12;
inline constexpr std::string_view kStagedSuffix = ".part";

class StagedFile;

class DestinationFolder {
 public:
  // Opens `root` (the chosen output folder, as the user named it), then each
  // "/"-separated piece of `subdir` below it without following links, creating
  // the missing ones when `create` is Missing. A piece that is a link fails.
  enum class Create { No, Missing };
  static tl::expected<DestinationFolder, support::IoError> open(const std::filesystem::path& root,
                                                                std::string_view subdir, Create create);

  int fd() const { return fd_.get(); }

  // A new staged file in this folder, open for writing.
  tl::expected<StagedFile, support::IoError> stage() const;

  // Removes staged files that a killed export left here.
  void remove_stale_staged_files() const;

 private:
  explicit DestinationFolder(audio_core::io::UniqueFd fd) : fd_(std::move(fd)) {}
  audio_core::io::UniqueFd fd_;
};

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
