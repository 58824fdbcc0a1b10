#pragma once

// The files in the log directory: the current log of this run, the rotation of the
// logs left by earlier runs to names made of their modification time, and the
// retention of the newest of those. Problems are reported as "[logging]" lines on the
// given stream and never stop start-up.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarn2::logging {

inline constexpr std::string_view kCurrentLogName = "current.log";
inline constexpr int kLastFallbackNumber = 5;  // "current_2.log" .. "current_5.log"
inline constexpr std::size_t kKeptRotatedLogs = 10;

// "current.log", or "current_" ... ".log" (the fallback names of a run that could not
// open "current.log").
bool is_current_log_name(std::string_view name);
// Any other name ending in ".log"; these take part in the retention.
bool is_rotated_log_name(std::string_view name);

// "2026-03-09_142501_007.log" for a file last modified at 2026-03-09 14:25:01.007 UTC.
std::string rotated_log_name(std::chrono::system_clock::time_point modified);
// A fresh random version-4 UUID as 32 lower-case hexadecimal digits.
std::string random_uuid_hex();
using UuidSource = std::function<std::string()>;

// The system's error text as "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);

// Creates the directory and its missing parents, each 0700 before the umask.
std::error_code create_log_dir(const std::filesystem::path& log_dir);

// Moves every current log left in the directory to its time-stamped name; when that
// name is taken, "_<uuid>" goes in before ".log".
void rotate_current_logs(const std::filesystem::path& log_dir, const UuidSource& new_uuid_hex, std::FILE* diagnostics);

// Deletes the rotated logs with the smallest names (byte order) until kKeptRotatedLogs remain.
void prune_old_logs(const std::filesystem::path& log_dir, std::FILE* diagnostics);

// An open file descriptor, closed when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct OpenedLog {
  FileHandle file;
  std::filesystem::path path;
};

// Opens "current.log" for appending (created 0600), else the first fallback name that opens.
std::optional<OpenedLog> open_current_log(const std::filesystem::path& log_dir, std::FILE* diagnostics);

}  // namespace tarn2::logging
