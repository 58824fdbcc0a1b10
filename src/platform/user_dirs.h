#pragma once
// The user's home and the XDG user folders ("user-dirs.dirs").
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarn2::platform {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// HOME when set and not empty, else the home folder of the user database's entry.
std::optional<std::string> home_dir(const EnvLookup& env);

// The value of `key` (such as "XDG_DOCUMENTS_DIR") in the text of a user-dirs.dirs
// file, with a leading "$HOME" replaced by `home`; nothing when absent or malformed.
std::optional<std::string> user_dir_from_text(std::string_view text, std::string_view key, std::string_view home);

// The Documents folder: XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config), else the home folder joined with "Documents"; nothing without a home.
// Whether the folder exists is not checked.
std::optional<std::string> documents_dir(const EnvLookup& env);

// Reads the process environment.
std::optional<std::string> process_env(const char* name);

}  // namespace tarn2::platform
