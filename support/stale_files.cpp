#include "support/stale_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace support {

namespace {

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool matches(std::string_view name, std::string_view prefix, size_t random_length, std::string_view suffix) {
  if (name.size() != prefix.size() + random_length + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix) return false;
  for (char c : name.substr(prefix.size(), random_length))
    if (!is_letter_or_digit(c)) return false;
  return true;
}

}  // namespace

size_t remove_stale_temporaries(int dir_fd, std::string_view prefix, size_t random_length, std::string_view suffix,
                                std::chrono::seconds min_age) {
  // A second descriptor for the listing: closedir closes it, the caller's stays open.
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return 0;
  DIR* dir = ::fdopendir(list_fd);
  if (dir == nullptr) {
    ::close(list_fd);
    return 0;
  }
  const time_t now = std::time(nullptr);
  size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!matches(name, prefix, random_length, suffix)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // The last write: a live writer keeps it fresh. With no age asked for, the
    // caller knows no writer is alive, and a clock that moved does not matter.
    const time_t written = st.st_mtim.tv_sec;
    if (min_age.count() > 0 && (written > now || now - written < min_age.count())) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

}  // namespace support
