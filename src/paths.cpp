#include "paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace tarn2 {

namespace {

std::optional<std::filesystem::path> data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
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
  if (::chmod(dir.c_str(), 0700) != 0) return tl::unexpected(support::IoError::from_errno(errno));
  return {};
}

}  // namespace tarn2
