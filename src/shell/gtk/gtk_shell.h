#pragma once
// The desktop shell: one GTK window with a web view per window label, pages served
// from the embedded files on a private scheme, the page interface injected into
// the top frame of our own pages, invocations received through a script message
// handler and answered by script evaluation. Everything GTK runs on the thread
// that called run(); other threads hand their work over and wait.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_context.h"
#include "app/shell.h"
#include "platform/window_geometry.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tarn2::shell::gtk {

inline constexpr const char* kScheme = "tarn";
inline constexpr const char* kOrigin = "tarn://localhost/";

class GtkShell : public Shell {
 public:
  // How long a thread waits for the window thread to take its work.
  static constexpr std::chrono::milliseconds kMainThreadWait{10000};

  // `data_dir` holds ".window-state.json"; empty keeps no geometry.
  GtkShell(commands::AppContext& ctx, std::filesystem::path data_dir,
           std::chrono::milliseconds main_thread_wait = kMainThreadWait);
  ~GtkShell() override;

  // Creates the start-up windows (hidden) and runs the loop until exit_app or the
  // last window closes; returns the exit code.
  int run();

  void emit_to(std::string_view window, std::string_view event, std::string_view payload) override;
  void send_channel(std::string_view window, uint64_t channel_id, uint64_t index, std::string_view message) override;

  bool has_window(std::string_view label) override;
  Status create_window(const manifest::WindowDefinition& definition) override;
  Status show_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Status eval_script(std::string_view label, std::string_view script) override;
  Status set_window_title(std::string_view label, std::string_view title) override;
  Result<std::string> window_title(std::string_view label) override;
  Result<bool> is_window_maximized(std::string_view label) override;
  Status unmaximize_window(std::string_view label) override;
  Status set_window_size(std::string_view label, manifest::WindowSize size) override;
  void* main_window_handle() override;
  Result<platform::DialogAnswer> run_file_dialog(const platform::FileDialogRequest& request) override;
  void set_dark_appearance(bool dark) override;
  void exit_app(int code) override;
  void post_to_main(std::function<void()> work) override;
  bool control_key_held() override;
  Status copy_files_to_clipboard(const std::vector<std::string>& paths) override;
  Result<std::string> read_clipboard_text() override;
  Status write_clipboard_text(std::string_view text) override;
  Status start_drag(std::string_view label, const std::vector<std::string>& paths) override;

  struct Window;  // one native window, its web view and its page's state

 private:
  friend struct Callbacks;

  // Runs `work` on the GTK thread and waits for it (directly when already there).
  // When the window thread does not take it in time, it fails and `work` never runs.
  Status on_main(const std::function<Status()>& work);
  Window* find(std::string_view label);  // GTK thread only
  // Runs `work` on the GTK thread with the window, or fails when there is none.
  Status with_window(std::string_view label, const std::function<void(Window*)>& work);
  Status create_on_main(const manifest::WindowDefinition& definition);
  void deliver(std::string_view label, uint64_t generation, std::string script);
  void handle_message(Window& window, std::string text);
  void window_destroyed(const std::string& label);
  void remember_geometry(Window& window);
  void save_geometry();

  commands::AppContext& ctx_;
  std::chrono::milliseconds main_thread_wait_;
  std::filesystem::path geometry_file_;
  platform::WindowGeometryMap geometry_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  int exit_code_ = 0;
  bool running_ = false;
  bool exiting_ = false;
  std::atomic<bool> stopped_{false};  // the loop has ended: nothing more runs on it
};

}  // namespace tarn2::shell::gtk
