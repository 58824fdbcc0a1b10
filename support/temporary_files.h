#pragma once
// Our own temporary files: the one name every writer of ours gives them, the one
// test that recognises that name, and the sweep that removes those a killed
// process left behind. A temporary is named
//
//   "." + owner + ".tarn2-tmp-" + 12 lower-case hexadecimal digits + ".part"
//
// where the owner is the name of the file it is written to replace (the
// settings, the window places, a list document, a view-style file) or "export"
// for a file an export stages. The mark, the exact number of digits and the
// suffix together are what no file of a user's takes by chance, and a sweep
// matches that whole shape and nothing looser: a user's ".mix.trn2.backup" or
// ".config.json.Notes1" beside ours is never touched.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "support/io_error.h"

namespace support {

// How long a temporary file may sit unchanged before it counts as abandoned.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// A fresh temporary's name for `owner`, with a new random part. An owner too
// long for one file name is cut (at a character boundary) so that the whole
// name still fits; the matcher below cuts it the same way.
std::string temporary_name(std::string_view owner);

// True when `name` is a temporary's name for `owner`, in exactly the form above.
bool is_temporary_name(std::string_view name, std::string_view owner);

struct CreatedTemporary {
  int fd = -1;  // open for writing; the caller closes it
  std::string name;
};

// Creates a new temporary for `owner` in the folder open as `dir_fd`: private
// (0600), never an existing name or a link. The caller removes it unless it
// renames it into place.
tl::expected<CreatedTemporary, IoError> create_temporary(int dir_fd, std::string_view owner);

// Removes, in the folder open as `dir_fd`, every regular file owned by this user
// whose name is a temporary's name for `owner` and whose last write is older than
// `min_age` (any, for zero). Links, folders and other users' files are left
// alone. Returns the number removed.
size_t remove_stale_temporaries(int dir_fd, std::string_view owner, std::chrono::seconds min_age = kStaleTemporaryAge);

// The process's file-creation mask, read without changing it (setting it to
// read it would race with other threads creating files).
mode_t process_umask();

}  // namespace support
