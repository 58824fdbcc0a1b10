/*
 * Works out the per-user data directories from the environment, falling back to the account entry,
 * and prepares a directory for private use. The lookups only compute paths; ensure_private_dir is
 * what changes the disk.
 */
#include "paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarn2 {

namespace {

// HOME, or the account's home directory when HOME is not set.
std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  // A relative or empty HOME is treated as if it were not set.
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // Holds the strings that entry points to, so the path is copied out before the function returns.
  char buf[4096];
  if (getpwuid_r(getuid(), &entry, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  auto home = home_dir();
  if (home) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> legacy_data_dir() {
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / "tarn2";
}

tl::expected<void, support::IoError> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return tl::unexpected(support::IoError::from_errno(ec.value()));
  // Runs for a directory that already existed too, so looser permissions are tightened. Parents
  // created above keep their default mode.
  if (::chmod(dir.c_str(), 0700) != 0) return tl::unexpected(support::IoError::from_errno(errno));
  return {};
}

}  // namespace tarn2
