/*
 * Manages the log directory through POSIX calls and std::filesystem. Rotation renames leftover
 * current logs after their modification time, pruning sorts those names to find the oldest, and
 * opening tries the main name before the numbered fallbacks. The naming rules tie these steps
 * together: a fallback log counts as current, so a later rotation picks it up. Failures come back
 * as error codes or an empty optional, or are written to the diagnostics stream.
 */
#include "logging/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "logging/line_format.h"

namespace tarn2::logging {
namespace fs = std::filesystem;

namespace {

// Call it right after the failed call, before another one can overwrite errno.
std::error_code last_os_error() { return {errno, std::system_category()}; }

// Text and line break are joined first, so they go out in a single write call.
void report(std::FILE* out, std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// stat follows symbolic links, so a link to a directory counts as one.
bool names_directory(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path first_free_name(const fs::path& dir, std::string_view name, const UuidSource& new_uuid_hex) {
  fs::path candidate = dir / name;
  std::error_code ignored;
  // The test matters because rename silently replaces an existing file. If the check itself fails,
  // the name is treated as free.
  if (!fs::exists(candidate, ignored)) return candidate;
  // Expects a name ending in ".log"; "x.log" becomes "x_<uuid>.log".
  std::string_view stem = name.substr(0, name.size() - std::string_view(".log").size());
  return dir / fmt::format("{}_{}.log", stem, new_uuid_hex());
}

struct Entry {
  std::string name;
  fs::path path;
};

// Every entry of the directory in listing order, or the error that stopped the listing.
std::error_code list_dir(const fs::path& dir, std::vector<Entry>& entries) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return error;
  // A failing increment turns the iterator into the end iterator, so the loop stops and the
  // entries read so far stay in the list.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    entries.push_back({it->path().filename().native(), it->path()});
  }
  return error;
}

}  // namespace

bool is_current_log_name(std::string_view name) {
  if (name == kCurrentLogName) return true;
  // 12 is the length of "current_" plus ".log", so "current_.log" is the shortest match.
  return name.size() >= 12 && name.starts_with("current_") && name.ends_with(".log");
}

bool is_rotated_log_name(std::string_view name) {
  // Leaves out the whole "current_" prefix, so no name is both current and rotated.
  return name.ends_with(".log") && name != kCurrentLogName && !name.starts_with("current_");
}

std::string rotated_log_name(std::chrono::system_clock::time_point modified) {
  const UtcTime t = to_utc(modified);
  // Zero padding makes byte order equal time order for four-digit years, which prune_old_logs
  // relies on.
  return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}_{:03}.log", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     t.millisecond);
}

std::string random_uuid_hex() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  std::string hex;
  hex.reserve(32);
  for (unsigned char byte : uuid) fmt::format_to(std::back_inserter(hex), "{:02x}", byte);
  return hex;
}

std::string os_error_text(const std::error_code& error) {
  // Only in these two categories is the value an OS error number worth printing.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", error.message(), error.value());
  }
  return error.message();
}

// Tries the directory itself first and climbs only on ENOENT. For /a/b/c with just /a present, the
// first mkdir fails, the recursive call makes /a/b, and the second mkdir makes c. An empty path
// counts as success.
std::error_code create_log_dir(const fs::path& log_dir) {
  if (log_dir.empty()) return {};
  if (::mkdir(log_dir.c_str(), 0700) == 0) return {};
  if (errno != ENOENT) {
    // Saved before names_directory runs, since its stat call may change errno. An existing
    // directory is a success; a plain file of that name returns the mkdir error.
    const std::error_code error = last_os_error();
    return names_directory(log_dir) ? std::error_code{} : error;
  }
  const fs::path parent = log_dir.parent_path();
  // Ends the climb at the root, or at a relative path with a single component.
  if (parent.empty() || parent == log_dir) return last_os_error();
  if (std::error_code error = create_log_dir(parent)) return error;
  if (::mkdir(log_dir.c_str(), 0700) == 0) return {};
  // Someone else may have made it meanwhile.
  const std::error_code error = last_os_error();
  return names_directory(log_dir) ? std::error_code{} : error;
}

