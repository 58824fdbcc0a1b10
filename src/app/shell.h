#pragma once
// What the back end needs of a window shell, whichever one runs the page (the
// GTK web view or the loopback bridge): events to a window, progress messages to
// a page's channel, and the windows themselves. Every operation may be called
// from any thread; the shell carries it to wherever its windows live and waits.
// A window is addressed by its label; operations on a label that names no window
// fail with the shell's text.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "manifest/windows.h"
#include "platform/file_dialog.h"
#include "support/json_write.h"

namespace tarn2::shell {

using Status = tl::expected<void, std::string>;
template <class T>
using Result = tl::expected<T, std::string>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Sends {"event": name, "payload": payload} to the page(s) of one window. The
  // payload is compact JSON text, carried as it is: its key order is the writer's.
  virtual void emit_to(std::string_view window, std::string_view event, std::string_view payload) = 0;
  // Delivers one numbered message (compact JSON text, carried as it is) to the
  // channel `channel_id` of a window's page.
  virtual void send_channel(std::string_view window, uint64_t channel_id, uint64_t index, std::string_view message) = 0;

  // Windows.
  virtual bool has_window(std::string_view) { return false; }
  virtual Status create_window(const manifest::WindowDefinition& definition) { return unsupported(definition.label); }
  virtual Status show_window(std::string_view label) { return unsupported(label); }
  virtual Status focus_window(std::string_view label) { return unsupported(label); }
  virtual Status unminimize_window(std::string_view label) { return unsupported(label); }
  // Closes the window as the program would (no close request to the page).
  virtual Status close_window(std::string_view label) { return unsupported(label); }
  virtual Result<bool> is_window_visible(std::string_view label) { return tl::unexpected(unsupported(label).error()); }
  virtual Status eval_script(std::string_view label, std::string_view) { return unsupported(label); }
  virtual Status set_window_title(std::string_view label, std::string_view) { return unsupported(label); }
  virtual Result<std::string> window_title(std::string_view label) {
    return tl::unexpected(unsupported(label).error());
  }
  virtual Result<bool> is_window_maximized(std::string_view label) {
    return tl::unexpected(unsupported(label).error());
  }
  virtual Status unmaximize_window(std::string_view label) { return unsupported(label); }
  virtual Status set_window_size(std::string_view label, manifest::WindowSize) { return unsupported(label); }

  // The native main window (a GtkWindow* in the desktop shell), the parent of native
  // dialogs; nullptr while there is none. It stays valid while the main window lives.
  virtual void* main_window_handle() { return nullptr; }
  // Shows a file dialog and blocks the caller until it is answered; call from a
  // worker, never from where the windows live. Fails when the shell cannot show one.
  virtual Result<platform::DialogAnswer> run_file_dialog(const platform::FileDialogRequest&) {
    return tl::unexpected(std::string("no file dialogs in this shell"));
  }

  // The title-bar look of the main window and of windows without their own.
  virtual void set_dark_appearance(bool) {}
  // Leaves the run loop; the process ends with `code`.
  virtual void exit_app(int) {}
  // Runs `work` where the windows live, without waiting for it.
  virtual void post_to_main(std::function<void()> work) { work(); }

  // Desktop services that need the window system.
  virtual bool control_key_held() { return false; }
  virtual Status copy_files_to_clipboard(const std::vector<std::string>&) {
    return tl::unexpected(std::string("no clipboard"));
  }
  virtual Result<std::string> read_clipboard_text() { return tl::unexpected(std::string("no clipboard")); }
  virtual Status write_clipboard_text(std::string_view) { return tl::unexpected(std::string("no clipboard")); }
  virtual Status start_drag(std::string_view label, const std::vector<std::string>&) { return unsupported(label); }

 protected:
  static Status unsupported(std::string_view label) {
    return tl::unexpected("window not found: " + std::string(label));
  }
};

}  // namespace tarn2::shell
