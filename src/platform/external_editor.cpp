/*
 * Opens files in an editor the user chose, which may be a desktop entry or a program.
 * open_in_editor picks the route by the file name's ending: a desktop entry is launched through
 * GIO with file URIs, anything else is started directly with the paths as arguments.
 */
#include "platform/external_editor.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

#include "platform/file_uris.h"
#include "platform/spawn.h"

namespace tarn2::platform {

namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

// Called with the pid of a launched process; G_SPAWN_DO_NOT_REAP_CHILD leaves collecting it to us.
void take_child(GDesktopAppInfo*, GPid pid, gpointer) { reap_child(pid); }

tl::expected<void, support::IoError> launch_desktop_entry(const std::string& entry,
                                                          const std::vector<std::string>& files) {
  std::unique_ptr<GDesktopAppInfo, GObjectUnref> app(g_desktop_app_info_new_from_filename(entry.c_str()));
  if (!app) return tl::unexpected(support::IoError::other("not a launchable desktop entry: " + entry));
  GList* uris = nullptr;
  // Owns the text that the list nodes point to, so it must outlive the launch call.
  std::vector<std::string> texts;
  texts.reserve(files.size());
  for (const auto& f : files) texts.push_back(path_to_file_uri(f));
  // Prepending in reverse keeps the files' order without walking the list: for a, b it adds b,
  // then a in front.
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) uris = g_list_prepend(uris, it->data());
  GError* error = nullptr;
  // The children are ours to collect: nothing may depend on a main loop running here.
  const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
      app.get(), uris, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
      nullptr, take_child, nullptr, &error);
  // Frees the nodes only; the strings belong to texts.
  g_list_free(uris);
  if (!launched) {
    // Built before the error is freed, because the message belongs to it.
    support::IoError failure = support::IoError::other(error != nullptr ? error->message : "launch failed");
    if (error != nullptr) g_error_free(error);
    return tl::unexpected(failure);
  }
  return {};
}

}  // namespace

// Judges the name alone, ignoring ASCII case, so "Editor.DESKTOP" counts; the file is not opened.
bool is_desktop_entry(const std::string& path) {
  constexpr std::string_view kSuffix = ".desktop";
  if (path.size() < kSuffix.size()) return false;
  for (size_t i = 0; i < kSuffix.size(); ++i) {
    char c = path[path.size() - kSuffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

tl::expected<void, support::IoError> open_in_editor(const std::string& editor, const std::vector<std::string>& files) {
  if (is_desktop_entry(editor)) return launch_desktop_entry(editor, files);
  std::vector<std::string> args;
  if (!files.empty()) {
    // Ends the options, so a file whose name starts with '-' is not read as one by editors that
    // follow this convention.
    args.push_back("--");
    args.insert(args.end(), files.begin(), files.end());
  }
  // A bare name would be searched on PATH; the chosen editor is a path, so make it one.
  const std::string program = editor.find('/') == std::string::npos ? "./" + editor : editor;
  auto started = spawn_tool(program, args);
  if (!started) return tl::unexpected(started.error());
  return {};
}

}  // namespace tarn2::platform
