/*
 * Reads and writes whole text documents for the page, with the file work done on the blocking
 * pool. The trn2 commands take their path from the call, while the view-style commands ask the
 * user for one through run_file_dialog. Saving goes through write_document, which resolves links
 * and refuses unsuitable targets before the atomic write; loading goes through read_document,
 * which lets only valid UTF-8 pass and returns the text as a JSON string.
 */
#include "commands/file_documents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "commands/file_dialogs.h"
#include "commands/file_reads.h"
#include "config/atomic_file.h"
#include "evaluator/condition_limit.h"
#include "support/json_write.h"
#include "support/utf8.h"

namespace tarn2::commands {

namespace {

tl::unexpected<support::IoError> os_error(int error_number) {
  return tl::unexpected(support::IoError::from_errno(error_number));
}

// A link to a document is saved through to the document it names.
std::string write_target(const std::string& path) {
  // The atomic write ends in a rename, which would replace a link with a plain file and leave the
  // document behind it unchanged, so the link is resolved first. A path that does not exist yet
  // comes back as given.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// write_document reports a bare IoError, so the save commands wrap it here; read_document already
// returns the command's own error.
AppError write_error(const support::IoError& error) { return app_error(keys::kFileWrite, error); }

}  // namespace

WriteStatus write_document(const std::string& path, std::string_view content,
                           const std::function<WriteStatus()>& before_rename) {
  // c_str() would stop at an embedded NUL and the write would land on another file. Such a path is
  // answered like a missing one, and so is an empty path.
  if (path.empty() || path.find('\0') != std::string::npos) return os_error(ENOENT);
  const std::string target = write_target(path);
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return os_error(EISDIR);
  // Renaming over a fifo, socket or device would put a plain file in its place instead of writing
  // into it. A target that does not exist passes both checks and is created.
  if (exists && !S_ISREG(existing.st_mode)) return tl::unexpected(support::IoError::other("not a regular file"));

  // The resolved target is passed on, not path, so that the temporary file lies beside the real
  // document; a rename cannot cross file systems.
  return config::write_file_atomically(target, content, before_rename, config::NewFileMode::FollowUmask);
}

tl::expected<std::string, AppError> read_document(const std::string& path) {
  auto content = read_whole_file(path);
  if (!content) return tl::unexpected(whole_file_error(content.error()));
  // Replacing bad bytes instead would show the page an altered text, and the next save would write
  // that alteration to disk.
  if (!support::is_valid_utf8(*content)) {
    return tl::unexpected(app_error(keys::kFileRead, "stream did not contain valid UTF-8"));
  }
  return std::move(*content);
}

tl::expected<std::string, AppError> read_view_style_document(const std::string& path) {
  auto text = read_document(path);
  if (!text) return text;
  // Refused here, so that no view style the filter commands would refuse reaches
  // the settings; the page shows this sentence as it is.
  if (auto oversized = audio_core::evaluator::find_oversized_style(*text))
    return tl::unexpected(AppError::text(audio_core::evaluator::oversized_style_message(*oversized)));
  return text;
}

void save_trn2_file(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto content = args.required<std::string>("content");
  if (!content) return reply.err(content.error());
  // Both strings are moved into the task and must not be used afterwards. done tells whether the
  // task ran and *done whether the write succeeded, so they are checked in that order.
  auto done = ctx.runtime().run_blocking(
      [path = std::move(*path), content = std::move(*content)] { return write_document(path, content); });
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  if (!*done) return reply.err(write_error(done->error()));
  reply.ok("null");
}

void load_trn2_file(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto done = ctx.runtime().run_blocking([path = std::move(*path)] { return read_document(path); });
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  if (!*done) return reply.err(done->error());
  reply.ok(support::json_string(**done));
}

void save_view_style_file(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  // Read before the dialog opens, so that a call without content fails without first asking the
  // user for a file.
  auto content = args.required<std::string>("content");
  if (!content) return reply.err(content.error());
  platform::FileDialogRequest request{platform::DialogKind::SaveFile,
                                      "表示スタイルをエクスポート",
                                      {{"JSON", {"json"}, {}}},
                                      {},
                                      "view-styles.json",
                                      nullptr};
  auto answer = run_file_dialog(ctx, std::move(request));
  if (!answer) return reply.err(answer.error());
  // Cancelling is not an error: false tells the page that nothing was written, true that the file
  // is in place.
  if (!*answer || (*answer)->empty()) return reply.ok("false");
  auto done = ctx.runtime().run_blocking(
      [path = (*answer)->front(), content = std::move(*content)] { return write_document(path, content); });
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  if (!*done) return reply.err(write_error(done->error()));
  reply.ok("true");
}

void load_view_style_file(AppContext& ctx, const CommandCall&, Reply& reply) {
  platform::FileDialogRequest request{
      platform::DialogKind::OpenFile, "表示スタイルをインポート", {{"JSON", {"json"}, {}}}, {}, {}, nullptr};
  auto answer = run_file_dialog(ctx, std::move(request));
  if (!answer) return reply.err(answer.error());
  // null can only mean cancelled, because loaded text is answered as a JSON string; even an empty
  // text would be "" and not null.
  if (!*answer || (*answer)->empty()) return reply.ok("null");
  // The search for oversized styles runs inside the task too, together with the reading.
  auto done = ctx.runtime().run_blocking([path = (*answer)->front()] { return read_view_style_document(path); });
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  if (!*done) return reply.err(done->error());
  reply.ok(support::json_string(**done));
}

}  // namespace tarn2::commands
