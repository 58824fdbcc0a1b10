#pragma once
// Starting other programs of the system: always an argument vector (never a
// shell), standard streams inherited, no other file descriptor handed down, and
// every child reaped once it ends so none is left behind as a zombie.
#include <sys/types.h>

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "support/io_error.h"

namespace tarn2::platform {

// Starts `program` (looked up on PATH unless it holds a "/") with `args` after
// argv[0]; succeeds once the program runs, without waiting for it.
tl::expected<pid_t, support::IoError> spawn_tool(const std::string& program, const std::vector<std::string>& args);

// Hands a child started elsewhere to the reaper.
void reap_child(pid_t pid);

}  // namespace tarn2::platform
