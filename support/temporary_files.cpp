#include "support/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace support {

namespace {

constexpr std::string_view kMark = ".tarn2-tmp-";
constexpr size_t kRandomLength = 12;  // lower-case hexadecimal digits
constexpr std::string_view kSuffix = ".part";

// The owner as it stands in the name: whole, or cut back to the start of a
// character so that the name stays within one file name's limit.
std::string_view owner_part(std::string_view owner) {
  constexpr size_t kRoom = NAME_MAX - 1 - kMark.size() - kRandomLength - kSuffix.size();
  if (owner.size() <= kRoom) return owner;
  size_t cut = kRoom;
  while (cut > 0 && (static_cast<unsigned char>(owner[cut]) & 0xC0) == 0x80) --cut;
  return owner.substr(0, cut);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string random_part() {
  unsigned char bytes[kRandomLength / 2] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {
    // No entropy source: a name that is merely unlikely to be taken will do,
    // since creating it refuses one that exists.
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t mixed = (static_cast<uint64_t>(now.tv_nsec) << 16) ^ (static_cast<uint64_t>(::getpid()) << 24) ^
                           static_cast<uint64_t>(now.tv_sec) ^ counter.fetch_add(0x9E3779B97F4A7C15ULL);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mixed >> (8 * i));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

}  // namespace

std::string temporary_name(std::string_view owner) {
  std::string name = ".";
  name.append(owner_part(owner)).append(kMark).append(random_part()).append(kSuffix);
  return name;
}

bool is_temporary_name(std::string_view name, std::string_view owner) {
  const std::string_view kept = owner_part(owner);
  if (name.size() != 1 + kept.size() + kMark.size() + kRandomLength + kSuffix.size()) return false;
  if (name.front() != '.') return false;
  name.remove_prefix(1);
  if (!name.starts_with(kept)) return false;
  name.remove_prefix(kept.size());
  if (!name.starts_with(kMark)) return false;
  name.remove_prefix(kMark.size());
  for (size_t i = 0; i < kRandomLength; ++i)
    if (!is_lower_hex(name[i])) return false;
  return name.substr(kRandomLength) == kSuffix;
}

tl::expected<CreatedTemporary, IoError> create_temporary(int dir_fd, std::string_view owner) {
  for (int attempt = 0;; ++attempt) {
    std::string name = temporary_name(owner);
    const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return CreatedTemporary{fd, std::move(name)};
    if (errno != EEXIST || attempt == 8) return tl::unexpected(IoError::from_errno(errno));
  }
}

size_t remove_stale_temporaries(int dir_fd, std::string_view owner, std::chrono::seconds min_age) {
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
    if (!is_temporary_name(entry->d_name, owner)) continue;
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
