#pragma once
// Where the application keeps its files: the per-user data directory.
#include <filesystem>
#include <optional>

#include <tl/expected.hpp>

#include "support/io_error.h"

namespace tarn2 {

inline constexpr const char* kAppIdentifier = "com.queldar.tarn2";

// $XDG_DATA_HOME (or the home directory's .local/share, HOME first, else the
// account's entry) joined with the application identifier.
std::optional<std::filesystem::path> app_data_dir();

// The directory of the older version, carried over once at start-up.
std::optional<std::filesystem::path> legacy_data_dir();

// Creates the directory (and missing parents) and makes it private (0700).
tl::expected<void, support::IoError> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace tarn2