void rotate_current_logs(const fs::path& log_dir, const UuidSource& new_uuid_hex, std::FILE* diagnostics) {
  // The listing is complete before the first rename, so moving files cannot disturb the iteration.
  std::vector<Entry> entries;
  if (std::error_code error = list_dir(log_dir, entries)) {
    report(diagnostics, fmt::format("[logging] ログローテーション失敗: {}", os_error_text(error)));
    // A partial listing is still worked through; only an empty one ends the rotation.
    if (entries.empty()) return;
  }
  for (const Entry& entry : entries) {
    if (!is_current_log_name(entry.name)) continue;
    std::error_code ignored;
    // Skips entries that have vanished since the listing and links whose target is missing.
    if (!fs::exists(entry.path, ignored)) continue;

    struct stat st {};
    if (::stat(entry.path.c_str(), &st) != 0) {
      report(diagnostics, fmt::format("[logging] ログローテーション失敗: {}", os_error_text(last_os_error())));
      return;
    }
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    const fs::path target = first_free_name(log_dir, rotated_log_name(modified), new_uuid_hex);
    if (::rename(entry.path.c_str(), target.c_str()) == 0) continue;

    // The old log cannot move away; empty it so this run does not append to it.
    const std::error_code rename_error = last_os_error();
    report(diagnostics, fmt::format("[logging] リネーム失敗（{}→{}）: {}", entry.path.native(), target.native(),
                                    os_error_text(rename_error)));
    // O_TRUNC empties the file as it opens; nothing is written, and the handle closes it at the
    // end of the iteration.
    FileHandle truncated(::open(entry.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (truncated) {
      report(diagnostics, "[logging] current.log を truncate して続行");
      continue;
    }
    report(diagnostics, fmt::format("[logging] truncate も失敗: {}", os_error_text(last_os_error())));
    // Reports the saved rename error, because errno now belongs to the failed open. Returning
    // leaves the remaining current logs unrotated.
    report(diagnostics, fmt::format("[logging] ログローテーション失敗: {}", os_error_text(rename_error)));
    return;
  }
}

void prune_old_logs(const fs::path& log_dir, std::FILE* diagnostics) {
  std::vector<Entry> entries;
  // Unlike the rotation, a listing error ends the pruning before anything is deleted.
  if (std::error_code error = list_dir(log_dir, entries)) {
    report(diagnostics, fmt::format("[logging] 古いログの削除失敗: {}", os_error_text(error)));
    return;
  }
  std::erase_if(entries, [](const Entry& entry) { return !is_rotated_log_name(entry.name); });
  // Also keeps the unsigned subtraction below from wrapping.
  if (entries.size() <= kKeptRotatedLogs) return;

  // The names begin with the time, so the greatest names are the newest logs.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // With 13 rotated logs the excess is 3, and entries 0 to 2, the oldest, are deleted. A failed
  // deletion is reported and skipped, so more than ten may remain.
  const std::size_t excess = entries.size() - kKeptRotatedLogs;
  for (std::size_t i = 0; i < excess; ++i) {
    if (::unlink(entries[i].path.c_str()) == 0) continue;
    report(diagnostics, fmt::format("[logging] ログファイル削除失敗: {}: {}", entries[i].path.native(),
                                    os_error_text(last_os_error())));
  }
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep. Setting the
  // source to -1 leaves a single owner, so the descriptor is closed once.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<OpenedLog> open_current_log(const fs::path& log_dir, std::FILE* diagnostics) {
  // Log files hold paths and error details of the user's files: owner only.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  // Applies only when the file is created; an existing one keeps its permissions.
  constexpr mode_t kMode = 0600;

  const fs::path current = log_dir / kCurrentLogName;
  if (FileHandle file(::open(current.c_str(), kFlags, kMode)); file) return OpenedLog{std::move(file), current};
  report(diagnostics,
         fmt::format("[logging] ログファイルオープン失敗: {}: {}", current.native(), os_error_text(last_os_error())));

  // Tries numbers 2 to 5 in order. Failed attempts are not reported one by one; only the name that
  // opens, or the final failure, is.
  for (int number = 2; number <= kLastFallbackNumber; ++number) {
    const fs::path fallback = log_dir / fmt::format("current_{}.log", number);
    FileHandle file(::open(fallback.c_str(), kFlags, kMode));
    if (!file) continue;
    report(diagnostics, fmt::format("[logging] 代替ログファイルを使用: {}", fallback.native()));
    return OpenedLog{std::move(file), fallback};
  }
  report(diagnostics, "[logging] ログファイルを開けません。ログなしで続行します。");
  // The empty result makes init_logging return false without installing any output.
  return std::nullopt;
}

}  // namespace tarn2::logging
