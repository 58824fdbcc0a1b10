/*
 * Picks document paths out of launch arguments and file addresses and hands them to the main page.
 * Arguments are first resolved against the launch directory, then filtered by extension, then put
 * into a mutex-guarded queue that the page empties with take_pending_open_files. A later launch
 * goes through the same queue and, unless a visible splash screen shows that the page is still
 * starting, also brings the main window forward and sends the paths as an event.
 */
#include "commands/file_association.h"

#include <filesystem>

#include "logging.h"
#include "manifest/windows.h"
#include "platform/file_uris.h"
#include "support/json_codec.h"

namespace tarn2::commands {

namespace {

constexpr std::string_view kTarget = "tarn2::commands::file_association";

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Relative paths are taken against the launch's own directory.
std::vector<std::string> resolved_against(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& arg : args) {
    // Desktop launchers may pass documents as file addresses.
    if (arg.rfind("file:", 0) == 0) {
      // An address that cannot be turned into a path is dropped, and is never treated as a
      // relative path.
      if (auto path = platform::file_uri_to_path(arg)) out.push_back(std::move(*path));
      continue;
    }
    // With cwd "/home/u", "a.trn2" becomes "/home/u/a.trn2". An option such as "--x" is joined as
    // well, but document_batch drops it later for lack of the extension. Without a cwd the
    // argument stays as it is.
    if (!arg.empty() && arg.front() != '/' && !cwd.empty()) {
      out.push_back((std::filesystem::path(cwd) / arg).string());
    } else {
      out.push_back(arg);
    }
  }
  return out;
}

void bring_main_forward(shell::Shell& shell) {
  const auto main = manifest::kMainLabel;
  if (!shell.has_window(main)) return;
  // Each step is tried even when the one before failed; none is reported.
  (void)shell.show_window(main);
  (void)shell.unminimize_window(main);
  (void)shell.focus_window(main);
}

std::string as_payload(const std::vector<std::string>& batch) {
  support::JsonOut out(false);
  out.begin_array();
  for (const auto& path : batch) {
    out.element();
    // Paths are raw bytes on disk while JSON needs valid text, hence the conversion at this last
    // step; take() does the same.
    out.string(platform::lossy_utf8(path));
  }
  out.end_array();
  return out.take();
}

}  // namespace

// Judges the text alone and never touches the disk. "/d/a.TRN2/" passes, because trailing slashes
// are cut and case is ignored; "a.trn2.bak" fails, because only the part after the last dot
// counts.
bool is_document_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "/" ends up here with an empty name, since the loop above keeps the last remaining character.
  if (name.empty() || name == "." || name == "..") return false;
  const size_t dot = name.rfind('.');
  // A name that merely starts with its only dot, such as ".trn2", is a hidden file without an
  // extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  return ascii_iequals(name.substr(dot + 1), "trn2");
}

std::vector<std::string> document_batch(const std::vector<std::string>& paths) {
  std::vector<std::string> batch;
  for (const auto& path : paths) {
    // The limit counts accepted documents, not arguments, so options and other files use up no
    // room.
    if (batch.size() == kMaxPendingDocuments) break;
    if (is_document_path(path)) batch.push_back(path);
  }
  return batch;
}

std::vector<std::string> opened_document_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> batch;
  for (const auto& uri : uris) {
    if (batch.size() == kMaxPendingDocuments) break;
    auto path = platform::file_uri_to_path(uri);
    // The test runs on the converted path, not on the address, and entries that fail either step
    // are skipped.
    if (path && is_document_path(*path)) batch.push_back(std::move(*path));
  }
  return batch;
}

void PendingOpenFilesState::push(const std::vector<std::string>& batch) {
  if (batch.empty()) return;
  std::lock_guard lock(mutex_);
  // The comparison comes first because the subtraction is unsigned and would wrap to a huge number
  // if the queue were over the limit.
  const size_t room = paths_.size() >= kMaxPendingDocuments ? 0 : kMaxPendingDocuments - paths_.size();
  // With room for 2 and a batch of 5, the first 2 are queued and the warning reports 3 dropped.
  // Paths already waiting are never pushed out.
  const size_t taken = std::min(room, batch.size());
  if (taken < batch.size()) {
    logging::warn(kTarget, "[file-association] キュー上限到達。" + std::to_string(batch.size() - taken) + " 件破棄");
  }
  paths_.insert(paths_.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(taken));
}

std::vector<std::string> PendingOpenFilesState::take() {
  // Copying and clearing happen under one lock, so a push from another thread lands either in this
  // result or in the next one, and no path is returned twice.
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(paths_.size());
  for (const auto& path : paths_) out.push_back(platform::lossy_utf8(path));
  paths_.clear();
  return out;
}

void take_pending_open_files(AppContext& ctx, const CommandCall& call, Reply& reply) {
  auto state = ctx.state<PendingOpenFilesState>("state", call.name);
  if (!state) return reply.err(state.error());
  reply.ok(support::write_compact((*state)->take()));
}

void on_second_instance(AppContext& ctx, const std::vector<std::string>& args, const std::string& cwd) {
  const auto batch = document_batch(resolved_against(args, cwd));
  // Queued before any window is looked at, so the paths are kept even when there is no shell or
  // the main page is not ready. A missing state is skipped without an error.
  if (auto state = ctx.state<PendingOpenFilesState>("state", "on_second_instance"); state) (*state)->push(batch);
  logging::info("tarn2", "[single-instance] 後続の起動を受信: " + std::to_string(batch.size()) + " 件の文書");
  shell::Shell* shell = ctx.shell();
  if (shell == nullptr) return;
  const auto splash = manifest::kSplashLabel;
  if (shell->has_window(splash)) {
    auto visible = shell->is_window_visible(splash);
    // A failed visibility query counts as not visible, and the launch goes on to the main window.
    if (visible && *visible) {
      // The main page is still starting and will fetch the queue itself.
      (void)shell->focus_window(splash);
      return;
    }
  }
  bring_main_forward(*shell);
  // The window has already been brought forward at this point, so a launch without documents still
  // shows the application. Sending the event does not empty the queue.
  if (batch.empty() || !shell->has_window(manifest::kMainLabel)) return;
  shell->emit_to(manifest::kMainLabel, kOpenFilesEvent, as_payload(batch));
}

// Only fills the queue: no window is touched and no event is sent, so the paths wait until the
// page takes them.
void queue_startup_documents(AppContext& ctx, const std::vector<std::string>& args, const std::string& cwd) {
  const auto batch = document_batch(resolved_against(args, cwd));
  if (auto state = ctx.state<PendingOpenFilesState>("state", "startup"); state) (*state)->push(batch);
}

}  // namespace tarn2::commands
