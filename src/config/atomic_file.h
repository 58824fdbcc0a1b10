#pragma once
// Replacing a file so that a reader (or the next start) only ever sees the old
// content or the new one: the text goes to a temporary file in the same folder,
// is flushed to disk, and is renamed over the target. An existing file keeps its
// permissions; a new one is private (0600) or follows the process's umask, as the
// caller asks (our own state files are private, the user's documents are not).
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "support/io_error.h"
#include "support/temporary_files.h"

namespace tarn2::config {

using IoStatus = tl::expected<void, support::IoError>;

enum class NewFileMode { Private, FollowUmask };

// `before_rename` runs once the temporary file is complete and on disk; an error
// from it abandons the write as a crash at that point would (tests use it).
IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view content,
                               const std::function<IoStatus()>& before_rename = {},
                               NewFileMode new_file_mode = NewFileMode::Private);

// Removes the temporaries that killed writes of `name` left in the folder open as
// `dir_fd` (our temporaries' marked names for `name`, nothing else), once they are
// `min_age` old. Every write does this for its own target first, with the age
// that keeps a concurrent writer's file safe; returns the number removed.
size_t remove_leftover_temporaries(int dir_fd, const std::string& name,
                                   std::chrono::seconds min_age = support::kStaleTemporaryAge);

}  // namespace tarn2::config
