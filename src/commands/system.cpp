/*
 * Answers questions about paths, the log directory, the licence text, the Control key and the
 * locale, and puts files on the clipboard. A handler that takes an argument reads it first and
 * replies with the error if that fails. Results leave as JSON text: the helpers here build or
 * choose it, and a command with nothing to return replies null.
 */
#include "commands/system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "commands/notices_text.h"
#include "manifest/identity.h"
#include "paths.h"
#include "platform/file_uris.h"
#include "platform/locale.h"
#include "support/json_codec.h"

namespace tarn2::commands {

namespace {

std::optional<std::filesystem::path> data_dir() { return app_data_dir(); }

}  // namespace

bool path_is_directory(const std::string& path) {
  // c_str() ends at the first NUL for stat, so "dir\0x" would be looked up as "dir". Such a name
  // is refused instead.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Drops the part below a millisecond: 5 seconds and 1,999,999 nanoseconds give 5001. Times before
// 1970 are an error, because the result is unsigned.
tl::expected<uint64_t, AppError> modified_millis(int64_t seconds, int64_t nanoseconds) {
  if (nanoseconds < 0 || nanoseconds >= 1'000'000'000) {
    return tl::unexpected(app_error(keys::kFileModifiedTime, "invalid timestamp"));
  }
  if (seconds < 0) return tl::unexpected(time_convert_error());
  return static_cast<uint64_t>(seconds) * 1000u + static_cast<uint64_t>(nanoseconds) / 1'000'000u;
}

tl::expected<std::string, AppError> file_metadata_json(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return tl::unexpected(
        app_error(keys::kFileMetadata, support::IoError::other("file name contained an unexpected NUL byte")));
  }
  struct stat st {};
  // stat follows links, so size and time are those of the target. A directory is accepted too; the
  // file type is not checked here.
  if (::stat(path.c_str(), &st) != 0) {
    return tl::unexpected(app_error(keys::kFileMetadata, support::IoError::from_errno(errno)));
  }
  auto millis = modified_millis(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (!millis) return tl::unexpected(millis.error());
  support::JsonOut out(false);
  out.begin_object();
  out.key("size");
  out.u64(static_cast<uint64_t>(st.st_size));
  out.key("last_modified");
  out.u64(*millis);
  out.end_object();
  return out.take();
}

void is_directory(AppContext&, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  reply.ok(path_is_directory(*path) ? "true" : "false");
}

void get_file_metadata(AppContext&, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto json = file_metadata_json(*path);
  if (!json) return reply.err(json.error());
  reply.ok(*json);
}

void copy_files_to_clipboard(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto paths = args.required<std::vector<std::string>>("paths");
  if (!paths) return reply.err(paths.error());
  // An empty list leaves the clipboard as it was.
  if (paths->empty()) return reply.ok("null");
  shell::Shell* shell = ctx.shell();
  // A missing shell is turned into a failed status, so the one check below reports both cases
  // under the same key.
  auto written = shell == nullptr ? shell::Status(tl::unexpected(std::string("no clipboard")))
                                  : shell->copy_files_to_clipboard(*paths);
  if (!written) return reply.err(app_error(keys::kClipboardWrite, written.error()));
  reply.ok("null");
}

void get_log_dir(AppContext&, const CommandCall&, Reply& reply) {
  auto dir = data_dir();
  if (!dir) return reply.err(app_error(keys::kConfigDirResolve, "unknown path"));
  // Only the path is built; whether the directory exists is not checked. Paths are plain bytes
  // here and JSON needs valid text, hence the lossy conversion.
  reply.ok(support::json_string(platform::lossy_utf8((*dir / "logs").string())));
}

void get_license_text(AppContext&, const CommandCall&, Reply& reply) { reply.ok(support::json_string(license_text())); }

void is_ctrl_pressed(AppContext& ctx, const CommandCall&, Reply& reply) {
  // Control stands on this desktop where the page speaks of the Command key.
  shell::Shell* shell = ctx.shell();
  // Without a shell the key counts as not held, and the page gets false rather than an error.
  reply.ok(shell != nullptr && shell->control_key_held() ? "true" : "false");
}

void get_os_locale(AppContext&, const CommandCall&, Reply& reply) {
  reply.ok(support::json_string(platform::preferred_language()));
}

const std::string& license_text() {
  // Built on the first call and kept until the process exits, so the returned reference stays
  // valid for callers.
  static const std::string text(kNoticesText.data(), kNoticesText.size());
  return text;
}

}  // namespace tarn2::commands
