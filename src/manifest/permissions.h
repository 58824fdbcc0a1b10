#pragma once
// Which window may use which of the shell's own operations. The application's
// commands are open to every window; shell operations run only for a window
// that an entry names, and only for pages served from the embedded files.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace tarn2::manifest {

struct ShellPermission {
  std::string_view operation;             // "module.operation", e.g. "window.set_title"
  std::vector<std::string_view> windows;  // glob patterns over window labels
};

// The fixed table: 113 operations for "main", and subscribing to events for "help" too.
std::span<const ShellPermission> shell_permissions();

// A shell operation's name has a module and an operation joined by '.'; the
// application's command names never contain one.
bool is_shell_operation(std::string_view name);

// '*' matches any run of characters, '?' one character; everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Allowed, or the refusal "Command {operation} not allowed by ACL". `local_page` says
// whether the calling page came from the application's own embedded files.
tl::expected<void, std::string> check_shell_permission(std::string_view operation, std::string_view window,
                                                       bool local_page);

}  // namespace tarn2::manifest
