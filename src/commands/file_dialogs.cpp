/*
 * Answers the page's requests for a path by showing a native file dialog and writing the choice
 * into the reply as JSON. Each dialog command builds a request and hands it to run_file_dialog,
 * which fills in the parent window, waits for the answer and refuses names that are not UTF-8.
 * Commands that take a name or a starting place read it from the call first, so a bad argument is
 * answered before a dialog opens. Cancelling is a normal answer, not an error.
 */
#include "commands/file_dialogs.h"

#include <sys/stat.h>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "commands/file_intake.h"
#include "platform/file_uris.h"
#include "platform/user_dirs.h"
#include "support/json_write.h"
#include "support/utf8.h"

namespace tarn2::commands {

namespace {

using platform::DialogFilter;
using platform::DialogKind;
using platform::FileDialogRequest;

// The NUL test is needed because c_str() ends at the first NUL, and stat would then look at a
// shorter, different path. A link whose target is gone counts as missing.
bool exists_following_links(const std::string& path) {
  struct stat st {};
  return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

// The path without its last component; nothing for a root or a bare name.
std::optional<std::string> parent_folder(const std::string& path) {
  // "/opt/ed/run" gives "/opt/ed", "/opt/ed/" gives "/opt", "/run" gives "/", and "run" or "///"
  // gives nothing.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos || trimmed == "/") return std::nullopt;
  if (slash == 0) return std::string("/");
  return trimmed.substr(0, slash);
}

// Paths from run_file_dialog are already valid UTF-8, so the lossy step can only change the
// documents folder, which does not pass that check.
std::string path_text(const std::string& path) { return support::json_string(platform::lossy_utf8(path)); }

// One chosen path as a JSON string, or null when cancelled.
std::string single_path_json(const platform::DialogAnswer& answer) {
  // No answer and an empty list both count as cancelled; front() must not be called on an empty
  // vector.
  if (!answer || answer->empty()) return "null";
  return path_text(answer->front());
}

void answer_single(AppContext& ctx, FileDialogRequest request, Reply& reply) {
  auto answer = run_file_dialog(ctx, std::move(request));
  if (!answer) return reply.err(answer.error());
  reply.ok(single_path_json(*answer));
}

}  // namespace

// The first entry names the same eight extensions that file_intake.cpp accepts in
// kAudioExtensions. The two lists are separate, so a new format has to be added to both, and the
// last filter lets the user pick a file with another extension.
std::vector<DialogFilter> audio_filters() {
  return {
      {"オーディオファイル", {"wav", "aiff", "aif", "flac", "mp3", "m4a", "aac", "ogg"}, {}},
      {"WAV", {"wav"}, {}},
      {"AIFF", {"aiff", "aif"}, {}},
      {"FLAC", {"flac"}, {}},
      {"MP3", {"mp3"}, {}},
      {"AAC/M4A", {"m4a", "aac"}, {}},
      {"Ogg Vorbis", {"ogg"}, {}},
      {"すべてのファイル", {"*"}, {}},
  };
}

std::vector<DialogFilter> list_document_filters() {
  return {{"Tarn 2 リスト", {"trn2"}, {}}, {"すべてのファイル", {"*"}, {}}};
}

// Programs often have no extension to match, which is why MIME types stand beside "desktop".
std::vector<DialogFilter> editor_filters() {
  // Applications here are desktop entries or programs.
  return {{"アプリケーション",
           {"desktop"},
           {"application/x-desktop", "application/x-executable", "application/x-sharedlib",
            "application/x-pie-executable", "application/x-shellscript"}},
          {"すべてのファイル", {"*"}, {}}};
}

tl::expected<platform::DialogAnswer, AppError> run_file_dialog(AppContext& ctx, FileDialogRequest request) {
  shell::Shell* shell = ctx.shell();
  // The parent is looked up before the wait moves to the blocking pool.
  request.parent = shell == nullptr ? nullptr : shell->main_window_handle();
  // Only labels the JoinError built below, which gives a shell failure the same shape as a task
  // that failed with a message.
  const uint64_t task = next_task_id();
  // The task holds a reference to request, which works only because run_blocking returns after the
  // task has ended; posting it without waiting would need a copy.
  auto done = ctx.runtime().run_blocking([shell, &request]() -> shell::Result<platform::DialogAnswer> {
    if (shell == nullptr) return tl::unexpected(std::string("no window shell"));
    return shell->run_file_dialog(request);
  });
  // Three layers are opened in turn: done says whether the task ran, *done whether the shell could
  // show the dialog, and **done holds the choice, empty when cancelled. Each may be read only
  // after the one before it has been checked.
  if (!done) return tl::unexpected(app_error(keys::kDialogThread, done.error()));
  if (!*done) {
    return tl::unexpected(
        app_error(keys::kDialogThread, JoinError{task, JoinError::Kind::PanickedWithMessage, done->error()}));
  }
  // A chosen path that is not valid UTF-8 cannot reach the page as text without
  // becoming another name (and an export into that other folder): the choice is
  // refused, naming it as well as text can.
  if (const auto& answer = **done) {
    // One bad name refuses the whole selection: of ten chosen files with one such name, none is
    // answered.
    for (const auto& path : *answer) {
      if (!support::is_valid_utf8(path))
        return tl::unexpected(app_error(keys::kFileOpen, std::string(kNameNotUtf8) + ": " + path));
    }
  }
  return std::move(**done);
}

// Cancelling answers an empty array, not null as the single-path commands do, so the page gets a
// list either way.
void open_audio_files_dialog(AppContext& ctx, const CommandCall&, Reply& reply) {
  auto answer = run_file_dialog(ctx,
                                {DialogKind::OpenFiles, "オーディオファイルを追加", audio_filters(), {}, {}, nullptr});
  if (!answer) return reply.err(answer.error());
  std::string out = "[";
  if (*answer) {
    for (const auto& path : **answer) {
      // out starts as "[", so a length above 1 means an element is already in it and a comma is
      // due.
      if (out.size() > 1) out.push_back(',');
      out += path_text(path);
    }
  }
  out.push_back(']');
  reply.ok(out);
}

void open_audio_file_dialog(AppContext& ctx, const CommandCall&, Reply& reply) {
  answer_single(ctx, {DialogKind::OpenFile, "リファレンスファイルを選択", audio_filters(), {}, {}, nullptr}, reply);
}

void open_trn2_save_dialog(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto name = args.optional<std::string>("defaultName");
  if (!name) return reply.err(name.error());
  // Without a defaultName no file name is suggested. The name is only a suggestion; the path
  // answered is the one the dialog returns.
  FileDialogRequest request{DialogKind::SaveFile, "リストを保存", list_document_filters(), {}, {}, nullptr};
  // The suffix goes on whatever the name ends with.
  if (*name) request.file_name = **name + ".trn2";
  answer_single(ctx, std::move(request), reply);
}

void open_trn2_load_dialog(AppContext& ctx, const CommandCall&, Reply& reply) {
  answer_single(ctx, {DialogKind::OpenFile, "リストを読み込み", list_document_filters(), {}, {}, nullptr}, reply);
}

void pick_external_editor(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto current = args.optional<std::string>("defaultPath");
  if (!current) return reply.err(current.error());
  FileDialogRequest request{DialogKind::OpenFile, "外部エディタを選択", editor_filters(), {}, {}, nullptr};
  if (*current) {
    // The dialog starts in the folder that holds the current editor. If that folder is gone, the
    // request simply names no starting folder.
    auto folder = parent_folder(**current);
    if (folder && exists_following_links(*folder)) request.folder = *folder;
  }
  answer_single(ctx, std::move(request), reply);
}

void open_export_folder_dialog(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto start = args.optional<std::string>("defaultPath");
  if (!start) return reply.err(start.error());
  FileDialogRequest request{DialogKind::PickFolder, "エクスポート先フォルダを選択", {}, {}, {}, nullptr};
  // Here the given path itself is the starting folder, not its parent as in the editor dialog.
  if (*start && exists_following_links(**start)) request.folder = **start;
  answer_single(ctx, std::move(request), reply);
}

void get_document_dir(AppContext&, const CommandCall&, Reply& reply) {
  auto dir = platform::documents_dir(platform::process_env);
  if (!dir) return reply.err(app_error(keys::kDialogDocumentDir, "unknown path"));
  reply.ok(path_text(*dir));
}

}  // namespace tarn2::commands
