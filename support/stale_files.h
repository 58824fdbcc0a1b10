#pragma once
// Our own temporary files left behind by a process that was killed mid-write:
// found by their exact name pattern in one folder, and removed once they are
// old enough that no live writer can still own them.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string_view>

namespace support {

// How long a temporary file may sit unchanged before it counts as abandoned.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// Removes, in the folder open as `dir_fd`, every regular file owned by this
// user whose name is `prefix`, then exactly `random_length` letters or digits,
// then `suffix`, and whose last write is older than `min_age` (any, for zero). Links, folders
// and other users' files are left alone. Returns the number removed.
size_t remove_stale_temporaries(int dir_fd, std::string_view prefix, size_t random_length, std::string_view suffix,
                                std::chrono::seconds min_age = kStaleTemporaryAge);

// The process's file-creation mask, read without changing it (setting it to
// read it would race with other threads creating files).
mode_t process_umask();

}  // namespace support
