#pragma once
// Putting a finished file under its final name without ever exposing a partial
// file there: the file is staged in the destination folder (moved when it is on
// the same file system, else copied), flushed to disk, then renamed into place.
// Without replacing, an existing file is never touched.
#include <filesystem>

#include <tl/expected.hpp>

#include "support/io_error.h"

namespace tarn2::exporting {

enum class PlaceMode { Replace, KeepExisting };

enum class Placed { Done, TargetExists };

// Stages `finished` next to its destination; the staged file is owned by the
// returned object and removed when it is dropped unless it was placed.
class StagedFile {
 public:
  static tl::expected<StagedFile, support::IoError> stage(const std::filesystem::path& finished,
                                                          const std::filesystem::path& destination_folder);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // Renames the staged file to `target`. KeepExisting answers TargetExists, and
  // keeps the staged file for another name, when something is there already.
  tl::expected<Placed, support::IoError> place(const std::filesystem::path& target, PlaceMode mode);

 private:
  explicit StagedFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;  // empty once placed
};

}  // namespace tarn2::exporting
