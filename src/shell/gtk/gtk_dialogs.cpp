/*
 * Shows one native file chooser for a worker thread and blocks that worker until it has an answer.
 * run_native_dialog posts show() to the GTK thread and then polls a future; on_response collects
 * the chosen paths there and fulfils the matching promise. The heap-allocated Pending is the link
 * between the two threads, and on_response takes ownership of it.
 */
#include "shell/gtk/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>

namespace tarn2::shell::gtk {

namespace {

// Bounds how long a worker can go on waiting after the loop has ended: about 200 ms until its next
// look at stopped().
constexpr auto kLoopCheck = std::chrono::milliseconds(200);

// One shown dialog: its chooser and the promise its worker waits on.
struct Pending {
  platform::DialogKind kind;
  std::promise<platform::DialogAnswer> answer;
};

// OpenFile and OpenFiles share the open action; show() tells them apart through the
// select-multiple setting.
GtkFileChooserAction action_for(platform::DialogKind kind) {
  switch (kind) {
    case platform::DialogKind::SaveFile: return GTK_FILE_CHOOSER_ACTION_SAVE;
    case platform::DialogKind::PickFolder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case platform::DialogKind::OpenFile:
    case platform::DialogKind::OpenFiles: break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

const char* accept_label(platform::DialogKind kind) {
  switch (kind) {
    case platform::DialogKind::SaveFile: return "保存";
    case platform::DialogKind::PickFolder: return "選択";
    case platform::DialogKind::OpenFile:
    case platform::DialogKind::OpenFiles: break;
  }
  return "開く";
}

void add_filters(GtkFileChooser* chooser, const std::vector<platform::DialogFilter>& filters) {
  for (const auto& f : filters) {
    // Patterns and MIME types go into one filter, so a file is listed when it matches either kind.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // The system's patterns are case-sensitive; users' files are named in any case.
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, platform::case_folded_pattern(ext).c_str());
    for (const auto& mime : f.mime_types) gtk_file_filter_add_mime_type(filter, mime.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
  }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  // Any response but accept, such as cancel or closing the dialog, sends this default-constructed
  // answer.
  platform::DialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    // GTK hands over both the list and its strings, so each string is freed once copied and the
    // list after the loop.
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n != nullptr; n = n->next) {
      paths.emplace_back(static_cast<const char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
    if (pending->kind != platform::DialogKind::OpenFiles && paths.size() > 1) paths.resize(1);
    answer = std::move(paths);
  }
  pending->answer.set_value(std::move(answer));
  // Drops the reference that gtk_file_chooser_native_new gave to show(); no container or parent
  // owns a native dialog.
  g_object_unref(dialog);
}

void show(const DialogHost& host, const platform::FileDialogRequest& request, Pending* pending) {
  // The parent is used only while it is still the main window.
  GtkWindow* parent = nullptr;
  if (request.parent != nullptr && request.parent == host.main_window()) parent = GTK_WINDOW(request.parent);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(request.title.c_str(), parent, action_for(request.kind),
                                                              accept_label(request.kind), "キャンセル");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_local_only(files, TRUE);
  gtk_file_chooser_set_select_multiple(files, request.kind == platform::DialogKind::OpenFiles);
  if (request.kind == platform::DialogKind::SaveFile) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  add_filters(files, request.filters);
  if (request.folder) gtk_file_chooser_set_current_folder(files, request.folder->c_str());
  if (request.file_name) gtk_file_chooser_set_current_name(files, request.file_name->c_str());
  // From here on_response owns `pending`, so show() must not touch it after the dialog is up.
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

Result<platform::DialogAnswer> run_native_dialog(const DialogHost& host, const platform::FileDialogRequest& request) {
  // show() has to run on this thread, so waiting here would keep the dialog from ever appearing.
  if (g_main_context_is_owner(g_main_context_default())) {
    return tl::unexpected(std::string("a file dialog cannot wait on the window system's own thread"));
  }
  if (host.stopped()) return tl::unexpected(std::string("the window system has stopped"));
  auto* pending = new Pending{request.kind, {}};
  auto answer = pending->answer.get_future();
  // Host and request are copied because this function can return on a stopped loop while the job
  // is still queued.
  host.post_to_main([host, request, pending] { show(host, request, pending); });
  // The user may take as long as they like; only the end of the loop ends the wait.
  while (answer.wait_for(kLoopCheck) != std::future_status::ready) {
    // `pending` is not deleted here, since the queued job or an open dialog may still point to it.
    if (host.stopped()) return tl::unexpected(std::string("the window system has stopped"));
  }
  return answer.get();
}

}  // namespace tarn2::shell::gtk
