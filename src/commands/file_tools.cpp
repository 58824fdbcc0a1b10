/*
 * Passes paths from the page to the file manager or to an external editor and answers null on
 * success. Each command decodes its arguments, then gives answer_null a closure that does any
 * checks and the platform call inside run_blocking. The closures own their paths by move, and
 * their errors already carry the key the page receives.
 */
#include "commands/file_tools.h"

#include <sys/stat.h>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "platform/external_editor.h"
#include "platform/file_manager.h"

namespace tarn2::commands {

namespace {

// Bounds how many items one request can open an information window for.
constexpr size_t kMaxPropertyWindows = 10;

// A path with an embedded NUL is refused because c_str() would end there, and stat would then
// judge a different, shorter path. Symbolic links are followed, so a link to a folder counts as a
// folder.
bool stat_following(const std::string& path, struct stat& st) {
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

// Runs the blocking step and answers null, its error, or the thread error.
template <class Work>
void answer_null(AppContext& ctx, Reply& reply, Work work) {
  // The outer result tells whether the step ran, the inner one how it went; the inner one may be
  // read only once the outer holds a value.
  auto done = ctx.runtime().run_blocking(std::move(work));
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  if (!*done) return reply.err(done->error());
  reply.ok("null");
}

}  // namespace

void open_folder(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  answer_null(ctx, reply, [path = std::move(*path)]() -> tl::expected<void, AppError> {
    struct stat st {};
    // A missing path, an unreadable one and a plain file all get the same answer,
    // kFileDirNotFound.
    if (!stat_following(path, st) || !S_ISDIR(st.st_mode)) return tl::unexpected(app_error(keys::kFileDirNotFound));
    auto shown = platform::open_folder_in_file_manager(path);
    if (!shown) return tl::unexpected(app_error(keys::kFileOpen, shown.error()));
    return {};
  });
}

void show_in_file_manager(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  answer_null(ctx, reply, [path = std::move(*path)]() -> tl::expected<void, AppError> {
    // Unlike open_folder, nothing is checked first, so whatever the platform call reports is
    // answered as kFileOpen.
    auto shown = platform::show_items_in_file_manager({path});
    if (!shown) return tl::unexpected(app_error(keys::kFileOpen, shown.error()));
    return {};
  });
}

void show_file_properties(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto paths = args.required<std::vector<std::string>>("paths");
  if (!paths) return reply.err(paths.error());
  // Extra paths are dropped without an error: of 15 paths the first 10 are shown and the reply is
  // still null.
  if (paths->size() > kMaxPropertyWindows) paths->resize(kMaxPropertyWindows);
  answer_null(ctx, reply, [paths = std::move(*paths)]() -> tl::expected<void, AppError> {
    auto shown = platform::show_item_properties(paths);
    if (!shown) return tl::unexpected(app_error(keys::kFileOpen, shown.error()));
    return {};
  });
}

void open_in_external_editor(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto editor = args.required<std::string>("editorPath");
  if (!editor) return reply.err(editor.error());
  auto files = args.required<std::vector<std::string>>("filePaths");
  if (!files) return reply.err(files.error());
  answer_null(ctx, reply, [editor = std::move(*editor), files = std::move(*files)]() -> tl::expected<void, AppError> {
    struct stat st {};
    // Tests only that the editor path exists, not that it can be run; a launch that fails is
    // reported below under its own key. The files are passed on unchecked.
    if (!stat_following(editor, st)) {
      return tl::unexpected(app_error(keys::kExternalEditorNotFound, editor));
    }
    auto opened = platform::open_in_editor(editor, files);
    if (!opened) return tl::unexpected(app_error(keys::kExternalEditorOpen, opened.error()));
    return {};
  });
}

}  // namespace tarn2::commands
